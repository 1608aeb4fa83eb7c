#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/json.h"
#include "app/screen_base.h"

class AppLocalizations;
class HoldToCompareButton;
class NetworkPicture;
class OfflineImageBox;
class OfflineStatusBadge;
class QLabel;
class QVariantAnimation;
class QWidget;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// A failure of the offline path, shown to the guest as its text.
class OfflinePathError : public std::runtime_error {
public:
    explicit OfflinePathError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// "/offline-process": finishes a guest photo without the backend. It takes
// the composite the selection screen painted, or composites the captured
// photo into the style's frame and back image (only files already in the
// image cache: offline nothing is downloaded) in a worker, keeps the result
// as "offline_<ms>.jpg" in the documents folder, files it as a local result
// and goes on to "/print". Enter or a back key goes home at any time, with
// offline mode kept on.
class QThreadPool;

class OfflineProcessScreen : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kCompositingPauseMs = 800;
    static constexpr int kDefaultWidth = 1800;
    static constexpr int kDefaultHeight = 1200;

    explicit OfflineProcessScreen(QWidget* parent = nullptr);
    ~OfflineProcessScreen() override;

    // The compositing worker's message for a style and photo. Throws
    // OfflinePathError: for a style value that does not read as a number
    // (its own text), for sizes beyond the whole numbers a canvas can have
    // or a canvas beyond the bitmap limit (the compositing failure's text).
    static QVariantMap compositingMessage(const Json& style, const QByteArray& photo,
                                          const std::optional<QString>& framePath,
                                          const std::optional<QString>& backPath,
                                          const AppLocalizations* l10n);
    // "图片合成失败" / "Image compositing failed", as a failure shows it.
    static QString compositingFailure(const AppLocalizations* l10n);
    // Where the stored photos are written: one thread, so two writes never
    // take the same free name, and no write waits behind image work on the
    // global pool (which the painting of the screen uses too).
    static QThreadPool& fileWriterPool();

    QCoro::Task<> runOfflinePath();
    void backToHome();

    std::optional<QString> statusKey() const { return m_statusKey; }
    std::optional<QString> detailKey() const { return m_detailKey; }
    bool isFailed() const { return m_isFailed; }
    bool isDone() const { return m_isDone; }
    const std::optional<QByteArray>& composedImage() const { return m_composedImage; }
    bool showCapturedPhoto() const { return m_showCapturedPhoto; }
    QString titleText() const;
    QString descriptionText() const;
    // What the image box shows now: "captured", "composed" or "faded".
    QString shownPicture() const;

    HoldToCompareButton* compareButton() const { return m_compare; }
    QWidget* backButton() const { return m_backButton; }
    QVariantAnimation* spinAnimation() const { return m_spin; }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;
    void onRelease() override;

private:
    void setPhase(std::optional<QString> status, std::optional<QString> detail);
    void fail(const QString& text);
    // Writes the composite and files its record; the file's path.
    QCoro::Task<QString> storeResult(QByteArray bytes);
    void layoutCard();

    QPointer<WeddingProvider> m_wedding;
    std::optional<QString> m_statusKey;
    std::optional<QString> m_detailKey;
    bool m_isFailed = false;
    bool m_isDone = false;
    std::optional<QByteArray> m_composedImage;
    bool m_showCapturedPhoto = false;
    QVariantAnimation* m_spin = nullptr;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_card = nullptr;
    OfflineStatusBadge* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    OfflineImageBox* m_box = nullptr;
    HoldToCompareButton* m_compare = nullptr;
    QWidget* m_footerDone = nullptr;
    QLabel* m_returning = nullptr;
    QLabel* m_pressEnter = nullptr;
    QWidget* m_backButton = nullptr;
    NetworkPicture* m_captured = nullptr;
    NetworkPicture* m_composed = nullptr;
};
