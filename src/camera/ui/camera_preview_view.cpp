/*
 * Turns the camera manager's status into the one widget that fills the preview area. Status
 * changes, adapter notifications and changes of turn or mirror all lead through refresh() to
 * showStatus(), which keeps the present content where it still fits and otherwise swaps it through
 * replaceContent(). m_shows, m_text and m_shownAdapter record what is on screen and are what that
 * choice rests on. For a DSLR adapter the content is a DslrLiveView, which decodes the frames on a
 * worker thread, one at a time, and feeds them to a CameraFrameView.
 */
#include "camera/ui/camera_preview_view.h"

#include <algorithm>

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/app_localizations.h"
#include "app/progress_ring.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/camera_preview.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/jpeg_codec.h"
#include "camera/ui/camera_frame_view.h"
#include "app/ui/kiosk_style.h"

using namespace KioskStyle;

namespace {

// A Live View frame is never larger than this.
constexpr qint64 kMaxFramePixels = 16ll * 1024 * 1024;

// Stands in when an error status carries no text of its own.
const QString kNoCamera = QStringLiteral("无法连接相机");

// The error panel's message: its widest lines and its room at the sides.
constexpr int kErrorMessageMaxWidth = 640;
constexpr int kErrorMessageMargin = 24;
constexpr int kErrorIconGap = 16;

// A white text in the middle of the area.
QLabel* centredText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(KioskStyle::font(18));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

}  // namespace

// ---- CameraInitializingPlaceholder ---------------------------------------------------------

CameraInitializingPlaceholder::CameraInitializingPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CameraInitializingPlaceholder"));
    auto* layout = new QVBoxLayout(this);
    // This stretch and the equal one at the end centre the ring and its text vertically.
    layout->addStretch(1);
    auto* ring = new ProgressRing(this, 40);
    layout->addWidget(ring, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* label = new QLabel(text(), this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(KioskStyle::font(16));
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179); background: transparent;"));
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void CameraInitializingPlaceholder::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

// ---- CameraErrorPanel -----------------------------------------------------------------------

CameraErrorPanel::CameraErrorPanel(const QString& message, QWidget* parent)
    : QWidget(parent), m_message(message) {
    setObjectName(QStringLiteral("CameraErrorPanel"));
    m_icon = new QLabel(QString(QChar(Glyph::videocamOff)), this);
    m_icon->setFont(iconFont(48));
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, 138); background: transparent;"));
    m_label = new QLabel(message, this);
    m_label->setObjectName(QStringLiteral("camera_error_message"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setFont(KioskStyle::font(16));
    m_label->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, 179); background: transparent;"));
}

// Places icon and message by hand as one centred block. A panel 800 wide gives the message the
// full 640 at x = 80, one 500 wide gives it 452, and one narrower than the two margins gives it 0
// instead of a negative width.
void CameraErrorPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The message is as high as its lines at the width it gets: a centring
    // layout gives a wrapped label the height of its own guess at a width
    // and cuts the lines above and below.
    const int textWidth = std::clamp(width() - 2 * kErrorMessageMargin, 0, kErrorMessageMaxWidth);
    const int textHeight = m_label->heightForWidth(textWidth);
    const QSize iconSize = m_icon->sizeHint();
    const int total = iconSize.height() + kErrorIconGap + textHeight;
    // A block higher than the panel starts at the top edge, so the icon and the first lines stay
    // visible and the overflow is at the bottom.
    const int top = std::max(0, (height() - total) / 2);
    m_icon->setGeometry((width() - iconSize.width()) / 2, top, iconSize.width(), iconSize.height());
    m_label->setGeometry((width() - textWidth) / 2, top + iconSize.height() + kErrorIconGap,
                         textWidth, textHeight);
}

void CameraErrorPanel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), black(0.87)); }

// ---- DslrLiveView ---------------------------------------------------------------------------

