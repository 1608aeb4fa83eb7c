/*
 * Builds the booth's home page and turns a chosen tile into a route. Session changes enter through
 * onSessionChanged, which decides whether the event counts as active and which background picture
 * to load. Tile clicks, the two keys and the stored preference meet in m_focusIndex, and
 * openModeTile reads that index to prepare the session before it asks the router to move. Size,
 * language and event-state changes all end in layoutScreen, which places the widgets, scales the
 * panel column to fit and recuts the blurred backdrop. Work that is queued or awaited checks that
 * the screen is still there before it touches it.
 */
#include "guest/ui/home_screen.h"

#include <QEasingCurve>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "api/api_service.h"
#include "api/backend_settings.h"
#include "api/json_values.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/file_picker.h"
#include "app/image_blur.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "app/strip_road.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "guest/camera_status_feed.h"
#include "guest/ui/exit_dialog.h"
#include "app/ui/kiosk_style.h"
#include "guest/ui/home_status_bar.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/uvc_config_notice_dialog.h"
#include "platform/camera_permission.h"
#include "platform/window_control.h"
#include "printing/hardware_provider.h"
#include "session/wedding_provider.h"

namespace {

// Scale limits of the background picture: it swells by 5 % and shrinks back to its plain size.
constexpr double kBreathFrom = 1.0;
constexpr double kBreathTo = 1.05;
constexpr int kLogoHeight = 48;

// The ease-in-out of the breathing: the cubic Bezier 0.42, 0, 0.58, 1.
QEasingCurve breathingCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The static local is loaded on the first call and kept for the life of the process, so later
// screens and later failures show it without reading the asset again.
const QImage& defaultBackground() {
    static const QImage picture = KioskStyle::loadAsset(HomeScreen::kDefaultBackground);
    return picture;
}

// The modes that have a tile on this screen. 2 is left out because buildPanel makes no tile for
// it, so a stored 2 could not receive the focus.
bool isShownIndex(qint64 index) { return index == 0 || index == 1 || index == 3 || index == 4; }

// The number a status entry stands for: an integer as it is, a text parsed
// (-1 when it is no number), anything else -1.
int statusNumber(const Json& status) {
    // Clamped while still 64 bits wide: cut straight to int, 4294967297 would turn into 1 and read
    // as an active event. Clamped it becomes 1000, which is neither 0 nor 1.
    if (status.is_number_integer()) return int(std::clamp<qint64>(status.get<qint64>(), -1, 1000));
    // The fraction is dropped, so 1.0 and 1.9 both give 1. The clamp comes first because
    // converting a double outside the range of int is undefined in C++.
    if (status.is_number_float()) return int(std::clamp(status.get<double>(), -1.0, 1000.0));
    if (status.is_string()) {
        bool ok = false;
        // Spaces around the digits are accepted, so " 1 " gives 1, while "1.0" is no integer text
        // and gives -1.
        const int value = jsonText(status.get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : -1;
    }
    return -1;
}

// Reads a whole cached file or throws. The size is tested before readAll, so a file over the limit
// is not taken into memory; loadBackground then falls back to the default picture.
QByteArray readBounded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw NetworkImageError("cannot read the cached picture");
    if (file.size() > NetworkImageCache::kDefaultMaxBytes)
        throw NetworkImageError("the picture is too large");
    return file.readAll();
}

}  // namespace

