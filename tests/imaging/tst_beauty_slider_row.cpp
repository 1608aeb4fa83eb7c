/*
 * Tests the slider row: how it turns a value into a percentage and a key step, and how keys, touch
 * and focus reach it inside a wrapped screen. Screen builds that window, gives the row the focus
 * and collects its reports and the screen's back presses. The tests that wait create a fake clock
 * first, send input to the focused widget and then advance the clock, because a change is reported
 * after a quiet period. The row goes on showing the value it was given until setInputs passes a
 * new one.
 */
#include <QKeyEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/kiosk_button.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "imaging/ui/beauty_slider_row.h"
#include "imaging/ui/filter_beauty_panel.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {

// A wrapped screen as the booth builds it: a button, the row, a button,
// with the application bindings on the window.
struct Screen {
    // Leaves the window active and the row focused, which the tests rely on. The controls are
    // stacked in the order above, row, below, so Down from the row reaches below and Up reaches
    // above. The layouts give them Qt parents, so the raw pointers are borrowed and dangle once
    // window is destroyed.
    Screen(double value, double min, double max) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        above = new KioskButton("above");
        row = new BeautySliderRow("磨皮", value, min, max);
        below = new KioskButton("below");
        layout->addWidget(above);
        layout->addWidget(row);
        layout->addWidget(below);
        UsbKeyShortcutWrapper::Options options;
        options.onBackPressed = [this] { ++backs; };
        wrapper = new UsbKeyShortcutWrapper(content, options, &window);
        (new QVBoxLayout(&window))->addWidget(wrapper);
        new AppShortcuts(&window, [this] { return wrapper; });
        QObject::connect(row, &BeautySliderRow::changed, [this](double v) { reports << v; });
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        // Qt has a focus widget only while a window is active; without this wait the keys would
        // fall back to window and miss the row.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        row->setFocus(Qt::TabFocusReason);
    }
    // A key as the keyboard delivers it, to the focused control first.
    void send(QEvent::Type type, int key, bool autoRepeat = false) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        // Built by hand so that the auto-repeat flag can be set, which QTest::keyClick has no
        // argument for.
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }
    void click(int key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key(key));
    }
    QWidget window;
    UsbKeyShortcutWrapper* wrapper;
    KioskButton* above;
    BeautySliderRow* row;
    KioskButton* below;
    int backs = 0;
    QList<double> reports;
};

}  // namespace

