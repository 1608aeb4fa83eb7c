// Fresh starts of the booth on a real X display of a small kiosk's size
// (1280x800) with openbox, Qt's virtual keyboard chosen as the booth chooses
// it. Each start is a process of its own: it opens the verification dialog
// (or, unbound, the binding dialog) by touch and taps the password field
// (the account field) as a finger does, its press and release reaching the
// booth as they are sent; the keyboard that comes up must have shift,
// "&123", ",", "." and Enter where the layout puts them, in its keys and in
// what the X server shows, and its keys must type what they show, digits
// through "&123" among them, until the operator's password typed on it and
// Enter verify.
//
// Run by xvfb_walk.sh with "chinese" or "english": the driver starts the
// demo backend once and this program again for every start of its table.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QWindow>

#include "api/api_service.h"
#include "app/app_paths.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "keyboard_panel.h"
#include "platform/booth_module.h"
#include "platform/on_screen_keyboard.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/temp_home.h"
#include "support/x_walk.h"

namespace {

using xwalk::waitFor;

// How a start's finger comes down on the field.
enum class Press {
    tap,      // 60 ms, still
    finger,   // 300 ms, wandering a pixel at a time, as a touch screen reports it
    resting,  // down until the keyboard's panel is made, and a moment longer
};

const char* pressName(Press press) {
    switch (press) {
        case Press::tap:
            return "tap";
        case Press::finger:
            return "finger";
        case Press::resting:
            return "resting";
    }
    return "";
}

// What the driver tells a start, in its environment.
constexpr char kLanguageVariable[] = "FRESH_START_LANGUAGE";

struct Start {
    QString language;       // "zh" or "en": the dialog's language
    bool bound = true;      // false: the binding dialog's account field
    bool stored = false;    // the last login name and an event's access code kept
    bool switched = false;  // stored in the other language, switched on the login screen
    Press press = Press::tap;

