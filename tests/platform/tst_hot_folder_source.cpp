#include <cstdio>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QBuffer>
#include <QScopeGuard>

#include "app/deployment_settings.h"
#include "app/log_service.h"
#include "camera/windows_hardware.h"
#include "photo_files.h"
#include "platform/gallery_channel.h"
#include "platform/hot_folder_source.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// The source's settling checks, fired by hand.
struct HandScheduler {
    std::vector<std::function<void()>> due;
    HotFolderSource::Scheduler scheduler() {
        return [this](int ms, QObject*, std::function<void()> fn) {
            QCOMPARE(ms, HotFolderSource::kStableMs);
            due.push_back(std::move(fn));
        };
    }
    // Lets the folder watch report, then runs the checks that are due.
    void tick() {
        QTest::qWait(30);
        auto now = std::move(due);
        due.clear();
        for (auto& fn : now) fn();
    }
};

struct Folder {
    TempHome home;
    HandScheduler hand;
    QString path = home.path() + "/hot";
    HotFolderSource source{path, hand.scheduler()};
    QSignalSpy spy{&source, &HotFolderSource::photoPath};
    // Waits until the source has seen a change: a settling check is due.
    void noticed() { QTRY_VERIFY(!hand.due.empty()); }
    QStringList emitted() const {
        QStringList paths;
        for (const QList<QVariant>& call : spy) paths << QFileInfo(call[0].toString()).fileName();
        return paths;
    }
};

bool setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

}  // namespace

class TestHotFolderSource : public QObject {
    Q_OBJECT
private slots:
    // A picture settles for a second and is emitted once, as an absolute path.
    void aFileIsEmittedOnce() {
        Folder f;
        QVERIFY(f.source.start());
        QVERIFY(QFileInfo(f.path).isDir());
        writeFile(f.path + "/a.jpg", jpegBytes());
        f.hand.tick();
        QCOMPARE(f.spy.count(), 0);
        f.hand.tick();
        QCOMPARE(f.emitted(), QStringList{"a.jpg"});
        QVERIFY(QFileInfo(f.spy[0][0].toString()).isAbsolute());
        // Other folder changes bring no second emit.
        writeFile(f.path + "/b.png", pngBytes());
        for (int i = 0; i < 4; ++i) f.hand.tick();
        QCOMPARE(f.emitted(), (QStringList{"a.jpg", "b.png"}));
    }

