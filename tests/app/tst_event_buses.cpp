/*
 * Checks how two application-wide buses hand events to their listeners. A posted message waits for
 * the event loop, while an announced event change runs its listeners before the call returns. A
 * hardware event goes to whoever is connected by then and is not kept for later. The buses are
 * singletons, so a connection that outlived its test would still fire in the next one.
 */
#include <QSignalSpy>

#include "app/event_buses.h"
#include "support/test_main.h"

class TestEventBuses : public QObject {
    Q_OBJECT
private slots:
    void deliveryGoesThroughEventLoop() {
        QSignalSpy spy(&AppEventBus::instance(), &AppEventBus::message);
        AppEventBus::instance().post("打印失败: 缺纸");
        QCOMPARE(spy.count(), 0);  // not delivered synchronously
        QVERIFY(spy.wait(1000));
        QCOMPARE(spy.takeFirst().at(0).toString(), QString("打印失败: 缺纸"));
    }

    // Whatever holds the previous event's records has dropped them before
    // the announcement returns: every listener, in the order they joined,
    // also when one of them deletes another on the way.
    void theEventChangeIsDeliveredWithinTheCall() {
        auto& bus = AppEventBus::instance();
        QStringList heard;
        QObject first;
        auto* second = new QObject;
        QObject third;
        connect(&bus, &AppEventBus::eventChanged, &first, [&] {
            heard << "first";
            // Deleting the context object cuts its connection while the signal is still being
            // emitted, so "second" is never heard. The null afterwards turns the delete in the
            // next announcement into a no-op.
            delete second;
            second = nullptr;
        });
        connect(&bus, &AppEventBus::eventChanged, second, [&] { heard << "second"; });
        connect(&bus, &AppEventBus::eventChanged, &third, [&] { heard << "third"; });
        bus.announceEventChange();
        QCOMPARE(heard, QStringList({"first", "third"}));
        bus.announceEventChange();
        QCOMPARE(heard, QStringList({"first", "third", "first", "third"}));
    }

    void broadcastReachesEveryListenerWithoutBuffering() {
        auto& bus = HardwareEventBus::instance();
        QList<CameraHotplugEvent> first, second;
        auto a = connect(&bus, &HardwareEventBus::cameraHotplug, this,
                         [&](const CameraHotplugEvent& e) { first << e; });
        bus.add({CameraType::dslr, HotplugEventType::disconnected});
        QTRY_COMPARE(first.size(), 1);
        // A listener that joins later does not get the earlier event.
        auto b = connect(&bus, &HardwareEventBus::cameraHotplug, this,
                         [&](const CameraHotplugEvent& e) { second << e; });
        // Gives a buffered event the chance to arrive before the count of 0 is checked.
        QCoreApplication::processEvents();
        QCOMPARE(second.size(), 0);
        bus.add({CameraType::uvc, HotplugEventType::connected});
        QTRY_COMPARE(second.size(), 1);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first[0].cameraType, CameraType::dslr);
        QCOMPARE(second[0].toString(),
                 QString("CameraHotplugEvent(cameraType: CameraType.uvc, type: HotplugEventType.connected)"));
        // The context is the test object, which outlives this function, and the lambdas write to
        // local lists.
        disconnect(a);
        disconnect(b);
    }
};

LUMORA_TEST_MAIN(TestEventBuses)
#include "tst_event_buses.moc"
