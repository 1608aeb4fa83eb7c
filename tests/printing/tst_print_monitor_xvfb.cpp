// The print monitor's queue under a finger on a real X display with a window
// manager, while the queue is refreshed. The pointer goes through the X
// server as a touch screen that reports a mouse sends a finger: a press,
// moves some milliseconds apart, a release. Run by xvfb_walk.sh on a private
// Xvfb server with openbox.

#include <optional>

#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>

#include "app/ui/touch_scroll.h"
#include "print_screens_fixture.h"
#include "printing/ui/print_monitor_screen.h"
#include "support/test_main.h"
#include "support/x_walk.h"

using namespace PrintScreensFixture;

namespace {

using xwalk::waitFor;

const QString kQuery = QStringLiteral("/api/app/b/print/task/query/cursor");

// count tasks waiting, 101 on.
Json waiting(int count) {
    Json tasks = Json::array();
    for (int id = 101; id < 101 + count; ++id)
        tasks.push_back({{"printId", id}, {"printStatus", "PENDING"}});
    return tasks;
}

Json changed(Json tasks, const QString& change) {
    if (change == "first leaves") tasks.erase(tasks.begin());
    if (change == "arrives on top")
        tasks.insert(tasks.begin(), Json{{"printId", 100}, {"printStatus", "PENDING"}});
    return tasks;
}

// xdotool with a chain of commands; the booth takes in what arrives
// meanwhile, as it would a touch screen's events.
bool xdotool(const QStringList& commands) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), commands);
    if (!process.waitForStarted(10000)) return false;
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Moves of the pointer from `from` to `to` in steps, pauseMs apart.
QStringList moves(QPoint from, QPoint to, int steps, int pauseMs) {
    QStringList commands;
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = from + (to - from) * step / steps;
        commands << QStringLiteral("sleep") << QString::number(pauseMs / 1000.0)
                 << QStringLiteral("mousemove") << QString::number(at.x())
                 << QString::number(at.y());
    }
    return commands;
}

QStringList press(QPoint at) {
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("sleep"),     QStringLiteral("0.05"),  QStringLiteral("mousedown"),
            QStringLiteral("1")};
}

// The pointer's button let go however the case ends.
struct ButtonUp {
    ~ButtonUp() {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mouseup"), QStringLiteral("1")});
    }
};

// The last pointer position the booth has taken in: the X server may still
// hold moves when xdotool is done.
struct PointerSeen : QObject {
    PointerSeen() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonRelease)
            at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        return false;
    }
    bool reached(QPoint point) {
        return waitFor([&] { return at == point; });
    }
    QPoint at;
};

using PrintScreensFixture::listOf;
using PrintScreensFixture::placeIn;

}  // namespace

