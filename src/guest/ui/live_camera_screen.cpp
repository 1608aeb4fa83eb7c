/*
 * Runs the screen that shows photos as the camera delivers them and lets the guest upload and
 * print one. New file paths go from the folder watcher to the provider, whose change signal leads
 * to rebuild(). That method settles the selection and then refreshes preview, action panel and
 * strip from the provider's records. Images are decoded on worker threads and cached by key. The
 * page stands either directly in the host widget or, when turned, inside a graphics view, and a
 * change of rotation builds it anew, so its widget pointers are valid only until then.
 */
#include "guest/ui/live_camera_screen.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "app/kiosk_button.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "app/progress_ring.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/touch_scroll.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "camera/windows_hardware.h"
#include "guest/camera_status_feed.h"
#include "guest/live_photo_images.h"

namespace {

namespace Glyph {
inline constexpr char16_t back = 0xE5C4;       // arrow_back
inline constexpr char16_t rotate = 0xE41A;     // rotate_right
inline constexpr char16_t upload = 0xE2C3;     // cloud_upload
inline constexpr char16_t cloudDone = 0xE2BF;  // cloud_done
inline constexpr char16_t print = 0xE8AD;      // print
inline constexpr char16_t minus = 0xE15B;      // remove
inline constexpr char16_t plus = 0xE145;       // add
}  // namespace Glyph

const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kBlue(0x21, 0x96, 0xF3);
// The strip's height is a thumbnail of 84, plus 8 for the item's frame, plus the row's margins of
// 4 above and below: 84 + 8 + 8 = 100. Change these together.
constexpr int kStripHeight = 100;
constexpr int kThumbSide = 84;

}  // namespace

// ---- the large preview -----------------------------------------------------

