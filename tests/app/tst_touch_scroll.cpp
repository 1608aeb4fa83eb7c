#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include "app/kiosk_button.h"
#include "app/panel_control.h"
#include "app/ui/touch_scroll.h"
#include "support/test_main.h"

namespace {

int dragDistance() { return QGuiApplication::styleHints()->startDragDistance(); }

QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

// A widget that takes its drags itself and counts the moves it is sent.
class DragPad : public QWidget {
public:
    explicit DragPad(QWidget* parent) : QWidget(parent) {
        setFixedHeight(120);
        TouchScroll::keepDrags(this);
    }
    int moves = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        ++moves;
        event->accept();
    }
};

// A vertical list taller than its window: buttons, a card, a horizontal
// strip of buttons (a view of its own inside), a slider and a drag pad.
struct ListRig {
    ListRig() {
        window.resize(420, 360);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        layout->addWidget(area);
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        button = new KioskButton(QStringLiteral("Open"), KioskButton::Style::filled, column);
        button->setFixedHeight(80);
        rows->addWidget(button);
        card = new PanelControl(column);
        card->setFixedHeight(100);
        card->setOnTap([this] {
            ++taps;
            ++cardTaps;
        });
        rows->addWidget(card);
        strip = new QScrollArea(column);
        strip->setFixedHeight(100);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* stripRow = new QWidget;
        auto* stripLayout = new QHBoxLayout(stripRow);
        for (int i = 0; i < 8; ++i) {
            auto* tile = new KioskButton(QString::number(i), KioskButton::Style::tonal, stripRow);
            tile->setFixedSize(140, 70);
            stripLayout->addWidget(tile);
            if (i == 0) stripTile = tile;
        }
        strip->setWidget(stripRow);
        rows->addWidget(strip);
        slider = new QSlider(Qt::Vertical, column);
        slider->setFixedHeight(160);
        rows->addWidget(slider);
        pad = new DragPad(column);
        rows->addWidget(pad);
        for (int i = 0; i < 12; ++i) {
            auto* filler =
                new KioskButton(QStringLiteral("Row %1").arg(i), KioskButton::Style::text, column);
            filler->setFixedHeight(80);
            rows->addWidget(filler);
        }
        for (KioskButton* each : column->findChildren<KioskButton*>()) {
            QObject::connect(each, &QAbstractButton::clicked, [this] { ++taps; });
        }
        area->setWidget(column);
        touch = TouchScroll::enable(area);
        TouchScroll::enable(strip);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qWarning("the list was not exposed");
    }

    QWidget* target(const QString& name) const {
        if (name == "button") return button;
        if (name == "card") return card;
        return stripTile;
    }
    int value() const { return area->verticalScrollBar()->value(); }
    // Waits for the glide after a drag to end.
    bool settled(QAbstractScrollArea* view = nullptr) const {
        const TouchScroll* scroll = TouchScroll::of(view ? view : area);
        return QTest::qWaitFor([&] { return !scroll->isMoving(); }, 20000);
    }

    QWidget window;
    QScrollArea* area;
    KioskButton* button;
    PanelControl* card;
    QScrollArea* strip;
    KioskButton* stripTile = nullptr;
    QSlider* slider;
    DragPad* pad;
    TouchScroll* touch;
    // Every button's and the card's.
    int taps = 0;
    int cardTaps = 0;
};

// A press on widget's middle, moved by travel in a few steps (and back to
// where it began when comesBack), then let go: by the mouse, or by a finger
// whose touches Qt turns into the same pointer events. The path is the
// pointer's on the window, whatever moves under it.
void gesture(const QString& input, QWidget* widget, QPoint travel, bool comesBack = false) {
    QWidget* window = widget->window();
    const QPoint start = widget->mapTo(window, widget->rect().center());
    QList<QPoint> path;
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) path << start + travel * i / kSteps;
    if (comesBack) path << start + travel / 2 << start;
    const bool mouse = input == "mouse";
    if (mouse) {
        QTest::mousePress(widget, Qt::LeftButton, {}, widget->mapFrom(window, start));
    } else {
        QTest::touchEvent(window, touchScreen()).press(0, start, window);
    }
    for (const QPoint& at : path) {
        // The scroller moves the view on its own frames.
        QTest::qWait(20);
        if (mouse) {
            QTest::mouseMove(widget, widget->mapFrom(window, at));
        } else {
            QTest::touchEvent(window, touchScreen()).move(0, at, window);
        }
    }
    QTest::qWait(20);
    const QPoint end = path.isEmpty() ? start : path.last();
    if (mouse) {
        QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFrom(window, end));
    } else {
        QTest::touchEvent(window, touchScreen()).release(0, end, window);
    }
    QCoreApplication::processEvents();
}

