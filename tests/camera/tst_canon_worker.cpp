/*
 * Drives the real Canon worker thread one command at a time and then compares what the fake SDK
 * reports: its calls, property writes, downloads, open references and thread ids. A small wrapper
 * starts the transport, waits for the handshake, pairs each reply with its command by id and stops
 * the thread when it goes out of scope. Several tests rely on that scope, because the SDK's final
 * state can be judged only after the worker has ended. Other tests break the library file or make
 * the SDK refuse a step, and check that the worker keeps answering.
 */
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "camera/canon_worker_transport.h"
#include "camera_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// Keeps every pause to a few milliseconds. A shot that waits in vain polls at least 150 times,
// which at 1 ms each is still short.
CanonWorkerTimings fastTimings() {
    CanonWorkerTimings t;
    t.frameIntervalMs = 10;
    t.settleAfterLiveViewStopMs = 2;
    t.halfPressMs = 3;
    t.fullPressMs = 1;
    t.pollIntervalMs = 1;
    return t;
}

CanonWorkerConfig workerConfig(const QString& library = FakeEdsdk::path()) {
    CanonWorkerConfig config;
    config.libraryPath = library;
    config.downloadDir = AppPaths::privateTempDir();
    config.timings = fastTimings();
    return config;
}

// One worker on its thread, driven command by command.
class Worker {
public:
    // The handlers are connected before start(), so the ready signal cannot be missed. Frames are
    // counted apart from the replies and only the newest one is kept, so that a running Live View
    // does not fill the list send() searches.
    explicit Worker(CanonWorkerConfig config = workerConfig()) : m_transport(std::move(config)) {
        QObject::connect(&m_transport, &CanonWorkerTransport::message, &m_transport,
                         [this](const QVariantMap& m) {
                             if (m.value("type") == QLatin1String("liveViewFrame")) {
                                 ++frames;
                                 lastFrame = m.value("bytes").toByteArray();
                             } else {
                                 m_replies.append(m);
                             }
                         });
        QObject::connect(&m_transport, &CanonWorkerTransport::ready, &m_transport,
                         [this] { m_ready = true; });
        QObject::connect(&m_transport, &CanonWorkerTransport::ended, &m_transport,
                         [this] { m_ended = true; });
        m_transport.start();
        spinUntil([this] { return m_ready; });
    }
    // Waits for the thread's end while the members the handlers write to still exist. After a
    // dispose the worker may have ended already, and the wait is then over at once.
    ~Worker() { stop(); }

    bool isReady() const { return m_ready; }
    // Sends a command under a fresh id and turns the event loop until the reply with that id is
    // in, for at most 20 seconds. Without a reply the map is empty, which answers() reads as false
    // and capture() as no picture.
    QVariantMap send(const QString& command) {
        const int id = m_nextId++;
        m_transport.send({{"command", command}, {"id", id}});
        QVariantMap reply;
        spinUntil(
            [&] {
                for (const QVariantMap& r : std::as_const(m_replies)) {
                    if (r.value("id").toInt() == id) {
                        reply = r;
                        return true;
                    }
                }
                return false;
            },
            20000);
        return reply;
    }
    // A refusal and a missing reply both give false, so a test expecting false needs a further
    // command to show that the worker is still alive.
    bool answers(const QString& command, const char* key) {
        return send(command).value(key).toBool();
    }
    QVariant capture() { return send("capture").value("path"); }
    void stop() {
        m_transport.requestStop();
        spinUntil([this] { return m_ended; });
    }
    bool hasEnded() const { return m_ended; }

    int frames = 0;
    QByteArray lastFrame;

private:
    CanonThreadTransport m_transport;
    QList<QVariantMap> m_replies;
    int m_nextId = 0;
    bool m_ready = false;
    bool m_ended = false;
};

// Each write is an array with the property at index 0 and the value at index 2.
bool hasWrite(const Json& writes, int property, int value) {
    for (const Json& w : writes) {
        if (w[0] == property && w[2] == value) return true;
    }
    return false;
}

// The last write shows the state the worker left behind, whatever was written earlier. If the
// property was never written, the result is an empty Json.
Json lastWriteOf(const Json& writes, int property) {
    Json last;
    for (const Json& w : writes) {
        if (w[0] == property) last = w;
    }
    return last;
}

}  // namespace

