/*
 * Checks how keys and idle time act on a wrapped screen. Keys are sent to the focused widget and
 * climb through its parents, so a button or text field can use a key before the wrapper turns it
 * into confirm, back or a focus move; counters show who acted. The idle tests run on a fake clock,
 * which they advance to 1 ms before a deadline and then onto it. The game-pad mapping is shared by
 * the application, so it is set before the first test and cleared after the last.
 */
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/idle_timeout_wrapper.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/kiosk_button.h"
#include "app/overlay_host.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "platform/gamepad_key_map.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {

// An ordinary key code that becomes the pad's A button only through the mapping set in
// initTestCase.
constexpr int kGamepadA = Qt::Key_F13;

// A window with the application bindings around one wrapped screen of
// three buttons and a text field.
struct Screen {
    explicit Screen(UsbKeyShortcutWrapper::Options options, bool withConfirm) {
        // With withConfirm false the option is left without a callback. The wrapper then has no
        // shutter action, which changes what several keys do.
        if (withConfirm) options.onConfirm = [this] { ++confirms; };
        options.onBackPressed = [this] { ++backs; };
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        for (int i = 0; i < 3; ++i) {
            auto* b = new KioskButton(QStringLiteral("button %1").arg(i + 1));
            // The index is captured by value, because the loop variable is gone by the time of a
            // click. The captured this also means that a Screen must stay where it was built.
            QObject::connect(b, &KioskButton::clicked, [this, i] { ++clicks[i]; });
            buttons << b;
            layout->addWidget(b);
        }
        field = new QLineEdit("abc");
        layout->addWidget(field);
        wrapper = new UsbKeyShortcutWrapper(content, options, &window);
        (new QVBoxLayout(&window))->addWidget(wrapper);
        // The shortcuts get a function that returns the wrapper, not the wrapper itself, so they
        // ask for it when they need it.
        new AppShortcuts(&window, [this] { return wrapper; });
        window.resize(600, 500);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Lets pending events run before the first key. The tests that focus nothing themselves
        // rely on the wrapper holding the focus by now.
        QCoreApplication::processEvents();
    }
    // A key as the keyboard delivers it: to the focus widget, or the window.
    void send(QEvent::Type type, int key, bool autoRepeat = false) {
        // Looked up anew for each event, so a release goes to the new focus widget when the press
        // has moved the focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }
    void click(int key) {
        send(QEvent::KeyPress, key);
        send(QEvent::KeyRelease, key);
    }
    QWidget window;
    UsbKeyShortcutWrapper* wrapper;
    QList<KioskButton*> buttons;
    QLineEdit* field;
    int confirms = 0;
    int backs = 0;
    int clicks[3] = {0, 0, 0};
};

// A capture screen's nesting: a focusable wrapper around the idle wrapper
// around a button, with a button outside them in the same window, and the
// window's layer for dialogs. The screen lies on a stack of screens, where
// another one can be pushed above it.
struct IdleScreen {
    IdleScreen() {
        content = new KioskButton("capture");
        outside = new KioskButton("outside", KioskButton::Style::text, &window);
        stack = new QStackedWidget(&window);
        around = new QWidget;
        around->setFocusPolicy(Qt::StrongFocus);
        idle = new IdleTimeoutWrapper(content, 180000, [this] { ++timeouts; }, around);
        (new QVBoxLayout(around))->addWidget(idle);
        above = new KioskButton("the next screen");
        // The first widget added to a stack becomes the current one, so the idle screen shows and
        // the one above stays hidden until a test switches to it.
        stack->addWidget(around);
        stack->addWidget(above);
        stack->setGeometry(0, 0, 300, 200);
        // Lies below the stack, which ends at y = 200, so a click on it never touches the idle
        // screen.
        outside->setGeometry(0, 250, 200, 48);
        window.resize(400, 400);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) qWarning("the test window is not active");
    }
    // A dialog over the screen, faded in.
    KioskButton* openDialog() {
        // Opening a dialog moves the fake clock on by the transition time. A test that counts to a
        // deadline has to include it.
        auto* button = new KioskButton("in a dialog");
        overlay.showDialog(button);
        clock->advance(OverlayHost::kTransitionMs);
        QCoreApplication::processEvents();
        return button;
    }
    // A key as the keyboard delivers it: to the control given the focus.
    static void keyTo(QWidget* widget, Qt::Key key) {
        widget->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(widget, key);
    }
    // Declared before the widgets, so the fake clock is in place when they are built and is
    // destroyed after them.
    ScopedFakeClock clock;
    QWidget window;
    // Has to come after the window, whose address it is given.
    OverlayHost overlay{&window};
    QStackedWidget* stack;
    QWidget* around;
    KioskButton* above;
    KioskButton* content;
    KioskButton* outside;
    IdleTimeoutWrapper* idle;
    int timeouts = 0;
};

}  // namespace

