/*
 * Exercises AppRouter on a real QStackedWidget: location parsing, moves between screens, back
 * requests, timers and focus. Each move goes through a Fixture, whose four routes all build a
 * TimedScreen; that screen keeps the RouteState it was given, counts its timer ticks and back
 * questions, and can refuse to be popped. The tests read these counters after go, push or pop and
 * compare the router's stack of paths. Time moves only when a test advances the fixture's fake
 * clock.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {

// A screen with a running poll timer, a field, and an optional back guard.
class TimedScreen : public ScreenBase, public BackGuard {
public:
    TimedScreen(const RouteState& state, QWidget* parent) : ScreenBase(parent), state(state) {
        field = new QLineEdit(this);
        (new QVBoxLayout(this))->addWidget(field);
        // Repeats every 3000 ms of clock time, so 9000 ms gives 3 ticks. The callback holds this,
        // so it must not run once the screen is gone.
        startTimer(3000, true, [this] { ++ticks; });
    }
    bool mayPop() override {
        // Counted before the answer, so refused requests show up too.
        ++asked;
        return allowPop;
    }

    RouteState state;
    QLineEdit* field;
    int ticks = 0;
    int asked = 0;
    bool allowPop = true;
};

QList<RouteDefinition> routes() {
    QList<RouteDefinition> out;
    for (const QString path : {"/login", "/home", "/camera", "/print"}) {
        out << RouteDefinition{path, [](const RouteState& s, QWidget* parent) -> ScreenBase* {
                                   return new TimedScreen(s, parent);
                               }};
    }
    return out;
}

struct Fixture {
    Fixture() : router(&stack, routes()) {
        stack.resize(800, 600);
        stack.show();
    }
    // The cast holds because each route here builds a TimedScreen; another screen type in routes()
    // would break it.
    TimedScreen* top() { return static_cast<TimedScreen*>(router.currentScreen()); }
    QStringList paths() {
        QStringList out;
        for (const RouteState& s : router.stack()) out << s.path;
        return out;
    }
    // Members are built in this order and destroyed in reverse: the clock is in place before the
    // router can create a screen, and the router goes before the stack widget it was given.
    ScopedFakeClock clock;
    QStackedWidget stack;
    AppRouter router;
};

}  // namespace

class TestAppRouter : public QObject {
    Q_OBJECT
private slots:
    void locationParsing_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");  // key=value pairs joined by ';'
        QTest::newRow("plain") << "/home" << "/home" << "";
        QTest::newRow("one parameter") << "/home?showUvcDialog=true" << "/home" << "showUvcDialog=true";
        QTest::newRow("decoded") << "/home?name=a%20b&x=%E4%B8%AD" << "/home" << "name=a b;x=中";
        QTest::newRow("first value wins") << "/home?a=1&a=2" << "/home" << "a=1";
        QTest::newRow("empty value") << "/home?flag=" << "/home" << "flag=";
        QTest::newRow("nested path") << "/multi-grid/camera" << "/multi-grid/camera" << "";
    }
    void locationParsing() {
        QFETCH(QString, location);
        QFETCH(QString, path);
        QFETCH(QString, query);
        const RouteState state = RouteState::parse(location);
        QCOMPARE(state.path, path);
        QStringList pairs;
        for (auto it = state.queryParameters.cbegin(); it != state.queryParameters.cend(); ++it) {
            pairs << it.key() + "=" + it.value();
        }
        QCOMPARE(pairs.join(';'), query);
    }

    void goPushPop() {
        Fixture f;
        QSignalSpy changed(&f.router, &AppRouter::locationChanged);
        QVERIFY(f.router.go("/login"));
        QVERIFY(f.router.push("/camera", {{"a", 1}}));
        QCOMPARE(f.paths(), (QStringList{"/login", "/camera"}));
        QCOMPARE(f.top()->state.extra.value("a").toInt(), 1);
        QCOMPARE(f.stack.currentWidget(), f.top());
        QVERIFY(f.router.pop());
        QCOMPARE(f.paths(), QStringList{"/login"});
        QVERIFY(!f.router.pop());  // nothing below the last screen
        QVERIFY(f.router.push("/camera"));
        QVERIFY(f.router.go("/home?showUvcDialog=true"));
        QCOMPARE(f.paths(), QStringList{"/home"});
        QCOMPARE(f.router.currentLocation(), QString("/home?showUvcDialog=true"));
        // go, push, pop, push and go each count once; the refused pop adds nothing.
        QCOMPARE(changed.count(), 5);
    }

    void unknownPathChangesNothing() {
        Fixture f;
        f.router.go("/login");
        TimedScreen* login = f.top();
        QVERIFY(!f.router.go("/nowhere"));
        QVERIFY(!f.router.push("/nowhere"));
        QCOMPARE(f.paths(), QStringList{"/login"});
        // The same pointer shows that the screen was kept, not closed and built again.
        QCOMPARE(f.top(), login);
        QVERIFY(login->isMounted());
    }

    void goReleasesTheClosedScreensTimers() {
        Fixture f;
        f.router.go("/login");
        f.router.push("/camera");
        f.router.push("/print");
        // The stack widget holds the screens bottom first: 0 is login, 1 is camera. QPointer turns
        // null when its screen is deleted.
        QPointer<TimedScreen> login = static_cast<TimedScreen*>(f.stack.widget(0));
        QPointer<TimedScreen> camera = static_cast<TimedScreen*>(f.stack.widget(1));
        QPointer<TimedScreen> print = f.top();
        QCOMPARE(f.clock->pendingTimerCount(), 3);
        f.clock->advance(3000);
        QCOMPARE(camera->ticks, 1);  // covered screens keep running

        QVERIFY(f.router.go("/home"));
        QCOMPARE(f.clock->pendingTimerCount(), 1);  // only the new screen's
        f.clock->advance(9000);
        // A closed screen may still await deletion; then it must be unmounted and have gained no
        // tick in the 9000 ms beyond the one it had.
        for (const auto& closed : {login, camera, print}) {
            if (closed) {
                QVERIFY(!closed->isMounted());
                QVERIFY(closed->ticks <= 1);
            }
        }
        QCOMPARE(f.top()->ticks, 3);
        // No event loop runs here, so deletions queued by deleteLater() are carried out by hand; a
        // null receiver means all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(login.isNull() && camera.isNull() && print.isNull());
    }

    void popAsksTheTopScreen() {
        Fixture f;
        f.router.go("/login");
        f.router.push("/camera");
        f.top()->allowPop = false;
        QVERIFY(!f.router.pop());
        QCOMPARE(f.router.currentPath(), QString("/camera"));
        f.top()->allowPop = true;
        QVERIFY(f.router.pop());
        QCOMPARE(f.router.currentPath(), QString("/login"));
    }

    // A screen alone on the stack still hears of the back request (it may
    // answer it, as the home screen does with its exit question).
    void popAsksALoneScreen() {
        Fixture f;
        f.router.go("/home");
        // pop() answers false whether or not the screen agrees, so asked is what proves the
        // question was put.
        QVERIFY(!f.router.pop());
        QCOMPARE(f.top()->asked, 1);
        f.top()->allowPop = false;
        QVERIFY(!f.router.pop());
        QCOMPARE(f.top()->asked, 2);
        QCOMPARE(f.paths(), QStringList{"/home"});
    }

    void popGivesTheFocusBack() {
        Fixture f;
        f.stack.activateWindow();
        // hasFocus() stays false in an inactive window, so activation is awaited before focus is
        // checked.
        QVERIFY(QTest::qWaitForWindowActive(&f.stack));
        f.router.go("/login");
        TimedScreen* login = f.top();
        login->field->setFocus();
        f.router.push("/camera");
        QVERIFY(!login->field->hasFocus());
        f.router.pop();
        QCOMPARE(QApplication::focusWidget(), login->field);
    }

    void currentRouterIsTheNewestAlive() {
        // Holds only because fixtures of earlier tests are destroyed at the end of their slot.
        QVERIFY(!appRouter());
        {
            Fixture outer;
            QCOMPARE(appRouter(), &outer.router);
            {
                Fixture inner;
                QCOMPARE(appRouter(), &inner.router);
            }
            QCOMPARE(appRouter(), &outer.router);
        }
        QVERIFY(!appRouter());
    }
};

LUMORA_TEST_MAIN(TestAppRouter)
#include "tst_app_router.moc"