class TestBeautySliderRow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InputModality::instance().install(); }

    // The percentage is (value - min) / (max - min) x 100, cut to a whole number. For 5 on 1..15
    // that is 4 / 14 = 28.57, shown as 28, where rounding would give 29.
    void percentage_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("percent");
        QTest::newRow("5 on 1..15") << 5.0 << 1.0 << 15.0 << 28;
        QTest::newRow("1.08 on 1..1.16") << 1.08 << 1.0 << 1.16 << 50;
        QTest::newRow("0.33 on 0..0.33") << 0.33 << 0.0 << 0.33 << 100;
        QTest::newRow("at the low end") << 1.0 << 1.0 << 15.0 << 0;
        // 19 / 14 gives 135.7: a value past the end is not clamped to 100.
        QTest::newRow("above the range") << 20.0 << 1.0 << 15.0 << 135;
        // -1 / 14 gives -7.14; rounding down would make it -8.
        QTest::newRow("below the range, cut toward zero") << 0.0 << 1.0 << 15.0 << -7;
    }
    void percentage() {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, percent);
        BeautySliderRow row("x", value, min, max);
        QCOMPARE(row.percent(), percent);
        QCOMPARE(row.percentText(), QString::number(percent) + "%");
    }

    // The four rows of the panel, their ranges and the steps their keys take.
    void panelRows_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        // A step is one twentieth of the range: 14 / 20 = 0.7, 0.16 / 20 = 0.008 and 0.33 / 20 =
        // 0.0165. The index is the position in sliderRanges(), so reordering the panel's rows
        // breaks this table.
        QTest::newRow("smoothing") << 0 << "磨皮" << 1.0 << 15.0 << 0.7;
        QTest::newRow("whitening") << 1 << "美白" << 1.0 << 1.16 << 0.008;
        QTest::newRow("face slim") << 2 << "瘦脸" << 0.0 << 0.33 << 0.0165;
        QTest::newRow("eye enlarge") << 3 << "大眼" << 0.0 << 0.33 << 0.0165;
    }
    void panelRows() {
        QFETCH(int, index);
        QFETCH(QString, label);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        const auto& range = FilterBeautyPanel::sliderRanges().at(index);
        QCOMPARE(QString::fromUtf8(range.label), label);
        QCOMPARE(range.min, min);
        QCOMPARE(range.max, max);
        QCOMPARE(BeautySliderRow(label, min, range.min, range.max).step(), step);
    }

    // One burst of key presses while editing, then 300 ms of quiet.
    void keySteps_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<double>>("reports");
        const int left = Qt::Key_Left, right = Qt::Key_Right;
        QTest::newRow("right on smoothing at 5")
            << 5.0 << 1.0 << 15.0 << QList<int>{right} << QList<double>{5.7};
        QTest::newRow("left on smoothing at 5")
            << 5.0 << 1.0 << 15.0 << QList<int>{left} << QList<double>{4.3};
        // 1.16 + 0.008 is clamped back to 1.16, the value the row already has, so there is no
        // change to report.
        QTest::newRow("right at the top reports nothing")
            << 1.16 << 1.0 << 1.16 << QList<int>{right} << QList<double>{};
        QTest::newRow("left at the bottom reports nothing")
            << 0.0 << 0.0 << 0.33 << QList<int>{left} << QList<double>{};
        // Both presses start from 5.0, because the owner has passed no new value in between: the
        // result is 5.7 and not 6.4.
        QTest::newRow("two presses: one step from the given value")
            << 5.0 << 1.0 << 15.0 << QList<int>{right, right} << QList<double>{5.7};
        QTest::newRow("the last press wins")
            << 5.0 << 1.0 << 15.0 << QList<int>{right, left} << QList<double>{4.3};
        QTest::newRow("near the top, clamped")
            << 14.8 << 1.0 << 15.0 << QList<int>{right} << QList<double>{15.0};
        // 20.7 is clamped to 15.0. That differs from the given 20.0, so unlike the press at the
        // exact top it is reported.
        QTest::newRow("above the range, back to the top")
            << 20.0 << 1.0 << 15.0 << QList<int>{right} << QList<double>{15.0};
    }
    void keySteps() {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QList<int>, keys);
        QFETCH(QList<double>, reports);
        ScopedFakeClock clock;
        Screen s(value, min, max);
        s.click(Qt::Key_Return);
        QVERIFY(s.row->isEditing());
        // Presses come 100 ms apart, less than the wait, so a second press restarts it: pressed at
        // 0 and 100 ms, the report is due at 400 ms.
        for (int key : keys) {
            s.click(key);
            clock->advance(100);
        }
        QVERIFY(s.reports.isEmpty());
        clock->advance(BeautySliderRow::kDebounceMs);
        QCOMPARE(s.reports, reports);
        // The row shows what it was given until its owner passes a new value.
        QCOMPARE(s.row->value(), value);
        QCOMPARE(QApplication::focusWidget(), s.row);
    }

    // Eleven presses, ten of them repeats, each step from the given 5.0, so the result is 5.7 and
    // not 12.7. The repeats also keep restarting the wait for a whole second.
    void heldKeyReportsOneStep() {
        ScopedFakeClock clock;
        Screen s(5.0, 1.0, 15.0);
        s.click(Qt::Key_Return);
        s.send(QEvent::KeyPress, Qt::Key_Right);
        for (int i = 0; i < 10; ++i) {  // a second of auto-repeat
            clock->advance(100);
            s.send(QEvent::KeyRelease, Qt::Key_Right, true);
            s.send(QEvent::KeyPress, Qt::Key_Right, true);
        }
        s.send(QEvent::KeyRelease, Qt::Key_Right);
        // 299 ms and then 1 ms pin the wait at exactly 300 ms after the last key event.
        clock->advance(299);
        QVERIFY(s.reports.isEmpty());
        clock->advance(1);
        QCOMPARE(s.reports, QList<double>{5.7});
    }

    // Which keys the row keeps and which go on to the screen.
    void keysAndTheScreen_data() {
        // The backs column tells the two Escape cases apart: a key the row lets through reaches
        // the wrapper and counts 1, while one that the row uses to end editing counts 0.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focusAfter");  // row, above, below
        QTest::addColumn<int>("backs");
        QTest::addColumn<bool>("editingAfter");
        QTest::newRow("not editing: down moves on")
            << false << int(Qt::Key_Down) << "below" << 0 << false;
        QTest::newRow("not editing: up moves on")
            << false << int(Qt::Key_Up) << "above" << 0 << false;
        QTest::newRow("not editing: Escape is the screen's")
            << false << int(Qt::Key_Escape) << "row" << 1 << false;
        QTest::newRow("not editing: Back is the screen's")
            << false << int(Qt::Key_Back) << "row" << 1 << false;
        QTest::newRow("not editing: Enter starts editing")
            << false << int(Qt::Key_Return) << "row" << 0 << true;
        QTest::newRow("not editing: Select starts editing")
            << false << int(Qt::Key_Select) << "row" << 0 << true;
        QTest::newRow("editing: Escape only ends editing")
            << true << int(Qt::Key_Escape) << "row" << 0 << false;
        QTest::newRow("editing: Back only ends editing")
            << true << int(Qt::Key_Back) << "row" << 0 << false;
        QTest::newRow("editing: down does nothing")
            << true << int(Qt::Key_Down) << "row" << 0 << true;
        QTest::newRow("editing: up does nothing") << true << int(Qt::Key_Up) << "row" << 0 << true;
        QTest::newRow("editing: Enter ends editing")
            << true << int(Qt::Key_Return) << "row" << 0 << false;
    }
    void keysAndTheScreen() {
        QFETCH(bool, editing);
        QFETCH(int, key);
        QFETCH(QString, focusAfter);
        QFETCH(int, backs);
        QFETCH(bool, editingAfter);
        ScopedFakeClock clock;
        Screen s(5.0, 1.0, 15.0);
        // Enters editing without a key, so the key under test is the first one the screen could
        // see.
        if (editing) s.row->activate();
        s.click(key);
        QWidget* focus = QApplication::focusWidget();
        const QString actual = focus == s.row     ? "row"
                               : focus == s.above ? "above"
                               : focus == s.below ? "below"
                                                  : "other";
        QCOMPARE(actual, focusAfter);
        QCOMPARE(s.backs, backs);
        QCOMPARE(s.row->isEditing(), editingAfter);
        // Well past the wait, to show that none of these keys left a change behind.
        clock->advance(1000);
        QVERIFY(s.reports.isEmpty());
    }

    // Losing the focus ends editing, and coming back does not resume it; otherwise the row would
    // hold on to Up and Down after the guest had moved on.
    void leavingTheRowEndsEditing() {
        ScopedFakeClock clock;
        Screen s(5.0, 1.0, 15.0);
        s.click(Qt::Key_Return);
        QVERIFY(s.row->isEditing());
        s.below->setFocus(Qt::TabFocusReason);
        QVERIFY(!s.row->isEditing());
        s.click(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), s.row);
        QVERIFY(!s.row->isEditing());
        s.click(Qt::Key_Down);  // not editing: the arrows move on
        QCOMPARE(QApplication::focusWidget(), s.below);
    }

    // The moves are 50 ms apart, so the wait restarts before it can run out and the drag ends in a
    // single report. The right edge stands for the maximum, 15.0.
    void dragReportsTheLastPositionOnce() {
        ScopedFakeClock clock;
        Screen s(5.0, 1.0, 15.0);
        s.above->setFocus();
        const int y = s.row->height() - 20;  // on the slider
        QTest::mousePress(s.row, Qt::LeftButton, Qt::NoModifier, QPoint(5, y));
        for (int x = 10;; x += 20) {
            // Makes the last move land on the right edge whatever the row's width, which is also
            // what ends the loop.
            x = std::min(x, s.row->width() - 1);
            // A move event has no button of its own; the held left button goes in the buttons
            // argument, which makes this a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(x, y), s.row->mapToGlobal(QPointF(x, y)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s.row, &move);
            clock->advance(50);
            if (x == s.row->width() - 1) break;
        }
        QTest::mouseRelease(s.row, Qt::LeftButton, Qt::NoModifier, QPoint(s.row->width() - 1, y));
        QVERIFY(s.reports.isEmpty());
        QCOMPARE(s.row->percent(), 28);  // the thumb waits for the owner
        clock->advance(BeautySliderRow::kDebounceMs);
        QCOMPARE(s.reports, QList<double>{15.0});
        // A tap never gives the row the focus (or its frame).
        QVERIFY(QApplication::focusWidget() != s.row);
        s.row->setInputs("磨皮", 15.0, 1.0, 15.0);
        QCOMPARE(s.row->percent(), 100);
    }

    // The counter and the context object live outside the Screen, so a report sent while the row
    // is being destroyed would still be counted.
    void closingWithinTheWaitDropsTheChange() {
        ScopedFakeClock clock;
        auto s = std::make_unique<Screen>(5.0, 1.0, 15.0);
        int reports = 0;
        QObject context;
        QObject::connect(s->row, &BeautySliderRow::changed, &context, [&] { ++reports; });
        s->click(Qt::Key_Return);
        s->click(Qt::Key_Right);
        // Shows that a change really is waiting; otherwise the test would pass even if the key had
        // done nothing.
        QVERIFY(s->row->hasPendingChange());
        clock->advance(200);
        s.reset();
        clock->advance(1000);
        QCOMPARE(reports, 0);
        QCOMPARE(clock->pendingTimerCount(), 0);
    }
};

// The .moc include that follows holds the meta-object code of the test class; a Q_OBJECT class
// declared in a .cpp does not link without it.
LUMORA_TEST_MAIN(TestBeautySliderRow)
#include "tst_beauty_slider_row.moc"