class LivePreviewView : public QWidget {
public:
    explicit LivePreviewView(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // Sets the content and hides QWidget::show() by name; it does not change the widget's
    // visibility. The waiting text is painted only while the image is null.
    void show(const QImage& image, const QString& waiting) {
        m_image = image;
        m_waiting = waiting;
        update();
    }
    // Mirrors paintEvent(): with an image present no text is on screen, so the result is empty.
    QString waitingText() const { return m_image.isNull() ? m_waiting : QString(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area = QRectF(rect()).adjusted(16, 8, -16, -8);
        if (m_image.isNull()) {
            painter.setPen(QColor(255, 255, 255, 150));
            painter.setFont(KioskStyle::font(26));
            painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_waiting);
            return;
        }
        // Whole photo, letterboxed.
        QSizeF size = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        // The photo is fitted by its tighter side and then centred. A 6000x4000 photo in an area
        // of 1200x600 becomes 900x600, with 150 pixels free on either side.
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(area.center());
        QPainterPath clip;
        clip.addRoundedRect(target, 16, 16);
        painter.setClipPath(clip);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
    QString m_waiting;
};

// ---- one strip item ----------------------------------------------------------

class LiveStripItem : public KioskButton {
public:
    // The item keeps the photo's record and reads its upload status at each paint, so a status
    // change needs just an update() and no setter.
    LiveStripItem(LivePhotoPtr photo, QWidget* parent)
        : KioskButton(QString(), Style::text, parent), m_photo(std::move(photo)) {
        setFixedSize(kThumbSide + 8, kThumbSide + 8);
        setFocusPolicy(Qt::StrongFocus);
    }
    const LivePhotoPtr& photo() const { return m_photo; }
    void setThumbnail(const QImage& image) {
        m_thumbnail = image;
        update();
    }
    void setSelected(bool selected) {
        if (m_selected == selected) return;
        m_selected = selected;
        update();
    }
    bool isSelectedItem() const { return m_selected; }
    // Does not repaint by itself. The screen's timer calls update() after it, and only for items
    // that are uploading.
    void setSpinAngle(int angle) { m_angle = angle; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        QPainterPath clip;
        clip.addRoundedRect(box, 10, 10);
        // The clip rounds the picture and the upload shade. It is undone before the badge and the
        // frame, whose strokes reach outside the box.
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(box, QColor(0x22, 0x22, 0x22));
        if (!m_thumbnail.isNull()) {
            // Cover: the square is filled, the rest cut off.
            const QSizeF size =
                QSizeF(m_thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(0, 0), size);
            target.moveCenter(box.center());
            painter.drawImage(target, m_thumbnail);
        }
        if (m_photo->uploadStatus == LivePhotoUploadStatus::uploading) {
            painter.fillRect(box, QColor(0, 0, 0, 150));
            const QRectF ring(box.center() - QPointF(14, 14), QSizeF(28, 28));
            ProgressRing::paintRing(painter, ring, Qt::white, m_angle);
        }
        painter.restore();
        if (m_photo->uploadStatus == LivePhotoUploadStatus::uploaded) {
            const QRectF badge(box.right() - 26, box.top() + 2, 24, 24);
            painter.setPen(Qt::NoPen);
            painter.setBrush(KioskStyle::kBrightGreen);
            painter.drawEllipse(badge);
            painter.setPen(Qt::white);
            painter.setFont(KioskStyle::iconFont(16));
            painter.drawText(badge, Qt::AlignCenter, QString(QChar(Glyph::cloudDone)));
        }
        // The focus frame appears only in keyboard use, so a touch leaves no white frame behind.
        // It takes precedence over the blue selection frame.
        const bool focusFrame = hasFocus() && InputModality::instance().isKeyboard();
        if (focusFrame || m_selected) {
            painter.setBrush(Qt::NoBrush);
            if (focusFrame) {
                // An 8 pixel stroke centred on the box edge reaches 4 pixels outwards, which is
                // exactly the box's inset. A wider halo would be cut off at the widget's edge.
                painter.setPen(QPen(QColor(255, 255, 255, 90), 8));
                painter.drawRoundedRect(box, 10, 10);
                painter.setPen(QPen(Qt::white, 4));
            } else {
                painter.setPen(QPen(kBlue, 3));
            }
            painter.drawRoundedRect(box, 10, 10);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        KioskButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        KioskButton::focusOutEvent(event);
        update();
    }

private:
    LivePhotoPtr m_photo;
    QImage m_thumbnail;
    bool m_selected = false;
    int m_angle = 0;
};

// ---- the screen --------------------------------------------------------------

LiveCameraScreen::LiveCameraScreen(QWidget* parent) : ScreenBase(parent) {
    if (AppContext* context = AppContext::of(parent ? static_cast<QObject*>(parent) : this)) {
        m_provider = context->liveCameraProvider();
    }
    // Without a shared provider the screen owns one. m_provider is a plain pointer in both cases,
    // and m_ownProvider keeps the fallback alive.
    if (!m_provider) {
        m_ownProvider = std::make_unique<LiveCameraProvider>();
        m_provider = m_ownProvider.get();
    }
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    m_host = new QWidget;
    m_host->setAutoFillBackground(true);
    m_host->setPalette(palette);
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { backToHome(); };
    // The confirm key acts by the photo's state, uploading or printing, while the two buttons each
    // do one of these.
    keys.onConfirm = [this] { sendSelectedToPrint(); };
    keys.confirmEvenWhenFocused = false;
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_host, keys, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_wrapper);
    // placePage() casts the host's layout to QVBoxLayout, so the layout must be of this type and
    // exist before the first placement.
    auto* hostLayout = new QVBoxLayout(m_host);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    own(connect(m_provider, &LiveCameraProvider::changed, this, [this] { requestRebuild(); }));
    own(connect(&CameraStatusFeed::current(), &CameraStatusFeed::statusChanged, this,
                [this] { refreshCameraStatus(); }));
    // The spinners of uploading thumbnails turn with the booth's clock.
    startTimer(50, true, [this] {
        // 18 of 360 per 50 ms tick makes a full turn in 20 ticks, which is one second.
        m_spinAngle = (m_spinAngle + 18) % 360;
        for (const QPointer<LiveStripItem>& item : m_items) {
            if (item && item->photo()->uploadStatus == LivePhotoUploadStatus::uploading) {
                item->setSpinAngle(m_spinAngle);
                item->update();
            }
        }
    });

    buildPage();
    placePage();
    startWatching();
    rebuild();
}

// Released here, while this class's members and its onRelease() override still exist. In the base
// class's destructor both would be gone.
LiveCameraScreen::~LiveCameraScreen() { release(); }

const AppLocalizations* LiveCameraScreen::l10n() const { return AppLocalizations::of(this); }

QString LiveCameraScreen::tr2(const char* zh, const char* en) const {
    return AppLocalizations::pick(l10n(), zh, en);
}

// Refuses the pop and goes home by route instead. The call is queued so that the navigation starts
// after the caller has its answer, and backToHome() checks again that the screen is still mounted.
bool LiveCameraScreen::mayPop() {
    QMetaObject::invokeMethod(
        this, [this] { backToHome(); }, Qt::QueuedConnection);
    return false;
}

void LiveCameraScreen::backToHome() {
    if (!isMounted()) return;
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

// Called once from the constructor, after the page is placed. The known-paths check and the photo
// connection are set up before the watcher starts, because starting it may already depend on them.
void LiveCameraScreen::startWatching() {
    // The wall is the logged-in event's, also when another event logged in
    // since the list was loaded.
    m_provider->followEvent();
    // Started in this order, none awaited.
    try {
        const std::optional<qint64> stored = PreferenceStore::instance().getInt(kRotationKey);
        // A missing value counts as 0 turns. A failed read is logged and leaves the rotation as it
        // was, so the screen still opens.
        setState(m_quarterTurns, normalizedTurns(stored.value_or(0)));
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[LiveCameraScreen] rotation not readable: ") +
                   QString::fromUtf8(e.what()));
    }
    PtpEventWatcher& watcher = PtpEventWatcher::instance();
    // The watcher is shared and can outlive this screen, so its callback holds a guarded pointer
    // and answers false once the provider is gone.
    QPointer<LiveCameraProvider> provider(m_provider);
    watcher.setKnownPaths(
        [provider](const QString& path) { return provider && provider->holdsPath(path); });
    // The subscription first, so the photos found in the folder at start
    // reach the wall.
    own(connect(&watcher, &PtpEventWatcher::photoPath, this,
                [this](const QString& path) { onNewPhotoPath(path); }));
    watcher.start();
    // onNewPhotoPath() ignores paths unless this is set, and onRelease() clears it.
    m_watching = true;
    // The counterpart of start() is registered right after it, so the shared watcher's start has
    // its stop on record.
    ownWatcher([] { PtpEventWatcher::instance().stop(); });
    QVariantMap options{{QStringLiteral("enableLiveView"), false},
                        {QStringLiteral("skipInternal"), true}};
    // The options come in as a parameter, not a capture: a coroutine copies parameters into its
    // frame, while captures die with the temporary lambda. It uses no member of the screen. Nobody
    // awaits it, so it catches the exception itself.
    [](QVariantMap options) -> QCoro::Task<> {
        try {
            QCoro::Task<bool> starting =
                CameraStatusFeed::current().startWithOptions(std::move(options));
            co_await starting;
        } catch (const std::exception& e) {
            debugPrint(QStringLiteral("[LiveCameraScreen] camera start failed: ") +
                       QString::fromUtf8(e.what()));
        }
    }(std::move(options));
}

void LiveCameraScreen::onRelease() { m_watching = false; }

void LiveCameraScreen::onNewPhotoPath(const QString& path) {
    if (!isMounted() || !m_watching) return;
    m_provider->addPhoto(path);
    // Selects a photo only when there is no selection yet, so later shots do not take the guest's
    // choice away. The list can still be empty if the provider did not take the path.
    if (!m_selected && !m_provider->photos().isEmpty())
        setState(m_selected, m_provider->photos().first());
}

// Each choice starts again at one copy, so a number set for one photo is not carried over to the
// next one tapped.
void LiveCameraScreen::selectPhoto(const LivePhotoPtr& photo) {
    if (!isMounted()) return;
    m_selected = photo;
    m_copies = 1;
    requestRebuild();
}

// Together with incrementCopies() this keeps the number from 1 to kMaxCopies. refreshPanel() also
// disables the button at either end.
void LiveCameraScreen::decrementCopies() {
    if (m_copies > 1) setState(m_copies, m_copies - 1);
}

void LiveCameraScreen::incrementCopies() {
    if (m_copies < kMaxCopies) setState(m_copies, m_copies + 1);
}

void LiveCameraScreen::rotateView() {
    // Adding 3 modulo 4 goes one quarter turn back: 0, 3, 2, 1, 0. As a positive rotation is
    // clockwise, each press turns the page counterclockwise.
    setState(m_quarterTurns, (m_quarterTurns + 3) % 4);
    // A failed write is just logged: the new rotation still applies to this screen, but is not
    // there for the next one.
    if (!PreferenceStore::instance().setInt(kRotationKey, m_quarterTurns)) {
        debugPrint(QStringLiteral("[LiveCameraScreen] rotation not stored"));
    }
}

// Lets idle and failed photos through, so the same button also serves as the retry.
void LiveCameraScreen::uploadSelected() {
    if (!m_selected || m_selected->uploadStatus == LivePhotoUploadStatus::uploading ||
        m_selected->uploadStatus == LivePhotoUploadStatus::uploaded) {
        return;
    }
    m_provider->uploadPhoto(m_selected);
}

// Does not check the upload status. It relies on refreshPanel() showing the print button only for
// uploaded photos, and on sendSelectedToPrint() checking the status first.
void LiveCameraScreen::printSelected() {
    // One request at a time: a second tap would queue the photo twice.
    if (!m_selected || m_printing) return;
    runPrint(m_selected, m_copies);
}

// Photo and copies are taken by value, so a new selection or number during the wait changes
// neither the request nor the message.
QCoro::Task<> LiveCameraScreen::runPrint(LivePhotoPtr photo, int copies) {
    const ScreenGuard alive = guard();
    QPointer<LiveCameraProvider> provider(m_provider);
    m_printing = true;
    requestRebuild();
    QCoro::Task<bool> sending = provider->sendToCloudPrint(photo, copies);
    const bool sent = co_await sending;
    // The screen may have gone during the wait, so no member may be touched before this check.
    if (!alive) co_return;
    // Cleared before the overlay is looked up, so the print button comes back even when there is
    // no place to show a message.
    m_printing = false;
    requestRebuild();
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) co_return;
    const bool english = l10n() && l10n()->isEnglish();
    if (sent) {
        const QString text =
            english ? QStringLiteral("Successfully added to print queue! Printing %1 %2.")
                          .arg(copies)
                          .arg(copies == 1 ? QStringLiteral("copy") : QStringLiteral("copies"))
                    : QStringLiteral("已成功加入打印队列！打%1张").arg(copies);
        host->showSnackBar(text, kSnackMs, SnackBarTone::success);
    } else {
        // The provider is checked again because it may have been destroyed during the wait.
        // Without an error text of its own, the general message is shown.
        const std::optional<QString> error = provider ? provider->lastError() : std::nullopt;
        host->showSnackBar(error.value_or(tr2("打印请求失败", "Print request failed")), kSnackMs,
                           SnackBarTone::error);
    }
}

// A confirm on a photo that is not uploaded just starts the upload. Printing takes another confirm
// once the upload is done, and presses during the upload do nothing.
void LiveCameraScreen::sendSelectedToPrint() {
    if (!m_selected) return;
    switch (m_selected->uploadStatus) {
        case LivePhotoUploadStatus::uploaded:
            printSelected();
            break;
        case LivePhotoUploadStatus::uploading:
            break;
        case LivePhotoUploadStatus::idle:
        case LivePhotoUploadStatus::failed:
            m_provider->uploadPhoto(m_selected);
            break;
    }
}

// ---- building -----------------------------------------------------------------

void LiveCameraScreen::buildPage() {
    // Made without a parent, because a scene accepts only a top-level widget. placePage() decides
    // where it goes.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("live_camera_page"));
    m_page->setAutoFillBackground(true);
    QPalette palette = m_page->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_page->setPalette(palette);
    auto* column = new QVBoxLayout(m_page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top bar.
    auto* top = new QWidget(m_page);
    top->setFixedHeight(96);
    auto* bar = new QHBoxLayout(top);
    bar->setContentsMargins(16, 8, 16, 8);
    m_back = new KioskButton(QString(), KioskButton::Style::tonal, top);
    m_back->setIconGlyph(Glyph::back);
    m_back->setMinimumSize(64, 64);
    connect(m_back, &QAbstractButton::clicked, this, [this] { backToHome(); });
    bar->addWidget(m_back);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    m_title = KioskStyle::plainLabel(top, KioskStyle::font(26, QFont::Bold), Qt::white);
    titleBlock->addWidget(m_title);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_cameraDot = new QLabel(top);
    m_cameraDot->setFixedSize(12, 12);
    statusRow->addWidget(m_cameraDot);
    m_cameraText = KioskStyle::plainLabel(top, KioskStyle::font(16), Qt::white);
    statusRow->addWidget(m_cameraText, 1);
    titleBlock->addLayout(statusRow);
    bar->addLayout(titleBlock, 1);
    m_rotate = new KioskButton(QString(), KioskButton::Style::tonal, top);
    m_rotate->setIconGlyph(Glyph::rotate);
    m_rotate->setMinimumSize(64, 64);
    connect(m_rotate, &QAbstractButton::clicked, this, [this] { rotateView(); });
    bar->addWidget(m_rotate);
    column->addWidget(top);

    m_preview = new LivePreviewView(m_page);
    // The preview is the one part with a stretch factor, so it gets the height that the bars
    // leave.
    column->addWidget(m_preview, 1);

    // Action panel.
    m_panel = new QWidget(m_page);
    // Without a selection the panel's controls are hidden. The minimum height keeps its place, so
    // the preview does not take over the space.
    m_panel->setMinimumHeight(100);
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(24, 8, 24, 8);
    panel->setSpacing(8);
    auto* statusLine = new QHBoxLayout;
    statusLine->addStretch(1);
    m_statusSpinner = new ProgressRing(m_panel, 18, Qt::white);
    statusLine->addWidget(m_statusSpinner);
    m_statusIcon = KioskStyle::plainLabel(m_panel, KioskStyle::iconFont(20), KioskStyle::kBrightGreen);
    m_statusIcon->setText(QString(QChar(Glyph::cloudDone)));
    statusLine->addWidget(m_statusIcon);
    m_statusText = KioskStyle::plainLabel(m_panel, KioskStyle::font(18), Qt::white);
    m_statusText->setWordWrap(true);
    statusLine->addWidget(m_statusText);
    statusLine->addStretch(1);
    panel->addLayout(statusLine);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    actions->addStretch(1);
    m_upload = new KioskButton(QString(), KioskButton::Style::filled, m_panel);
    m_upload->setIconGlyph(Glyph::upload);
    m_upload->setMinimumSize(260, 64);
    connect(m_upload, &QAbstractButton::clicked, this, [this] { uploadSelected(); });
    actions->addWidget(m_upload);
    m_minus = new KioskButton(QString(), KioskButton::Style::tonal, m_panel);
    m_minus->setIconGlyph(Glyph::minus);
    m_minus->setMinimumSize(64, 64);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { decrementCopies(); });
    actions->addWidget(m_minus);
    m_copiesLabel = KioskStyle::plainLabel(m_panel, KioskStyle::font(30, QFont::Bold), Qt::white);
    m_copiesLabel->setAlignment(Qt::AlignCenter);
    m_copiesLabel->setMinimumWidth(48);
    actions->addWidget(m_copiesLabel);
    m_plus = new KioskButton(QString(), KioskButton::Style::tonal, m_panel);
    m_plus->setIconGlyph(Glyph::plus);
    m_plus->setMinimumSize(64, 64);
    connect(m_plus, &QAbstractButton::clicked, this, [this] { incrementCopies(); });
    actions->addWidget(m_plus);
    m_print = new KioskButton(QString(), KioskButton::Style::filled, m_panel);
    m_print->setIconGlyph(Glyph::print);
    m_print->setMinimumSize(260, 64);
    connect(m_print, &QAbstractButton::clicked, this, [this] { printSelected(); });
    // A child of the print button outside any layout, so refreshPanel() has to centre it by hand.
    // It also disappears whenever the button is hidden.
    m_printSpinner = new ProgressRing(m_print, 28, Qt::white);
    m_printSpinner->hide();
    actions->addWidget(m_print);
    actions->addStretch(1);
    panel->addLayout(actions);
    column->addWidget(m_panel);

    // Strip.
    m_strip = new QScrollArea(m_page);
    m_strip->setFixedHeight(kStripHeight);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    // The scroll area itself takes no focus, so keyboard focus goes to the photos in it.
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_strip->setPalette(palette);
    TouchScroll::enable(m_strip);
    m_stripRow = new QWidget;
    m_stripRow->setAutoFillBackground(true);
    m_stripRow->setPalette(palette);
    m_stripLayout = new QHBoxLayout(m_stripRow);
    m_stripLayout->setContentsMargins(12, 4, 12, 4);
    m_stripLayout->setSpacing(6);
    m_stripEmpty = KioskStyle::plainLabel(m_stripRow, KioskStyle::font(18), QColor(255, 255, 255, 140));
    m_stripEmpty->setAlignment(Qt::AlignCenter);
    m_stripLayout->addWidget(m_stripEmpty, 1);
    // This stretch must stay the last entry: refreshStrip() inserts the items just before it,
    // which keeps them packed to the left.
    m_stripLayout->addStretch(0);
    m_strip->setWidget(m_stripRow);
    column->addWidget(m_strip);
    // The old items belong to the page being replaced. An empty list makes the next refreshStrip()
    // create them for the new one.
    m_items.clear();
}

// Puts the page into the host for the current rotation: directly at 0 turns, otherwise through a
// graphics view. Afterwards the new page is blank until the refresh methods have run, as rebuild()
// does.
void LiveCameraScreen::placePage() {
    auto* hostLayout = static_cast<QVBoxLayout*>(m_host->layout());
    // Read before the old page is hidden, as its widgets lose the focus then.
    const bool hadFocus = m_page && m_page->isAncestorOf(QApplication::focusWidget());
    if (m_view) {
        hostLayout->removeWidget(m_view);
        m_view->deleteLater();
        m_view = nullptr;
    }
    // A value of 0 or more is taken as a page already placed, which then has to be replaced.
    // Deletion is deferred, since the call may come from one of the page's own buttons.
    if (m_pageTurns >= 0) {
        // A page moves into or out of a proxy only as a new page.
        if (m_page->parentWidget() == m_host) hostLayout->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
        buildPage();
    }
    m_pageTurns = m_quarterTurns;
    if (m_quarterTurns == 0) {
        m_page->setParent(m_host);
        hostLayout->addWidget(m_page);
        m_page->show();
    } else {
        m_view = new QGraphicsView(m_host);
        m_view->setFrameShape(QFrame::NoFrame);
        m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_view->setBackgroundBrush(Qt::black);
        m_view->setAlignment(Qt::AlignCenter);
        auto* scene = new QGraphicsScene(m_view);
        m_view->setScene(scene);
        QGraphicsProxyWidget* proxy = scene->addWidget(m_page);
        proxy->setRotation(90.0 * m_quarterTurns);
        hostLayout->addWidget(m_view);
        layoutTurnedPage();
    }
    // Lets images that are still missing be asked for again. Thumbnails and the preview already
    // decoded are kept, so turning the page does not decode them anew.
    m_thumbnailsAsked.clear();
    m_previewAsked.clear();
    // The focused widget went with the old page. The rotate button takes the focus, so the
    // keyboard keeps a place on the new page and can turn it again.
    if (hadFocus) m_rotate->setFocus(Qt::OtherFocusReason);
}

// Gives the turned page the host's area, with the sides swapped for odd turns. A host of 1920x1080
// at one turn gives a page of 1080x1920. Turned about its centre (540, 960), it covers x from -420
// to 1500 and y from 420 to 1500, and that becomes the scene rectangle.
void LiveCameraScreen::layoutTurnedPage() {
    if (!m_view || !m_view->scene()) return;
    const QSize area = m_host->size();
    const bool sideways = m_quarterTurns % 2 == 1;
    m_page->resize(sideways ? area.transposed() : area);
    const QList<QGraphicsItem*> items = m_view->scene()->items();
    if (items.isEmpty()) return;
    // The scene may list a nested item first, so the loop below climbs to the top-level one, which
    // is the page's proxy.
    QGraphicsItem* proxy = items.first();
    while (proxy->parentItem()) proxy = proxy->parentItem();
    // The origin depends on the page's size, so it is set again after each resize. With an old
    // origin the page would turn about the wrong point.
    proxy->setTransformOriginPoint(QRectF(QPointF(0, 0), QSizeF(m_page->size())).center());
    proxy->setPos(0, 0);
    const QRectF bounds = proxy->sceneBoundingRect();
    m_view->setSceneRect(bounds);
}

// The work is queued because it reads the host's size, which the layout may not have updated yet
// at this point. For an upright page there is no view and the call returns at once.
void LiveCameraScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    QMetaObject::invokeMethod(
        this, [this] { layoutTurnedPage(); }, Qt::QueuedConnection);
}

