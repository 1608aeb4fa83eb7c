/*
 * Drives arrow keys, activation keys and Tab-order moves through a grid of real KioskButtons in an
 * active window and checks where focus lands. Each test builds its own Grid, sets the focus by
 * object name, sends a key to whatever holds the focus and reads the new focus back by name.
 * InputModality is installed once for the whole run and is shared by the tests, so the test of the
 * focus frame first brings it into a known mode with a mouse click.
 */
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>

#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/kiosk_button.h"
#include "support/test_main.h"

namespace {

// A 3 x 3 grid of buttons named "r<row>c<col>", and a wide button below
// spanning the first two columns ("wide").
struct Grid {
    Grid() {
        auto* layout = new QGridLayout(&scope);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                auto* b = new KioskButton(QStringLiteral("r%1c%2").arg(r).arg(c));
                b->setObjectName(b->text());
                b->setFixedSize(120, 48);
                layout->addWidget(b, r, c);
            }
        }
        auto* wide = new KioskButton("wide");
        wide->setObjectName("wide");
        wide->setFixedHeight(48);
        layout->addWidget(wide, 3, 0, 1, 2);
        // The callback reaches scope through this, so it is valid only as long as the Grid lives.
        new AppShortcuts(&window, [this] { return &scope; });
        (new QGridLayout(&window))->addWidget(&scope);
        // A child of the window but not of scope: tabStaysInsideTheScope needs a button that focus
        // could wrongly escape to.
        outside = new KioskButton("outside", KioskButton::Style::filled, &window);
        window.resize(500, 400);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() follows setFocus() only in an active window, so without this
        // wait the tests would read stale or empty focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    QWidget* named(const QString& name) { return scope.findChild<QWidget*>(name); }
    // Sends a press without a release, to the window itself when nothing has focus. sendEvent()
    // returns after the event is handled, so the caller can check the result on its next line.
    void key(int k, bool autoRepeat = false) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &press);
    }
    QString focused() {
        QWidget* f = QApplication::focusWidget();
        return f ? f->objectName() : QString("none");
    }
    // Must stay declared before scope. Members are destroyed in reverse order, so scope leaves the
    // window's child list first; otherwise the window would delete a child that was not made with
    // new.
    QWidget window;
    QWidget scope;
    KioskButton* outside;
};

int keyOf(const QString& name) {
    if (name == "up") return Qt::Key_Up;
    if (name == "down") return Qt::Key_Down;
    if (name == "left") return Qt::Key_Left;
    // Any other name counts as right, so a new direction in the table needs its own line above.
    return Qt::Key_Right;
}

}  // namespace

