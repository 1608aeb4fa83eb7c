#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "guest/live_camera_provider.h"

class AppLocalizations;
class KioskButton;
class LivePreviewView;
class LiveStripItem;
class QGraphicsView;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QWidget;
class ProgressRing;
class UsbKeyShortcutWrapper;

// "/live-camera": the live camera wall. Photos the watcher delivers appear
// in a strip, newest first; the selected one is shown large and can be
// uploaded, then sent to the cloud print queue with 1 to 5 copies. The whole
// page turns by quarter turns for a booth mounted on its side. The photos,
// uploads and print requests are LiveCameraProvider's; the page keeps none.
class LiveCameraScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kSnackMs = 4000;
    static constexpr int kMaxCopies = 5;
    static inline const QString kRotationKey = QStringLiteral("live_camera_rotation_turns");

    explicit LiveCameraScreen(QWidget* parent = nullptr);
    ~LiveCameraScreen() override;

    bool mayPop() override;

    // Stored turns of any sign as 0..3.
    static int normalizedTurns(qint64 turns) { return int(((turns % 4) + 4) % 4); }

    void selectPhoto(const LivePhotoPtr& photo);
    void decrementCopies();
    void incrementCopies();
    void rotateView();
    void uploadSelected();
    void printSelected();
    // The confirm key: upload an idle or failed photo, print an uploaded one.
    void sendSelectedToPrint();
    void backToHome();

    LivePhotoPtr selectedPhoto() const { return m_selected; }
    int copies() const { return m_copies; }
    int quarterTurns() const { return m_quarterTurns; }
    bool isPrinting() const { return m_printing; }
    LiveCameraProvider* provider() const { return m_provider; }

    KioskButton* uploadButton() const { return m_upload; }
    KioskButton* printButton() const { return m_print; }
    KioskButton* minusButton() const { return m_minus; }
    KioskButton* plusButton() const { return m_plus; }
    KioskButton* rotateButton() const { return m_rotate; }
    KioskButton* backButton() const { return m_back; }
    // The strip's items, newest photo first.
    QList<KioskButton*> stripItems() const;
    QString statusLineText() const;
    QString cameraStatusText() const;
    QString previewText() const;
    // Thumbnails held now (decoded at the strip's width), each of its own
    // photo's picture.
    int thumbnailCount() const { return int(m_thumbnails.size()); }
    QImage thumbnailOf(const LivePhotoPtr& photo) const {
        return photo ? m_thumbnails.value(photo->imageKey()) : QImage();
    }
    // The selected photo's preview once decoded (else a null image).
    QImage previewImage() const {
        return m_selected && m_previewKey == m_selected->imageKey() ? m_previewImage : QImage();
    }

protected:
    void rebuild() override;
    void onRelease() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startWatching();
    void onNewPhotoPath(const QString& path);
    void buildPage();
    void placePage();
    void layoutTurnedPage();
    void refreshCameraStatus();
    void refreshStrip();
    void refreshPanel();
    void requestThumbnail(const LivePhotoRecord& photo);
    void requestPreview(const LivePhotoRecord& photo);
    const AppLocalizations* l10n() const;
    QString tr2(const char* zh, const char* en) const;
    QCoro::Task<> runPrint(LivePhotoPtr photo, int copies);

    LiveCameraProvider* m_provider = nullptr;
    std::unique_ptr<LiveCameraProvider> m_ownProvider;
    LivePhotoPtr m_selected;
    int m_quarterTurns = 0;
    int m_copies = 1;
    bool m_printing = false;
    bool m_watching = false;

    // By LivePhotoRecord::imageKey(): two photos taken under one file name
    // each keep their own picture.
    QHash<QString, QImage> m_thumbnails;
    QSet<QString> m_thumbnailsAsked;
    QString m_previewKey;
    QString m_previewAsked;
    QImage m_previewImage;

    // The shell that turns: the page sits directly in it at 0 turns and in
    // a rotated proxy otherwise.
    QWidget* m_host = nullptr;
    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QGraphicsView* m_view = nullptr;
    QWidget* m_page = nullptr;
    int m_pageTurns = -1;

    KioskButton* m_back = nullptr;
    KioskButton* m_rotate = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_cameraDot = nullptr;
    QLabel* m_cameraText = nullptr;
    LivePreviewView* m_preview = nullptr;
    QWidget* m_panel = nullptr;
    QLabel* m_statusIcon = nullptr;
    ProgressRing* m_statusSpinner = nullptr;
    QLabel* m_statusText = nullptr;
    KioskButton* m_upload = nullptr;
    KioskButton* m_minus = nullptr;
    QLabel* m_copiesLabel = nullptr;
    KioskButton* m_plus = nullptr;
    KioskButton* m_print = nullptr;
    ProgressRing* m_printSpinner = nullptr;
    int m_spinAngle = 0;
    QScrollArea* m_strip = nullptr;
    QWidget* m_stripRow = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QLabel* m_stripEmpty = nullptr;
    QList<QPointer<LiveStripItem>> m_items;
};