QList<KioskButton*> LiveCameraScreen::stripItems() const {
    QList<KioskButton*> items;
    for (const QPointer<LiveStripItem>& item : m_items)
        if (item) items.append(item.data());
    return items;
}

QString LiveCameraScreen::cameraStatusText() const {
    return m_cameraText ? m_cameraText->text() : QString();
}

QString LiveCameraScreen::statusLineText() const {
    // Asks for visibility relative to the panel, so the answer is right even while the screen
    // itself is not shown.
    return m_panel && m_statusText && m_statusText->isVisibleTo(m_panel) ? m_statusText->text()
                                                                         : QString();
}

QString LiveCameraScreen::previewText() const {
    return m_preview ? m_preview->waitingText() : QString();
}

// Runs on the feed's signal and in each rebuild(), so a newly built page also gets the current
// status. States other than ready and initializing are shown as not connected.
void LiveCameraScreen::refreshCameraStatus() {
    if (!m_cameraText) return;
    const CameraFeedStatus status = CameraStatusFeed::current().status();
    QString text;
    QColor color;
    switch (status.state) {
        case CameraState::ready:
            text =
                tr2("已连接: ", "Connected: ") + CameraStatusFeed::current().adapterName().value_or(
                                                     tr2("未知相机", "Unknown Camera"));
            color = KioskStyle::kBrightGreen;
            break;
        case CameraState::initializing:
            text = tr2("正在连接...", "Connecting...");
            color = kOrange;
            break;
        default:
            text = tr2("未连接相机", "Camera not connected");
            color = kGrey;
            break;
    }
    m_cameraText->setText(text);
    KioskStyle::setLabelColour(m_cameraText, color);
    // The radius of 6 is half the label's 12 pixels, which makes the square a round dot.
    m_cameraDot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 6px;").arg(color.name()));
}