HomeScreen::HomeScreen(bool fromLogin, bool showUvcDialog, QWidget* parent,
                       CameraStatusFeed* camera)
    : ScreenBase(parent), m_fromLogin(fromLogin), m_showUvcDialog(showUvcDialog) {
    setObjectName(QStringLiteral("HomeScreen"));
    m_wedding = wedding();
    AppContext* context = AppContext::of(this);
    HardwareProvider* printer = context ? context->hardwareProvider() : nullptr;
    // A caller may hand in its own feed; without one the screen follows the current feed.
    if (!camera) camera = &CameraStatusFeed::current();

    m_content = new QWidget;
    UsbKeyShortcutWrapper::Options keys;
    // Back does not leave this screen: it steps to the next tile, and confirm opens the mode
    // m_focusIndex points at. These two keys are thus enough to reach every tile shown.
    keys.onBackPressed = [this] { focusNextTile(); };
    keys.onConfirm = [this] { openModeTile(); };
    keys.confirmEvenWhenFocused = false;
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    m_background = new BreathingBackground(m_content);
    // The panel's backdrop is a blurred cut of this picture, so it has to be cut again whenever
    // the picture changes.
    connect(m_background, &BreathingBackground::pictureChanged, this,
            [this] { refreshBackdrop(); });

    m_logo = new QLabel(m_content);
    m_logo->setObjectName(QStringLiteral("home_logo"));
    const QImage logo = KioskStyle::loadAsset(kLogo);
    if (logo.isNull()) {
        m_logo->setText(QStringLiteral("LOGO"));
        m_logo->setFont(KioskStyle::font(28, QFont::Bold));
        m_logo->setStyleSheet(QStringLiteral("color: white;"));
    } else {
        const QImage fitted = logo.scaledToHeight(kLogoHeight, Qt::SmoothTransformation);
        m_logo->setPixmap(QPixmap::fromImage(fitted));
    }
    m_logo->adjustSize();
    m_headerChip = new InactiveChip(m_content);

    m_heroTitles = new QWidget(m_content);
    auto* hero = new QVBoxLayout(m_heroTitles);
    hero->setContentsMargins(0, 0, 0, 0);
    hero->setSpacing(4);
    m_heroMeet = new ScaledLabel(60, QFont::Light, Qt::white, m_heroTitles);
    m_heroBetter = new GradientText(60, m_heroTitles);
    m_heroTagline = new ScaledLabel(16, QFont::Normal, QColor(255, 255, 255, 150), m_heroTitles);
    m_heroTagline->setWordWrap(true);
    hero->addWidget(m_heroMeet);
    hero->addWidget(m_heroBetter);
    hero->addSpacing(12);
    hero->addWidget(m_heroTagline);

    m_panel = new HomePanel(m_content);
    // Must run before the status bar is made: it creates m_column, the bar's parent, and m_footer,
    // whose place in the layout is where the bar goes in. Inserting at the footer's index pushes
    // the footer down, so the bar stands right above it.
    buildPanel();
    m_statusBar = new HomeStatusBar(camera, printer, m_column);
    m_columnLayout->insertWidget(m_columnLayout->indexOf(m_footer), m_statusBar);
    m_wrapper->setDefaultFocus(m_tiles[0]);

    m_versionText =
        BackendSettings::appVersion() + QLatin1Char('+') + BackendSettings::buildNumber();

    if (m_wedding)
        own(connect(m_wedding, &WeddingProvider::changed, this, [this] { onSessionChanged(); }));
    // Called once by hand, as the signal only tells of later changes. Without it the picture would
    // stay empty until the session next changed, and for good when there is no session holder.
    onSessionChanged();
    retranslate();
    startBreathing();
    restoreFocusIndex();

    // After the first frame.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued call runs from the event loop, after the constructor has returned; by
            // then the screen may already have been taken down, so nothing is looked up before
            // this test.
            if (!isMounted()) return;
            if (AppContext* ctx = AppContext::of(this)) {
                if (StripRoad* strip = ctx->stripRoad()) strip->fetchTemplates();
            }
            if (m_showUvcDialog) {
                OverlayHost* host = rootNavigatorKey().currentContext();
                if (!host) return;
                // The dialog's close callback has to exist before showDialog can return the route
                // it closes. Both share this holder, which is filled afterwards; the QPointer
                // inside turns null when the route is deleted, so a late call does nothing.
                auto route = std::make_shared<QPointer<DialogRoute>>();
                DialogOptions options;
                options.barrierDismissible = false;
                options.barrierLabel = QStringLiteral("UvcConfigNotice");
                options.onBack = [] { return false; };
                *route = host->showDialog(new UvcConfigNoticeDialog([route] {
                                              if (*route) (*route)->close();
                                          }),
                                          options);
            }
        },
        Qt::QueuedConnection);
    startTimer(kPermissionDelayMs, false, [] { CameraPermission::request(); });
}