    // Tether tools reuse names and a new card starts the numbering again: a
    // taken picture whose size or time changed is another picture, taken
    // once it has settled, also when it changed while the source was stopped.
    void aReplacedPictureIsTakenAgain_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("whileStopped");
        for (const char* how : {"rewritten in place", "renamed over", "removed and written",
                                "same bytes, later time"}) {
            QTest::addRow("%s", how) << how << false;
            QTest::addRow("%s while stopped", how) << how << true;
        }
    }
    void aReplacedPictureIsTakenAgain() {
        QFETCH(QString, how);
        QFETCH(bool, whileStopped);
        Folder f;
        const QString path = f.path + "/IMG_0001.JPG";
        const QByteArray first = jpegBytes();
        writeFile(path, first);
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        QVERIFY(f.source.start());
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.emitted(), QStringList{"IMG_0001.JPG"});
        if (whileStopped) f.source.stop();

        const QByteArray second = jpegBytes(QSize(80, 60));
        if (how == "rewritten in place") writeFile(path, second);
        if (how == "renamed over") {
            writeFile(f.home.path() + "/next.jpg", second);
            QVERIFY(::rename(QFile::encodeName(f.home.path() + "/next.jpg").constData(),
                             QFile::encodeName(path).constData()) == 0);
        }
        if (how == "removed and written") {
            QVERIFY(QFile::remove(path));
            writeFile(path, second);
        }
        if (how == "same bytes, later time") {
            writeFile(path, first);
            QVERIFY(setModified(path, QDateTime::currentDateTime()));
        }
        // The booth holds the picture taken first, under this name.
        if (whileStopped) QVERIFY(f.source.start([&](const QString&) { return true; }));
        f.noticed();
        f.hand.tick();
        QCOMPARE(f.spy.count(), 1);
        f.hand.tick();
        QCOMPARE(f.emitted(), (QStringList{"IMG_0001.JPG", "IMG_0001.JPG"}));
        for (int i = 0; i < 3; ++i) f.hand.tick();
        QCOMPARE(f.spy.count(), 2);
    }

    // A taken picture that has not changed is never taken again, whatever
    // makes the source read the folder or look at the file.
    void anUnchangedPictureIsNotTakenAgain_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("another picture arrives") << "another";
        QTest::newRow("its time set to the same") << "same time";
        QTest::newRow("opened for writing, nothing written") << "opened";
        QTest::newRow("made read-only") << "mode";
        QTest::newRow("stopped and started") << "restart";
        QTest::newRow("started again for another event") << "restart, not held";
    }
    void anUnchangedPictureIsNotTakenAgain() {
        QFETCH(QString, what);
        Folder f;
        const QString path = f.path + "/a.jpg";
        writeFile(path, jpegBytes());
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        QVERIFY(f.source.start());
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.spy.count(), 1);

        const QDateTime modified = QFileInfo(path).lastModified();
        if (what == "another") writeFile(f.path + "/b.jpg", jpegBytes());
        if (what == "same time") QVERIFY(setModified(path, modified));
        if (what == "opened") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.close();
        }
        if (what == "mode") QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        if (what.startsWith("restart")) {
            f.source.stop();
            const bool held = what == "restart";
            QVERIFY(f.source.start([held](const QString&) { return held; }));
        }
        for (int i = 0; i < 4; ++i) f.hand.tick();
        QCOMPARE(f.emitted(),
                 what == "another" ? QStringList({"a.jpg", "b.jpg"}) : QStringList{"a.jpg"});
    }

    // A day of pictures moved out as they come: the source remembers only
    // what is still in the folder.
    void theMemoryIsNoLargerThanTheFolder() {
        Folder f;
        const QByteArray bytes = jpegBytes();
        for (int i = 0; i < 300; ++i) writeFile(f.path + QStringLiteral("/IMG_%1.JPG").arg(i), bytes);
        QVERIFY(f.source.start());
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.spy.count(), 300);
        QCOMPARE(f.source.rememberedCount(), 300);
        for (int i = 0; i < 280; ++i) QVERIFY(QFile::remove(f.path + QStringLiteral("/IMG_%1.JPG").arg(i)));
        QTRY_COMPARE(f.source.rememberedCount(), 20);
        // The ones still there are still known.
        writeFile(f.path + "/new.jpg", bytes);
        f.noticed();
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.spy.count(), 301);
    }

    void aGrowingFileWaitsUntilStable() {
        Folder f;
        QVERIFY(f.source.start());
        const QByteArray bytes = jpegBytes(QSize(400, 300));
        writeFile(f.path + "/grow.jpg", bytes.left(100));
        for (int i = 1; i < 5; ++i) {
            f.hand.tick();
            QCOMPARE(f.spy.count(), 0);
            writeFile(f.path + "/grow.jpg", bytes.mid(100 * i, 100), QIODevice::Append);
        }
        writeFile(f.path + "/grow.jpg", bytes.mid(500), QIODevice::Append);
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.emitted(), QStringList{"grow.jpg"});
        f.hand.tick();
        QCOMPARE(f.spy.count(), 1);
    }

    // What is not a picture inside the folder never leaves it.
    void refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link out") << "link";
        QTest::newRow("empty") << "empty";
        QTest::newRow("text") << "text";
        QTest::newRow("folder") << "folder";
    }
    void refused() {
        QFETCH(QString, kind);
        Folder f;
        QVERIFY(f.source.start());
        const QString outside = f.home.path() + "/outside.jpg";
        writeFile(outside, jpegBytes());
        if (kind == "link") QVERIFY(QFile::link(outside, f.path + "/x.jpg"));
        if (kind == "empty") writeFile(f.path + "/x.jpg", QByteArray());
        if (kind == "text") writeFile(f.path + "/x.jpg", "not a picture at all");
        if (kind == "folder") QVERIFY(QDir().mkpath(f.path + "/x.jpg"));
        for (int i = 0; i < 4; ++i) f.hand.tick();
        QCOMPARE(f.spy.count(), 0);
        QVERIFY(!HotFolderSource::isAcceptable(f.path + "/x.jpg",
                                               QFileInfo(f.path).canonicalFilePath()));
    }

    // A picture only starts once written: an empty file waits for its bytes.
    void anEmptyFileThatFillsIsEmitted() {
        Folder f;
        QVERIFY(f.source.start());
        writeFile(f.path + "/late.jpg", QByteArray());
        f.hand.tick();
        f.hand.tick();
        writeFile(f.path + "/late.jpg", jpegBytes());
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.emitted(), QStringList{"late.jpg"});
    }

    // At start, pictures the booth does not hold are emitted oldest first.
    void filesPresentAtStart() {
        Folder f;
        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        const QStringList names{"c.jpg", "a.jpg", "held.jpg", "b.jpg"};
        for (int i = 0; i < names.size(); ++i) {
            writeFile(f.path + "/" + names[i], jpegBytes());
            QFile file(f.path + "/" + names[i]);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(base.addSecs(i * 10), QFileDevice::FileModificationTime));
        }
        const QString held = QFileInfo(f.path + "/held.jpg").absoluteFilePath();
        QVERIFY(f.source.start([&](const QString& path) { return path == held; }));
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.emitted(), (QStringList{"c.jpg", "a.jpg", "b.jpg"}));
    }

    void stopEndsTheStream() {
        Folder f;
        QVERIFY(f.source.start());
        writeFile(f.path + "/a.jpg", jpegBytes());
        f.hand.tick();
        f.source.stop();
        f.hand.tick();
        f.hand.tick();
        QCOMPARE(f.spy.count(), 0);
    }

    // A writer that pauses longer than the stability window leaves a cut
    // picture: the watcher takes it only once it has changed again, settled
    // and decodes to its end, however long the pause; it reads it only once
    // per change meanwhile, and says in the log why it waits.
    void aPausedWriteIsTakenOnlyWhenWhole_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("JPEG") << "JPG";
        QTest::newRow("PNG") << "PNG";
    }
    void aPausedWriteIsTakenOnlyWhenWhole() {
        QFETCH(QString, format);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        const QString folder = home.path() + "/drop";
        home.writeSettings(QStringLiteral("{\"liveCameraHotFolder\": \"%1\"}").arg(folder).toUtf8());
        PtpEventWatcher& watcher = PtpEventWatcher::instance();
        QSignalSpy spy(&watcher, &PtpEventWatcher::photoPath);
        watcher.start();
        const auto stop = qScopeGuard([&] {
            watcher.stop();
            DeploymentSettings::instance().reload();
            LogService::instance().reset();
        });
        QCOMPARE(watcher.hotFolder(), folder);

        QImage picture(QSize(800, 600), QImage::Format_RGB32);
        picture.fill(Qt::darkYellow);
        QByteArray whole;
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format.toLatin1().constData());
        const QString path = folder + "/shot.jpg";
        writeFile(path, whole.left(whole.size() / 3));
        const auto waiting = [] {
            QFile log(LogService::instance().logFilePath());
            return log.open(QIODevice::ReadOnly)
                       ? int(log.readAll().count("not a whole picture yet, taken once it decodes"))
                       : 0;
        };
        // Unchanged for the window, then read: cut, so it waits.
        QVERIFY(clock->runUntil([&] { return waiting() == 1 || spy.count() > 0; }));
        QCOMPARE(spy.count(), 0);
        for (int i = 0; i < 5; ++i) clock->advance(HotFolderSource::kStableMs);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(waiting(), 1);  // not read again while it has not changed

        writeFile(path, whole.mid(whole.size() / 3), QIODevice::Append);
        QVERIFY(clock->runUntil([&] { return spy.count() == 1; }));
        QFile taken(spy[0][0].toString());
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), whole);
        for (int i = 0; i < 3; ++i) clock->advance(HotFolderSource::kStableMs);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(waiting(), 1);
    }

    // The live camera page stops the watcher when it closes: a picture
    // replaced under its name meanwhile is new when the page opens again,
    // one left as it was is not taken a second time.
    void theWatcherRemembersAcrossPages_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced") << true;
        QTest::newRow("left as it was") << false;
    }
    void theWatcherRemembersAcrossPages() {
        QFETCH(bool, replaced);
        TempHome home;
        ScopedFakeClock clock;
        const QString folder = home.path() + "/drop";
        home.writeSettings(QStringLiteral("{\"liveCameraHotFolder\": \"%1\"}").arg(folder).toUtf8());
        DeploymentSettings::instance().reload();
        PtpEventWatcher& watcher = PtpEventWatcher::instance();
        QSignalSpy spy(&watcher, &PtpEventWatcher::photoPath);
        // The booth holds every picture it was given.
        watcher.setKnownPaths([&spy](const QString& path) {
            for (const QList<QVariant>& call : spy)
                if (call[0].toString() == path) return true;
            return false;
        });
        const auto stop = qScopeGuard([&] {
            watcher.stop();
            watcher.setKnownPaths({});
            DeploymentSettings::instance().reload();
        });
        const QString path = folder + "/IMG_0001.JPG";
        writeFile(path, jpegBytes());
        QVERIFY(setModified(path, QDateTime::currentDateTime().addSecs(-60)));
        watcher.start();
        QVERIFY(clock->runUntil([&] { return spy.count() == 1; }));
        watcher.stop();

        if (replaced) writeFile(path, jpegBytes(QSize(80, 60)));
        watcher.start();
        QCOMPARE(watcher.hotFolder(), folder);
        for (int i = 0; i < 4; ++i) clock->advance(HotFolderSource::kStableMs);
        if (replaced) QVERIFY(clock->runUntil([&] { return spy.count() == 2; }));
        QTest::qWait(50);
        QCOMPARE(spy.count(), replaced ? 2 : 1);
    }

    // The watcher reads its folder from settings.json and refuses the
    // gallery folder, whose copies would come back as new photos.
    void watcherFolder_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("watched");
        QTest::newRow("default") << "" << true;
        QTest::newRow("own folder") << "drop" << true;
        QTest::newRow("gallery") << "gallery" << false;
    }
    void watcherFolder() {
        QFETCH(QString, setting);
        QFETCH(bool, watched);
        TempHome home;
        QString folder = HotFolderSource::defaultFolder();
        if (setting == "drop") folder = home.path() + "/drop";
        if (setting == "gallery") folder = GalleryNativeSide::galleryFolder();
        if (!setting.isEmpty()) {
            home.writeSettings(
                QStringLiteral("{\"liveCameraHotFolder\": \"%1\"}").arg(folder).toUtf8());
        }
        DeploymentSettings::instance().reload();
        PtpEventWatcher& watcher = PtpEventWatcher::instance();
        auto started = watcher.start();
        QVERIFY(watcher.isRunning());
        QCOMPARE(watcher.hotFolder(), watched ? folder : QString());
        QCOMPARE(QFileInfo(folder).isDir(), watched);
        watcher.stop();
        QVERIFY(!watcher.isRunning());
        QCOMPARE(watcher.hotFolder(), QString());
        DeploymentSettings::instance().reload();
    }
};

LUMORA_TEST_MAIN(TestHotFolderSource)
#include "tst_hot_folder_source.moc"