void LiveCameraScreen::requestThumbnail(const LivePhotoRecord& photo) {
    const QString key = photo.imageKey();
    if (m_thumbnails.contains(key) || m_thumbnailsAsked.contains(key)) return;
    // Noted before the decoding starts, so further refreshes in the meantime do not ask for the
    // same photo again.
    m_thumbnailsAsked.insert(key);
    // The worker gets a copy of the path and never touches the record, which belongs to this
    // thread.
    const QString path = photo.imagePath();
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        if (!isMounted()) return;
        // The result is stored even if it is a null image. The key then counts as present, so the
        // file is not decoded again at every refresh.
        m_thumbnails.insert(key, watcher->result());
        refreshStrip();
    });
    watcher->setFuture(QtConcurrent::run(
        [path] { return LivePhotoImages::decodeAtWidth(path, LivePhotoImages::kThumbnailWidth); }));
}

// Tracks two keys: the photo last asked for and the photo the held image belongs to. A request
// matching either one is already under way or done.
void LiveCameraScreen::requestPreview(const LivePhotoRecord& photo) {
    const QString key = photo.imageKey();
    if (m_previewKey == key || m_previewAsked == key) return;
    m_previewAsked = key;
    const QString path = photo.imagePath();
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        // Only the photo asked for last may set the preview. If A is chosen and then B, a late
        // result for A is dropped, so it cannot replace B.
        if (!isMounted() || m_previewAsked != key) return;
        m_previewKey = key;
        m_previewImage = watcher->result();
        requestRebuild();
    });
    watcher->setFuture(QtConcurrent::run(
        [path] { return LivePhotoImages::decodeAtWidth(path, LivePhotoImages::kPreviewWidth); }));
}