HomeScreen::~HomeScreen() = default;

WeddingProvider* HomeScreen::wedding() const {
    AppContext* context = AppContext::of(this);
    return context ? context->weddingProvider() : nullptr;
}

// Fills the column from top to bottom and needs m_panel to exist. The compact titles and the
// inactive banner are always created here; layoutScreen only shows or hides them, so later code
// can use them without a null test.
void HomeScreen::buildPanel() {
    // Placed by fitPanel: centred, and shrunk when it does not fit.
    m_column = new QWidget(m_panel);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(16);

    m_panelMeet = new ScaledLabel(34, QFont::Light, Qt::white, m_column);
    m_panelBetter = new GradientText(34, m_column);
    m_columnLayout->addWidget(m_panelMeet);
    m_columnLayout->addWidget(m_panelBetter);

    m_banner = new QWidget(m_column);
    m_banner->setObjectName(QStringLiteral("inactive_banner"));
    auto* banner = new QVBoxLayout(m_banner);
    banner->setContentsMargins(0, 0, 0, 4);
    banner->setSpacing(8);
    m_bannerChip = new InactiveChip(m_banner);
    m_bannerText = new ScaledLabel(13, QFont::Medium, QColor(0xFF, 0xD5, 0x4F), m_banner);
    m_bannerText->setWordWrap(true);
    banner->addWidget(m_bannerChip, 0, Qt::AlignLeft);
    banner->addWidget(m_bannerText);
    m_columnLayout->addWidget(m_banner);

    m_systemReady =
        new ScaledLabel(11, QFont::Medium, QColor(255, 255, 255, 150), m_column, true, 4);
    m_chooseMode = new ScaledLabel(32, QFont::Bold, Qt::white, m_column);
    m_columnLayout->addWidget(m_systemReady);
    m_columnLayout->addWidget(m_chooseMode);

    // The first entry of each look is the mode number, which is also the tile's slot in m_tiles
    // and the value kept in m_focusIndex. No look has number 2, which is why loops over m_tiles
    // test each slot for null.
    const QList<ModeTile::Look> looks = {
        {0,
         true,
         160,
         {QColor(0x7C, 0x3A, 0xED), QColor(0xC0, 0x26, 0xD3), QColor(0xEC, 0x48, 0x99)},
         KioskStyle::Glyph::sparkle,
         QStringLiteral("AI Photo Mode"),
         QStringLiteral("POPULAR")},
        {1,
         true,
         128,
         {QColor(0xF5, 0x9E, 0x0B), QColor(0xF9, 0x73, 0x16), QColor(0xEF, 0x44, 0x44)},
         KioskStyle::Glyph::photobooth,
         QStringLiteral("Sticker Mode"),
         QString()},
        {3,
         false,
         100,
         {QColor(0x47, 0x55, 0x69), QColor(0x64, 0x74, 0x8B)},
         KioskStyle::Glyph::offline,
         {},
         {}},
        {4,
         false,
         100,
         {QColor(0xF5, 0x9E, 0x0B), QColor(0xDC, 0x26, 0x26)},
         KioskStyle::Glyph::printMonitor,
         {},
         {}},
    };
    for (const ModeTile::Look& look : looks) {
        auto* tile = new ModeTile(look, m_column);
        m_tiles[size_t(look.index)] = tile;
        // The index is captured by value, because the list of looks is gone once buildPanel
        // returns while the click can come at any later time.
        connect(tile, &QAbstractButton::clicked, this,
                [this, index = look.index] { onTileActivated(index); });
    }
    m_columnLayout->addWidget(m_tiles[0]);
    m_columnLayout->addWidget(m_tiles[1]);
    m_smallRow = new QWidget(m_column);
    auto* row = new QHBoxLayout(m_smallRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The same stretch for both tiles lets them share the width of the row evenly.
    row->addWidget(m_tiles[3], 1);
    row->addWidget(m_tiles[4], 1);
    m_columnLayout->addWidget(m_smallRow);

    m_footer = new ScaledLabel(11, QFont::Normal, QColor(255, 255, 255, 115), m_column, true);
    m_footer->setObjectName(QStringLiteral("home_footer"));
    m_footer->setAlignment(Qt::AlignCenter);
    m_columnLayout->addWidget(m_footer);
}

// One run takes kBreathingMs and goes one way only; the finished handler turns it round, so the
// scale goes 1.0, 1.05, 1.0 and so on. A loop count would instead jump from 1.05 straight back to
// 1.0 at each turn.
void HomeScreen::startBreathing() {
    m_breathing = new QVariantAnimation;
    m_breathing->setStartValue(kBreathFrom);
    m_breathing->setEndValue(kBreathTo);
    m_breathing->setDuration(kBreathingMs);
    m_breathing->setEasingCurve(breathingCurve());
    ownAnimation(m_breathing);
    connect(m_breathing, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_background->setScale(value.toDouble()); });
    // Forwards, then backwards, for as long as the screen is shown.
    connect(m_breathing, &QAbstractAnimation::finished, this, [this] {
        // The direction is changed before start(), because a stopped animation that is started
        // backwards begins at its end value. The picture therefore carries on from the scale it
        // had reached.
        m_breathing->setDirection(m_breathing->direction() == QAbstractAnimation::Forward
                                      ? QAbstractAnimation::Backward
                                      : QAbstractAnimation::Forward);
        m_breathing->start();
    });
    m_breathing->start();
}

