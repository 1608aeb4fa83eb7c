#pragma once

#include <memory>

#include <QApplication>
#include <QTest>

#include "api/api_fixture.h"
#include "app/app_context.h"
#include "app/app_router.h"
#include "app/file_picker.h"
#include "app/input_modality.h"
#include "app/kiosk_button.h"
#include "app/locale_provider.h"
#include "app/network_image_cache.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "guest/camera_status_feed.h"
#include "multigrid/multi_grid_provider.h"
#include "printing/hardware_provider.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "support/recording_window_control.h"

// A camera whose status the test sets, and whose probe runs as scripted:
// initializing, a wait, then the end state.
class ScriptedCameraFeed : public CameraStatusFeed {
    Q_OBJECT
public:
    CameraFeedStatus status() const override { return m_status; }
    bool canProbe() const override { return probing; }
    QCoro::Task<bool> start() override {
        ++starts;
        set({CameraState::initializing, probeEnd.type, {}});
        co_await Clock::instance().sleep(probeMs);
        set(probeEnd);
        co_return probeEnd.state == CameraState::ready;
    }
    void set(const CameraFeedStatus& status) {
        m_status = status;
        emit statusChanged();
    }

    int starts = 0;
    bool probing = true;
    int probeMs = 500;
    CameraFeedStatus probeEnd{CameraState::error, std::nullopt, QStringLiteral("未找到相机")};

private:
    CameraFeedStatus m_status;
};

// The booth as a guest meets it: the main window with its router, overlay
// and state holders, against the fake backend, with a window control that
// records what the screens ask of the window manager. Starts on "/login".
struct GuestBooth {
    explicit GuestBooth(const QString& language = QStringLiteral("zh"),
                        QSize size = QSize(1080, 1920))
        : locale(language) {
        // The preload after a login and the home screen's template fetch ask
        // for these; empty lists keep them quiet.
        api.backend.script("/api/app/b/product/style/list",
                           {LoopbackReply::envelope(0, "ok", Json::array())});
        api.backend.script("/api/app/b/product/model/list",
                           {LoopbackReply::envelope(0, "ok", Json::array())});
        api.run(api.api().init());
        QCoreApplication::processEvents();
        app = std::make_unique<KioskApp>();
        auto* context = new AppContext;
        context->provideValue(&locale);
        context->provideValue(&wedding);
        context->provideValue(&hardware);
        context->provideValue(&multiGrid);
        CameraStatusFeed::setCurrent(&camera);
        app->start(context);
        setKioskWindow(&window, app.get());
        app->resize(size);
        app->show();
        app->activateWindow();
        if (!QTest::qWaitForWindowActive(app.get()))
            qWarning("the booth window did not become active");
        QCoreApplication::processEvents();
    }
    ~GuestBooth() {
        app.reset();
        setKioskWindow(nullptr, nullptr);
        CameraStatusFeed::setCurrent(nullptr);
        InputModality::instance().setMode(InputModality::Mode::touch);
    }

    AppRouter& router() { return *app->router(); }
    OverlayHost& overlay() { return *app->overlay(); }
    template <typename Screen>
    Screen* screen() {
        return qobject_cast<Screen*>(router().currentScreen());
    }
    template <typename Content>
    Content* topDialog() {
        DialogRoute* top = overlay().topDialog();
        return top ? qobject_cast<Content*>(top->content()) : nullptr;
    }
    // Lets queued work and the overlay's 300 ms transitions finish.
    void settle(int ms = 350) {
        QCoreApplication::processEvents();
        api.clock.clock.advance(ms);
        QCoreApplication::processEvents();
    }
    bool runUntil(const std::function<bool()>& predicate, int realTimeoutMs = 20000) {
        return api.loop.runUntil(predicate, realTimeoutMs);
    }

    ApiFixture api;
    LocaleProvider locale;
    WeddingProvider wedding;
    HardwareProvider hardware;
    MultiGridProvider multiGrid;
    ScriptedCameraFeed camera;
    RecordingWindowControl window;
    std::unique_ptr<KioskApp> app;
};

// A press and release of a finger on a widget, as a touch screen sends them.
inline void touchTap(QWidget* widget) {
    static QPointingDevice* device = QTest::createTouchDevice();
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, widget->rect().center());
    QTest::touchEvent(window, device).press(0, at, window);
    QTest::touchEvent(window, device).release(0, at, window);
    QCoreApplication::processEvents();
}

// A key press and release sent where the keyboard focus is.
inline void pressKey(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    QTest::keyClick(target, key);
    QCoreApplication::processEvents();
}

// A tap on whatever the window shows at pos (a dialog's barrier, say).
inline void tapAt(QWidget* window, QPoint pos) {
    QWidget* target = window->childAt(pos);
    if (!target) target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, pos));
    QCoreApplication::processEvents();
}