// Creates the items anew only if the list differs in length, order or photos. Otherwise the
// existing ones are updated in place, which keeps their focus. Call it after the selection is
// settled, since the items are marked by it.
void LiveCameraScreen::refreshStrip() {
    const QList<LivePhotoPtr>& photos = m_provider->photos();
    bool same = photos.size() == m_items.size();
    for (qsizetype i = 0; same && i < photos.size(); ++i)
        same = m_items[i] && m_items[i]->photo() == photos[i];
    if (!same) {
        QWidget* focused = QApplication::focusWidget();
        // Focus is remembered by photo, because the item that holds it is about to be replaced. If
        // that photo is no longer listed, no item takes the focus.
        LivePhotoPtr focusedPhoto;
        for (const QPointer<LiveStripItem>& item : m_items) {
            if (item && item == focused) focusedPhoto = item->photo();
            if (item) item->deleteLater();
        }
        m_items.clear();
        for (const LivePhotoPtr& photo : photos) {
            auto* item = new LiveStripItem(photo, m_stripRow);
            connect(item, &QAbstractButton::clicked, this, [this, photo] { selectPhoto(photo); });
            // Old items awaiting deletion may still be in the layout. The position counts from the
            // end, so new items follow them and stay before the stretch.
            m_stripLayout->insertWidget(m_stripLayout->count() - 1, item);
            m_items.append(item);
            if (photo == focusedPhoto) item->setFocus(Qt::OtherFocusReason);
        }
        // The thumbnails of photos no longer listed are let go.
        QSet<QString> listed;
        for (const LivePhotoPtr& photo : photos) listed.insert(photo->imageKey());
        for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
            it = listed.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
        }
    }
    m_stripEmpty->setText(
        tr2("无照片，请连接相机拍摄", "No photos, please connect a camera and shoot"));
    m_stripEmpty->setVisible(photos.isEmpty());
    for (const QPointer<LiveStripItem>& item : m_items) {
        if (!item) continue;
        item->setSelected(item->photo() == m_selected);
        const QString key = item->photo()->imageKey();
        if (m_thumbnails.contains(key)) {
            item->setThumbnail(m_thumbnails.value(key));
        } else {
            requestThumbnail(*item->photo());
        }
        item->update();
    }
}

