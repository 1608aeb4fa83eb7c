#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/hold_to_compare_button.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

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
        const QPoint inWindow = page.chip->mapTo(window, at);
        if (gesture == "mouse press") QTest::mousePress(page.chip, Qt::LeftButton, {}, at);
        if (gesture == "mouse click") QTest::mouseClick(page.chip, Qt::LeftButton, {}, at);
        if (gesture == "right click") QTest::mouseClick(page.chip, Qt::RightButton, {}, at);
        if (gesture.startsWith("touch")) {
            QTest::touchEvent(window, touchScreen()).press(0, inWindow, window);
            if (gesture == "touch tap") QTest::touchEvent(window, touchScreen()).release(0, inWindow, window);
            if (gesture == "touch slide")
                QTest::touchEvent(window, touchScreen()).move(0, inWindow + QPoint(0, 120), window);
            if (gesture == "touch wobble")
                QTest::touchEvent(window, touchScreen()).move(0, inWindow + QPoint(4, 3), window);
            if (gesture == "touch cancel") {
                QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
                QCoreApplication::sendEvent(page.chip, &cancel);
            }
        }
        if (gesture == "hide" || gesture == "disable") {
            QTest::mousePress(page.chip, Qt::LeftButton, {}, at);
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

    // The host's state is what shows, with or without a hand on the chip.
    void drawsWhatTheHostSays() {
        Page page;
        connect(page.chip, &HoldToCompareButton::changed, page.chip, &HoldToCompareButton::setPressed);
        const QImage released = page.chip->grab().toImage();
        QTest::mousePress(page.chip, Qt::LeftButton, {}, page.centre());
        QVERIFY(page.chip->isPressed());
        QTest::qWait(HoldToCompareButton::kAnimationMs + 100);
        const QImage pressed = page.chip->grab().toImage();
        QVERIFY(pressed != released);
        QTest::mouseRelease(page.chip, Qt::LeftButton, {}, page.centre());
        QVERIFY(!page.chip->isPressed());
        QTest::qWait(HoldToCompareButton::kAnimationMs + 100);
        QCOMPARE(page.chip->grab().toImage(), released);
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
        QTest::qWait(HoldToCompareButton::kAnimationMs + 100);
        QVERIFY(!saveScreenshot(&page.page, "hold_to_compare_released_pressed_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestHoldToCompareButton)
#include "tst_hold_to_compare_button.moc"
