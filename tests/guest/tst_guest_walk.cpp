// The operator's road by keys alone, on a real X display with a window
// manager, against the local demo backend: the access code typed with the
// arrow keys and Enter reaches the home screen, Escape cycles the tiles and
// Exit returns to the login. Keys go in through the X server (xdotool), as
// a USB remote's would. Run by xvfb_walk.sh on a private Xvfb server with openbox.
#include <QAbstractButton>

#include "api/api_service.h"
#include "app/app_router.h"
#include "app/preference_store.h"
#include "demo_backend.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_status_bar.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/fake_backend.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/throwaway_ca.h"
#include "support/x_walk.h"

namespace {

const QString kCode = QStringLiteral("271828");

using xwalk::arrowTo;
using xwalk::waitFor;
using xwalk::xKey;

}  // namespace

class TestGuestWalk : public QObject {
    Q_OBJECT
private slots:
    void keysAloneFromLoginToHomeAndBack() {
        TempHome home;
        ThrowawayCa& ca = ThrowawayCa::forTests();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
        DemoBackend::Options options;
        options.accessCode = kCode;
        DemoBackend demo(ca.certificate(ThrowawayCa::Server::Loopback),
                         ca.key(ThrowawayCa::Server::Loopback), options);
        QVERIFY2(demo.start(), qPrintable(demo.errorText()));
        home.writeSettings(QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})")
                               .arg(demo.origin())
                               .toUtf8());
        ApiService::resetInstance();

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, FakeBackend::caPem());
        QVERIFY2(window, "the booth did not come up full screen");

        auto* login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        QVERIFY(login);
        for (const QChar digit : kCode) {
            const int before = int(login->code().size());
            QVERIFY2(arrowTo(login->padKey(QStringLiteral("pad_") + digit)),
                     qPrintable(QString("to ") + digit));
            QVERIFY(xKey("Return"));
            QVERIFY(waitFor([&] { return login->code().size() > before || login->isSubmitting(); },
                            3000));
        }
        QVERIFY(waitFor([&] { return window->router()->currentPath() == "/home"; }, 20000));
        auto* homeScreen = qobject_cast<HomeScreen*>(window->router()->currentScreen());
        QVERIFY(homeScreen);
        QVERIFY(homeScreen->fromLogin());
        QCOMPARE(PreferenceStore::secrets().getString("loginCode").value_or(""), kCode);
        QVERIFY(waitFor(
            [] { return PreferenceStore::instance().getInt("last_home_focus_index") == 0; }));
        QVERIFY(waitFor([&] { return !homeScreen->showsDefaultBackground(); }, 10000));
        QTest::qWait(400);
        QVERIFY(!saveScreenshot(window, "home_after_keypad_login_zh").isEmpty());

        // Escape steps through the tiles and remembers each.
        QList<qint64> steps;
        for (int i = 0; i < 4; ++i) {
            const qint64 before =
                PreferenceStore::instance().getInt("last_home_focus_index").value_or(-1);
            QVERIFY(xKey("Escape"));
            QVERIFY(waitFor([&] {
                return PreferenceStore::instance().getInt("last_home_focus_index").value_or(-1) !=
                       before;
            }));
            steps << PreferenceStore::instance().getInt("last_home_focus_index").value_or(-1);
            auto* tile = qobject_cast<ModeTile*>(QApplication::focusWidget());
            QVERIFY(tile);
            QCOMPARE(qint64(tile->index()), steps.last());
        }
        QCOMPARE(steps, (QList<qint64>{1, 3, 4, 0}));

        // Exit, reached by the arrows, returns to the login.
        QVERIFY(arrowTo(homeScreen->statusBar()->exitControl()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == "/login"; }));
        QVERIFY(qobject_cast<LoginScreen*>(window->router()->currentScreen()));
    }
};

LUMORA_TEST_MAIN(TestGuestWalk)
#include "tst_guest_walk.moc"