// Shows the controls that fit the selected photo: the upload button until it is uploaded, then the
// copy counter and the print button. Without a selection everything is hidden and the rest is
// skipped, as there is no status to read.
void LiveCameraScreen::refreshPanel() {
    const bool hasSelection = bool(m_selected);
    for (QWidget* w : {static_cast<QWidget*>(m_statusSpinner), static_cast<QWidget*>(m_statusIcon),
                       static_cast<QWidget*>(m_statusText), static_cast<QWidget*>(m_upload),
                       static_cast<QWidget*>(m_minus), static_cast<QWidget*>(m_copiesLabel),
                       static_cast<QWidget*>(m_plus), static_cast<QWidget*>(m_print)}) {
        if (!hasSelection) w->hide();
    }
    if (!hasSelection) return;
    const LivePhotoUploadStatus status = m_selected->uploadStatus;
    m_statusSpinner->setVisible(status == LivePhotoUploadStatus::uploading);
    m_statusIcon->setVisible(status == LivePhotoUploadStatus::uploaded);
    m_statusText->show();
    switch (status) {
        case LivePhotoUploadStatus::uploading:
            m_statusText->setText(tr2("正在上传处理中...", "Uploading and processing..."));
            KioskStyle::setLabelColour(m_statusText, Qt::white);
            break;
        case LivePhotoUploadStatus::uploaded:
            m_statusText->setText(tr2("已就绪，可随时打印", "Ready, print anytime"));
            KioskStyle::setLabelColour(m_statusText, KioskStyle::kBrightGreen);
            break;
        case LivePhotoUploadStatus::failed:
            // The photo's own error message comes first, and the general one is used only if it
            // has none.
            m_statusText->setText(m_selected->errorMsg.value_or(
                tr2("上传失败，请重试", "Upload failed, please try again")));
            KioskStyle::setLabelColour(m_statusText, KioskStyle::kRed);
            break;
        case LivePhotoUploadStatus::idle:
            m_statusText->setText(tr2("就绪", "Ready"));
            KioskStyle::setLabelColour(m_statusText, Qt::white);
            break;
    }
    const bool uploaded = status == LivePhotoUploadStatus::uploaded;
    // Read before the button is hidden, because hiding a focused widget takes its focus away.
    const bool focusOnUpload = m_upload->hasFocus();
    m_upload->setVisible(!uploaded);
    m_upload->setText(tr2("上传云端", "Upload to Cloud"));
    m_upload->setEnabled(status != LivePhotoUploadStatus::uploading);
    for (QWidget* w : {static_cast<QWidget*>(m_minus), static_cast<QWidget*>(m_copiesLabel),
                       static_cast<QWidget*>(m_plus), static_cast<QWidget*>(m_print)}) {
        w->setVisible(uploaded);
    }
    m_minus->setEnabled(m_copies > 1);
    m_plus->setEnabled(m_copies < kMaxCopies);
    m_copiesLabel->setText(QString::number(m_copies));
    // While a request runs the button shows only a spinner and does nothing.
    m_print->setText(m_printing ? QString() : tr2("发送打印", "Send to Print"));
    m_print->setIconGlyph(m_printing ? 0 : Glyph::print);
    m_print->setEnabled(!m_printing);
    m_printSpinner->setVisible(uploaded && m_printing);
    // Centres the 28 pixel ring by the button's current size: at 260x64 it goes to (116, 18).
    m_printSpinner->move((m_print->width() - 28) / 2, (m_print->height() - 28) / 2);
    // Moves the focus only if the upload button held it, so a refresh does not take it from
    // another control.
    if (uploaded && focusOnUpload) m_print->setFocus(Qt::OtherFocusReason);
}