// Decides by number first and by text second. A status of 0 or 1 settles it; any other or missing
// status leaves it to the description, which must contain the marker text to make the event
// inactive. With no record at all, or no description, the event counts as active, so status 2
// without a description gives true.
bool HomeScreen::isEventActive(const std::optional<Json>& record) {
    if (!record) return true;
    const Json* product = JsonValues::objectMember(*record, "product");
    const Json* status = product ? presentValue(*product, "status") : nullptr;
    // Status and description fall back from the product to the record separately, so one may come
    // from each. A product status of "0" beats a record status of 1 and gives inactive.
    if (!status) status = presentValue(*record, "status");
    const Json* description = product ? presentValue(*product, "statusDesc") : nullptr;
    if (!description) description = presentValue(*record, "statusDesc");
    const QString text = description ? jsonTextForm(*description) : QString();
    if (status) {
        const int number = statusNumber(*status);
        if (number == 0) return false;
        if (number == 1) return true;
    }
    return !text.contains(QStringLiteral("未生效"));
}

// The product's picture goes before the record's own, as with the status. Empty when neither has
// one, which makes onSessionChanged show the default.
std::optional<QString> HomeScreen::mainImageUrl(const std::optional<Json>& record) {
    if (!record) return std::nullopt;
    const Json* product = JsonValues::objectMember(*record, "product");
    const Json* url = product ? presentValue(*product, "mainImageUrl") : nullptr;
    if (!url) url = presentValue(*record, "mainImageUrl");
    return url ? std::optional<QString>(jsonTextForm(*url)) : std::nullopt;
}