class TestPrintMonitorXvfb : public QObject {
    Q_OBJECT
private slots:
    // A refresh lands while a finger drags the queue, or while it glides on
    // after a flick: the queue goes on moving with the finger, or gliding,
    // from where it was; nothing under the finger acts.
    void aRefreshLeavesTheFingerAlone_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("change");
        for (const char* gesture : {"drag", "glide"}) {
            QTest::addRow("%s, the same answer", gesture) << gesture << "same";
            QTest::addRow("%s, a task above the view gone", gesture) << gesture << "first leaves";
            QTest::addRow("%s, a new task on top", gesture) << gesture << "arrives on top";
        }
    }
    void aRefreshLeavesTheFingerAlone() {
        QFETCH(QString, gesture);
        QFETCH(QString, change);
        const bool drag = gesture == "drag";
        PrintBooth f;
        f.booth.app->resize(1280, 800);
        f.booth.router().go("/home");
        f.booth.settle();
        // Ten tasks to drag; forty for a long glide.
        const Json first = waiting(drag ? 10 : 40);
        f.booth.api.backend.script(kQuery,
                                   {LoopbackReply::envelope(0, "ok", first),
                                    LoopbackReply::envelope(0, "ok", changed(first, change))});
        f.booth.router().go("/print_monitor");
        f.booth.settle();
        auto* screen = f.booth.screen<PrintMonitorScreen>();
        QVERIFY(screen);
        QVERIFY(f.booth.runUntil([&] { return screen->taskCards().size() == int(first.size()); }));
        f.booth.settle(0);
        QSignalSpy taken(screen, &PrintMonitorScreen::queueTaken);
        // The fourth card, low in the view, is pressed.
        QPointer<FocusableCard> pressed = screen->findChild<FocusableCard*>("task_card_104");
        QVERIFY(pressed);
        QPointer<QScrollArea> list = listOf(pressed);
        QVERIFY(list);
        const QPointer<const TouchScroll> touch = TouchScroll::of(list);
        QVERIFY(touch);
        QVERIFY2(placeIn(list, pressed) > 300, qPrintable(QString::number(placeIn(list, pressed))));
        const QPoint from = xwalk::centre(pressed);
        QVERIFY(xwalk::waitFor([&] { return QApplication::activeWindow() == f.booth.app.get(); }));

        // Half the drag (or the whole flick), then the refresh, the finger
        // still down (or the view gliding).
        const ButtonUp letGo;
        PointerSeen pointer;
        QStringList commands = press(from);
        if (drag) {
            commands << moves(from, from - QPoint(0, 150), 10, 30);
        } else {
            commands << moves(from, from - QPoint(0, 320), 16, 12) << QStringLiteral("mouseup")
                     << QStringLiteral("1");
        }
        QVERIFY(xdotool(commands));
        QVERIFY(pointer.reached(from - QPoint(0, drag ? 150 : 320)));
        QVERIFY(waitFor([&] { return touch->isMoving(); }));
        // The pressed card, whose place under the finger is kept, or the
        // first card in sight, whose place in the view is.
        QString watched = pressed->objectName();
        if (!drag) {
            for (FocusableCard* card : screen->taskCards()) {
                if (placeIn(list, card) >= 0) {
                    watched = card->objectName();
                    break;
                }
            }
        }
        const auto card = [&] { return screen->findChild<FocusableCard*>(watched); };
        const auto place = [&] {
            return drag ? xwalk::centre(card()).y() - QCursor::pos().y()
                        : placeIn(listOf(card()), card());
        };
        // The view follows the finger at its next frame: the pressed card
        // comes to lie under it.
        if (drag) QVERIFY(waitFor([&] { return std::abs(place()) <= 2; }, 10000));
        const int before = place();
        f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
        QVERIFY(f.booth.runUntil([&] { return taken.count() >= 1; }));
        QCoreApplication::processEvents();
        // What the refresh let go of is gone, as the event loop would have it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(card());
        const auto moving = [&] {
            const TouchScroll* now = TouchScroll::of(listOf(card()));
            return now && now->isMoving();
        };

        const int shown = int(changed(first, change).size());
        if (drag) {
            // The list took the change at once; the rest of the drag: the
            // card stays under the finger.
            QCOMPARE(screen->taskCards().size(), shown);
            QVERIFY(xdotool(moves(from - QPoint(0, 150), from - QPoint(0, 300), 10, 30)));
            QVERIFY(pointer.reached(from - QPoint(0, 300)));
            const bool under = waitFor([&] { return card() && std::abs(place()) <= 2; }, 10000);
            QVERIFY(card());
            QVERIFY2(under,
                     qPrintable(QString("the card lies %1 px from the finger").arg(place())));
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        } else {
            // The glide goes on from where it was, up the list.
            const int landed = place();
            const QScrollBar* bar = listOf(card())->verticalScrollBar();
            QVERIFY2(landed <= before, qPrintable(QString("the card was at %1, then %2 (%3 of %4)")
                                                      .arg(before)
                                                      .arg(landed)
                                                      .arg(bar->value())
                                                      .arg(bar->maximum())));
            if (moving()) {
                // The list takes the change once the glide has stopped, and
                // keeps the place where it stopped.
                std::optional<int> stopped;
                QObject watch;
                connect(QScroller::scroller(listOf(card())->viewport()), &QScroller::stateChanged,
                        &watch, [&](QScroller::State state) {
                            if (state != QScroller::Scrolling && !stopped) stopped = place();
                        });
                QVERIFY(waitFor([&] { return stopped.has_value(); }, 30000));
                QVERIFY2(*stopped < landed,
                         qPrintable(QString("the glide stopped at %1").arg(landed)));
                QVERIFY(waitFor([&] { return screen->taskCards().size() == shown; }));
                QCOMPARE(place(), *stopped);
            } else {
                qInfo("the glide had ended before the refresh was shown");
            }
            QCOMPARE(screen->taskCards().size(), shown);
        }
        QVERIFY(waitFor([&] { return !moving(); }, 30000));
        f.booth.settle();
        QVERIFY(!screen->selectedTask());
        QVERIFY(!f.booth.overlay().topDialog());
    }
};

LUMORA_TEST_MAIN(TestPrintMonitorXvfb)
#include "tst_print_monitor_xvfb.moc"
