// The model and frame pickers by keys alone, on a real X display with a
// window manager, against the demo backend running as its own process: in a
// new event's form the model picker is opened, searched, a model picked and
// confirmed, and the same for a frame. Keys go in through the X server
// (xdotool), as a USB keypad's would. Run by xvfb_walk.sh under xvfb-run
// with openbox.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "api/api_service.h"
#include "api/app_http_overrides.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "console/ui/activity_models_frames.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/paginated_picker.h"
#include "console/ui/selection_drawers.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

bool waitFor(const std::function<bool()>& predicate, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool xKey(const QString& name) {
    const bool sent =
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}) == 0;
    QTest::qWait(80);
    return sent;
}

bool xType(const QString& text) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("type"), QStringLiteral("--delay"),
                                         QStringLiteral("40"), text}) == 0;
    QTest::qWait(150);
    return sent;
}

QPoint centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Moves the focus to target with the arrow keys, one key at a time towards it.
bool arrowTo(QWidget* target, const QString& preferred = QStringLiteral("Down")) {
    for (int step = 0; step < 40; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == target || (focus && target->isAncestorOf(focus))) return true;
        QString key = preferred;
        if (focus) {
            const QPoint delta = centre(target) - centre(focus);
            if (std::abs(delta.y()) > std::max(target->height(), focus->height()) / 2) {
                key = delta.y() > 0 ? QStringLiteral("Down") : QStringLiteral("Up");
            } else {
                key = delta.x() > 0 ? QStringLiteral("Right") : QStringLiteral("Left");
            }
        }
        if (!xKey(key)) return false;
        waitFor([&] { return QApplication::focusWidget() != focus; }, 1500);
    }
    return QApplication::focusWidget() == target;
}

PaginatedPicker* topPicker(KioskApp* window) {
    DialogRoute* route = window->overlay()->topDialog();
    return route ? qobject_cast<PaginatedPicker*>(route->content()) : nullptr;
}

struct DemoProcess {
    QProcess process;
    QString origin;
    QString operatorPassword;
    QByteArray caPem;

    bool start(const QString& stateDir, QString* why) {
        process.setProgram(QStringLiteral(LUMORA_DEMO_BACKEND_PATH));
        process.setArguments({QStringLiteral("--state-dir"), stateDir, QStringLiteral("--code"),
                              QStringLiteral("271828")});
        process.start();
        if (!process.waitForStarted(10000)) {
            *why = process.errorString();
            return false;
        }
        QString caPath;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (operatorPassword.isEmpty() && timer.elapsed() < 30000) {
            if (!process.waitForReadyRead(500) && process.state() != QProcess::Running) break;
            out += process.readAllStandardOutput();
            const QByteArray complete = out.left(out.lastIndexOf('\n') + 1);
            for (const QString& line : QString::fromUtf8(complete).split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("CA certificate: ")))
                    caPath = line.mid(16).trimmed();
                if (line.startsWith(QLatin1String("Listening: "))) origin = line.mid(11).trimmed();
                if (line.startsWith(QLatin1String("Demo operator: "))) {
                    const qsizetype slash = line.lastIndexOf(QLatin1String(" / "));
                    if (slash > 0) operatorPassword = line.mid(slash + 3).trimmed();
                }
            }
        }
        QFile ca(caPath);
        if (origin.isEmpty() || operatorPassword.isEmpty() || !ca.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("the demo backend printed: ") + QString::fromUtf8(out);
            return false;
        }
        caPem = ca.readAll();
        return true;
    }
    ~DemoProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(2000);
    }
};

// Opens a picker from its button, searches, applies, picks the first row
// and confirms, all by keys.
bool pickByKeys(KioskApp* window, QWidget* select, const QString& search, int* rowsShown) {
    if (!arrowTo(select) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return topPicker(window) != nullptr; })) return false;
    PaginatedPicker* picker = topPicker(window);
    if (!waitFor([&] {
            return QApplication::focusWidget() == picker->searchField() && !picker->isLoading();
        }))
        return false;
    if (!xType(search)) return false;
    if (!waitFor([&] { return picker->searchField()->text() == search; }, 3000)) return false;
    if (!arrowTo(picker->applyButton()) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return !picker->isLoading() && !picker->rows().isEmpty(); }, 10000))
        return false;
    *rowsShown = int(picker->rows().size());
    PickerRow* row = picker->rows().first();
    if (!arrowTo(row) || !xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return row->isSelected(); }, 3000)) return false;
    if (!arrowTo(picker->confirmButton()) || !xKey(QStringLiteral("Return"))) return false;
    return waitFor([&] { return window->overlay()->dialogs().isEmpty(); });
}

}  // namespace

class TestConsolePickerKeypadE2e : public QObject {
    Q_OBJECT
private slots:
    void pickModelAndFrameByKeys() {
        TempHome home;
        QTemporaryDir state;
        QVERIFY(state.isValid());
        DemoProcess demo;
        QString why;
        QVERIFY2(demo.start(state.path(), &why), qPrintable(why));
        home.writeSettings(QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})")
                               .arg(demo.origin)
                               .toUtf8());
        ApiService::resetInstance();

        BoothStartup booth;
        bool started = false;
        connect(&booth, &BoothStartup::started, this, [&] { started = true; });
        booth.run();
        AppHttpOverrides::install(demo.caPem);
        QVERIFY(waitFor([&] { return started; }, 20000));
        KioskApp* window = booth.window();
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));

        // The operator is verified and a new event's form is open with a
        // product chosen (the walk to here is console I's).
        bool loggedIn = false;
        [](bool* done, QString password) -> QCoro::Task<> {
            auto login = ApiService::instance().adminLogin(QStringLiteral("demo"), password);
            co_await login;
            *done = true;
        }(&loggedIn, demo.operatorPassword);
        QVERIFY(waitFor([&] { return loggedIn; }, 15000));
        window->router()->push(QStringLiteral("/create_activity"));
        auto* form = qobject_cast<CreateActivityScreen*>(window->router()->currentScreen());
        QVERIFY(form);
        QVERIFY(waitFor([&] { return form->view() == CreateActivityScreen::View::form; }, 15000));
        QVERIFY(!form->serviceProducts().isEmpty());
        form->chooseProduct(form->serviceProducts().first().serviceProductId);
        QTest::qWait(200);

        int rows = 0;
        QVERIFY(pickByKeys(window, form->modelsFrames()->modelSelectButton(), QStringLiteral("12"),
                           &rows));
        QCOMPARE(rows, 1);
        QVERIFY(waitFor([&] { return form->modelsFrames()->modelCards().size() == 1; }));
        QVERIFY(form->modelsFrames()->modelCards().first()->name().contains(QStringLiteral("12")));
        QCOMPARE(form->form().appModelList.size(), 1);

        QVERIFY(pickByKeys(window, form->modelsFrames()->frameSelectButton(), QStringLiteral("7"),
                           &rows));
        QVERIFY(rows >= 1);
        QVERIFY(waitFor([&] { return form->modelsFrames()->frameCards().size() == 1; }));
        QCOMPARE(form->form().styleList.size(), 1);
        QVERIFY(form->form().styleList.first().styleName.contains(QStringLiteral("7")));
    }
};

LUMORA_TEST_MAIN(TestConsolePickerKeypadE2e)
#include "console_picker_keypad_e2e.moc"