void HomeScreen::onSessionChanged() {
    const std::optional<Json> record = m_wedding ? m_wedding->authInfo() : std::nullopt;
    const bool active = isEventActive(record);
    // The session signal also comes for changes that do not matter here; the layout is redone only
    // when the banner and the header chip have to appear or go.
    if (active != m_eventActive) {
        m_eventActive = active;
        layoutScreen();
    }
    const std::optional<QString> url = ApiService::instance().fixUrl(mainImageUrl(record));
    // An unchanged address with a picture on screen ends here, so repeated session signals neither
    // reload it nor flash the default. This also holds when that picture is the default shown
    // after a failed load.
    if (url == m_backgroundUrl && !m_background->picture().isNull()) return;
    // Stored before the load starts, since loadBackground compares its own address with this one
    // to see whether its result is still wanted. When one event picture follows another, the old
    // one stays up until the new one is decoded.
    m_backgroundUrl = url;
    // The default picture shows while the event's own loads, and instead of one that fails.
    if (m_background->picture().isNull() || !url) showPicture(defaultBackground(), true);
    if (url) loadBackground(*url);
}

// Fetches, decodes and shows one picture, and puts up the default when a step fails. The address
// is taken by value because the coroutine outlives the call that started it.
QCoro::Task<> HomeScreen::loadBackground(QString url) {
    // Each co_await gives control back to the event loop, where the screen may be destroyed. The
    // guard is tested after each one, before any member is read.
    const ScreenGuard alive = guard();
    bool failed = false;
    try {
        const QString path = co_await NetworkImageCache::instance().getSingleFile(url);
        if (!alive) co_return;
        const QByteArray bytes = readBounded(path);
        // Decoding runs on a pool thread so that a large picture does not stall the breathing and
        // the input; the widget itself is only touched after the await.
        QFuture<QImage> decoding = QtConcurrent::run(&KioskStyle::decodeImageBytes, bytes);
        const QImage picture = co_await decoding;
        // Loads can overlap and end in any order. If A is still decoding when the session moves on
        // to B, m_backgroundUrl is already B and A's late result is dropped.
        if (!alive || m_backgroundUrl != url) co_return;
        if (picture.isNull()) {
            failed = true;
        } else {
            showPicture(picture, false);
        }
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[HomeScreen] background picture failed: ") +
                   QString::fromUtf8(e.what()));
        failed = true;
    }
    // Tests the guard again because an exception can also come out of an await after the screen
    // has gone. A failed old address must not replace the picture of a newer one either.
    if (failed && alive && m_backgroundUrl == url) showPicture(defaultBackground(), true);
}

void HomeScreen::showPicture(const QImage& picture, bool isDefault) {
    m_showsDefault = isDefault;
    m_background->setPicture(picture);
}

// Gives the panel the blurred piece of background that lies behind it. Before the first picture or
// the first layout there is nothing to cut, and the backdrop is cleared.
void HomeScreen::refreshBackdrop() {
    const QImage& cache = m_background->cachedPicture();
    if (cache.isNull() || m_panel->geometry().isEmpty()) {
        m_panel->setBackdrop({});
        return;
    }
    // The panel's geometry can serve as picture coordinates because the background starts at the
    // top left of the same parent. The intersection matters: QImage::copy fills whatever lies
    // outside the source with blank pixels, and the blur would smear them into the edge.
    const QImage region = cache.copy(m_panel->geometry().intersected(cache.rect()));
    m_panel->setBackdrop(blurredImage(region, 20, m_panel->size()));
}

// Null for an index out of range and also for 2, which has no tile, so callers have to test the
// result.
ModeTile* HomeScreen::tile(int index) const {
    return index >= 0 && index < kModeCount ? m_tiles[size_t(index)] : nullptr;
}

