#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/write_failure.h"
#include "support/small_tmpfs.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

const QByteArray kOld = "{\n  \"app_device_id\": \"booth-7\",\n  \"loginCode\": \"123456\"\n}";

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writePlain(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

// The folder's names, hidden ones too, the filler aside.
QStringList namesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

QString logText() {
    QFile file(LogService::instance().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Files replaced on a disk that fills up: a small tmpfs of the test's own,
// full to its last byte.
class TestAtomicFile : public QObject {
    Q_OBJECT
private slots:
    // What Qt itself does, so that the helper's reason to be stays visible:
    // Qt 6.4's QSaveFile, buffered, answers a full disk's failed flush with
    // a commit that succeeds and an emptied file. A Qt that fixes it fails
    // the commit and keeps the old file; either outcome is named, and only
    // those two are accepted.
    void qtSaveFileOnAFullDisk() {
        QTemporaryDir dir;
        SmallTmpfs fs(dir.path() + "/full");
        SKIP_WITHOUT_TMPFS(fs);
        const QString path = fs.path() + "/store.json";
        QVERIFY(writePlain(path, kOld));
        QVERIFY(fs.fill());

        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray next(161, 'n');
        const qint64 written = file.write(next);
        const bool committed = file.commit();
        const QByteArray after = bytesOf(path);
        if (committed) {
            qInfo("Qt's QSaveFile commits after a failed flush (the Qt 6.4 fault): "
                  "wrote %lld of 161, commit true, the file is now %lld bytes",
                  written, qint64(after.size()));
            QCOMPARE(written, qint64(161));
            QVERIFY2(after != kOld, "commit answered true yet kept the old file: a third outcome");
            QVERIFY(WriteFailure::isNoSpace(file));
        } else {
            qInfo("Qt's QSaveFile refuses the commit on a full disk and keeps the old file "
                  "(the Qt 6.4 fault is fixed)");
            QCOMPARE(after, kOld);
        }
    }

    // The helper on the same full disk: whatever the size and however the
    // bytes come, the old file stays whole, the failure names the full
    // disk, and no temporary file is left.
    void aFullDiskKeepsTheOldFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("existed");
        QTest::newRow("a store's rewrite") << "whole" << true;
        QTest::newRow("a store's rewrite, durable") << "durable" << true;
        QTest::newRow("larger than Qt's buffer") << "large" << true;
        QTest::newRow("in chunks, as a download") << "chunks" << true;
        QTest::newRow("a new file stays absent") << "whole" << false;
    }
    void aFullDiskKeepsTheOldFile() {
        QFETCH(QString, how);
        QFETCH(bool, existed);
        QTemporaryDir dir;
        SmallTmpfs fs(dir.path() + "/full");
        SKIP_WITHOUT_TMPFS(fs);
        const QString path = fs.path() + "/store.json";
        if (existed) QVERIFY(writePlain(path, kOld));
        QVERIFY(fs.fill());

        const QByteArray next((how == "large" ? 200 * 1024 : 161), 'n');
        AtomicFile::Result result;
        if (how == "chunks") {
            AtomicFile file(path);
            QVERIFY(file.open());
            for (int i = 0; i < 8 && file.write(next); ++i) {
            }
            QVERIFY(!file.commit());
            result = file.result();
        } else {
            AtomicFile::Options options;
            options.durable = how == "durable";
            result = AtomicFile::write(path, next, options);
        }
        QVERIFY(!result);
        QVERIFY(result.noSpace);
        QCOMPARE(result.error, QStringLiteral("存储空间不足"));
        QCOMPARE(QFileInfo::exists(path), existed);
        if (existed) QCOMPARE(bytesOf(path), kOld);
        QCOMPARE(namesIn(fs.path()), existed ? QStringList{"store.json"} : QStringList());

        // With room again the same write goes through.
        fs.release();
        QVERIFY(AtomicFile::write(path, next));
        QCOMPARE(bytesOf(path), next);
        QCOMPARE(namesIn(fs.path()), QStringList{"store.json"});
    }

    // A written file has every byte and the mode asked for, also over an
    // older file with a wider one; a failure that is not a full disk says
    // what it is.
    void writtenFilesAndOtherFailures() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/secrets.json";
        QVERIFY(writePlain(path, kOld));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadOther));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const AtomicFile::Result written = AtomicFile::write(path, "{}", {ownerOnly, true});
        QVERIFY(written);
        QVERIFY(written.error.isEmpty());
        QCOMPARE(bytesOf(path), QByteArray("{}"));
        const QFileDevice::Permissions mode = QFile::permissions(path);
        QVERIFY((mode & ownerOnly) == ownerOnly);
        QVERIFY(!(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));

        const AtomicFile::Result missing = AtomicFile::write(dir.path() + "/no/folder/x.json", "{}");
        QVERIFY(!missing);
        QVERIFY(!missing.noSpace);
        QVERIFY(!missing.error.isEmpty());
        QVERIFY(!missing.error.contains(QStringLiteral("存储空间不足")));

        // What is not a regular file, also through a link, is never replaced.
        const QString pipe = dir.path() + "/pipe";
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QVERIFY(QFile::link(pipe, dir.path() + "/link"));
        for (const QString& target : {pipe, dir.path() + "/link", dir.path()}) {
            const AtomicFile::Result refused = AtomicFile::write(target, "{}");
            QVERIFY(!refused);
            QVERIFY(refused.error.startsWith("not a regular file: "));
        }
        QVERIFY(QFileInfo(dir.path() + "/link").isSymLink());
        QVERIFY(!QFileInfo(pipe).isFile() && QFileInfo(pipe).exists());
        QFile::remove(pipe);
        QFile::remove(dir.path() + "/link");

        // A cancelled write leaves nothing behind.
        {
            AtomicFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write("half"));
            file.cancel();
            QVERIFY(!file.commit());
        }
        {
            AtomicFile dropped(path);
            QVERIFY(dropped.open());
            QVERIFY(dropped.write("never committed"));
        }
        QCOMPARE(bytesOf(path), QByteArray("{}"));
        QCOMPARE(namesIn(dir.path()), QStringList{"secrets.json"});
    }

    // The booth's two key-value stores, each in the data folder on a disk
    // that fills up: the change is refused, the store keeps its old value,
    // the file its old bytes, and the log file names the full disk.
    void aStoreRewriteOnAFullDisk_data() {
        QTest::addColumn<QString>("store");
        QTest::newRow("preferences") << "preferences";
        QTest::newRow("secrets") << "secrets";
    }
    void aStoreRewriteOnAFullDisk() {
        QFETCH(QString, store);
        TempHome home;
        LogService::instance().init();
        SmallTmpfs fs(AppPaths::dataDir());
        SKIP_WITHOUT_TMPFS(fs);
        PreferenceStore::resetInstances();
        auto prefs = [&]() -> PreferenceStore& {
            return store == "secrets" ? PreferenceStore::secrets() : PreferenceStore::instance();
        };
        QVERIFY(prefs().setString("app_device_id", "booth-7"));
        QVERIFY(prefs().setString("loginCode", "123456"));
        const QByteArray before = bytesOf(prefs().filePath());
        QVERIFY(before.contains("123456"));
        QVERIFY(fs.fill());

        QVERIFY(!prefs().setString("loginCode", "654321"));
        QVERIFY(prefs().lastWriteRanOutOfSpace());
        QCOMPARE(prefs().getString("loginCode"), std::optional<QString>("123456"));
        QVERIFY(!prefs().remove("app_device_id"));
        QVERIFY(prefs().contains("app_device_id"));
        QCOMPARE(bytesOf(prefs().filePath()), before);
        const QString log = logText();
        QVERIFY2(log.contains("[W]") && log.contains(QStringLiteral("cannot write ") + store +
                                                     QStringLiteral(".json: 存储空间不足")),
                 qPrintable(log));
        QVERIFY(!log.contains("654321"));

        // The next start reads what was kept: nothing moved aside.
        PreferenceStore::resetInstances();
        QCOMPARE(prefs().getString("app_device_id"), std::optional<QString>("booth-7"));
        QCOMPARE(prefs().getString("loginCode"), std::optional<QString>("123456"));
        QVERIFY(!QFile::exists(prefs().filePath() + ".corrupt"));

        fs.release();
        QVERIFY(prefs().setString("loginCode", "654321"));
        QVERIFY(!prefs().lastWriteRanOutOfSpace());
        PreferenceStore::resetInstances();
        QCOMPARE(prefs().getString("loginCode"), std::optional<QString>("654321"));
        PreferenceStore::resetInstances();
    }
};

LUMORA_TEST_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