// Brings the page in line with the current state and can be called at any time while mounted.
// Placing comes first, since it replaces the widgets that the later steps write to.
void LiveCameraScreen::rebuild() {
    if (!isMounted()) return;
    if (m_pageTurns != m_quarterTurns) placePage();
    const QList<LivePhotoPtr>& photos = m_provider->photos();
    // A selection the provider no longer lists falls back to the newest.
    if (!m_selected || !photos.contains(m_selected))
        m_selected = photos.isEmpty() ? nullptr : photos.first();
    m_title->setText(tr2("即影即有", "Instant Print"));
    m_rotate->setToolTip(tr2("旋转画面", "Rotate View"));
    refreshCameraStatus();
    const QString waiting = tr2("等待相机拍摄中...", "Waiting for camera capture...");
    if (m_selected) {
        // Safe to repeat on each rebuild: a request for a photo already held or being decoded
        // returns at once. A finished decode asks for another rebuild, which then shows the image.
        requestPreview(*m_selected);
        // While the photo decodes the area stays dark rather than claiming
        // to wait for the camera.
        m_preview->show(m_previewKey == m_selected->imageKey() ? m_previewImage : QImage(),
                        QString());
    } else {
        // Lets the last image go and clears the wanted key, so a decode still running for a
        // removed photo is dropped when it ends.
        m_previewImage = QImage();
        m_previewKey.clear();
        m_previewAsked.clear();
        m_preview->show(QImage(), waiting);
    }
    refreshPanel();
    refreshStrip();
    if (m_printing && m_print->isVisible()) m_print->update();
}