// Picks the tile to start on: the first one after a login, else the one stored last time. A
// missing value, one of another type or one without a tile leaves 0.
void HomeScreen::restoreFocusIndex() {
    int index = 0;
    if (!m_fromLogin) {
        try {
            const std::optional<qint64> stored = PreferenceStore::instance().getInt(kFocusKey);
            // Only the indices of the tiles shown: anything else starts at the AI camera.
            if (stored && isShownIndex(*stored)) index = int(*stored);
        } catch (const PreferenceTypeError&) {
        }
    }
    m_focusIndex = index;
    // Queued because this is called from the constructor, when the screen is not on display yet.
    // If it is still hidden when the call runs, showEvent takes over through m_focusOnShow.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            // A hidden tile would take the keys meant for the screen above.
            if (isVisible()) {
                focusTileAtIndex();
            } else {
                m_focusOnShow = true;
            }
        },
        Qt::QueuedConnection);
}

void HomeScreen::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    if (!m_focusOnShow) return;
    // Cleared at once so that only the first show after a postponed focus sets it; later shows
    // leave the focus alone.
    m_focusOnShow = false;
    // After the show, as on the first open: the key wrapper's own focus comes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted() && isVisible()) focusTileAtIndex();
        },
        Qt::QueuedConnection);
}

// Moves the keyboard focus to the tile of m_focusIndex, asks for a repaint of the tiles and stores
// the index for the next opening. m_focusIndex must be set before the call.
void HomeScreen::focusTileAtIndex() {
    if (ModeTile* target = tile(m_focusIndex)) target->setFocus(Qt::OtherFocusReason);
    requestRebuild();
    saveFocusIndex();
}

// A failed write is only logged: the sole loss is that the next opening starts on another tile.
void HomeScreen::saveFocusIndex() {
    if (!PreferenceStore::instance().setInt(kFocusKey, m_focusIndex)) {
        debugPrint(QStringLiteral("[HomeScreen] could not store ") + kFocusKey);
    }
}

// Steps through the tiles in a ring: 1 is followed by 3, as 2 has no tile, and the modulo leads
// from the last mode back to 0.
void HomeScreen::focusNextTile() {
    m_focusIndex = (m_focusIndex + 1) % kModeCount;
    if (m_focusIndex == 2) m_focusIndex = 3;
    focusTileAtIndex();
}

// The index is set first because openModeTile acts on m_focusIndex and not on the tile that was
// clicked. A click does not go through focusTileAtIndex, so it does not store the index.
void HomeScreen::onTileActivated(int index) {
    m_focusIndex = index;
    openModeTile();
}

void HomeScreen::openModeTile() {
    switch (m_focusIndex) {
        case 0:
            startAiCamera();
            break;
        case 1:
            startPhotobooth();
            break;
        case 2:
            if (isMounted() && appRouter()) appRouter()->go(QStringLiteral("/live-camera"));
            break;
        case 3:
            startOfflineMode();
            break;
        case 4:
            if (isMounted() && appRouter()) appRouter()->go(QStringLiteral("/print_monitor"));
            break;
        default:
            break;
    }
}

// The session is reset and the photos are dropped before the router moves, so that the next page
// does not open on the previous guest's data. Offline mode is switched off explicitly, as an
// earlier visit may have left it on.
void HomeScreen::startAiCamera() {
    if (!isMounted()) return;
    if (m_wedding) {
        m_wedding->resetSession();
        m_wedding->clearPhotos();
        m_wedding->setOfflineMode(false);
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/selection"));
}

// Like the AI camera start, but the strip state is reset as well, since the template page that
// follows is shared with the offline mode.
void HomeScreen::startPhotobooth() {
    if (!isMounted()) return;
    if (m_wedding) {
        m_wedding->resetSession();
        m_wedding->clearPhotos();
        m_wedding->setOfflineMode(false);
    }
    if (AppContext* context = AppContext::of(this)) {
        if (StripRoad* strip = context->stripRoad()) strip->reset();
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/templates"));
}

void HomeScreen::startOfflineMode() {
    if (!isMounted()) return;
    if (m_wedding) {
        m_wedding->resetSession();
        m_wedding->clearPhotos();
        // This flag is the one difference from startPhotobooth: both go to the same route, so it
        // has to be set before the router moves.
        m_wedding->setOfflineMode(true);
    }
    if (AppContext* context = AppContext::of(this)) {
        if (StripRoad* strip = context->stripRoad()) strip->reset();
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/templates"));
}

// Always refuses the pop and asks the guest through the exit dialog instead.
bool HomeScreen::mayPop() {
    // Never from inside the router's question: the dialog opens right after.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) showExitDialog();
        },
        Qt::QueuedConnection);
    return false;
}

void HomeScreen::showExitDialog() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!isMounted() || !host) return;
    // The same shared holder as for the camera notice: the cancel callback is made before the
    // route exists.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new ExitDialog(
        [route] {
            if (*route) (*route)->close();
        },
        [] {
            // Always on top and full screen stay as they are.
            if (WindowControl* window = kioskWindowControl()) window->minimize();
        });
    DialogOptions options;
    options.barrierLabel = QStringLiteral("Exit");
    *route = host->showDialog(dialog, options);
}