class DslrLiveView::Frames : public PreviewFrameSource {
public:
    QImage frame() const override { return m_frame; }
    // Stores the frame before the signal goes out, because the CameraFrameView answers
    // frameChanged by reading frame() again.
    void set(QImage frame) {
        m_frame = std::move(frame);
        emit frameChanged();
    }

private:
    QImage m_frame;
};

// The frame holder is shared with the view through the PreviewSpec, so a later set() reaches the
// screen without another call. The watcher is created and connected before the adapter is looked
// at, since onFrame() may start a decode at once.
DslrLiveView::DslrLiveView(DslrCameraAdapter* adapter, bool mirror, int quarterTurns,
                           QWidget* parent)
    : ScreenBase(parent), m_adapter(adapter), m_frames(std::make_shared<Frames>()) {
    setObjectName(QStringLiteral("DslrLiveView"));
    PreviewSpec spec;
    spec.source = m_frames;
    spec.mirror = mirror;
    spec.quarterTurns = quarterTurns & 3;
    spec.placeholderText = QStringLiteral("DSLR 预览加载中...");
    m_view = new CameraFrameView(spec, this);
    m_watcher = new QFutureWatcher<QImage>(this);
    connect(m_watcher, &QFutureWatcher<QImage>::finished, this, &DslrLiveView::onDecoded);
    if (m_adapter) {
        own(connect(m_adapter, &DslrCameraAdapter::liveViewFrameChanged, this,
                    &DslrLiveView::onFrame));
        // A frame the adapter already holds is shown now instead of after its next notification.
        if (!m_adapter->liveViewFrame().isEmpty()) onFrame();
    }
}

// Done here while this class's overrides still apply; a virtual call from the base destructor
// would no longer reach onRelease().
DslrLiveView::~DslrLiveView() { release(); }

// Cutting the watcher off keeps onDecoded() from running on a released view. The worker needs
// nothing from the view: it owns its copy of the bytes and calls a static function.
void DslrLiveView::onRelease() {
    // A decode still running ends in its worker; nobody waits for it.
    if (m_watcher) m_watcher->disconnect(this);
}

QImage DslrLiveView::shownFrame() const { return m_frames->frame(); }

void DslrLiveView::setQuarterTurns(int quarterTurns) { m_view->setQuarterTurns(quarterTurns); }

void DslrLiveView::setMirror(bool mirror) { m_view->setMirror(mirror); }

void DslrLiveView::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    m_view->setGeometry(rect());
}

// Runs on a worker thread and must not touch any widget. Both branches read the size first, so an
// oversized image is refused before its pixels are decoded, and a null image stands for every
// failure. The limit is 16,777,216 pixels: 4096 x 4096 just passes, 5000 x 4000 does not.
QImage DslrLiveView::decodeFrame(const QByteArray& jpeg) {
    if (JpegCodec::looksLikeJpeg(jpeg)) {
        const std::optional<QSize> size = JpegCodec::readSize(jpeg);
        // The product is formed in 64 bits because large sides would overflow an int: 65535 x
        // 65535 is over 4 billion.
        if (!size || qint64(size->width()) * size->height() > kMaxFramePixels) return {};
        return JpegCodec::decode(jpeg, {1, 1});
    }
    // QBuffer wants a pointer to a non-const array; the copy shares its data, so it costs next to
    // nothing.
    QByteArray data = jpeg;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation stored in the image is not applied; turning is left to the view's quarter turns.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // A format whose reader cannot tell the size up front is refused as well, since the limit
    // could not be checked.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxFramePixels) return {};
    return reader.read();
}

// Lets at most one decode run. Frames that come meanwhile are not queued, just noted: if 2, 3 and
// 4 arrive while 1 is being decoded, 4 is the next one decoded. A slow machine thus skips frames
// and does not fall behind.
void DslrLiveView::onFrame() {
    if (!isMounted() || !m_adapter) return;
    const QByteArray bytes = m_adapter->liveViewFrame();
    if (bytes.isEmpty()) return;
    if (m_decoding) {
        // Dropped; the newest frame is decoded when this one is done.
        m_pending = true;
        return;
    }
    startDecode(bytes);
}

