/*
 * Tests several separate platform parts: the choice of input method, the udev monitor, the method
 * channel, gamepad key names, the wake lock and the removal of a folder. The monitor is driven by
 * a pipe-backed record source in place of udev, so its calls arrive while the event loop turns and
 * the tests wait with QTRY_COMPARE. The wake lock talks to a private session bus and is skipped
 * when there is none. The folder test races a real thread against the removal.
 */
#include <QDBusConnection>
#include <QRegularExpression>
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_removal.h"
#include "platform/gamepad_key_map.h"
#include "platform/method_channel.h"
#include "platform/on_screen_keyboard.h"
#include "platform/udev_usb_monitor.h"
#include "platform/wake_lock.h"
#include "support/private_session_bus.h"
#include "support/test_main.h"

namespace {

// Records the test hands to the monitor as udev would: each one waiting
// makes the descriptor readable, the way udev's monitor socket is.
class FeedSource : public UdevRecordSource {
public:
    // The read end must not block, since next() reads on the test's own thread. If the pipe cannot
    // be made, both ends stay -1 and next() finds nothing.
    FeedSource() {
        if (::pipe(m_pipe) == 0) ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
    }
    ~FeedSource() override {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    int descriptor() const override { return m_pipe[0]; }
    // One byte stands for one record. After three pushes and one next(), two bytes and two records
    // are left, so the descriptor stays readable and the monitor is woken again. The empty check
    // comes first so that no byte is used up without a record.
    std::optional<UdevRecord> next() override {
        char byte = 0;
        if (m_waiting.isEmpty() || ::read(m_pipe[0], &byte, 1) != 1) return std::nullopt;
        return m_waiting.takeFirst();
    }
    // The record is queued before its byte is written, so a readable descriptor has a record
    // behind it.
    void push(const UdevRecord& record) {
        m_waiting.append(record);
        if (::write(m_pipe[1], "r", 1) != 1) qWarning("feed pipe is full");
    }
    // Zero means the last record was taken, not by itself that its call was made.
    qsizetype waiting() const { return m_waiting.size(); }

private:
    // Read end first, then write end, as pipe() fills them.
    int m_pipe[2] = {-1, -1};
    QList<UdevRecord> m_waiting;
};

UdevRecord deviceRecord(const char* action) { return {action, "usb", "usb_device"}; }
UdevRecord interfaceRecord(const char* action) { return {action, "usb", "usb_interface"}; }

}  // namespace

// Lets a test data column and QFETCH carry a list of records. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<UdevRecord>)

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void inputMethodChoice_data() {
        QTest::addColumn<QVariant>("named");     // QT_IM_MODULE before; invalid: unset
        QTest::addColumn<QVariant>("platform");  // QT_QPA_PLATFORM; invalid: unset
        QTest::addColumn<QVariant>("chosen");    // QT_IM_MODULE after; invalid: unset
        // An invalid QVariant means the variable is not set at all, which differs from a valid but
        // empty text: the row with an empty name expects the variable to stay set and empty. The
        // offscreen row has options after a colon, so comparing the whole platform value with a
        // bare name would miss it.
        const QVariant unset;
        const QString keyboard = QStringLiteral("qtvirtualkeyboard");
        QTest::newRow("X, none named") << unset << QVariant("xcb") << QVariant(keyboard);
        QTest::newRow("default platform") << unset << unset << QVariant(keyboard);
        QTest::newRow("the user's wins") << QVariant("ibus") << QVariant("xcb") << QVariant("ibus");
        QTest::newRow("named empty wins") << QVariant("") << QVariant("xcb") << QVariant("");
        QTest::newRow("none") << QVariant("none") << QVariant("xcb") << QVariant("none");
        // Nothing to draw a panel on.
        QTest::newRow("offscreen") << unset << QVariant("offscreen:configfile=/x.json") << unset;
        QTest::newRow("minimal") << unset << QVariant("minimal") << unset;
    }
    void inputMethodChoice() {
        QFETCH(QVariant, named);
        QFETCH(QVariant, platform);
        QFETCH(QVariant, chosen);
        const QByteArray oldModule = qgetenv("QT_IM_MODULE");
        // Kept apart from the old value because qgetenv returns an empty array both for an unset
        // variable and for an empty one.
        const bool hadModule = qEnvironmentVariableIsSet("QT_IM_MODULE");
        const QByteArray oldPlatform = qgetenv("QT_QPA_PLATFORM");
        const auto put = [](const char* name, const QVariant& value) {
            if (value.isValid()) {
                qputenv(name, value.toString().toUtf8());
            } else {
                qunsetenv(name);
            }
        };
        put("QT_IM_MODULE", named);
        put("QT_QPA_PLATFORM", platform);
        OnScreenKeyboard::chooseInputMethod();
        // The outcome is read and the environment put back before the first comparison: a failing
        // QCOMPARE returns at once and would leave the changed variables to the tests that follow.
        const bool set = qEnvironmentVariableIsSet("QT_IM_MODULE");
        const QString after = qEnvironmentVariable("QT_IM_MODULE");
        hadModule ? qputenv("QT_IM_MODULE", oldModule) : qunsetenv("QT_IM_MODULE");
        qputenv("QT_QPA_PLATFORM", oldPlatform);
        QCOMPARE(set, chosen.isValid());
        if (set) QCOMPARE(after, chosen.toString());
    }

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
        // No method becomes an empty text, which is how the rows say that no call is made.
        QCOMPARE(UdevUsbMonitor::methodForEvent(action, subsystem, devtype).value_or(QString()), method);
    }

    // The monitor's read path, from a readable descriptor to the calls that
    // reach the device channel.
    void udevRecordsReachTheDeviceChannel_data() {
        QTest::addColumn<QList<UdevRecord>>("records");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("whole device added")
            << QList<UdevRecord>{deviceRecord("add")} << QStringList{"onUsbDeviceAttached"};
        QTest::newRow("whole device removed")
            << QList<UdevRecord>{deviceRecord("remove")} << QStringList{"onUsbDeviceDetached"};
        QTest::newRow("interface record ignored")
            << QList<UdevRecord>{interfaceRecord("remove")} << QStringList{};
        // Of these five records only the first and the last are a whole device coming or going, so
        // two calls are expected, in that order.
        QTest::newRow("a plug-in and unplug burst")
            << QList<UdevRecord>{deviceRecord("add"), interfaceRecord("add"), deviceRecord("bind"),
                                 interfaceRecord("remove"), deviceRecord("remove")}
            << QStringList{"onUsbDeviceAttached", "onUsbDeviceDetached"};
    }
    void udevRecordsReachTheDeviceChannel() {
        QFETCH(QList<UdevRecord>, records);
        QFETCH(QStringList, calls);
        MethodChannel channel("test/device");
        QStringList seen;
        channel.setMethodCallHandler([&](const QString& method, const QVariant&) {
            seen << method;
            return QVariant();
        });
        // Made after the channel and the list its handler writes to, so it is destroyed before
        // them.
        UdevUsbMonitor monitor(channel);
        auto feed = std::make_unique<FeedSource>();
        // The feed is moved into the monitor, so this plain pointer is the only way left to push
        // records; it may be used only while the monitor keeps the feed.
        FeedSource* source = feed.get();
        QVERIFY(monitor.start(std::move(feed)));
        QVERIFY(monitor.isRunning());

        for (const UdevRecord& record : records) source->push(record);
        // Waits on the queue and not on seen: in the interface row seen is empty from the start,
        // and waiting for that would pass before anything was read. The comparison that follows
        // needs the calls for the last record to be made in the same turn that took it.
        QTRY_COMPARE(source->waiting(), 0);
        QCOMPARE(seen, calls);

        // The monitor keeps listening after a wake-up.
        source->push(deviceRecord("remove"));
        // The earlier records left the queue empty, so this call comes only if the descriptor is
        // still being watched.
        QTRY_COMPARE(seen, calls + QStringList{"onUsbDeviceDetached"});
    }

    void udevBurstIsReadOverSeveralTurns() {
        MethodChannel channel("test/device");
        int detached = 0;
        channel.setMethodCallHandler([&](const QString&, const QVariant&) {
            ++detached;
            return QVariant();
        });
        UdevUsbMonitor monitor(channel);
        auto feed = std::make_unique<FeedSource>();
        FeedSource* source = feed.get();
        QVERIFY(monitor.start(std::move(feed)));
        // Three times what one wake may read, all queued before the event loop runs. The monitor
        // has to come back for the rest, and the bytes left in the pipe keep the descriptor
        // readable for that.
        const int burst = 3 * UdevUsbMonitor::kMaxRecordsPerWake;
        for (int i = 0; i < burst; ++i) source->push(deviceRecord("remove"));
        QTRY_COMPARE(detached, burst);
    }

    void channelAnswersThroughItsHandler() {
        MethodChannel channel("com.lumora/device");
        // With no handler there is no answer at all. Further down, a handler that returns an empty
        // QVariant gives an answer that is present but null, and callers can tell the two apart.
        QVERIFY(!channel.invokeFromNative("onUsbDeviceDetached").has_value());
        QStringList seen;
        channel.setMethodCallHandler([&](const QString& method, const QVariant&) {
            seen << method;
            return QVariant();
        });
        const auto answer = channel.invokeFromNative("onUsbDeviceAttached");
        QVERIFY(answer && answer->isNull());
        QCOMPARE(seen, QStringList{"onUsbDeviceAttached"});
        // The booth's shared channel is another object than the local one; only the name is
        // compared.
        QCOMPARE(deviceChannel().name(), QString("com.lumora/device"));
    }

    void gamepadKeyNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("one") << "F13" << QList<int>{Qt::Key_F13};
        QTest::newRow("two with blanks") << " F13 , Back " << QList<int>{Qt::Key_F13, Qt::Key_Back};
        QTest::newRow("empty") << "" << QList<int>{};
        // A bad entry is dropped by itself: Return after it is still taken. Key order is part of
        // the comparison, so parsed keys must come in the order of the text.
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
        ScreenSaver saver;
        // The service has to be on the bus before enable() asks for it.
        QVERIFY(bus.serve(saver));
        WakeLock lock(bus.connect());
        QVERIFY(QCoro::waitFor(lock.enable()));
        QVERIFY(lock.isEnabled());
        QVERIFY(QCoro::waitFor(lock.enable()));  // once is enough
        // The second enable() also answers true, yet the screen saver has been called just once.
        QCOMPARE(saver.calls.size(), 1);
    }

    void wakeLockWithoutAScreenSaverDoesNothing() {
        PrivateBus bus;
        if (bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        // Nothing is served on this bus, so the request finds no service. The log line is
        // announced before enable() runs, and QtTest fails the test if it never comes.
        WakeLock lock(bus.connect());
        // Offscreen there is no X server to fall back on either.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\\[WakeLock\\] no screen saver service \\(.+\\) and no X "
                                 "display; the display may sleep$")));
        QVERIFY(!QCoro::waitFor(lock.enable()));
        QVERIFY(!lock.isEnabled());
    }

    // A worker may still write one file (and later remove it) while the
    // folder is removed at quit. The folder must go all the same: once its
    // marker is gone no later sweep would ever take it.
    void folderRemovalOutlastsALateWriter() {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        int leftBehind = 0;
        // The race depends on timing, so it is run many times with the writer's delay going from 0
        // to 39 microseconds and round again: round 85 waits 5. Each delay gets 25 tries.
        for (int round = 0; round < 1000; ++round) {
            const QByteArray folder = QFile::encodeName(base.path()) + "/r" + QByteArray::number(round);
            QVERIFY(::mkdir(folder.constData(), 0700) == 0);
            for (const char* name : {"/.in-use", "/a.jpg", "/b.jpg", "/c.jpg"})
                ::close(::open((folder + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
            std::atomic<bool> go{false};
            // The writer spins on the flag so that the time a thread takes to start does not
            // count: its delay begins at about the moment the removal does.
            std::thread writer([&] {
                while (!go.load()) {
                }
                ::usleep(useconds_t(round % 40));
                const QByteArray late = folder + "/late.jpg";
                const int fd = ::open(late.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                // Once the folder is gone the file cannot be created, and there is nothing to
                // clean up. Otherwise the file stays for about 100 microseconds, long enough to
                // make an rmdir fail because the folder is not empty.
                if (fd < 0) return;
                ::close(fd);
                ::usleep(100);
                ::unlink(late.constData());
            });
            go.store(true);
            // The second argument names the marker file, the first of the four made above.
            const bool removed = FolderRemoval::removeTree(folder.constData(), ".in-use");
            // Joined before the folder is looked at, so the writer can no longer change what stat
            // sees. The thread also holds a reference to folder, which ends with this round.
            writer.join();
            struct stat info {};
            const bool exists = ::stat(folder.constData(), &info) == 0;
            // A round counts as failed if the folder is still there, and also if it is gone but
            // removeTree said otherwise.
            if (exists || !removed) ++leftBehind;
        }
        // Compared after the loop, so a failure shows how many of the 1000 rounds went wrong.
        QCOMPARE(leftBehind, 0);
    }
};

LUMORA_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