void HomeScreen::onRelease() {
    // The status bar listens on its own; a closed screen's bar must not probe.
    if (m_statusBar) m_statusBar->release();
}

// Asks for the device ID anew at each call, so an ID that becomes known later appears at the next
// rebuild. Without one the footer begins "ID: UNKNOWN | V".
QString HomeScreen::footerText() const {
    return QStringLiteral("ID: ") +
           ApiService::instance().deviceId().value_or(QStringLiteral("UNKNOWN")) +
           QStringLiteral(" | V") + m_versionText;
}

void HomeScreen::rebuild() {
    m_footer->setText(footerText());
    for (ModeTile* t : m_tiles) {
        if (t) t->update();
    }
}

void HomeScreen::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const QString meet = AppLocalizations::pick(l10n, "AI 遇见", "AI MEET");
    const QString better = AppLocalizations::pick(l10n, "更美的你", "BETTER YOU");
    m_heroMeet->setText(meet);
    m_heroBetter->setText(better);
    m_heroTagline->setText(QStringLiteral("Unlock your potential with AI-powered photography."));
    m_panelMeet->setText(meet);
    m_panelBetter->setText(better);
    m_headerChip->setText(
        AppLocalizations::pick(l10n, "活动状态：未生效", "Event Status: Inactive"));
    m_bannerChip->setText(AppLocalizations::pick(l10n, "状态：未生效", "Status: Inactive"));
    m_bannerText->setText(
        AppLocalizations::pick(l10n, "活动尚未开始，AI拍照功能可能暂不可用",
                               "Event hasn't started yet. AI Camera may be unavailable."));
    m_systemReady->setText(QStringLiteral("SYSTEM READY"));
    m_chooseMode->setText(QStringLiteral("Choose Mode"));
    m_tiles[0]->setText(AppLocalizations::pick(l10n, "AI 拍照", "AI Camera"));
    m_tiles[1]->setText(AppLocalizations::pick(l10n, "大头贴", "Photobooth"));
    m_tiles[3]->setText(AppLocalizations::pick(l10n, "离线模式", "Offline Mode"));
    m_tiles[4]->setText(AppLocalizations::pick(l10n, "打印监控", "Print Monitor"));
    // rebuild sets the footer text first, so that layoutScreen then measures the column with its
    // final texts; a translation can change how many lines a label takes.
    rebuild();
    layoutScreen();
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The wrapper takes the new size before the layout, because layoutScreen measures the wrapper
    // and not the screen.
    m_wrapper->setGeometry(rect());
    layoutScreen();
}

