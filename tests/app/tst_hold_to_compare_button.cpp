/*
 * Checks a chip that reports holding and letting go but leaves it to its host to say whether it is
 * pressed. Mouse, touch and key events go in, and the values of its changed signal come out as a
 * list, true for a hold and false for its end. Most gesture tests leave the signal unanswered,
 * which shows that the chip does not press itself; one test connects it back to setPressed and
 * follows the look. The others cover the focus ring, which depends on the shared input mode, and
 * take screenshots.
 */
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/hold_to_compare_button.h"
#include "app/input_modality.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

// Takes the first argument of each recorded emission, in order. A press and release give {true,
// false}, and no emission gives an empty list, which is what the rows for ignored input expect.
QList<bool> reports(const QSignalSpy& spy) {
    QList<bool> out;
    for (const QList<QVariant>& call : spy) out << call.at(0).toBool();
    return out;
}

// A chip on a dark page, as the confirm and offline screens show it.
struct Page {
    Page() {
        page.setStyleSheet(QStringLiteral("background: #101014;"));
        page.resize(300, 120);
        // The page owns the chip as its child, so the plain pointer below needs no delete.
        chip = new HoldToCompareButton(&page);
        chip->resize(chip->sizeHint());
        chip->move(40, 40);
        page.show();
        if (!QTest::qWaitForWindowExposed(&page)) qWarning("the page was not exposed");
    }
    QPoint centre() const { return chip->rect().center(); }

    QWidget page;
    HoldToCompareButton* chip;
};

// Created on the first call and shared by all touch rows, so that press, move and release come
// from the same device.
QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

}  // namespace

