#pragma once

#include <functional>
#include <memory>

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/screen_base.h"
#include "camera/camera_adapter.h"
#include "camera/camera_status.h"

class CameraFrameView;
class CameraManager;
class DslrCameraAdapter;
class QLabel;

// The waiting view while a camera starts: black, a white progress circle
// and "正在初始化相机..." under it.
class CameraInitializingPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit CameraInitializingPlaceholder(QWidget* parent = nullptr);
    static QString text() { return QStringLiteral("正在初始化相机..."); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The preview's error view: a camera-off icon and the message on 87 % black.
class CameraErrorPanel : public QWidget {
    Q_OBJECT
public:
    explicit CameraErrorPanel(const QString& message, QWidget* parent = nullptr);
    QString message() const { return m_message; }
    QLabel* messageLabel() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_message;
    QLabel* m_icon;
    QLabel* m_label;
};

// The DSLR's Live View: its JPEG frames decoded in a worker, one at a time
// (frames that come while one decodes are dropped, the newest decoded next),
// the last decoded frame kept on screen, fitted whole, turned and then
// mirrored.
class DslrLiveView : public ScreenBase {
    Q_OBJECT
public:
    DslrLiveView(DslrCameraAdapter* adapter, bool mirror, int quarterTurns,
                 QWidget* parent = nullptr);
    ~DslrLiveView() override;

    void setQuarterTurns(int quarterTurns);
    void setMirror(bool mirror);
    CameraFrameView* frameView() const { return m_view; }
    QImage shownFrame() const;
    bool isDecoding() const { return m_decoding; }
    int decodesStarted() const { return m_decodesStarted; }

    // One Live View JPEG decoded, its EXIF orientation ignored; null when it
    // cannot be read or is larger than a Live View frame can be.
    static QImage decodeFrame(const QByteArray& jpeg);

signals:
    // A decoded frame reached the screen.
    void frameShown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void onRelease() override;

private:
    class Frames;
    void onFrame();
    void startDecode(QByteArray bytes);
    void onDecoded();

    QPointer<DslrCameraAdapter> m_adapter;
    std::shared_ptr<Frames> m_frames;
    CameraFrameView* m_view = nullptr;
    QFutureWatcher<QImage>* m_watcher = nullptr;
    bool m_decoding = false;
    bool m_pending = false;
    int m_decodesStarted = 0;
};

// The camera view of both capture screens. It follows CameraManager's
// status (and the active adapter's notifications) and shows nothing while
// off, a placeholder while starting, the error panel on error, and when
// ready the adapter's live preview turned clockwise by quarter turns and
// mirrored on request (PreviewOrientation). Its status texts are Chinese in
// both languages, apart from the lost camera's error.
class CameraPreviewView : public ScreenBase {
    Q_OBJECT
public:
    enum class Shows { nothing, placeholder, errorPanel, notReadyText, dslrLiveView, adapterPreview };
    using PlaceholderFactory = std::function<QWidget*(QWidget* parent)>;

    explicit CameraPreviewView(CameraManager& manager, QWidget* parent = nullptr);

    void setQuarterTurns(int quarterTurns);
    void setMirror(bool mirror);
    int quarterTurns() const { return m_quarterTurns; }
    bool mirror() const { return m_mirror; }
    // What to show while the camera starts; CameraInitializingPlaceholder
    // when none is given.
    void setPlaceholder(PlaceholderFactory factory);

    Shows shows() const { return m_shows; }
    QWidget* content() const { return m_content; }
    // The error panel's message or the not-ready text; empty otherwise.
    QString shownText() const { return m_text; }

    // Shows what status calls for; the manager's changes come here.
    void showStatus(const CameraStatus& status, bool adapterChanged = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh(bool adapterChanged);
    void replaceContent(QWidget* widget, Shows shows, const QString& text = {});
    void followAdapter(CameraAdapter* adapter);

    CameraManager& m_manager;
    int m_quarterTurns = 0;
    bool m_mirror = false;
    PlaceholderFactory m_placeholder;
    Shows m_shows = Shows::nothing;
    QString m_text;
    QPointer<QWidget> m_content;
    QPointer<CameraAdapter> m_shownAdapter;
    QPointer<CameraAdapter> m_followed;
    QMetaObject::Connection m_adapterConnection;
};
