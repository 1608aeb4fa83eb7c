/*
 * Puts the strip camera screens into a real window with simulated cameras and a fake clock the
 * test advances. StripCameraRig builds the camera manager and the strip state and lends both to
 * StripTestWindow, whose context offers the state to the screens its router creates. A test calls
 * open to select a template and reach the camera, then advance or shoot to let time pass, and
 * reads the outcome from the strip state and the current route.
 */
#pragma once

#include <memory>

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

#include "../camera/camera_screen_fixture.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "support/placeholder_screen.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/capture_overlays.h"
#include "multigrid/ui/capture_settings_panel.h"
#include "multigrid/ui/multi_grid_camera_screen.h"
#include "multigrid/ui/multi_grid_template_screen.h"
#include "session/wedding_provider.h"

// A strip template with one slot per size given (x 0, y stacked).
inline MultiGridTemplate stripTemplate(qint64 id, QList<QSizeF> sizes,
                                       const QString& name = QString()) {
    // The slot widths don't affect the canvas, which is 600 wide; its height is the sum of the
    // slot heights. Two slots of 500 by 700 land at y 0 and y 700 on a 600 by 1400 canvas, and an
    // empty list gives height 0.
    MultiGridTemplate t;
    t.styleId = id;
    t.name = name.isEmpty() ? QStringLiteral("Strip %1").arg(id) : name;
    double y = 0;
    for (const QSizeF& size : sizes) {
        TemplateSlot slot;
        slot.y = y;
        slot.width = size.width();
        slot.height = size.height();
        slot.hasGeometry = true;
        t.gridList.append(slot);
        y += size.height();
    }
    t.width = 600;
    t.height = y;
    return t;
}

// The booth's window for the strip screens: the context with the session
// and the strip state, the language, the picker and the camera on a given
// manager (a placeholder without one); the other strip routes are
// placeholders.
class StripTestWindow : public QWidget, public AppContextScope, public LocalizationScope {
public:
    StripTestWindow(CameraManager* manager, WeddingProvider* wedding, MultiGridProvider* strip,
                    const QString& language)
        : m_english(language == "en") {
        // The state goes into the context before the router exists, so it is there for whatever
        // screen a route builds. The wedding and strip objects and the manager stay the caller's
        // and must outlive the window.
        m_context = new AppContext(this);
        m_context->provideValue(wedding);
        m_context->provideValue(strip);
        m_stack = new QStackedWidget(this);
        auto placeholder = [](const QString& path) {
            return RouteDefinition{path,
                                   [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                       return new PlaceholderScreen(state.path, {}, parent);
                                   }};
        };
        m_router = new AppRouter(
            m_stack,
            {placeholder("/home"), placeholder("/multi-grid/review"),
             RouteDefinition{"/multi-grid/templates",
                             [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                 return new MultiGridTemplateScreen(parent);
                             }},
             manager
                 ? RouteDefinition{"/multi-grid/camera",
                                   [manager](const RouteState&, QWidget* parent) -> ScreenBase* {
                                       return new MultiGridCameraScreen(parent, manager);
                                   }}
                 : placeholder("/multi-grid/camera")},
            this);
        // The screen is looked up at each call, so the shortcuts follow the route instead of
        // holding a screen that navigation has replaced.
        new AppShortcuts(this, [this] { return m_router->currentScreen(); });
        // Snack bars show above the screens, as in the booth's window.
        m_overlay = new OverlayHost(this);
        m_overlay->makeRoot();
    }
    AppContext* appContext() const override { return m_context; }
    const AppLocalizations* localizations() const override {
        // Any language but "en" gives Chinese. The cast gives both branches the shared base type,
        // which two unrelated derived pointers would not find by themselves.
        return m_english ? static_cast<const AppLocalizations*>(&m_en) : &m_zh;
    }
    AppRouter& router() { return *m_router; }
    OverlayHost& overlay() { return *m_overlay; }

protected:
    void resizeEvent(QResizeEvent*) override { m_stack->setGeometry(rect()); }

private:
    bool m_english;
    AppLocalizationsZh m_zh;
    AppLocalizationsEn m_en;
    AppContext* m_context;
    QStackedWidget* m_stack;
    AppRouter* m_router;
    OverlayHost* m_overlay;
};

