#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcorotask.h>

#include "platform/gamepad_key_map.h"
#include "platform/method_channel.h"
#include "platform/udev_usb_monitor.h"
#include "platform/wake_lock.h"
#include "support/test_main.h"

namespace {

// A freedesktop screen saver on a private bus that counts inhibitions.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        calls << application + "|" + reason;
        return 7;
    }
};

// A session-like bus of our own for one test.
struct PrivateBus {
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return;
        process.start(daemon, {"--session", "--nofork", "--print-address"});
        if (!process.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(process.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus("lumora-test");
        process.kill();
        process.waitForFinished();
    }
    QDBusConnection connect() { return QDBusConnection::connectToBus(address, "lumora-test"); }
    QProcess process;
    QString address;
};

}  // namespace

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void udevEvents_data() {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QByteArray>("subsystem");
        QTest::addColumn<QByteArray>("devtype");
        QTest::addColumn<QString>("method");  // empty: no call
        QTest::newRow("device added") << QByteArray("add") << QByteArray("usb") << QByteArray("usb_device") << "onUsbDeviceAttached";
        QTest::newRow("device removed") << QByteArray("remove") << QByteArray("usb") << QByteArray("usb_device") << "onUsbDeviceDetached";
        QTest::newRow("interface removed") << QByteArray("remove") << QByteArray("usb") << QByteArray("usb_interface") << "";
        QTest::newRow("driver bound") << QByteArray("bind") << QByteArray("usb") << QByteArray("usb_device") << "";
        QTest::newRow("other subsystem") << QByteArray("remove") << QByteArray("block") << QByteArray("disk") << "";
    }
    void udevEvents() {
        QFETCH(QByteArray, action);
        QFETCH(QByteArray, subsystem);
        QFETCH(QByteArray, devtype);
        QFETCH(QString, method);
        QCOMPARE(UdevUsbMonitor::methodForEvent(action, subsystem, devtype).value_or(QString()), method);
    }

    void udevMonitorStartsOrSaysWhy() {
        MethodChannel channel("test/device");
        UdevUsbMonitor monitor(channel);
        // Containers may lack the netlink socket; either way nothing breaks.
        const bool started = monitor.start();
        QCOMPARE(monitor.isRunning(), started);
    }

    void channelAnswersThroughItsHandler() {
        MethodChannel channel("com.lumora/device");
        QVERIFY(!channel.invokeFromNative("onUsbDeviceDetached").has_value());
        QStringList seen;
        channel.setMethodCallHandler([&](const QString& method, const QVariant&) {
            seen << method;
            return QVariant();
        });
        const auto answer = channel.invokeFromNative("onUsbDeviceAttached");
        QVERIFY(answer && answer->isNull());
        QCOMPARE(seen, QStringList{"onUsbDeviceAttached"});
        QCOMPARE(deviceChannel().name(), QString("com.lumora/device"));
    }

    void gamepadKeyNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("one") << "F13" << QList<int>{Qt::Key_F13};
        QTest::newRow("two with blanks") << " F13 , Back " << QList<int>{Qt::Key_F13, Qt::Key_Back};
        QTest::newRow("empty") << "" << QList<int>{};
        QTest::newRow("combination skipped") << "Ctrl+A, Return" << QList<int>{Qt::Key_Return};
        QTest::newRow("nonsense skipped") << "NoSuchKey" << QList<int>{};
    }
    void gamepadKeyNames() {
        QFETCH(QString, text);
        QFETCH(QList<int>, keys);
        QCOMPARE(GamepadKeyMap::parseKeys(text), keys);
    }

    void wakeLockAsksTheScreenSaver() {
        PrivateBus bus;
        if (bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        QDBusConnection connection = bus.connect();
        QVERIFY(connection.isConnected());
        ScreenSaver saver;
        QVERIFY(connection.registerService("org.freedesktop.ScreenSaver"));
        QVERIFY(connection.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                          QDBusConnection::ExportAllSlots));
        WakeLock lock(connection);
        QVERIFY(QCoro::waitFor(lock.enable()));
        QVERIFY(lock.isEnabled());
        QVERIFY(QCoro::waitFor(lock.enable()));  // once is enough
        QCOMPARE(saver.calls.size(), 1);
    }

    void wakeLockWithoutAScreenSaverDoesNothing() {
        PrivateBus bus;
        if (bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        WakeLock lock(bus.connect());
        QVERIFY(!QCoro::waitFor(lock.enable()));
        QVERIFY(!lock.isEnabled());
    }
};

LUMORA_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
