// The reprint centre by keys alone, on a real X display with a window
// manager, against the local demo backend: the access code typed with the
// arrow keys and Enter, History from the home screen's status bar, then a
// card's Reprint with no printer connected; the demo's print queue then
// lists the task. Keys go in through the X server (xdotool). Run by
// xvfb_walk.sh on a private Xvfb server with openbox.
#include <QAbstractButton>

#include "api/api_service.h"
#include "app/app_router.h"
#include "app/json_text.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "demo_backend.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/history_screen.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_status_bar.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "app/ui/network_picture.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/fake_backend.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"
#include "support/throwaway_ca.h"

namespace {

const QString kCode = QStringLiteral("271828");

using xwalk::arrowTo;
using xwalk::waitFor;
using xwalk::xKey;

}  // namespace

class HistoryReprintCheck : public QObject {
    Q_OBJECT
private slots:
    void keysAloneFromLoginToAReprint() {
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
        QStringList snacks;
        connect(window->overlay(), &OverlayHost::snackBarRequested, this,
                [&](const QString& text, SnackBarTone) { snacks << text; });

        // The access code by the arrows and Enter.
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

        // History from the status bar.
        QVERIFY(arrowTo(homeScreen->statusBar()->historyControl()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == "/history"; }));
        auto* history = qobject_cast<HistoryScreen*>(window->router()->currentScreen());
        QVERIFY(history);
        QVERIFY(waitFor([&] { return history->cards().size() >= 10; }, 20000));
        QVERIFY(history->loadMoreButton()->isVisible());
        waitFor(
            [&] {
                for (HistoryCard* c : history->cards()) {
                    if (c->picture()->isLoading()) return false;
                }
                return true;
            },
            30000);
        QTest::qWait(300);
        QVERIFY(!saveScreenshot(window, "history_reprint_check_grid_zh").isEmpty());

        // The first card's Reprint, reached by the arrows: no printer here,
        // so the task goes to the cloud queue.
        HistoryCard* card = history->cards().first();
        const Json record = card->record();
        QVERIFY(arrowTo(card->reprintButton()));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return !snacks.isEmpty(); }, 20000));
        QCOMPARE(snacks.first(), QString("重新打印任务已成功发送至云端，将由网络打印机拉取执行"));
        QVERIFY(waitFor([&] { return !card->isSubmitting(); }));

        // The demo's print queue lists it.
        std::optional<Json> queue;
        auto ask = [](std::optional<Json>* out) -> QCoro::Task<> {
            auto task = ApiService::instance().queryPrintTasks();
            *out = co_await task;
        };
        ask(&queue);
        QVERIFY(waitFor([&] { return queue.has_value(); }));
        const Json& content = (*queue)["data"]["content"];
        QCOMPARE(content.size(), 1u);
        QCOMPARE(jsonTextForm(content[0]["resultId"]), jsonTextForm(record["resultId"]));
        QCOMPARE(content[0]["printPages"].get<int>(), 1);
    }
};

LUMORA_TEST_MAIN(HistoryReprintCheck)
#include "history_reprint_check.moc"
