/*
 * Checks, on a fake clock, that a released screen takes down what it owns: timers, signal
 * connections, watchers, animations and the screens nested in it. CountingScreen turns callbacks
 * and overridden hooks into public counters, so a case acts on the screen, moves the clock or the
 * event loop, and reads the counters. Release and delete are separate steps here: a released
 * object still exists, which lets the cases show that nothing reaches it any more. The last two
 * cases need no screen and pin the exact text of enums and records.
 */
#include <QPropertyAnimation>
#include <QSignalSpy>

#include "app/idle_timeout_wrapper.h"
#include "app/screen_base.h"
#include "app/shared_enums.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

namespace {
// A signal source that outlives the release, so a ping sent afterwards shows whether the
// connection was really cut.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void ping();
};

class CountingScreen : public ScreenBase {
public:
    int fired = 0;
    int pings = 0;
    int rebuilds = 0;
    int value = 0;
    // Gains one "own" per onRelease() call, so comparing it with a one-item list also proves that
    // the hook ran exactly once.
    QStringList releaseOrder;

protected:
    void rebuild() override { ++rebuilds; }
    void onRelease() override { releaseOrder << "own"; }
};
}  // namespace

class TestScreenBase : public QObject {
    Q_OBJECT
private slots:
    void closedScreensTimerNeverFires() {
        ScopedFakeClock clock;
        CountingScreen screen;
        screen.startTimer(3000, false, [&] { ++screen.fired; });
        screen.startTimer(1000, true, [&] { ++screen.fired; });
        // Only the 1000 ms timer is due by now; the 3000 ms one is still pending when the screen
        // is released.
        clock->advance(1000);
        QCOMPARE(screen.fired, 1);
        screen.release();
        QCOMPARE(clock->pendingTimerCount(), 0);
        // Goes well past the 3000 ms due time, so a timer that survived the release would raise
        // the count.
        clock->advance(10000);
        QCOMPARE(screen.fired, 1);
        // A released screen starts no timer and answers null, so callers must be ready for a null
        // result.
        QVERIFY(screen.startTimer(10, false, [&] { ++screen.fired; }) == nullptr);
    }

    void cancelledTimerDoesNotFire() {
        ScopedFakeClock clock;
        CountingScreen screen;
        ClockTimer* timer = screen.startTimer(500, false, [&] { ++screen.fired; });
        // The caller's own pointer is set to null, so pass the variable that holds the timer, not
        // a copy of it.
        screen.cancelTimer(timer);
        QCOMPARE(timer, nullptr);
        clock->advance(1000);
        QCOMPARE(screen.fired, 0);
    }

    // A nested view keeps its timer in a member; the release of the screen
    // around it deletes the timer, and the hide that follows cancels it.
    void cancelAfterReleaseForgetsTheDeletedTimer() {
        ScopedFakeClock clock;
        CountingScreen screen;
        ClockTimer* timer = screen.startTimer(500, true, [&] { ++screen.fired; });
        screen.release();
        // The pointer dangles at this point, so cancelTimer() must not read through it, yet it
        // still has to reset it.
        screen.cancelTimer(timer);
        QCOMPARE(timer, nullptr);
        QCOMPARE(clock->pendingTimerCount(), 0);
    }

    void subscriptionsWatchersAndAnimationsAreReleased() {
        Emitter emitter;
        auto* screen = new CountingScreen;
        // The screen is also the connection's context object, but Qt would cut the connection only
        // when the screen is deleted. Handing it to own() is what ends it at release.
        screen->own(connect(&emitter, &Emitter::ping, screen, [screen] { ++screen->pings; }));
        bool watcherStopped = false;
        screen->ownWatcher([&] { watcherStopped = true; });
        auto* animation = new QPropertyAnimation(screen, "windowOpacity");
        // Long enough that the animation is still running when the screen is released.
        animation->setDuration(100000);
        screen->ownAnimation(animation);
        // Becomes null only when the animation is deleted. Its parent, the screen, is still alive
        // at the check, so the deletion must come from release() and not from the parent.
        QPointer<QPropertyAnimation> animationGuard(animation);
        animation->start();

        emit emitter.ping();
        QCOMPARE(screen->pings, 1);
        QSignalSpy released(screen, &ScreenBase::released);
        screen->release();
        QCOMPARE(released.count(), 1);
        QCOMPARE(screen->releaseOrder, QStringList{"own"});
        emit emitter.ping();
        QCOMPARE(screen->pings, 1);
        QVERIFY(watcherStopped);
        QVERIFY(animationGuard.isNull());
        screen->release();  // idempotent
        QCOMPARE(released.count(), 1);
        delete screen;
    }