class TestHoldToCompareButton : public QObject {
    Q_OBJECT
private slots:
    // What each gesture reports; the chip itself never decides it is pressed.
    void gestures_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QList<bool>>("reported");
        QTest::newRow("mouse press") << "mouse press" << QList<bool>{true};
        QTest::newRow("mouse press and release") << "mouse click" << QList<bool>{true, false};
        QTest::newRow("right button") << "right click" << QList<bool>{};
        QTest::newRow("finger down") << "touch press" << QList<bool>{true};
        QTest::newRow("finger down and up") << "touch tap" << QList<bool>{true, false};
        QTest::newRow("finger slides away") << "touch slide" << QList<bool>{true, false};
        // No release follows in this row, so the lone true means that the small move did not end
        // the hold.
        QTest::newRow("finger wobbles on the chip") << "touch wobble" << QList<bool>{true};
        QTest::newRow("press cancelled by the system") << "touch cancel" << QList<bool>{true, false};
        QTest::newRow("held while the chip hides") << "hide" << QList<bool>{true, false};
        QTest::newRow("held while the chip is disabled") << "disable" << QList<bool>{true, false};
        QTest::newRow("Enter") << "key Enter" << QList<bool>{};
        QTest::newRow("Space") << "key Space" << QList<bool>{};
    }
    void gestures() {
        QFETCH(QString, gesture);
        QFETCH(QList<bool>, reported);
        Page page;
        QSignalSpy spy(page.chip, &HoldToCompareButton::changed);
        const QPoint at = page.centre();
        QWidget* window = &page.page;
        // Touch events are sent to the window and need its coordinates. The chip lies at (40, 40),
        // so its centre shifts by that much.
        const QPoint inWindow = page.chip->mapTo(window, at);
        if (gesture == "mouse press") QTest::mousePress(page.chip, Qt::LeftButton, {}, at);
        if (gesture == "mouse click") QTest::mouseClick(page.chip, Qt::LeftButton, {}, at);
        if (gesture == "right click") QTest::mouseClick(page.chip, Qt::RightButton, {}, at);
        if (gesture.startsWith("touch")) {
            // The touch sequence is a temporary that sends its points when it is destroyed at the
            // end of the statement. The press has therefore been delivered before any of the next
            // lines runs.
            QTest::touchEvent(window, touchScreen()).press(0, inWindow, window);
            if (gesture == "touch tap") QTest::touchEvent(window, touchScreen()).release(0, inWindow, window);
            // The chip's centre lies below y = 40, so 120 pixels further down is beyond y = 160
            // and outside the 120-pixel-high page. The finger never lifts, which makes the leaving
            // alone end the hold.
            if (gesture == "touch slide")
                QTest::touchEvent(window, touchScreen()).move(0, inWindow + QPoint(0, 120), window);
            if (gesture == "touch wobble")
                QTest::touchEvent(window, touchScreen()).move(0, inWindow + QPoint(4, 3), window);
            if (gesture == "touch cancel") {
                // The cancel goes straight to the chip, and no release comes after it. Without a
                // report of its own here the host would go on believing the chip is held.
                QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
                QCoreApplication::sendEvent(page.chip, &cancel);
            }
        }
        if (gesture == "hide" || gesture == "disable") {
            QTest::mousePress(page.chip, Qt::LeftButton, {}, at);
            // A hidden or disabled widget gets no mouse release, so the chip has to report the end
            // of the hold by itself.
            if (gesture == "hide") page.chip->hide();
            if (gesture == "disable") page.chip->setEnabled(false);
        }
        if (gesture.startsWith("key")) {
            page.chip->setFocus();
            QTest::keyClick(page.chip, gesture.endsWith("Enter") ? Qt::Key_Return : Qt::Key_Space);
        }
        QCoreApplication::processEvents();
        QCOMPARE(reports(spy), reported);
        // Only the host's answer moves the look.
        QVERIFY(!page.chip->isPressed());
        QCOMPARE(page.chip->focusPolicy(), Qt::NoFocus);
    }

    // A host that gives the chip a focus policy lets the keypad hold it:
    // Enter, Select or Space down holds, the same key up lets go, repeats
    // change nothing; the shutter key stays the screen's. Leaving the chip
    // while the key is down lets go too.
    void keysHoldAFocusableChip_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QList<bool>>("reported");
        QTest::newRow("Enter down") << "Return down" << QList<bool>{true};
        QTest::newRow("Enter down and up") << "Return down, Return up" << QList<bool>{true, false};
        QTest::newRow("numpad Enter") << "Enter down, Enter up" << QList<bool>{true, false};
        QTest::newRow("Select") << "Select down, Select up" << QList<bool>{true, false};
        QTest::newRow("Space") << "Space down, Space up" << QList<bool>{true, false};
        QTest::newRow("held, repeating")
            << "Return down, Return repeat, Return repeat, Return up" << QList<bool>{true, false};
        // Only the key that began the hold ends it: Space going up leaves the hold of Return
        // alone, and the list stays {true}.
        QTest::newRow("another key goes up") << "Return down, Space up" << QList<bool>{true};
        QTest::newRow("the shutter key") << "F1 down, F1 up" << QList<bool>{};
        QTest::newRow("the focus moves on while held") << "Return down, focus away"
                                                        << QList<bool>{true, false};
    }
    void keysHoldAFocusableChip() {
        QFETCH(QString, keys);
        QFETCH(QList<bool>, reported);
        Page page;
        // A second focusable widget, so that the focus has somewhere to go in the "focus away"
        // step.
        auto* next = new QWidget(&page.page);
        next->setFocusPolicy(Qt::StrongFocus);
        next->show();
        page.chip->setFocusPolicy(Qt::StrongFocus);
        page.page.activateWindow();
        // Focus changes take effect only in the active window. Without this wait the chip might
        // never receive the focus that it is meant to lose.
        QVERIFY(QTest::qWaitForWindowActive(&page.page));
        page.chip->setFocus(Qt::TabFocusReason);
        QSignalSpy spy(page.chip, &HoldToCompareButton::changed);
        const QMap<QString, int> named{{"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
                                       {"Select", Qt::Key_Select}, {"Space", Qt::Key_Space},
                                       {"F1", Qt::Key_F1}};
        for (const QString& step : keys.split(", ")) {
            if (step == "focus away") {
                next->setFocus(Qt::TabFocusReason);
                continue;
            }
            // A step is a key name and an action, such as "Return repeat". Down and repeat are
            // both key presses and differ only in the auto-repeat flag, which the chip has to look
            // at.
            const QStringList parts = step.split(' ');
            const int key = named.value(parts[0]);
            const bool up = parts[1] == "up";
            QKeyEvent event(up ? QEvent::KeyRelease : QEvent::KeyPress, key, Qt::NoModifier,
                            QString(), parts[1] == "repeat");
            QApplication::sendEvent(page.chip, &event);
        }
        QCOMPARE(reports(spy), reported);
    }

    // The focused chip shows a ring in keyboard mode, none by touch.
    void focusRingInKeyboardMode() {
        Page page;
        page.chip->setFocusPolicy(Qt::StrongFocus);
        page.page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page.page));
        // The reference picture for both modes: by touch the focused chip must equal it pixel for
        // pixel, by keyboard it must differ.
        const QImage unfocused = page.chip->grab().toImage();
        InputModality::instance().setMode(InputModality::Mode::touch);
        page.chip->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        QCOMPARE(page.chip->grab().toImage(), unfocused);
        // The chip still has the focus from the touch part. Giving it up first makes the next
        // setFocus a real focus change with the Tab reason.
        page.chip->clearFocus();
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        page.chip->setFocus(Qt::TabFocusReason);
        QVERIFY(page.chip->grab().toImage() != unfocused);
        // The mode is shared by the whole application, so it is put back for the tests that
        // follow.
        InputModality::instance().setMode(InputModality::Mode::touch);
    }

    // The host's state is what shows, with or without a hand on the chip.
    void drawsWhatTheHostSays() {
        Page page;
        // Feeds the chip's reports straight back into it, which makes the chip its own host. This
        // is the shortest form of the loop that a screen has to provide.
        connect(page.chip, &HoldToCompareButton::changed, page.chip, &HoldToCompareButton::setPressed);
        const QImage released = page.chip->grab().toImage();
        QTest::mousePress(page.chip, Qt::LeftButton, {}, page.centre());
        // The state changes within the press itself, through the direct connection, while the
        // picture follows over the animation.
        QVERIFY(page.chip->isPressed());
        // The look eases over kAnimationMs; under load that takes longer.
        QTRY_VERIFY(page.chip->grab().toImage() != released);
        QTest::mouseRelease(page.chip, Qt::LeftButton, {}, page.centre());
        QVERIFY(!page.chip->isPressed());
        // The look has to return exactly to its start, with no remainder of the animation left.
        QTRY_COMPARE(page.chip->grab().toImage(), released);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        Page page;
        auto* pressed = new HoldToCompareButton(&page.page);
        pressed->resize(pressed->sizeHint());
        pressed->move(40, 40 + page.chip->height() + 8);
        pressed->setPressed(true);
        pressed->show();
        // Waits out the whole animation and 100 ms more, so the picture shows the pressed look at
        // rest.
        QTest::qWait(HoldToCompareButton::kAnimationMs + 100);
        QVERIFY(!saveScreenshot(&page.page, "hold_to_compare_released_pressed_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestHoldToCompareButton)
#include "tst_hold_to_compare_button.moc"
