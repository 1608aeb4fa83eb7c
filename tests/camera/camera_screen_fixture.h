#pragma once

#include <memory>

#include <QApplication>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "support/placeholder_screen.h"
#include "app/preference_store.h"
#include "app/print_poller_gate.h"
#include "camera/camera_manager.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_frame_view.h"
#include "camera/ui/camera_screen.h"
#include "camera/windows_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "capture_images.h"
#include "platform/method_channel.h"
#include "platform/native_camera_channels.h"
#include "session/wedding_provider.h"
#include "support/fake_clock.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"

// A webcam adapter that records the settings it is given and whose picture
// the test scripts (bytes, none, a failure) and may hold until released.
class RecordingWebcam : public WindowsCameraAdapter {
    Q_OBJECT
public:
    using WindowsCameraAdapter::WindowsCameraAdapter;

    QList<double> zooms, exposures;
    QStringList configCalls;
    std::optional<QVariantMap> options;
    int pictures = 0;
    // Unset: the synthetic camera's own still.
    std::optional<std::optional<QByteArray>> scriptedPicture;
    bool pictureThrows = false;
    bool holdPicture = false;
    bool holdDispose = false;

    QCoro::Task<bool> initialize(std::optional<QVariantMap> given) override {
        options = given;
        QCoro::Task<bool> starting = WindowsCameraAdapter::initialize(given);
        const bool ready = co_await starting;
        co_return ready;
    }
    QCoro::Task<> setZoom(double fraction) override {
        zooms << fraction;
        QCoro::Task<> zooming = WindowsCameraAdapter::setZoom(fraction);
        co_await zooming;
    }
    QCoro::Task<> setExposure(double value) override {
        exposures << value;
        co_return;
    }
    QCoro::Task<> setConfigValue(QString key, QString value) override {
        configCalls << key + "=" + value;
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> takePicture() override {
        ++pictures;
        if (holdPicture) {
            emit pictureHeld();
            co_await qCoro(this, &RecordingWebcam::releasePicture);
        }
        if (pictureThrows) throw std::runtime_error("scripted picture failure");
        if (scriptedPicture) co_return *scriptedPicture;
        QCoro::Task<std::optional<QByteArray>> taking = WindowsCameraAdapter::takePicture();
        const std::optional<QByteArray> bytes = co_await taking;
        co_return bytes;
    }
    QCoro::Task<> dispose() override {
        if (holdDispose) co_await qCoro(this, &RecordingWebcam::releaseDispose);
        QCoro::Task<> disposing = WindowsCameraAdapter::dispose();
        co_await disposing;
    }

signals:
    void pictureHeld();
    void releasePicture();
    void releaseDispose();
};

// Built-in and UVC adapters that do start (they never do on this platform),
// for the rules that tell the adapters apart.
class StartingInternalAdapter : public InternalCameraAdapter {
public:
    QList<double> exposures, zooms;
    QCoro::Task<bool> initialize(std::optional<QVariantMap>) override { co_return true; }
    QCoro::Task<> setExposure(double value) override {
        exposures << value;
        co_return;
    }
    QCoro::Task<> setZoom(double value) override {
        zooms << value;
        co_return;
    }
};

class StartingUvcAdapter : public UvcCameraAdapter {
public:
    QCoro::Task<bool> initialize(std::optional<QVariantMap>) override { co_return true; }
};

// A strategy of the test: it makes the adapter the test asks for, and may
// take a while (on the booth's clock) to say whether it is available.
class TestStrategy : public CameraProbeStrategy {
public:
    enum class Kind { webcam, internal, uvc, dslr, none };
    Kind kind = Kind::webcam;
    int delayMs = 0;
    SyntheticCameraPlugin* plugin = nullptr;
    DslrCameraAdapter* dslr = nullptr;
    std::optional<QVariantMap> lastOptions;
    QPointer<CameraAdapter> last;
    int probes = 0;