    // Closing a screen closes what is nested inside it at any depth, also
    // through plain containers: here an idle wrapper around a control that
    // has its own timer and watcher.
    void closingAScreenReleasesNestedScreens() {
        ScopedFakeClock clock;
        auto* screen = new CountingScreen;
        auto* container = new QWidget(screen);
        auto* inner = new CountingScreen;
        int idleFired = 0;
        auto* idle = new IdleTimeoutWrapper(inner, 180000, [&] { ++idleFired; }, container);
        inner->startTimer(1000, true, [&] { ++inner->fired; });
        bool innerWatcherStopped = false;
        inner->ownWatcher([&] { innerWatcherStopped = true; });
        QSignalSpy innerReleased(inner, &ScreenBase::released);
        // One timer is the wrapper's 180000 ms idle timer, the other is the inner screen's own.
        QCOMPARE(clock->pendingTimerCount(), 2);

        // Only the outermost screen is released; the wrapper and the inner screen must follow
        // through the plain container.
        screen->release();
        QVERIFY(!idle->isMounted());
        QVERIFY(!inner->isMounted());
        QCOMPARE(innerReleased.count(), 1);
        QCOMPARE(inner->releaseOrder, QStringList{"own"});
        QVERIFY(innerWatcherStopped);
        QCOMPARE(clock->pendingTimerCount(), 0);
        // Beyond both the 180000 ms and the 1000 ms due times.
        clock->advance(200000);
        QCOMPARE(idleFired, 0);
        QCOMPARE(inner->fired, 0);
        delete screen;
        // Deleting the tree must not announce the inner screen's release a second time.
        QCOMPARE(innerReleased.count(), 1);
    }

    void guardTellsAsyncCompletionsToStop() {
        auto* screen = new CountingScreen;
        const ScreenGuard open = screen->guard();
        QVERIFY(bool(open));
        screen->release();
        QVERIFY(!bool(open));
        // The guard is a value apart from the screen, so it can still be asked after the delete,
        // when the screen pointer itself may no longer be used.
        const ScreenGuard beforeDelete = screen->guard();
        delete screen;
        QVERIFY(!bool(beforeDelete));
    }

    void setStateCoalescesRebuildsAndStopsAfterClose() {
        CountingScreen screen;
        screen.setState(screen.value, 1);
        screen.setState(screen.value, 2);
        // The rebuild waits for the event loop, so the two changes above share one rebuild, which
        // sees the last value, 2.
        QCOMPARE(screen.rebuilds, 0);
        QCoreApplication::processEvents();
        QCOMPARE(screen.rebuilds, 1);
        QCOMPARE(screen.value, 2);
        screen.release();
        // After release both halves are dropped: the value stays 2 and no rebuild is queued.
        screen.setState(screen.value, 3);
        QCoreApplication::processEvents();
        QCOMPARE(screen.value, 2);
        QCOMPARE(screen.rebuilds, 1);
    }

    void enumTextForms() {
        QCOMPARE(toText(CameraState::ready), QString("CameraState.ready"));
        QCOMPARE(toText(CameraType::dslr), QString("CameraType.dslr"));
        QCOMPARE(toText(HotplugEventType::disconnected), QString("HotplugEventType.disconnected"));
        QCOMPARE(toText(ClipType::none), QString("ClipType.none"));
        QCOMPARE(toText(GridType::four), QString("GridType.four"));
        QCOMPARE(toText(ConfigMenu::exposure), QString("ConfigMenu.exposure"));
        QCOMPARE(toText(MultiGridConfigMenu::resolution), QString("MultiGridConfigMenu.resolution"));
        QCOMPARE(toText(LivePhotoUploadStatus::failed), QString("LivePhotoUploadStatus.failed"));
        // Pins the number as well as the text, so reordering the enumerators fails here.
        QCOMPARE(int(LivePhotoUploadStatus::uploaded), 2);
    }

    void recordTextForms() {
        // A missing type or error is written as the word null, not left out.
        QCOMPARE(cameraStatusText(CameraState::off, std::nullopt, std::nullopt),
                 QString("CameraStatus(state: CameraState.off, type: null, error: null)"));
        QCOMPARE(cameraStatusText(CameraState::error, CameraType::uvc, QString("无相机")),
                 QString("CameraStatus(state: CameraState.error, type: CameraType.uvc, error: 无相机)"));
        QCOMPARE(dslrInitExceptionText("SESSION", "无法打开会话"),
                 QString("DslrInitException: [SESSION] 无法打开会话"));
    }
};

LUMORA_TEST_MAIN(TestScreenBase)
#include "tst_screen_base.moc"
