/*
 * Builds the booth's main window in two steps: the constructor prepares the bare window and
 * registers its window control for the process, and start() later fills it with the state, the
 * router and the overlay. The order inside start() matters, because some steps rely on what
 * earlier ones set up. Tab presses and language changes are handled here for everything below.
 */
#include "shell/kiosk_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_router.h"
#include "app/app_theme.h"
#include "app/file_picker.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/locale_provider.h"
#include "app/network_image_cache.h"
#include "app/overlay_host.h"
#include "shell/kiosk_app_state.h"
#include "shell/route_table.h"
#include "platform/method_channel.h"
#include "platform/window_control.h"
#include "printing/hardware_service.h"

KioskApp::KioskApp(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("KioskApp"));
    setWindowTitle(QStringLiteral("Lumora Android"));
    setAutoFillBackground(true);
    setPalette(AppTheme::current().palette());
    InputModality::instance().install();
    m_windowControl = new QWindowControl(this, this);
    setKioskWindow(m_windowControl, this);
}

KioskApp::~KioskApp() {
    if (m_state) m_state->dispose();
    // A window made later may have registered its own control; that one is left in place.
    if (kioskWindowControl() == m_windowControl) setKioskWindow(nullptr, nullptr);
}

WindowControl* KioskApp::windowControl() const { return m_windowControl; }

void KioskApp::start(AppContext* context) {
    // m_state marks the shell as built, so a second call changes nothing and does not take over
    // its context. The context must not be null: it is used at once.
    if (m_state) return;
    m_context = context;
    m_context->setParent(this);

    m_state = new KioskAppState(this);
    KioskAppState::Sources sources;
    sources.window = m_windowControl;
    sources.deviceChannel = &deviceChannel();
    if (HardwareService::instance().hasPlatform()) {
        sources.hardware = &HardwareService::instance().platform();
    }
    m_state->start(sources);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_router = new AppRouter(m_stack, kioskRoutes(), this);
    m_overlay = new OverlayHost(this);
    m_overlay->makeRoot();
    // Does nothing without a root overlay, so it has to come after makeRoot().
    m_state->tellPrintsLeftAtLastQuit();
    new AppShortcuts(this, [this] { return currentFocusScope(); });

    if (auto* locale = m_context->localeProvider()) {
        connect(locale, &LocaleProvider::changed, this, &KioskApp::onLocaleChanged);
    }
    m_router->go(kInitialLocation);
    // A cache folder past its cap (a cap lowered, a build that never
    // deleted) shrinks once, after the first screen is up.
    QTimer::singleShot(0, this, [] { NetworkImageCache::instance().trim(); });
}

const AppLocalizations* KioskApp::localizations() const {
    if (!m_context) return nullptr;
    const LocaleProvider* locale = m_context->localeProvider();
    return locale ? locale->localizations() : nullptr;
}

QWidget* KioskApp::currentFocusScope() const {
    // An open dialog wins over the screen beneath it; before start() both pointers are null and
    // the window itself is the scope.
    if (m_overlay) {
        if (QWidget* dialog = m_overlay->focusScope()) return dialog;
    }
    if (m_router) {
        if (QWidget* screen = m_router->currentScreen()) return screen;
    }
    return const_cast<KioskApp*>(this);
}

bool KioskApp::focusNextPrevChild(bool next) {
    // Tab stays inside the top dialog or the current screen.
    return KeyboardNavigation::moveFocusInChain(currentFocusScope(), next);
}

void KioskApp::onLocaleChanged() {
    // Every view below redraws its texts; the router and its stack stay.
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(this, &change);
}