class TestKeyboardNavigation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InputModality::instance().install(); }

    void directionalMoves_data() {
        QTest::addColumn<QString>("from");  // "none": nothing focused
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("to");
        QTest::newRow("right") << "r0c0" << "right" << "r0c1";
        QTest::newRow("down") << "r0c1" << "down" << "r1c1";
        QTest::newRow("left at the edge stays") << "r1c0" << "left" << "r1c0";
        QTest::newRow("up at the edge stays") << "r0c2" << "up" << "r0c2";
        QTest::newRow("down into the wide button") << "r2c1" << "down" << "wide";
        // Nothing lies straight below r2c2, as the wide button covers columns 0 and 1 only; the
        // move still goes to the row below instead of staying.
        QTest::newRow("down from the far column") << "r2c2" << "down" << "wide";
        QTest::newRow("up from the wide button stays in band") << "wide" << "up" << "r2c0";
        // Without a focused control, down starts at the first button and up at the last one, while
        // left picks the end of the top row.
        QTest::newRow("nothing focused, down") << "none" << "down" << "r0c0";
        QTest::newRow("nothing focused, up") << "none" << "up" << "wide";
        QTest::newRow("nothing focused, left") << "none" << "left" << "r0c2";
    }
    void directionalMoves() {
        QFETCH(QString, from);
        QFETCH(QString, direction);
        QFETCH(QString, to);
        Grid g;
        if (from == "none") {
            // Activating the window may already have focused a child, so the "none" rows clear the
            // focus explicitly.
            if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
        } else {
            g.named(from)->setFocus();
        }
        g.key(keyOf(direction));
        QCOMPARE(g.focused(), to);
    }

    void hiddenAndDisabledControlsAreSkipped() {
        Grid g;
        g.named("r0c1")->setEnabled(false);
        g.named("r1c1")->hide();
        g.named("r0c0")->setFocus();
        g.key(Qt::Key_Right);
        QCOMPARE(g.focused(), QString("r0c2"));
        // setFocus() does nothing on a disabled widget, so r0c1 is enabled again before it becomes
        // the start of the second move, which jumps over the hidden r1c1 to r2c1.
        g.named("r0c1")->setEnabled(true);
        g.named("r0c1")->setFocus();
        g.key(Qt::Key_Down);
        QCOMPARE(g.focused(), QString("r2c1"));
    }

    void tabStaysInsideTheScope() {
        Grid g;
        // Starts at the button made last in the scope, where a step onwards has to wrap. The step
        // back must then undo it and return to the same button.
        g.named("wide")->setFocus();
        QVERIFY(KeyboardNavigation::moveFocusInChain(&g.scope, true));
        QVERIFY(g.scope.isAncestorOf(QApplication::focusWidget()));
        QVERIFY(g.outside != QApplication::focusWidget());
        QVERIFY(KeyboardNavigation::moveFocusInChain(&g.scope, false));
        QCOMPARE(g.focused(), QString("wide"));
    }

    void activateKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("taps");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false << 1;
        QTest::newRow("numpad Enter") << int(Qt::Key_Enter) << false << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << false << 1;
        QTest::newRow("Select") << int(Qt::Key_Select) << false << 1;
        // The event is marked as auto-repeat, as from a key held down: one long press must not
        // click again and again.
        QTest::newRow("held Enter repeats nothing") << int(Qt::Key_Return) << true << 0;
        QTest::newRow("other keys") << int(Qt::Key_A) << false << 0;
    }
    void activateKeys() {
        QFETCH(int, key);
        QFETCH(bool, autoRepeat);
        QFETCH(int, taps);
        Grid g;
        auto* button = static_cast<KioskButton*>(g.named("r1c1"));
        int clicked = 0;
        connect(button, &KioskButton::clicked, [&] { ++clicked; });
        button->setFocus();
        g.key(key, autoRepeat);
        QCOMPARE(clicked, taps);
    }

    void focusFrameOnlyInKeyboardMode() {
        Grid g;
        auto* button = static_cast<KioskButton*>(g.named("r1c1"));
        button->setFocus();
        QTest::mouseClick(g.named("r0c0"), Qt::LeftButton);
        // The click may have moved the focus to r0c0, so it is set back; the frame must be missing
        // because of the mode, not because of lost focus.
        button->setFocus();
        QVERIFY(!InputModality::instance().isKeyboard());
        QVERIFY(!showsFocusFrame(button));
        const QImage touch = button->grab().toImage();
        // Shift switches to keyboard mode without moving the focus or clicking, so the two grabbed
        // images differ by the mode alone.
        g.key(Qt::Key_Shift);
        QVERIFY(InputModality::instance().isKeyboard());
        QVERIFY(showsFocusFrame(button));
        QVERIFY(!showsFocusFrame(g.named("r0c0")));
        QVERIFY(button->grab().toImage() != touch);  // the frame is drawn
        // The press alone ends keyboard mode; no release is needed.
        QTest::mousePress(g.named("r0c0"), Qt::LeftButton);
        QVERIFY(!InputModality::instance().isKeyboard());
    }
};

LUMORA_TEST_MAIN(TestKeyboardNavigation)
#include "tst_keyboard_navigation.moc"