// One strip camera test: the camera screen's rig (temporary home, fake
// clock, a manager over the test's strategy) with the strip state and the
// strip window.
struct StripCameraRig {
    explicit StripCameraRig(TestStrategy::Kind kind = TestStrategy::Kind::webcam,
                            const QString& language = QStringLiteral("zh"),
                            QSize size = QSize(1920, 1080)) {
        LogService::instance().init();
        CameraFrameView::installAsPreviewFactory();
        PrintPollerGate::setInstance(&gate);
        installNativeCameraSides();
        webcams.cameras = {SyntheticCamera{}};
        strategy = new TestStrategy;
        strategy->kind = kind;
        strategy->plugin = &webcams;
        strategy->dslr = &dslr;
        CameraStrategies strategies;
        // The manager owns the strategy from here on. The raw pointer stays for webcam() and is
        // valid only while the manager lives.
        strategies.push_back(std::unique_ptr<CameraProbeStrategy>(strategy));
        manager = std::make_unique<CameraManager>(std::move(strategies));
        strip = std::make_unique<MultiGridProvider>();
        window = std::make_unique<StripTestWindow>(manager.get(), &wedding, strip.get(), language);
        window->resize(size);
        window->show();
        window->activateWindow();
        // QApplication::focusWidget is null while no window of the application is active, so focus
        // checks depend on this wait. A window that stays inactive leaves a warning and the test
        // goes on.
        if (!QTest::qWaitForWindowActive(window.get())) qWarning("the test window is not active");
        InputModality::instance().setMode(InputModality::Mode::touch);
    }
    ~StripCameraRig() {
        // The screens go first, while the manager they use still exists; only then is the camera
        // stopped, and the stop is waited for before any member is destroyed.
        window.reset();
        CameraScreenRig::settle();
        start(manager->stop()).wait();
        CameraScreenRig::settle();
        MultiGridCameraScreen::setHdRunnerForTests({});
        // The gate instance is process-wide and points to a member of this rig, so it must be
        // cleared before that member goes.
        PrintPollerGate::setInstance(nullptr);
        installNativeCameraSides();
        InputModality::instance().setMode(InputModality::Mode::touch);
    }

    // Selects a template and opens the camera on it; waits for the camera.
    MultiGridCameraScreen* open(const std::optional<MultiGridTemplate>& layout,
                                bool waitReady = true) {
        if (layout) strip->selectTemplate(*layout);
        router().go("/multi-grid/camera");
        if (waitReady) {
            spinUntil([this] { return manager->status().state == CameraState::ready; });
            settle();
        }
        return screen();
    }
    MultiGridCameraScreen* screen() {
        return qobject_cast<MultiGridCameraScreen*>(router().currentScreen());
    }
    AppRouter& router() { return window->router(); }
    RecordingWebcam* webcam() { return qobject_cast<RecordingWebcam*>(strategy->last.data()); }
    static void settle(int realMs = 20) { CameraScreenRig::settle(realMs); }
    void advance(int ms) {
        clock.clock.advance(ms);
        settle();
    }
    // A long wait while the screen redraws at 15 Hz (a capture's veil):
    // the timers due fire once at its end, see FakeClock::stall.
    void stall(int ms) {
        clock.clock.stall(ms);
        settle();
    }
    // The countdown of the given length, second by second, then the capture
    // until the shot is stored or dropped.
    bool shoot(MultiGridCameraScreen* s, int seconds = 3) {
        // Read before the countdown, so a shot stored while the last second passes still counts as
        // new.
        const int filled = strip->filledShotCount();
        for (int i = 0; i < std::max(1, seconds); ++i) advance(1000);
        return spinUntil([&] {
            // The path is tested first on purpose: once the router has left the camera, the screen
            // behind s may be deleted, and the short circuit keeps it from being read.
            return router().currentPath() != "/multi-grid/camera" || !s->isCapturing() ||
                   strip->filledShotCount() > filled;
        });
    }

    // Members are destroyed from last to first: the window before the strip state, and the manager
    // before the adapter and plugin its strategy points to. Keep that order when adding one.
    TempHome home;
    ScopedFakeClock clock;
    CountingGate gate;
    SyntheticCameraPlugin webcams;
    ScriptedDslrController dslrController;
    WindowsHardware hardware{dslrController, [this] { return &gate; }};
    DslrCameraAdapter dslr{[this]() -> WindowsHardware& { return hardware; }};
    TestStrategy* strategy = nullptr;
    std::unique_ptr<CameraManager> manager;
    WeddingProvider wedding;
    std::unique_ptr<MultiGridProvider> strip;
    std::unique_ptr<StripTestWindow> window;
};

inline void pressKey(QWidget* window, Qt::Key key) {
    // The key goes to the widget with focus, as a real one would, and to the window when nothing
    // has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, key);
    QCoreApplication::processEvents();
}

inline void tapWidget(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}