// A quick flick up from widget: the list glides on after it.
void flick(QWidget* widget) {
    const QPoint start = widget->rect().center();
    QTest::mousePress(widget, Qt::LeftButton, {}, start);
    QTest::qWait(20);
    QTest::mouseMove(widget, start + QPoint(0, -80));
    QTest::qWait(20);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, start + QPoint(0, -80));
}

}  // namespace

// Finger scrolling: a drag in a view scrolls it and taps nothing, a tap
// still taps at once, drags a control keeps for itself stay its own.
class TestTouchScroll : public QObject {
    Q_OBJECT
private slots:
    void dragOrTap_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPoint>("travel");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<bool>("tapped");
        // "scrolls", "stays", or "either" (a drag too short to tell).
        QTest::addColumn<QString>("view");
        const int d = dragDistance();
        const QPoint up(0, -150);
        for (const QString input : {"mouse", "finger"}) {
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s: %s", qPrintable(input), what) << input;
            };
            row("tap on a button") << "button" << QPoint() << false << true << "stays";
            row("tap on a card") << "card" << QPoint() << false << true << "stays";
            row("wobble within the drag distance")
                << "card" << QPoint(d / 2, -(d - d / 2)) << false << true << "stays";
            row("just past the drag distance")
                << "card" << QPoint(0, -(d + 1)) << false << false << "either";
            row("drag up from a button") << "button" << up << false << false << "scrolls";
            row("drag up from a card") << "card" << up << false << false << "scrolls";
            row("drag that ends where it began") << "card" << up << true << false << "either";
            row("sideways drag on a list that only scrolls down")
                << "button" << QPoint(150, 0) << false << false << "stays";
        }
    }
    void dragOrTap() {
        QFETCH(QString, input);
        QFETCH(QString, target);
        QFETCH(QPoint, travel);
        QFETCH(bool, comesBack);
        QFETCH(bool, tapped);
        QFETCH(QString, view);
        ListRig rig;
        QSignalSpy started(rig.touch, &TouchScroll::dragStarted);
        QSignalSpy finished(rig.touch, &TouchScroll::dragFinished);
        gesture(input, rig.target(target), travel, comesBack);
        QVERIFY(rig.settled());
        QCOMPARE(rig.taps, tapped ? 1 : 0);
        QCOMPARE(rig.cardTaps, tapped && target == "card" ? 1 : 0);
        if (view == "scrolls") QVERIFY2(rig.value() > 0, "the list did not scroll");
        if (view == "stays") QCOMPARE(rig.value(), 0);
        // The card lets go of a drag: it is not left pressed.
        QVERIFY(!rig.card->isPressed());
        QVERIFY(!rig.button->isDown());
        QCOMPARE(started.count(), tapped ? 0 : 1);
        QCOMPARE(finished.count(), tapped ? 0 : 1);
        if (!tapped) QCOMPARE(finished.first().first().toPoint(), comesBack ? QPoint() : travel);

        // After it, a tap taps at once.
        const int before = rig.taps;
        QWidget* again = rig.target(target);
        rig.area->ensureWidgetVisible(again);
        gesture(input, again, QPoint());
        QCOMPARE(rig.taps, before + 1);
    }

    // A finger's second press soon after a tap comes as a double click
    // alone; dragged, it is a drag all the same.
    void dragRightAfterATap() {
        ListRig rig;
        gesture("finger", rig.card, QPoint());
        gesture("finger", rig.card, QPoint(0, -150));
        QVERIFY(rig.settled());
        QCOMPARE(rig.cardTaps, 1);
        QVERIFY(rig.value() > 0);
    }

    // The innermost view that scrolls the drag's way takes it.
    void nestedViews_data() {
        QTest::addColumn<QPoint>("travel");
        QTest::addColumn<bool>("stripScrolls");
        QTest::newRow("sideways: the strip") << QPoint(-200, 0) << true;
        QTest::newRow("up: the list around it") << QPoint(0, -150) << false;
    }
    void nestedViews() {
        QFETCH(QPoint, travel);
        QFETCH(bool, stripScrolls);
        ListRig rig;
        gesture("mouse", rig.stripTile, travel);
        QVERIFY(rig.settled(rig.strip));
        QVERIFY(rig.settled());
        QCOMPARE(rig.strip->horizontalScrollBar()->value() > 0, stripScrolls);
        QCOMPARE(rig.value() > 0, !stripScrolls);
        QCOMPARE(rig.taps, 0);
    }

    // A slider's drag and a marked widget's are their own.
    void ownDrags() {
        ListRig rig;
        rig.slider->setValue(50);
        rig.area->ensureWidgetVisible(rig.pad, 0, 0);
        const int shown = rig.value();
        gesture("mouse", rig.slider, QPoint(0, 60));
        gesture("finger", rig.pad, QPoint(0, -100));
        QVERIFY(rig.settled());
        QCOMPARE(rig.value(), shown);
        QVERIFY(rig.slider->value() != 50);
        QVERIFY(rig.pad->moves >= 4);
    }

    // A press on a gliding list stops it and taps nothing; the list stays
    // where it stopped.
    void pressOnAGlide() {
        ListRig rig;
        // A quick flick glides on after the finger is off; on a loaded
        // machine the glide may end before the press, so the flick repeats.
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            rig.area->verticalScrollBar()->setValue(0);
            flick(rig.button);
            if (!rig.touch->isMoving()) continue;
            QWidget* under = rig.area->viewport()->childAt(rig.area->viewport()->rect().center());
            QVERIFY(under);
            QTest::mousePress(under, Qt::LeftButton, {}, under->rect().center());
            QTest::mouseRelease(under, Qt::LeftButton, {}, under->rect().center());
            caught = true;
        }
        QVERIFY2(caught, "no flick was still gliding for the press");
        QVERIFY(rig.settled());
        QCOMPARE(rig.taps, 0);
        const int stopped = rig.value();
        QTest::qWait(200);
        QCOMPARE(rig.value(), stopped);
    }

    // A key stops a glide: the focus it moves is scrolled into view and
    // stays there.
    void keyStopsAGlide() {
        ListRig rig;
        KioskButton* last = rig.area->widget()->findChildren<KioskButton*>().last();
        bool stopped = false;
        for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
            rig.area->verticalScrollBar()->setValue(0);
            flick(rig.button);
            if (!rig.touch->isMoving()) continue;
            QTest::keyClick(&rig.window, Qt::Key_Down);
            stopped = true;
        }
        QVERIFY2(stopped, "no flick was still gliding for the key");
        QVERIFY(!rig.touch->isMoving());
        rig.area->ensureWidgetVisible(last);
        const int shown = rig.value();
        QTest::qWait(200);
        QCOMPARE(rig.value(), shown);
    }

    // The plain text view scrolls in lines under the finger, as far as it
    // was dragged.
    void textViewScrollsByLines() {
        QPlainTextEdit view;
        view.setReadOnly(true);
        view.setLineWrapMode(QPlainTextEdit::NoWrap);
        QStringList lines;
        for (int i = 0; i < 400; ++i) lines << QStringLiteral("line %1").arg(i);
        view.setPlainText(lines.join('\n'));
        view.resize(400, 300);
        TouchScroll* scroll = TouchScroll::enable(&view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int line = view.fontMetrics().lineSpacing();
        QWidget* viewport = view.viewport();
        const QPoint start = viewport->rect().center() + QPoint(0, 100);
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 6; ++step) {
            QTest::qWait(20);
            QTest::mouseMove(viewport, start - QPoint(0, dragDistance() + 1 + step * line));
        }
        // Held still: the finger has pulled six lines by.
        QVERIFY(QTest::qWaitFor([&] { return view.verticalScrollBar()->value() >= 5; }, 10000));
        QVERIFY2(view.verticalScrollBar()->value() <= 7,
                 qPrintable(QString::number(view.verticalScrollBar()->value())));
        QTest::mouseRelease(viewport, Qt::LeftButton, {},
                            start - QPoint(0, dragDistance() + 1 + 6 * line));
        QVERIFY(QTest::qWaitFor([&] { return !scroll->isMoving(); }, 20000));
    }
};

LUMORA_TEST_MAIN(TestTouchScroll)
#include "tst_touch_scroll.moc"