    int priority() const override { return 50; }
    QString typeName() const override { return QStringLiteral("TestStrategy"); }
    QCoro::Task<bool> isAvailable() override {
        ++probes;
        if (delayMs > 0) {
            QCoro::Task<> waiting = Clock::instance().sleep(delayMs);
            co_await waiting;
        }
        co_return kind != Kind::none;
    }
    std::shared_ptr<CameraAdapter> createAdapter() override {
        switch (kind) {
            case Kind::internal: return remember(shareAdapter(new StartingInternalAdapter));
            case Kind::uvc: return remember(shareAdapter(new StartingUvcAdapter));
            case Kind::dslr: return remember(shareSingleton(dslr));
            case Kind::webcam:
            case Kind::none: break;
        }
        return remember(shareAdapter(new RecordingWebcam(*plugin)));
    }

private:
    std::shared_ptr<CameraAdapter> remember(std::shared_ptr<CameraAdapter> adapter) {
        last = adapter.get();
        return adapter;
    }
};

// The window the camera screen lives in during a test: a router with the
// routes it leaves for, the session, the language and a poller gate.
class CameraTestWindow : public QWidget, public AppContextScope, public LocalizationScope {
public:
    CameraTestWindow(CameraManager* manager, WeddingProvider* wedding, const QString& language)
        : m_english(language == "en") {
        m_context = new AppContext(this);
        m_context->provideValue(wedding);
        m_stack = new QStackedWidget(this);
        auto placeholder = [](const QString& path) {
            return RouteDefinition{path, [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                       return new PlaceholderScreen(state.path, {}, parent);
                                   }};
        };
        m_router = new AppRouter(
            m_stack,
            {placeholder("/home"), placeholder("/confirm"), placeholder("/selection"),
             RouteDefinition{"/camera",
                             [manager](const RouteState&, QWidget* parent) -> ScreenBase* {
                                 return new CameraScreen(parent, manager);
                             }}},
            this);
        new AppShortcuts(this, [this] { return m_router->currentScreen(); });
        // Snack bars show above the screens, as in the booth's window.
        m_overlay = new OverlayHost(this);
        m_overlay->makeRoot();
    }
    AppContext* appContext() const override { return m_context; }
    OverlayHost& overlay() { return *m_overlay; }
    const AppLocalizations* localizations() const override {
        return m_english ? static_cast<const AppLocalizations*>(&m_en) : &m_zh;
    }
    AppRouter& router() { return *m_router; }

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

// One camera screen test: a temporary home, the fake clock, a camera manager
// over the test's strategy (a synthetic webcam unless told otherwise, or a
// DSLR on a scripted controller), the session and the window.
struct CameraScreenRig {
    explicit CameraScreenRig(TestStrategy::Kind kind = TestStrategy::Kind::webcam,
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
        strategies.push_back(std::unique_ptr<CameraProbeStrategy>(strategy));
        manager = std::make_unique<CameraManager>(std::move(strategies));
        window = std::make_unique<CameraTestWindow>(manager.get(), &wedding, language);
        window->resize(size);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) qWarning("the test window is not active");
        InputModality::instance().setMode(InputModality::Mode::touch);
    }
    ~CameraScreenRig() {
        window.reset();
        settle();
        start(manager->stop()).wait();
        settle();
        PrintPollerGate::setInstance(nullptr);
        CapturePipeline::setEncodersForTests({}, {});
        CapturePipeline::setStepHookForTests({});
        installNativeCameraSides();
        InputModality::instance().setMode(InputModality::Mode::touch);
    }

    // Opens "/camera" (pushed over "/selection" unless alone) and waits for
    // the camera to start as scripted.
    CameraScreen* open(bool alone = false, bool waitReady = true) {
        if (alone) {
            router().go("/camera");
        } else {
            router().go("/selection");
            router().push("/camera");
        }
        if (waitReady) {
            spinUntil([this] { return manager->status().state == CameraState::ready; });
            settle();
        }
        return screen();
    }
    CameraScreen* screen() { return qobject_cast<CameraScreen*>(router().currentScreen()); }
    AppRouter& router() { return window->router(); }
    RecordingWebcam* webcam() { return qobject_cast<RecordingWebcam*>(strategy->last.data()); }

    // Lets queued work (rebuilds, coroutine continuations) run; real time.
    static void settle(int realMs = 20) {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, realMs);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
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
    // Waits (real time) until the photo is handed over or the capture ended.
    bool waitCaptureEnd(CameraScreen* s) {
        return spinUntil([&] {
            return router().currentPath() != "/camera" || (s && !s->isCapturing());
        });
    }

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
    std::unique_ptr<CameraTestWindow> window;
};

// Sets the countdown's token as a second countdown would.
struct CaptureSessionTestAccess {
    static void setCountdownToken(CaptureSession& s, qint64 token) { s.m_countdownToken = token; }
};
struct CameraScreenTestAccess {
    static void setCountdownToken(CameraScreen& s, qint64 token) {
        CaptureSessionTestAccess::setCountdownToken(*s.captureSession(), token);
    }
};