// The Canon SDK worker on its thread, against the fake SDK loaded through
// the booth's own CanonEdsdk::load.
class TestCanonWorker : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_home = std::make_unique<TempHome>();
        m_sdk.configure();
    }
    void cleanup() { m_home.reset(); }

    void theSessionSendsPicturesToTheHostWithRoomForThem() {
        Worker worker;
        QVERIFY(worker.answers("initialize", "success"));
        const Json report = m_sdk.report();
        QVERIFY(hasWrite(report["propertyWrites"], 0xB, 2));
        // The 12-byte record arrived intact, passed by value.
        QCOMPARE(dump(report["capacity"]), dump({0x7FFFFFFF, 4096, 1}));
        QVERIFY(report["handlerSet"].get<bool>());
        // The vendor-reserved properties are not written.
        for (const Json& w : report["propertyWrites"]) QVERIFY(w[0] == 0xB || w[0] == 0x500);
    }

    // Both codes must lead to the same second attempt; a code outside this pair is covered by the
    // next test.
    void aRefusedShotIsPressedThroughTheShutterButton_data() {
        QTest::addColumn<int>("refusal");
        QTest::newRow("no card") << 0x8D07;
        QTest::newRow("auto-focus failed") << 0x8D01;
    }
    void aRefusedShotIsPressedThroughTheShutterButton() {
        QFETCH(int, refusal);
        m_sdk.configure({{"takePictureCodes", {refusal}}});
        Worker worker;
        QVERIFY(worker.answers("initialize", "success"));
        const QString path = worker.capture().toString();
        // The whole list is compared, so the order counts too: the refused {0, 0} once, then
        // command 4 with 1, 3 and 0. A repeated first command or a missing last one would fail.
        QCOMPARE(dump(m_sdk.report()["commands"]), dump({{0, 0}, {4, 1}, {4, 3}, {4, 0}}));
        QVERIFY(!path.isEmpty());
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QFileInfo(AppPaths::privateTempDir()).absoluteFilePath());
        // The file decodes as an image, so the download was finished before its path was handed
        // out.
        QVERIFY(!QImage(path).isNull());
        QFile::remove(path);
    }

    void anyOtherRefusalAnswersNoneAndLiveViewRunsAgain() {
        m_sdk.configure({{"takePictureCodes", {0xA102}}});
        Worker worker;
        QVERIFY(worker.answers("initialize", "success"));
        QVERIFY(worker.answers("startLiveView", "success"));
        // Counted before the shot, as the worker polls at other times too. Fewer than 20 further
        // polls tells an immediate answer from a wait, which takes 150 or more.
        const int polls = m_sdk.calls("EdsGetEvent");
        QVERIFY(!worker.capture().isValid());
        QVERIFY(m_sdk.calls("EdsGetEvent") - polls <
                20);  // answered at once, no polling for a picture
        QCOMPARE(dump(m_sdk.report()["commands"]), dump({{0, 0}}));
        // Taken after the shot's answer, so the frames awaited below were delivered after it and
        // not before.
        const int frames = worker.frames;
        QVERIFY(spinUntil([&] { return worker.frames > frames + 2; }));
        QCOMPARE(lastWriteOf(m_sdk.report()["propertyWrites"], 0x500)[2].get<int>(), 2);
    }

    void aShotWithoutTransferAnswersNoneAfterItsPolls() {
        // With -1 the picture's event does not come, so the shot is accepted but nothing can be
        // downloaded.
        m_sdk.configure({{"eventAfterPolls", -1}});
        Worker worker;
        QVERIFY(worker.answers("initialize", "success"));
        const int polls = m_sdk.calls("EdsGetEvent");
        QVERIFY(!worker.capture().isValid());
        QVERIFY(m_sdk.calls("EdsGetEvent") - polls >= 150);
        // This test never asked for Live View, yet frames arrive: the worker switches it on after
        // a shot even if it was off before.
        QVERIFY(spinUntil([&] { return worker.frames > 0; }));  // Live View back either way
    }

    void aDownloadNobodyWaitsForIsDeletedAtOnce() {
        Worker worker;
        QVERIFY(worker.answers("initialize", "success"));
        QVERIFY(worker.answers("startLiveView", "success"));
        m_sdk.queueButtonPicture();  // the camera's own shutter button, during Live View
        // No reply announces this picture, so its path comes from the SDK's report. The download
        // has to be waited for first, because a path that does not exist yet would look like a
        // deleted one.
        QVERIFY(spinUntil([&] { return m_sdk.report()["downloads"].size() == 1; }));
        const QString path = QString::fromStdString(m_sdk.report()["downloads"][0]["path"]);
        QVERIFY(spinUntil([&] { return !QFile::exists(path); }));
        worker.send("dispose");
        QCOMPARE(m_sdk.liveRefs(), 0);  // the event's item was released too
    }

    // Guests' photos never go to the shared temporary folder.
    void withoutThePrivateFolderNoPictureIsKept() {
        LogService::instance().init();
        CanonWorkerConfig config = workerConfig();
        config.downloadDir.clear();
        Worker worker(config);
        QVERIFY(worker.answers("initialize", "success"));
        QVERIFY(!worker.capture().isValid());
        // The worker gives up before a file is created in any folder, and the dispose below shows
        // that the picture's reference is released all the same.
        QCOMPARE(m_sdk.calls("EdsCreateFileStream"), 0);
        QCOMPARE(
            logCount(
                "[CanonIsolate] cannot create a download file in the private temporary folder"),
            1);
        worker.send("dispose");
        QCOMPARE(m_sdk.liveRefs(), 0);
    }

    void theLibraryIsCheckedAndLoadedOnALaterCommand_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing library") << "missing";
        QTest::newRow("missing export") << "export";
        QTest::newRow("folder writable by others") << "folder";
        QTest::newRow("file writable by group") << "file";
    }
    // One worker goes through the fault and its repair. The last check passes only if a failed
    // load is not remembered and the library is examined again on a later command.
    void theLibraryIsCheckedAndLoadedOnALaterCommand() {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString library = dir.filePath("libEDSDK.so");
        if (fault == "export") QVERIFY(QFile::copy(FakeEdsdk::incompletePath(), library));
        if (fault == "folder" || fault == "file") QVERIFY(QFile::copy(FakeEdsdk::path(), library));
        // Each mode adds write access for someone besides the owner: 0777 opens the folder to
        // everybody, 0775 the file to its group. The library itself is complete in both rows.
        if (fault == "folder") ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        if (fault == "file") ::chmod(QFile::encodeName(library).constData(), 0775);

        Worker worker(workerConfig(library));
        QVERIFY(!worker.answers("isPhysicalConnected", "connected"));
        QVERIFY(!worker.answers("initialize", "success"));  // still serving commands

        // QFile::copy does not overwrite, so the incomplete library has to go before the full one
        // can take its name.
        if (fault == "export") QFile::remove(library);
        if (fault == "missing" || fault == "export")
            QVERIFY(QFile::copy(FakeEdsdk::path(), library));
        if (fault == "folder") ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        if (fault == "file") ::chmod(QFile::encodeName(library).constData(), 0755);
        QVERIFY(worker.answers("isPhysicalConnected", "connected"));
    }

    void everySdkCallIsMadeOnTheWorkerThread() {
        {
            // The inner scope ends the worker before the report is read, so the calls made while
            // shutting down are included in the list of threads.
            Worker worker;
            QVERIFY(worker.answers("isPhysicalConnected", "connected"));
            QVERIFY(worker.answers("initialize", "success"));
            QVERIFY(worker.answers("startLiveView", "success"));
            QVERIFY(spinUntil([&] { return worker.frames >= 3; }));
            QVERIFY(!QImage::fromData(worker.lastFrame, "JPEG").isNull());
            const QString path = worker.capture().toString();
            QVERIFY(!path.isEmpty());
            QFile::remove(path);
            worker.send("dispose");
        }
        const Json threads = m_sdk.report()["threads"];
        QCOMPARE(threads.size(), size_t(1));
        // One thread made all the calls, and it is not the one running this test.
        QVERIFY(threads[0].get<long>() != long(gettid()));
    }

    // However the worker ends, the session, every reference and the SDK go.
    void nothingIsLeftWhenTheWorkerEnds_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("dispose after a picture") << "dispose";
        QTest::newRow("ended without dispose") << "stop";
        QTest::newRow("after a failed session") << "failed";
    }
    void nothingIsLeftWhenTheWorkerEnds() {
        QFETCH(QString, ending);
        // Opening the session fails, although the camera itself is still found.
        if (ending == "failed") m_sdk.configure({{"sessionCode", 0x7}});
        {
            Worker worker;
            const bool opened = worker.answers("initialize", "success");
            QCOMPARE(opened, ending != "failed");
            if (ending == "failed") {
                // A camera reference without a session proves nothing: the
                // next check scans again.
                QCOMPARE(m_sdk.report()["refsByKind"].value("camera", 0), 0);
                // Exactly one more scan shows that the check looked for the camera afresh instead
                // of trusting the reference from the failed attempt.
                const int scans = m_sdk.calls("EdsGetCameraList");
                QVERIFY(worker.answers("isPhysicalConnected", "connected"));
                QCOMPARE(m_sdk.calls("EdsGetCameraList"), scans + 1);
            } else {
                QVERIFY(worker.answers("startLiveView", "success"));
                QVERIFY(spinUntil([&] { return worker.frames > 0; }));
            }
            // The other two endings send no dispose; there the wrapper's destructor stops the
            // worker, and the cleanup has to happen on that path.
            if (ending == "dispose") {
                QFile::remove(worker.capture().toString());
                QVERIFY(worker.send("dispose").value("type") == QLatin1String("disposeResult"));
                QVERIFY(spinUntil([&] { return worker.hasEnded(); }));  // it ends by itself
            }
        }
        // Read after the worker is gone. One termination is expected in each row, so a dispose
        // followed by the destructor's stop must not shut the SDK down twice.
        const Json report = m_sdk.report();
        QCOMPARE(report["liveRefs"].get<int>(), 0);
        QCOMPARE(report["openSessions"].get<int>(), 0);
        QCOMPARE(report["terminations"].get<int>(), 1);
        QVERIFY(!report["initialized"].get<bool>());
    }

private:
    FakeEdsdk m_sdk;
    std::unique_ptr<TempHome> m_home;
};

LUMORA_TEST_MAIN(TestCanonWorker)
#include "tst_canon_worker.moc"