    static Start fromEnvironment() {
        Start start;
        start.language = qEnvironmentVariable(kLanguageVariable);
        start.bound = qEnvironmentVariable("FRESH_START_BOUND") == QLatin1String("1");
        start.stored = qEnvironmentVariable("FRESH_START_STORED") == QLatin1String("1");
        start.switched = qEnvironmentVariable("FRESH_START_SWITCHED") == QLatin1String("1");
        start.press = Press(qEnvironmentVariableIntValue("FRESH_START_PRESS"));
        return start;
    }
    void toEnvironment(QProcessEnvironment& environment) const {
        environment.insert(kLanguageVariable, language);
        environment.insert("FRESH_START_BOUND", bound ? "1" : "0");
        environment.insert("FRESH_START_STORED", stored ? "1" : "0");
        environment.insert("FRESH_START_SWITCHED", switched ? "1" : "0");
        environment.insert("FRESH_START_PRESS", QString::number(int(press)));
    }
};

QStringList at(QPoint point) { return {QString::number(point.x()), QString::number(point.y())}; }

bool press(QPoint point, Press how) {
    const QStringList down = QStringList{QStringLiteral("mousemove")} + at(point) +
                             QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
    const QStringList up{QStringLiteral("mouseup"), QStringLiteral("1")};
    bool sent = false;
    switch (how) {
        case Press::tap:
            sent = xwalk::xdotoolLive(
                down + QStringList{QStringLiteral("sleep"), QStringLiteral("0.06")} + up);
            break;
        case Press::finger: {
            QStringList moves;
            for (int step = 0; step < 20; ++step) {
                moves << QStringLiteral("sleep") << QStringLiteral("0.015")
                      << QStringLiteral("mousemove")
                      << at(point + QPoint(step % 2, (step / 2) % 2));
            }
            sent = xwalk::xdotoolLive(down + moves + up);
            break;
        }
        case Press::resting:
            sent = xwalk::xdotoolLive(down) &&
                   waitFor([] { return KeyboardPanel::window() != nullptr; }, 30000);
            xwalk::settle(250);
            sent = xwalk::xdotoolLive(QStringList{QStringLiteral("mousemove")} +
                                      at(point + QPoint(1, 0)) + up) &&
                   sent;
            break;
    }
    xwalk::settle(60);
    return sent;
}

using KeyboardPanel::findKey;
using KeyboardPanel::keyCentre;
using KeyboardPanel::keyRect;

// A key of the bottom rows where the layout puts it, in widths of the first
// row's keys q to p (ten of them) from that row's left edge.
struct Slot {
    const char* name;
    int code;  // the Qt key; 0: the letter in name
    int row;   // 3 or 4
    double left, right;
};

const Slot kSlots[] = {
    {"shift", Qt::Key_Shift, 3, 0, 1.5},
    {"z", 0, 3, 1.5, 2.5},
    {"m", 0, 3, 7.5, 8.5},
    {"backspace", Qt::Key_Backspace, 3, 8.5, 10},
    {"&123", Qt::Key_Context1, 4, 0, 1.5},
    {",", Qt::Key_Comma, 4, 1.5, 2.5},
    {"space", Qt::Key_Space, 4, 2.5, 7.5},
    {".", Qt::Key_Period, 4, 7.5, 8.5},
    {"Enter", Qt::Key_Return, 4, 8.5, 10},
};

struct Placed {
    const Slot* slot;
    QRect expected;  // where the layout puts it
    QRect actual;    // where the panel's item is
};

// The bottom rows' keys, with where each belongs; empty, and the problem
// told, when the first row or one of them is not shown.
QList<Placed> placeKeys(QString* problem) {
    QObject* q = findKey(QStringLiteral("q"));
    QObject* p = findKey(QStringLiteral("p"));
    QObject* z = findKey(QStringLiteral("z"));
    QObject* space = findKey({}, Qt::Key_Space);
    if (!q || !p || !z || !space) {
        *problem = QStringLiteral("the letters' layout is not shown");
        return {};
    }
    const double left = keyRect(q).left();
    const double unit = (keyRect(p).right() + 1 - left) / 10;
    const QRect third = keyRect(z);
    const QRect fourth = keyRect(space);
    QList<Placed> placed;
    for (const Slot& slot : kSlots) {
        QObject* key = findKey(QString::fromUtf8(slot.name), slot.code);
        if (!key) {
            *problem = QStringLiteral("no %1 key is shown").arg(slot.name);
            return {};
        }
        const QRect row = slot.row == 3 ? third : fourth;
        const QRect expected(QPoint(int(std::lround(left + slot.left * unit)), row.top()),
                             QPoint(int(std::lround(left + slot.right * unit)) - 1, row.bottom()));
        placed.push_back({&slot, expected, keyRect(key)});
    }
    return placed;
}

QString describe(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Every bottom key's item where the layout puts it (a pixel or two of
// rounding aside); the misplaced ones named.
QString misplacedKeys() {
    QString problem;
    const QList<Placed> placed = placeKeys(&problem);
    if (placed.isEmpty()) return problem;
    QStringList wrong;
    for (const Placed& key : placed) {
        const QRect& e = key.expected;
        const QRect& a = key.actual;
        if (std::abs(a.left() - e.left()) > 2 || std::abs(a.right() - e.right()) > 2 ||
            std::abs(a.top() - e.top()) > 2)
            wrong
                << QStringLiteral("%1 at %2, not %3").arg(key.slot->name, describe(a), describe(e));
    }
    return wrong.join(QStringLiteral("; "));
}

// Whether a pixel is the panel's own ground, between the keys' tiles.
bool isGround(QRgb pixel, QRgb ground) {
    return std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
               std::abs(qBlue(pixel) - qBlue(ground)) <
           24;
}

// What the X server shows: each bottom key's tile where the layout puts
// the key, the panel's ground in the margins on both sides of it. Read
// along a line near the tiles' tops, above their labels.
QString misdrawnKeys(const QImage& screen) {
    QString problem;
    const QList<Placed> placed = placeKeys(&problem);
    if (placed.isEmpty()) return problem;
    QStringList wrong;
    for (const Placed& key : placed) {
        const QRect& e = key.expected;
        const int y = e.top() + e.height() * 15 / 100;
        // The keyboard's own margin, left of every row.
        const QRgb ground = screen.pixel(1, y);
        const auto groundAt = [&](int x) { return isGround(screen.pixel(x, y), ground); };
        if (!groundAt(e.left() + 1) || groundAt(e.left() + 12) || groundAt(e.center().x()) ||
            groundAt(e.right() - 12) || !groundAt(e.right() - 1))
            wrong << QStringLiteral("%1 is not drawn at %2").arg(key.slot->name, describe(e));
    }
    return wrong.join(QStringLiteral("; "));
}

QString saveScreen(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(LUMORA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return image.save(path, "PNG") ? path : QString();
}

bool tapKey(const QString& text, int code = 0) {
    const QPoint point = keyCentre(text, code);
    return !point.isNull() && press(point, Press::tap);
}

// Whether the keyboard shows the page with key, laid out: a page just
// turned to has its keys in place a frame or two later.
bool pageShown(const QString& key) {
    const QRect first = findKey(key) ? keyRect(findKey(key)) : QRect();
    if (first.isEmpty()) return false;
    xwalk::settle(100);
    return findKey(key) && keyRect(findKey(key)) == first;
}

// Types text on the keyboard, from the letters' or the symbols' page, as a
// person would: "&123" before a digit, "ABC" before a letter, each page
// once it is shown. What went wrong, or nothing.
QString typeOnKeyboard(const QString& text) {
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        if (digit != (findKey(QStringLiteral("1")) != nullptr)) {
            if (!tapKey({}, Qt::Key_Context1))
                return QStringLiteral("no page key before %1").arg(c);
            const QString marker = digit ? QStringLiteral("1") : QStringLiteral("q");
            if (!waitFor([&] { return pageShown(marker); }, 10000))
                return QStringLiteral("the page key did not turn the page before %1").arg(c);
        }
        if (!tapKey(QString(c))) return QStringLiteral("no %1 key").arg(c);
    }
    return {};
}

template <typename Dialog>
Dialog* topDialog(KioskApp* window) {
    DialogRoute* route = window->overlay()->topDialog();
    return route ? qobject_cast<Dialog*>(route->content()) : nullptr;
}

QString toolbarText(LoginScreen* login, const QString& name) {
    auto* button = login->toolbar()->findChild<QAbstractButton*>(name);
    return button && button->isVisible() ? button->text() : QString();
}

}  // namespace

// One fresh start, as the driver describes it.
class FreshStart : public QObject {
    Q_OBJECT
private slots:
    void start() {
        const Start start = Start::fromEnvironment();
        const bool zh = start.language == QLatin1String("zh");
        TempHome home;
        home.writeSettings(qgetenv("FRESH_START_SETTINGS"));
        PreferenceStore& prefs = PreferenceStore::instance();
        const QString stored =
            start.switched ? (zh ? QStringLiteral("en") : QStringLiteral("zh")) : start.language;
        QVERIFY(prefs.setString(QStringLiteral("app_locale"), stored));
        if (start.bound) QVERIFY(prefs.setBool(QStringLiteral("isDeviceBound"), true));
        if (start.stored) {
            QVERIFY(prefs.setString(QStringLiteral("saved_login_account"), QStringLiteral("demo")));
            QVERIFY(PreferenceStore::secrets().setString(QStringLiteral("loginCode"),
                                                         qEnvironmentVariable("FRESH_START_CODE")));
        }
        QFile ca(qEnvironmentVariable("FRESH_START_CA"));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        ApiService::resetInstance();

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, ca.readAll());
        QVERIFY2(window, "the booth did not come up full screen");
        QScreen* screen = window->screen();
        QCOMPARE(screen->size(), QSize(1280, 800));
        auto* login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        QVERIFY(login);
        const QString dialogButton =
            start.bound ? QStringLiteral("toolbar_events") : QStringLiteral("toolbar_user_login");
        if (start.switched) {
            QVERIFY(waitFor(
                [&] { return !toolbarText(login, QStringLiteral("toolbar_language")).isEmpty(); }));
            QVERIFY(xwalk::xClick(
                login->toolbar()->findChild<QWidget*>(QStringLiteral("toolbar_language"))));
            QVERIFY(waitFor([&] {
                return toolbarText(login, QStringLiteral("toolbar_language")) ==
                       (zh ? QStringLiteral("English") : QStringLiteral("中文"));
            }));
        }
        QVERIFY(waitFor([&] { return !toolbarText(login, dialogButton).isEmpty(); }));
        QVERIFY(xwalk::xClick(login->toolbar()->findChild<QWidget*>(dialogButton)));