class TestKeyWrappers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        InputModality::instance().install();
        GamepadKeyMap::instance().setKeys(GamepadButton::a, {kGamepadA});
    }
    void cleanupTestCase() { GamepadKeyMap::instance().setKeys(GamepadButton::a, {}); }

    void keyTable_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("withConfirm");
        QTest::addColumn<bool>("evenWhenFocused");
        QTest::addColumn<bool>("backspaceIsBack");
        QTest::addColumn<QString>("expected");  // confirm, back, button, nothing
        // Return, Select and the numeric keypad's Enter are three separate key codes. Here pad
        // means that keypad, not the game pad. As int constants they also match the type of the
        // column, which the other rows reach with a cast.
        const int enter = Qt::Key_Return, select = Qt::Key_Select, pad = Qt::Key_Enter;
        QTest::newRow("Enter on a focused button taps it") << enter << true << true << false << false << "button";
        // Differs from the row above only in evenWhenFocused, which takes Enter away from the
        // focused button and gives it to the confirm action.
        QTest::newRow("Enter focused, even when focused") << enter << true << true << true << false << "confirm";
        QTest::newRow("Enter with nothing focused") << enter << false << true << false << false << "confirm";
        QTest::newRow("Enter, no confirm, nothing focused") << enter << false << false << false << false << "nothing";
        QTest::newRow("Enter, no confirm, focused") << enter << true << false << false << false << "button";
        QTest::newRow("Select focused") << select << true << true << false << false << "button";
        QTest::newRow("Select with nothing focused") << select << false << true << false << false << "confirm";
        // The keypad's Enter stays with the button even when evenWhenFocused is set, and does
        // nothing once no button has the focus.
        QTest::newRow("numpad Enter is no confirm key") << pad << true << true << true << false << "button";
        QTest::newRow("numpad Enter, nothing focused") << pad << false << true << false << false << "nothing";
        QTest::newRow("Space taps the focused button") << int(Qt::Key_Space) << true << true << true << false << "button";
        QTest::newRow("F1 fires even when focused") << int(Qt::Key_F1) << true << true << false << false << "confirm";
        QTest::newRow("F1 without confirm") << int(Qt::Key_F1) << true << false << false << false << "nothing";
        QTest::newRow("game-pad A is a shutter key") << kGamepadA << true << true << false << false << "confirm";
        // Without a shutter action the pad's A falls back to tapping the focused button, whereas
        // F1 in the same situation does nothing.
        QTest::newRow("game-pad A without confirm taps") << kGamepadA << true << false << false << false << "button";
        QTest::newRow("Escape focused") << int(Qt::Key_Escape) << true << true << false << false << "back";
        QTest::newRow("remote back, nothing focused") << int(Qt::Key_Back) << false << false << false << false << "back";
        QTest::newRow("Backspace as back") << int(Qt::Key_Backspace) << false << true << false << true << "back";
        // Backspace goes back only where the option asks for it; Escape and the remote's back key
        // need no option.
        QTest::newRow("Backspace not back") << int(Qt::Key_Backspace) << false << true << false << false << "nothing";
    }
    void keyTable() {
        QFETCH(int, key);
        QFETCH(bool, focused);
        QFETCH(bool, withConfirm);
        QFETCH(bool, evenWhenFocused);
        QFETCH(bool, backspaceIsBack);
        QFETCH(QString, expected);
        UsbKeyShortcutWrapper::Options options;
        options.confirmEvenWhenFocused = evenWhenFocused;
        options.backspaceIsBack = backspaceIsBack;
        Screen s(options, withConfirm);
        if (focused) {
            s.buttons[0]->setFocus();
        } else {
            QCOMPARE(QApplication::focusWidget(), s.wrapper);  // autofocus
        }
        s.click(key);
        // Only the first button is counted, since it is the one that gets the focus. The chain
        // names the first action found and would hide a second one.
        const QString actual = s.confirms ? "confirm" : s.backs ? "back" : s.clicks[0] ? "button" : "nothing";
        QCOMPARE(actual, expected);
        // Catches what the name above hides: a key that both confirmed and tapped would read
        // "confirm" but add up to 2.
        QCOMPARE(s.confirms + s.backs + s.clicks[0], expected == "nothing" ? 0 : 1);
    }

    void heldShutterFiresOnce() {
        Screen s({}, true);
        s.send(QEvent::KeyPress, Qt::Key_F1);
        for (int i = 0; i < 20; ++i) {  // two seconds of auto-repeat
            // A repeat arrives as a release and a press, both flagged. If the flagged release
            // counted as letting go, each of the 20 rounds would fire again.
            s.send(QEvent::KeyRelease, Qt::Key_F1, true);
            s.send(QEvent::KeyPress, Qt::Key_F1, true);
        }
        QCOMPARE(s.confirms, 1);
        QVERIFY(s.wrapper->isShutterKeyHeld());
        // Only this release, without the flag, ends the hold. The next press then fires a second
        // time.
        s.send(QEvent::KeyRelease, Qt::Key_F1);
        QVERIFY(!s.wrapper->isShutterKeyHeld());
        s.click(Qt::Key_F1);
        QCOMPARE(s.confirms, 2);
        // Auto-repeat never fires, even with no shutter action to run.
        Screen without({}, false);
        without.send(QEvent::KeyPress, Qt::Key_F1, true);
        QCOMPARE(without.confirms, 0);
    }

    void firstArrowOnlyWakesTheFocus() {
        Screen s({}, false);
        // The default is the middle button. The first Down lands on it instead of moving past it,
        // the second goes to the third button, and two Ups lead back to the first.
        s.wrapper->setDefaultFocus(s.buttons[1]);
        s.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), s.buttons[1]);
        s.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), s.buttons[2]);
        s.click(Qt::Key_Up);
        s.click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), s.buttons[0]);
    }

    void withoutDefaultFocusTheArrowPicksTheFirstControl() {
        Screen s({}, false);
        s.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), s.buttons[0]);
    }

    // A default that cannot take the focus now (disabled, hidden) does not
    // swallow the arrow: it moves as without a default.
    void anUnfocusableDefaultLetsTheArrowMove_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("disabled") << "disabled";
        QTest::newRow("hidden") << "hidden";
    }
    void anUnfocusableDefaultLetsTheArrowMove() {
        QFETCH(QString, state);
        Screen s({}, false);
        s.wrapper->setDefaultFocus(s.buttons[0]);
        if (state == "disabled") s.buttons[0]->setEnabled(false);
        if (state == "hidden") s.buttons[0]->hide();
        // The first button is the default but cannot take the focus, so the same press goes on to
        // the second. No extra press is needed.
        s.click(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), s.buttons[1]);
    }

    void backspaceReachesAFocusedTextField() {
        UsbKeyShortcutWrapper::Options options;
        options.backspaceIsBack = true;  // even so: the field takes it first
        Screen s(options, true);
        // The field sees the key before the wrapper does. With the cursor after the third letter
        // it deletes the "c" and uses the key up, so nothing is left to go back.
        s.field->setFocus();
        s.field->setCursorPosition(3);
        s.click(Qt::Key_Backspace);
        QCOMPARE(s.field->text(), QString("ab"));
        QCOMPARE(s.backs, 0);
        // The same with Backspace not set as a back key: the field behaves alike under both
        // options.
        Screen plain({}, true);
        plain.field->setFocus();
        plain.field->setCursorPosition(3);
        plain.click(Qt::Key_Backspace);
        QCOMPARE(plain.field->text(), QString("ab"));
        QCOMPARE(plain.backs, 0);
    }

    void heldBackKeyActsOnce() {
        Screen s({}, false);
        s.send(QEvent::KeyPress, Qt::Key_Escape);
        // The repeat is a second key press for the same hold and must not leave another screen.
        s.send(QEvent::KeyPress, Qt::Key_Escape, true);
        s.send(QEvent::KeyRelease, Qt::Key_Escape);
        QCOMPARE(s.backs, 1);
    }

    // 180 s without input run the callback once, and nothing after the
    // screen closed.
    void idleTimeout() {
        IdleScreen s;
        // 179000 ms and then 1000 ms make exactly the 180000 ms of the period, so the callback is
        // due on the last step and not before.
        s.clock->advance(179000);
        QCOMPARE(s.timeouts, 0);
        s.clock->advance(1000);
        QCOMPARE(s.timeouts, 1);
        s.clock->advance(600000);
        QCOMPARE(s.timeouts, 1);  // no new period without input

        QTest::mouseClick(s.content, Qt::LeftButton);  // starts a new period
        s.clock->advance(179999);
        QCOMPARE(s.timeouts, 1);
        s.clock->advance(1);
        QCOMPARE(s.timeouts, 2);

        QTest::mouseClick(s.content, Qt::LeftButton);
        // The click above has started a new period. Releasing the wrapper has to drop it, or the
        // callback would run for a screen that is gone.
        s.idle->release();  // the screen closes
        s.clock->advance(600000);
        QCOMPARE(s.timeouts, 2);
    }

    // What restarts the period: presses and key presses of the screen's
    // guest; not moves, releases, or input that lands elsewhere.
    void idleTimeoutInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("a press inside") << "press" << true;
        QTest::newRow("a key to a control inside") << "key inside" << true;
        QTest::newRow("a key to the key wrapper around it") << "key around" << true;
        QTest::newRow("a held key's repeat") << "repeat" << true;
        QTest::newRow("a move and a release") << "move" << false;
        QTest::newRow("a press outside") << "press outside" << false;
        QTest::newRow("a key to a control outside") << "key outside" << false;
        QTest::newRow("a press in a dialog over it") << "press in dialog" << true;
        QTest::newRow("a key in a dialog over it") << "key in dialog" << true;
    }
    void idleTimeoutInput() {
        QFETCH(QString, input);
        QFETCH(bool, restarts);
        IdleScreen s;
        KioskButton* inDialog = input.endsWith("in dialog") ? s.openDialog() : nullptr;
        // Opening the dialog has already used up the transition time. Taking it off here makes the
        // input arrive at 100000 ms in every row.
        s.clock->advance(100000 - (inDialog ? OverlayHost::kTransitionMs : 0));
        if (input == "press") QTest::mousePress(s.content, Qt::LeftButton);
        if (input == "press in dialog") QTest::mouseClick(inDialog, Qt::LeftButton);
        if (input == "key in dialog") IdleScreen::keyTo(inDialog, Qt::Key_Down);
        if (input == "key inside") IdleScreen::keyTo(s.content, Qt::Key_Down);
        // Goes to the focusable widget around the idle wrapper. That is an ancestor, so the key
        // never passes through the wrapper or its content.
        if (input == "key around") IdleScreen::keyTo(s.around, Qt::Key_F1);
        if (input == "repeat") {
            s.around->setFocus(Qt::OtherFocusReason);
            // Only the repeat is sent, without a first press, so it alone has to restart the
            // period.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(s.around, &repeat);
        }
        if (input == "move") {
            QTest::mouseMove(s.content, QPoint(5, 5));
            // A release with no press before it, so this row contains nothing that counts as
            // input.
            QTest::mouseRelease(s.content, Qt::LeftButton);
        }
        if (input == "press outside") QTest::mouseClick(s.outside, Qt::LeftButton);
        if (input == "key outside") IdleScreen::keyTo(s.outside, Qt::Key_Down);
        // 100000 and 79999 make 179999 ms, 1 ms before the first period ends. The next step
        // reaches 180000, where only the rows that did not restart time out.
        s.clock->advance(79999);
        QCOMPARE(s.timeouts, 0);
        s.clock->advance(1);
        QCOMPARE(s.timeouts, restarts ? 0 : 1);
        // A period restarted at 100000 ms ends at 280000. This step reaches 279999 and the last
        // one completes it. The other rows stay at 1, as no new period begins without input.
        s.clock->advance(99999);
        QCOMPARE(s.timeouts, restarts ? 0 : 1);
        s.clock->advance(1);
        QCOMPARE(s.timeouts, 1);
    }

    // A screen pushed above stops the count: the guest is on the next screen
    // (the print screen above the confirm screen must not be sent home by
    // the one below). Input there is not this screen's; back on top, a new
    // full period runs. A dialog over the covered screen counts neither.
    void idleTimeoutStopsWhileCovered() {
        IdleScreen s;
        s.clock->advance(100000);
        // Covered after 100000 ms, with 80000 ms of the period left. The 600000 ms that follow
        // would use that up many times over.
        s.stack->setCurrentWidget(s.above);
        s.clock->advance(600000);
        QCOMPARE(s.timeouts, 0);
        QTest::mouseClick(s.above, Qt::LeftButton);
        IdleScreen::keyTo(s.above, Qt::Key_Down);
        // A dialog restarts the period only for a screen that is on top. Here it lies over the
        // next screen, so the click must not start the count below.
        QTest::mouseClick(s.openDialog(), Qt::LeftButton);
        s.clock->advance(600000);
        QCOMPARE(s.timeouts, 0);
        // Shows that the count has really stopped, and is not just running towards a later
        // deadline.
        QVERIFY(!s.idle->isCounting());

        s.stack->setCurrentWidget(s.around);
        // Had the count gone on with the 80000 ms it had left, it would have run out during this
        // step.
        s.clock->advance(179999);
        QCOMPARE(s.timeouts, 0);
        s.clock->advance(1);
        QCOMPARE(s.timeouts, 1);
    }

    // Held, no period runs and input starts none; letting go starts one.
    void idleTimeoutHeld() {
        IdleScreen s;
        s.clock->advance(100000);
        // Held 100000 ms into a period, which ends without a callback however long the hold lasts.
        s.idle->setHeld(true);
        s.clock->advance(600000);
        // A click and a key that would otherwise each restart the period. The 600000 ms after them
        // show that neither did.
        QTest::mouseClick(s.content, Qt::LeftButton);
        IdleScreen::keyTo(s.content, Qt::Key_Down);
        s.clock->advance(600000);
        QCOMPARE(s.timeouts, 0);
        // Letting go needs no input to start the count, and it starts with the full 180000 ms
        // rather than the rest from before the hold.
        s.idle->setHeld(false);
        s.clock->advance(179999);
        QCOMPARE(s.timeouts, 0);
        s.clock->advance(1);
        QCOMPARE(s.timeouts, 1);
    }
};

LUMORA_TEST_MAIN(TestKeyWrappers)
#include "tst_key_wrappers.moc"
