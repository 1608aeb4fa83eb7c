/*
 * Checks how AppContext creates, hands out and destroys the objects it holds, and how a widget
 * finds the context above it. Holder counts its live and total instances per template number, so
 * each kind of provision is followed by its own counters.
 */
#include <QSignalSpy>

#include "app/app_context.h"
#include "support/test_main.h"

namespace {
// Records how many of each holder exist.
template <int N>
class Holder : public QObject {
public:
    Holder() { ++alive; ++made; }
    ~Holder() override { --alive; }
    // Separate for each N. made never falls, so it would show a second creation that alive alone
    // could hide.
    static inline int alive = 0;
    static inline int made = 0;
};
using Given = Holder<0>;
using Eager = Holder<1>;
using Lazy = Holder<2>;

class Window : public QWidget, public AppContextScope {
public:
    AppContext* appContext() const override { return context; }
    AppContext* context = nullptr;
};
}  // namespace

class TestAppContext : public QObject {
    Q_OBJECT
private slots:
    void creationAndOwnership() {
        Given given;
        {
            AppContext context;
            context.provideValue(&given);
            context.provideNow<Eager>([] { return new Eager; });
            context.provideLazy<Lazy>([] { return new Lazy; });
            QCOMPARE(Eager::alive, 1);  // made with the set, asked for or not
            QCOMPARE(Lazy::made, 0);
            QVERIFY(!context.exists<Lazy>());
            Lazy* first = context.get<Lazy>();
            QVERIFY(first);
            QCOMPARE(context.get<Lazy>(), first);  // made once
            QCOMPARE(Lazy::made, 1);
            QCOMPARE(context.get<Given>(), &given);
            QVERIFY(!context.get<Holder<3>>());
        }
        // Leaving the scope destroyed the context and with it the objects its factories made.
        QCOMPARE(Eager::alive, 0);
        QCOMPARE(Lazy::alive, 0);
        QCOMPARE(Given::alive, 1);  // handed in, not owned
    }

    void lookupFromAWidgetBelowTheWindow() {
        Window window;
        AppContext context;
        window.context = &context;
        QWidget child(&window);
        QWidget grandChild(&child);
        QCOMPARE(AppContext::of(&grandChild), &context);
        // No scope lies above it, so the lookup ends with null.
        QWidget stray;
        QCOMPARE(AppContext::of(&stray), nullptr);
    }
};

LUMORA_TEST_MAIN(TestAppContext)
#include "tst_app_context.moc"