        ConsoleFieldCell* field = nullptr;
        AdminConsoleDialog* admin = nullptr;
        if (start.bound) {
            QVERIFY(waitFor([&] {
                admin = topDialog<AdminConsoleDialog>(window);
                return admin && !window->overlay()->isTransitioning() && admin->holdsFocus();
            }));
            QCOMPARE(admin->verifyButton()->text(),
                     zh ? QString("立即验证") : QString("Verify Now"));
            const QString kept = start.stored ? QStringLiteral("demo") : QString();
            QVERIFY(waitFor([&] { return admin->loginNameCell()->text() == kept; }));
            field = admin->passwordCell();
        } else {
            BindDeviceDialog* bind = nullptr;
            QVERIFY(waitFor([&] {
                bind = topDialog<BindDeviceDialog>(window);
                return bind && !window->overlay()->isTransitioning() && bind->holdsFocus();
            }));
            QCOMPARE(bind->accountCell()->label(),
                     zh ? QString("账户名称") : QString("Account Name"));
            field = bind->accountCell();
        }

        // The first keyboard of this start, for the field a finger taps.
        QVERIFY(!QGuiApplication::inputMethod()->isVisible());
        QVERIFY(press(xwalk::centre(field->lineEdit()), start.press));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000), "no keyboard came up");
        QVERIFY(field->isEditing());
        const QString misplaced = misplacedKeys();
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        // The X server shows them so: the panel's window is drawn over the kiosk's.
        QImage shown;
        QString misdrawn;
        const bool drawn = waitFor(
            [&] {
                shown = screen->grabWindow(0).toImage();
                misdrawn = misdrawnKeys(shown);
                return misdrawn.isEmpty();
            },
            10000);
        const QString name =
            QStringLiteral("keyboard_fresh_start_%1_%2_%3%4%5")
                .arg(start.language,
                     start.bound ? QStringLiteral("verify") : QStringLiteral("bind"),
                     QString::fromUtf8(pressName(start.press)),
                     start.stored ? QStringLiteral("_stored") : QString(),
                     start.switched ? QStringLiteral("_switched") : QString());
        QVERIFY(!saveScreen(shown, name).isEmpty());
        QVERIFY2(drawn, qPrintable(misdrawn));

        // Each key types what it shows: digits from "&123", back to the
        // letters with "ABC", ",", ".", and shift for a capital.
        QString typing = typeOnKeyboard(QStringLiteral("271"));
        QVERIFY2(typing.isEmpty(), qPrintable(typing));
        QVERIFY(tapKey({}, Qt::Key_Context1));
        QVERIFY(waitFor([] { return pageShown(QStringLiteral("q")); }, 10000));
        QVERIFY(tapKey({}, Qt::Key_Comma));
        QVERIFY(tapKey({}, Qt::Key_Period));
        QVERIFY(tapKey({}, Qt::Key_Shift));
        QVERIFY(tapKey(QStringLiteral("a")));
        QVERIFY2(waitFor([&] { return field->text() == QLatin1String("271,.A"); }, 10000),
                 qPrintable(field->text()));
        for (int i = 0; i < 6; ++i) QVERIFY(tapKey({}, Qt::Key_Backspace));
        QVERIFY2(waitFor([&] { return field->text().isEmpty(); }, 10000),
                 qPrintable(field->text()));
        if (!admin) return;

        // The operator's password on the keyboard, and Enter verifies.
        if (!start.stored) admin->loginNameCell()->setText(QStringLiteral("demo"));
        const QString password = qEnvironmentVariable("FRESH_START_PASSWORD");
        typing = typeOnKeyboard(password);
        QVERIFY2(typing.isEmpty(), qPrintable(typing));
        QVERIFY2(waitFor([&] { return field->text() == password; }, 10000),
                 qPrintable(field->text()));
        QVERIFY(tapKey({}, Qt::Key_Return));
        QVERIFY2(waitFor([&] { return admin->isVerified(); }, 15000),
                 qPrintable(admin->errorText()));
    }
};

