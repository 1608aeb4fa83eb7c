#pragma once

#include <memory>

#include <algorithm>

#include <QApplication>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

#include "../api/api_fixture.h"
#include "app/app_context.h"
#include "app/app_router.h"
#include "app/file_picker.h"
#include "app/input_modality.h"
#include "app/locale_provider.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/admin_session_rules.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_widgets.h"
#include "printing/hardware_service.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "support/recording_platform.h"
#include "support/recording_window_control.h"
#include "support/screenshot.h"

// One console test's world: ApiFixture (temporary home, fake clock, the fake
// backend with its admin origin, a fresh ApiService), the booth's main window
// with the session state and the language, and recording stand-ins for the
// window manager, the on-screen keyboard, the URL launcher, the file
// revealer and the clipboard.
class ConsoleFixture : public ApiFixture {
public:
    explicit ConsoleFixture(const QString& language = QStringLiteral("zh"),
                            std::optional<QString> deviceId = QStringLiteral("TEST-DEVICE-1"))
        : ApiFixture(std::move(deviceId)), locale(language) {
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
        run(api().init());
        wedding = new WeddingProvider;
        app = std::make_unique<KioskApp>();
        auto* context = new AppContext;
        context->provideValue(&locale);
        context->provideValue(wedding);
        app->start(context);
        setKioskWindow(&window, app.get());
        window.alwaysOnTop = true;
        window.fullScreen = true;
        window.visible = true;
        app->resize(1920, 1080);
        app->show();
        app->activateWindow();
        QApplication::processEvents();
        QObject::connect(app->overlay(), &OverlayHost::snackBarRequested,
                         [this](const QString& text, SnackBarTone tone) { snackBars << qMakePair(text, tone); });
    }
    ~ConsoleFixture() {
        setKioskWindow(nullptr, nullptr);
        app.reset();
        delete wedding;
    }

    OverlayHost& overlay() { return *app->overlay(); }
    AppRouter& router() { return *app->router(); }

    // Shows a dialog on the root overlay and lets it fade in.
    template <typename T>
    T* show(T* dialog, DialogOptions options = {}) {
        overlay().showDialog(dialog, std::move(options));
        settle();
        return dialog;
    }
    // Lets transitions end and queued work run.
    void settle(int ms = OverlayHost::kTransitionMs) {
        QApplication::processEvents();
        clock->advance(ms);
        QApplication::processEvents();
    }
    bool waitFor(const std::function<bool()>& predicate) { return loop.runUntil(predicate); }

    // A key pressed where the keyboard focus is, as the window system delivers it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        QTest::keyClick(target, key, modifiers);
        QApplication::processEvents();
    }
    // Latin text as key presses; anything else as an input method commits it.
    void type(const QString& text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.get();
        const bool latin = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 128; });
        if (latin) {
            QTest::keyClicks(target, text);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(target, &commit);
        }
        QApplication::processEvents();
    }
    void tap(QWidget* widget, QPoint at = QPoint(-1, -1)) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.x() < 0 ? widget->rect().center() : at);
        QApplication::processEvents();
    }
    QWidget* focus() const { return QApplication::focusWidget(); }
    QString shot(const QString& name) { return saveScreenshot(app.get(), name); }

    // The admin console dialog of an operator verified a minute ago, open
    // over the current screen, and the console screen its card opens
    // pushed from it as an operator would (the dialog waits under it).
    template <typename Screen>
    Screen* openFromConsole(AdminConsoleDialog::Card card) {
        PreferenceStore::instance().setInt(AdminSessionRules::kLastAuthTimestampKey, clock->nowMillis() - 60 * 1000);
        PreferenceStore::instance().setString(AdminSessionRules::kSavedLoginAccountKey, "operator");
        PreferenceStore::secrets().setString("admin_session_cookie", "GMSESSION=kept-session-value");
        auto* dialog = new AdminConsoleDialog;
        overlay().showDialog(dialog);
        settle();
        if (!dialog->isVerified()) return nullptr;
        tap(dialog->card(card));
        settle();
        return qobject_cast<Screen*>(router().currentScreen());
    }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& bar : snackBars) texts << bar.first;
        return texts;
    }

    LocaleProvider locale;
    WeddingProvider* wedding = nullptr;
    RecordingWindowControl window;
    RecordingOnScreenKeyboard keyboard;
    RecordingUrlLauncher launcher;
    RecordingFileRevealer revealer;
    RecordingClipboard clipboard;
    QList<QPair<QString, SnackBarTone>> snackBars;
    std::unique_ptr<KioskApp> app;
};

// The admin backend once it was restarted (from the start, or when the test
// says so): every request without the session of a login made since is
// refused "not logged in", and a login hands out a session it knows.
struct ForgetfulAdmin {
    static constexpr const char* kFresh = "fresh-session-value";

    explicit ForgetfulAdmin(FakeBackend& backend, bool forgottenNow = true)
        : backend(backend), forgotten(std::make_shared<bool>(forgottenNow)) {
        backend.handle("/gm/account/login", [](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::envelope(0, "success", Json::object());
            reply.withCookie(QByteArray("GMSESSION=") + kFresh + "; Path=/; HttpOnly");
            return reply;
        });
    }
    // path answers as handler says, once the request carries a known session.
    void answer(const QString& path, LoopbackHttpsServer::Handler handler) {
        backend.handle(path, [gone = forgotten, handler](const LoopbackRequest& request) {
            if (*gone && !request.header("Cookie").contains(kFresh)) {
                return LoopbackReply::envelope(401, "请先登录后台");
            }
            return handler(request);
        });
    }
    void answer(const QString& path, LoopbackReply reply) {
        answer(path, [reply](const LoopbackRequest&) { return reply; });
    }

    FakeBackend& backend;
    std::shared_ptr<bool> forgotten;
};

inline QString sessionLostText(const QString& language) {
    return language == QLatin1String("en") ? QStringLiteral("Session expired, please verify again")
                                           : QStringLiteral("后台登录已失效，请重新验证");
}

// The verification form the console shows again, once it is up.
inline AdminConsoleDialog* verificationShown(ConsoleFixture& f) {
    if (!f.waitFor([] { return AdminConsoleDialog::openVerification() != nullptr; }))
        return nullptr;
    f.settle();
    return AdminConsoleDialog::openVerification();
}

// Verifies on the open form, or closes it without.
inline void answerVerification(ConsoleFixture& f, AdminConsoleDialog* form, bool verify) {
    if (verify) {
        if (form->loginNameCell()->text().isEmpty())
            form->loginNameCell()->setText(QStringLiteral("operator"));
        form->passwordCell()->setText(QStringLiteral("operator-pass"));
        form->login();
    } else {
        f.tap(form->closeButton());
    }
    f.waitFor([] { return !AdminConsoleDialog::openVerification(); });
    f.settle();
}

// How many times the operator was asked to verify again (each time the
// console writes why to the log).
inline int verificationsAsked(ConsoleFixture& f) {
    return int(f.logText().count(QStringLiteral("no longer knows this login: asking again")));
}