void HomeScreen::layoutScreen() {
    // The status bar is the last of the widgets placed here to be created, so a call during
    // construction has to wait for it.
    if (!m_panel || !m_statusBar) return;
    const QSize size = m_wrapper->size();
    // Below this width the panel covers the whole screen and carries the titles itself; otherwise
    // it is a strip of fixed width at the right edge, with logo and large titles to its left.
    m_compact = size.width() < kCompactBelow;
    m_background->setCompact(m_compact);
    m_background->setGeometry(QRect(QPoint(0, 0), size));
    const QRect panel = m_compact
                            ? QRect(QPoint(0, 0), size)
                            : QRect(size.width() - kPanelWidth, 0, kPanelWidth, size.height());
    m_panel->setGeometry(panel);
    m_panel->setLeftBorder(!m_compact);
    m_background->setCovered(panel);

    m_logo->setVisible(!m_compact);
    m_logo->move(48, 48);
    m_headerChip->setVisible(!m_compact && !m_eventActive);
    // Resized before the move, as the move centres the chip on the logo's height: a chip 20 high
    // gets its top at 48 + (48 - 20) / 2 = 62.
    m_headerChip->resize(m_headerChip->sizeHint());
    m_headerChip->move(48 + m_logo->width() + 16, 48 + (kLogoHeight - m_headerChip->height()) / 2);
    m_heroTitles->setVisible(!m_compact);
    // The tagline wraps, so the height depends on the width and is asked for at 400. The block
    // then ends 64 above the lower edge: 200 high on a screen of 1080, it starts at 816.
    const int heroHeight = m_heroTitles->layout()->totalHeightForWidth(400);
    m_heroTitles->setGeometry(64, size.height() - 64 - heroHeight, 400, heroHeight);

    m_panelMeet->setVisible(m_compact);
    m_panelBetter->setVisible(m_compact);
    m_banner->setVisible(!m_eventActive);
    m_statusBar->setMinimumGap(m_compact ? 16 : 8);
    fitPanel();
    refreshBackdrop();
}

// Scales the column's texts, tiles and gaps together until it fits the panel, then centres it. The
// 64 taken off each way are the margins of 32 on both sides.
void HomeScreen::fitPanel() {
    const int width = std::max(0, m_panel->width() - 64);
    const int available = std::max(0, m_panel->height() - 64);
    QList<Scalable*> scalables{m_panelMeet,   m_panelBetter, m_bannerChip, m_bannerText,
                               m_systemReady, m_chooseMode,  m_statusBar,  m_footer};
    for (ModeTile* t : m_tiles) {
        if (t) scalables << t;
    }
    // Applies one scale to everything and returns the height that results. The layout keeps its
    // computed sizes, so it has to be invalidated or it would return the height of the previous
    // scale.
    auto apply = [&](double scale) {
        for (Scalable* s : scalables) s->setScale(scale);
        m_columnLayout->setSpacing(int(std::lround(16 * scale)));
        m_smallRow->layout()->setSpacing(int(std::lround(16 * scale)));
        m_columnLayout->invalidate();
        return m_columnLayout->totalHeightForWidth(width);
    };
    // Measured at full size every time, so a column that was shrunk grows again when there is more
    // room or less text.
    const int natural = apply(1.0);
    m_panelScale = natural > available && natural > 0 ? double(available) / natural : 1.0;
    // Shrink until it fits; text and spacing do not scale exactly linearly.
    int height = m_panelScale < 1.0 ? apply(m_panelScale) : natural;
    // Each round corrects by the remaining excess: with 800 available and 1000 natural the first
    // scale is 0.8; if that still measures 820, the next is 0.8 * 800 / 820, about 0.78. Four
    // rounds at most, and none once the scale is 0.3 or less, so the loop ends even when the text
    // cannot shrink enough.
    for (int i = 0; i < 4 && height > available && m_panelScale > 0.3; ++i) {
        m_panelScale *= double(available) / height;
        height = apply(m_panelScale);
    }
    // Spare height is split evenly above and below: 600 in 800 starts at 32 + 100 = 132. A column
    // that is still too tall starts at 32 and is held to the available height, so it does not run
    // past the panel.
    m_column->setGeometry(32, 32 + std::max(0, (available - height) / 2), width,
                          std::min(height, available));
}