// The driver: the demo backend for every start, and each start in a
// process of its own.
class TestConsoleKeyboardFreshStartE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_state.isValid());
        QVERIFY2(m_demo.start(QStringLiteral(LUMORA_DEMO_BACKEND_PATH), m_state.path(), kCode),
                 qPrintable(m_demo.output));
        QVERIFY(m_ca.open());
        m_ca.write(m_demo.caPem);
        m_ca.flush();
    }
    void chinese_data() { startTable(); }
    void chinese() { freshStart(QStringLiteral("zh")); }
    void english_data() { startTable(); }
    void english() { freshStart(QStringLiteral("en")); }

private:
    static constexpr char kCode[] = "271828";

    // Bound, with and without what an earlier run leaves, in the language
    // stored or switched to, under each kind of press; the binding dialog of
    // a booth not bound yet; the keyboard named by the environment rather
    // than chosen by the booth.
    void startTable() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<int>("press");
        QTest::addColumn<bool>("named");  // QT_IM_MODULE names the keyboard
        for (const bool switched : {false, true}) {
            for (const bool stored : {false, true}) {
                for (const Press press : {Press::tap, Press::finger, Press::resting}) {
                    QTest::addRow("verify, %s%s, %s",
                                  stored ? "login name and access code kept" : "nothing kept",
                                  switched ? ", language switched" : "", pressName(press))
                        << true << stored << switched << int(press) << false;
                }
            }
        }
        for (const Press press : {Press::finger, Press::resting}) {
            QTest::addRow("bind, %s", pressName(press))
                << false << false << false << int(press) << false;
        }
        QTest::newRow("verify, keyboard named by the environment, resting")
            << true << false << false << int(Press::resting) << true;
    }

    void freshStart(const QString& language) {
        QFETCH(bool, bound);
        QFETCH(bool, stored);
        QFETCH(bool, switched);
        QFETCH(int, press);
        QFETCH(bool, named);
        const Start start{language, bound, stored, switched, Press(press)};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        start.toEnvironment(environment);
        if (named) environment.insert("QT_IM_MODULE", "qtvirtualkeyboard");
        environment.insert("FRESH_START_SETTINGS", QString::fromUtf8(m_demo.settings()));
        environment.insert("FRESH_START_CA", m_ca.fileName());
        environment.insert("FRESH_START_CODE", QString::fromLatin1(kCode));
        environment.insert("FRESH_START_PASSWORD", m_demo.operatorPassword);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(process.waitForStarted(10000));
        const bool ended = process.waitForFinished(180000);
        const QString output = QString::fromUtf8(process.readAll());
        if (!ended) process.kill();
        const bool passed =
            ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        // The start's own report in full; its failures in the verdict.
        if (!passed) std::fputs(qPrintable(output), stdout);
        QStringList failures;
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("FAIL!")) || line.contains(QLatin1String("Loc: [")))
                failures << line;
        }
        QVERIFY2(passed, ended ? qPrintable(failures.join(QLatin1Char(' ')))
                               : "the start did not end in 3 minutes");
    }

    QTemporaryDir m_state;
    xwalk::DemoProcess m_demo;
    QTemporaryFile m_ca;
};

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet(kLanguageVariable)) {
        QCoreApplication app(argc, argv);
        TestConsoleKeyboardFreshStartE2e test;
        return QTest::qExec(&test, argc, argv);
    }
    // A start, as the booth's main: the input method is chosen before the
    // application exists.
    OnScreenKeyboard::chooseInputMethod();
    int code = 0;
    {
        QApplication app(argc, argv);
        AppPaths::applyIdentity();
        BoothModule::setDirectory(LUMORA_BINARY_DIR "/src/shell");
        FreshStart start;
        char* startArgv[] = {argv[0], nullptr};
        code = QTest::qExec(&start, 1, startArgv);
        OnScreenKeyboard::releasePanel();
    }
    return code;
}

#include "console_keyboard_fresh_start_e2e.moc"
