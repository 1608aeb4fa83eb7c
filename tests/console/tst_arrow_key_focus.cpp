#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "console/ui/arrow_key_focus.h"
#include "support/test_main.h"

namespace {

// Above the field three buttons in a column, beside it one to the right;
// nothing to its left. The field holds "abc" with the caret at the end.
struct Grid {
    Grid() {
        window.resize(600, 500);
        auto* layout = new QGridLayout(&window);
        top = new QPushButton("top", &window);
        middle = new QPushButton("middle", &window);
        layout->addWidget(top, 0, 0);
        layout->addWidget(middle, 1, 0);
        field = new QLineEdit("abc", &window);
        layout->addWidget(field, 2, 0);
        right = new QPushButton("right", &window);
        layout->addWidget(right, 2, 1);
        below = new QPushButton("below", &window);
        layout->addWidget(below, 3, 0);
        last = new QPushButton("last", &window);
        layout->addWidget(last, 4, 0);
        ArrowKeyFocusFilter::install(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        field->setCursorPosition(3);
    }
    static void key(QWidget* target, Qt::Key key, QEvent::Type type = QEvent::KeyPress, bool repeat = false,
                    const QString& text = {}) {
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(target, &event);
    }
    QWidget window;
    QPushButton *top, *middle, *right, *below, *last;
    QLineEdit* field;
};

}  // namespace

class TestArrowKeyFocus : public QObject {
    Q_OBJECT
private slots:
    void arrowsLeaveTheField_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");  // object text of the button, or "field"
        QTest::addColumn<int>("caret");
        QTest::newRow("down: next in the chain") << int(Qt::Key_Down) << "right" << 3;
        QTest::newRow("up: previous in the chain") << int(Qt::Key_Up) << "middle" << 3;
        QTest::newRow("right: the control beside it") << int(Qt::Key_Right) << "right" << 3;
        QTest::newRow("left: nothing there, the caret moves") << int(Qt::Key_Left) << "field" << 2;
    }
    void arrowsLeaveTheField() {
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(int, caret);
        Grid g;
        QTest::keyClick(g.field, Qt::Key(key));
        QWidget* now = QApplication::focusWidget();
        auto* button = qobject_cast<QPushButton*>(now);
        QCOMPARE(button ? button->text() : QString("field"), focus);
        QCOMPARE(g.field->cursorPosition(), caret);
    }

    // A held key repeats the move on every repeat: the focus walks on.
    void heldDownWalks() {
        Grid g;
        QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QVERIFY(handleArrowKeyFocus(g.field, &repeatDown));
        QCOMPARE(QApplication::focusWidget(), g.right);
        QVERIFY(handleArrowKeyFocus(g.right, &repeatDown));
        QCOMPARE(QApplication::focusWidget(), g.below);
        QVERIFY(handleArrowKeyFocus(g.below, &repeatDown));
        QCOMPARE(QApplication::focusWidget(), g.last);
    }

    void otherKeysPass() {
        Grid g;
        QSignalSpy returned(g.field, &QLineEdit::returnPressed);
        QTest::keyClicks(g.field, "de");
        QCOMPARE(g.field->text(), QString("abcde"));
        QTest::keyClick(g.field, Qt::Key_Return);
        QCOMPARE(returned.count(), 1);
        QCOMPARE(QApplication::focusWidget(), g.field);
        // Escape and Tab are not the handler's: it answers ignored.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_A, Qt::Key_Enter}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QVERIFY(!handleArrowKeyFocus(g.field, &press));
        }
        // Key-up events are ignored too, also of arrows.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QVERIFY(!handleArrowKeyFocus(g.field, &release));
        QCOMPARE(QApplication::focusWidget(), g.field);
        // Shift with an arrow selects text; it is not a move.
        QTest::keyClick(g.field, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), g.field);
        QCOMPARE(g.field->selectedText(), QString("e"));
    }

    // Up and Down stay inside a marked traversal group.
    void groupsBoundTheChain() {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* outside = new QPushButton("outside", &window);
        column->addWidget(outside);
        auto* group = new QWidget(&window);
        auto* inner = new QVBoxLayout(group);
        auto* field = new QLineEdit(group);
        auto* only = new QPushButton("only", group);
        inner->addWidget(field);
        inner->addWidget(only);
        column->addWidget(group);
        markFocusTraversalGroup(group);
        ArrowKeyFocusFilter::install(field);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Up);
        // Round the group, never out to the button above it.
        QCOMPARE(QApplication::focusWidget(), only);
    }
};

LUMORA_TEST_MAIN(TestArrowKeyFocus)
#include "tst_arrow_key_focus.moc"