// Callers make sure that no decode is running. The flags need no lock, because they are touched on
// the view's thread alone; the watcher reports the end of the work there through the event loop.
void DslrLiveView::startDecode(QByteArray bytes) {
    m_decoding = true;
    m_pending = false;
    ++m_decodesStarted;
    m_watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes)] { return decodeFrame(bytes); }));
}

// Clears m_decoding before anything else, as startDecode() below may set it again for the waiting
// frame.
void DslrLiveView::onDecoded() {
    m_decoding = false;
    if (!isMounted()) return;
    QImage image = m_watcher->future().result();
    // A frame that does not decode leaves the last one on screen.
    if (!image.isNull()) {
        // The frame is set before frameShown goes out, so a listener that calls shownFrame() gets
        // the new image.
        m_frames->set(std::move(image));
        emit frameShown();
    }
    if (m_pending && m_adapter) {
        // Fetched now and not when the notification came, which is what makes it the newest frame.
        const QByteArray bytes = m_adapter->liveViewFrame();
        m_pending = false;
        if (!bytes.isEmpty()) startDecode(bytes);
    }
}

// ---- CameraPreviewView ----------------------------------------------------------------------

CameraPreviewView::CameraPreviewView(CameraManager& manager, QWidget* parent)
    : ScreenBase(parent), m_manager(manager) {
    setObjectName(QStringLiteral("CameraPreviewView"));
    // The adapters build their previews through the installed frame view.
    if (!CameraPreviewFactory::installed()) CameraFrameView::installAsPreviewFactory();
    own(connect(&m_manager, &CameraManager::statusChanged, this, [this] { refresh(false); }));
    // The signal reports later changes only, so the present status has to be shown by hand.
    refresh(false);
}

void CameraPreviewView::setPlaceholder(PlaceholderFactory factory) {
    m_placeholder = std::move(factory);
    // With m_shows reset, showStatus() no longer takes the old placeholder for a fitting one;
    // m_content still points to it, so replaceContent() removes it.
    if (m_shows == Shows::placeholder) {
        m_shows = Shows::nothing;  // made again with the new factory
        refresh(false);
    }
}

void CameraPreviewView::setQuarterTurns(int quarterTurns) {
    // Reduced before the comparison, so that 4 turns count as 0 and cause no refresh.
    quarterTurns &= 3;
    if (quarterTurns == m_quarterTurns) return;
    m_quarterTurns = quarterTurns;
    refresh(false);
}

void CameraPreviewView::setMirror(bool mirror) {
    if (mirror == m_mirror) return;
    m_mirror = mirror;
    refresh(false);
}

// Keeps at most one adapter connection. showStatus() passes null unless the camera is ready, which
// also ends the listening to an adapter no longer shown.
void CameraPreviewView::followAdapter(CameraAdapter* adapter) {
    if (m_followed == adapter) return;
    disconnect(m_adapterConnection);
    m_adapterConnection = {};
    m_followed = adapter;
    // Every adapter but the built-in one tells of its changes.
    if (adapter && !dynamic_cast<InternalCameraAdapter*>(adapter)) {
        m_adapterConnection =
            connect(adapter, &CameraAdapter::changed, this, [this] { refresh(true); });
    }
}

// Takes over the widget and retires the old one. A null widget leaves the area empty.
void CameraPreviewView::replaceContent(QWidget* widget, Shows shows, const QString& text) {
    if (m_content) {
        // A screen is released at once, since its deletion waits for the event loop and it should
        // not go on working until then. The deletion is deferred because this may run inside a
        // signal that the old content is involved in.
        if (auto* screen = qobject_cast<ScreenBase*>(m_content.data())) screen->release();
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = widget;
    m_shows = shows;
    m_text = text;
    if (widget) {
        widget->setParent(this);
        widget->setGeometry(rect());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        widget->show();
    }
}

void CameraPreviewView::refresh(bool adapterChanged) { showStatus(m_manager.status(), adapterChanged); }

void CameraPreviewView::showStatus(const CameraStatus& status, bool adapterChanged) {
    if (!isMounted()) return;
    CameraAdapter* adapter = status.state == CameraState::ready ? status.adapter.get() : nullptr;
    // Comes before the switch because most of its cases return early, and they must drop the old
    // adapter too.
    followAdapter(adapter);

    switch (status.state) {
        case CameraState::off:
            if (m_shows != Shows::nothing) replaceContent(nullptr, Shows::nothing);
            m_shownAdapter = nullptr;
            return;
        case CameraState::initializing:
            // A placeholder already on screen is left alone, so repeated status signals do not
            // restart its ring. A factory that is unset or returns null falls back to the built-in
            // placeholder.
            if (m_shows != Shows::placeholder) {
                QWidget* placeholder = m_placeholder ? m_placeholder(this) : nullptr;
                if (!placeholder) placeholder = new CameraInitializingPlaceholder(this);
                replaceContent(placeholder, Shows::placeholder);
            }
            m_shownAdapter = nullptr;
            return;
        case CameraState::error: {
            const QString message = CameraStatus::shownError(status.error.value_or(kNoCamera),
                                                             AppLocalizations::of(this));
            // The translated text is compared, so the same error in another language gets a new
            // panel while a repeated one does not.
            if (m_shows != Shows::errorPanel || m_text != message)
                replaceContent(new CameraErrorPanel(message, this), Shows::errorPanel, message);
            m_shownAdapter = nullptr;
            return;
        }
        case CameraState::ready: break;
    }

    if (!adapter) {
        if (m_shows != Shows::placeholder || m_shownAdapter)
            replaceContent(new CameraInitializingPlaceholder(this), Shows::placeholder);
        m_shownAdapter = nullptr;
        return;
    }
    // m_shownAdapter is null after every state other than ready, so an adapter that comes back
    // after an error counts as new and gets fresh content.
    const bool same = m_shownAdapter == adapter;
    if (dynamic_cast<InternalCameraAdapter*>(adapter) || dynamic_cast<UvcCameraAdapter*>(adapter)) {
        const QString text = dynamic_cast<InternalCameraAdapter*>(adapter)
                                 ? QStringLiteral("相机未就绪")
                                 : QStringLiteral("UVC 相机未就绪");
        // The text depends on the kind of adapter alone, so a notification from the same adapter
        // needs no new label.
        if (!same || m_shows != Shows::notReadyText)
            replaceContent(centredText(text, this), Shows::notReadyText, text);
    } else if (auto* dslr = dynamic_cast<DslrCameraAdapter*>(adapter)) {
        // The Live View stays through the adapter's own notifications, so
        // the last frame never blinks away.
        auto* live = qobject_cast<DslrLiveView*>(m_content.data());
        // Building a new DslrLiveView would start from an empty frame, so a turn or mirror change
        // is passed to the one on screen.
        if (same && live && m_shows == Shows::dslrLiveView) {
            live->setQuarterTurns(m_quarterTurns);
            live->setMirror(m_mirror);
        } else {
            replaceContent(new DslrLiveView(dslr, m_mirror, m_quarterTurns, this),
                           Shows::dslrLiveView);
        }
    } else {
        auto* frames = qobject_cast<CameraFrameView*>(m_content.data());
        // A turn or mirror change arrives with adapterChanged false and just adjusts the view. The
        // adapter's own notification arrives with true and has the preview built again, as it may
        // now differ. A preview that is no CameraFrameView fails the cast and is rebuilt each
        // time.
        if (same && !adapterChanged && frames && m_shows == Shows::adapterPreview) {
            frames->setQuarterTurns(m_quarterTurns);
            frames->setMirror(m_mirror);
        } else {
            replaceContent(adapter->buildPreview(m_mirror, m_quarterTurns, this),
                           Shows::adapterPreview);
        }
    }
    // Stored last, because the branches above compare with the previous adapter.
    m_shownAdapter = adapter;
}

void CameraPreviewView::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The content is in no layout, so it has to be fitted to the view by hand.
    if (m_content) m_content->setGeometry(rect());
}
