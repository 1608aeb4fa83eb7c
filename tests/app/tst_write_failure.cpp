/*
 * Checks how WriteFailure tells a full disk from other failures: from a bare error number, from a
 * QFile that has just failed, and from the text about to be shown to a person. Each test is a pair
 * in which the _data function fills a table and Qt runs its partner once for each row. QFETCH
 * finds a column by its name and type, so both halves must change together. The file rows need a
 * system that has /dev/full.
 */
#include <cerrno>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_localizations.h"
#include "app/write_failure.h"
#include "support/test_main.h"

// /dev/full answers every write with ENOSPC: a real full disk, also in CI.
class TestWriteFailure : public QObject {
    Q_OBJECT
private slots:
    void errorNumbers_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("noSpace");
        QTest::newRow("ENOSPC") << ENOSPC << true;
        QTest::newRow("EDQUOT") << EDQUOT << true;
        QTest::newRow("EACCES") << EACCES << false;
        QTest::newRow("EIO") << EIO << false;
        QTest::newRow("EMFILE") << EMFILE << false;
        // Zero means that no error was set, so it must not count as a full disk.
        QTest::newRow("none") << 0 << false;
    }
    void errorNumbers() {
        QFETCH(int, number);
        QFETCH(bool, noSpace);
        QCOMPARE(WriteFailure::isNoSpace(number), noSpace);
    }

    // A failed write tells a full disk from any other failure, however the
    // file buffers, and only while the file is open.
    void files_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("noSpace");
        QTest::newRow("buffered, full at flush") << "buffered" << true;
        QTest::newRow("unbuffered, full at write") << "unbuffered" << true;
        QTest::newRow("larger than the buffer") << "large" << true;
        QTest::newRow("opened for reading") << "read only" << false;
        QTest::newRow("folder missing") << "missing" << false;
        QTest::newRow("written whole") << "fine" << false;
    }
    void files() {
        QFETCH(QString, kind);
        QFETCH(bool, noSpace);
        QTemporaryDir dir;
        QFile file(kind == "missing" ? dir.path() + "/no/such/folder/x.jpg"
                   : kind == "fine"  ? dir.path() + "/x.jpg"
                                     : QStringLiteral("/dev/full"));
        bool written = false;
        if (kind == "buffered" || kind == "fine") {
            // A hundred bytes fit in QFile's buffer, so write() still answers 100 on /dev/full and
            // the refusal comes only from flush(). Without the flush this row would pass as
            // written.
            written = file.open(QIODevice::WriteOnly) && file.write(QByteArray(100, 'x')) == 100 &&
                      file.flush();
        } else if (kind == "unbuffered") {
            written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                      file.write(QByteArray(100, 'x')) == 100;
        } else if (kind == "large") {
            // A megabyte does not fit in the buffer, so the device is reached inside write()
            // itself and no flush is needed to see the failure.
            written = file.open(QIODevice::WriteOnly) &&
                      file.write(QByteArray(1024 * 1024, 'x')) == 1024 * 1024;
        } else if (kind == "read only") {
            // QIODevice refuses the write because of the open mode, before the device is asked. No
            // ENOSPC arises, although the path is /dev/full.
            written = file.open(QIODevice::ReadOnly) && file.write("x") == 1;
        } else {
            written = file.open(QIODevice::WriteOnly);
        }
        // Proves that the failure the row names did happen; otherwise the checks below would be
        // asking about a healthy file.
        QCOMPARE(written, kind == "fine");
        QCOMPARE(WriteFailure::isNoSpace(file), noSpace);
        const QString message = WriteFailure::message(file, QStringLiteral("cannot write x.jpg"));
        // On a full disk the caller's own text is replaced whole, not added to; for other failures
        // it comes back unchanged.
        QCOMPARE(message,
                 noSpace ? QStringLiteral("存储空间不足") : QStringLiteral("cannot write x.jpg"));
        QCOMPARE(WriteFailure::reason(file) == QStringLiteral("存储空间不足"), noSpace);
    }

    // What a person reads: a failure that says the disk is full is the
    // full-disk text of their language; any other is shown as it came.
    void shown_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("alone") << "存储空间不足"
                               << "存储空间不足"
                               << "Not enough storage space";
        QTest::newRow("with a file name") << "存储空间不足: 活动打包_1.zip.part"
                                          << "存储空间不足"
                                          << "Not enough storage space";
        QTest::newRow("inside a thrown text") << "Exception: 存储空间不足"
                                              << "存储空间不足"
                                              << "Not enough storage space";
        QTest::newRow("other failure") << "文件写入失败: a.jpg"
                                       << "文件写入失败: a.jpg"
                                       << "文件写入失败: a.jpg";
        // The wording is taken from the running system, and the prefix makes sure it is found
        // inside a longer text.
        QTest::newRow("the system's words")
            << "cannot write a.jpg: " + qt_error_string(ENOSPC) << "存储空间不足"
            << "Not enough storage space";
        QTest::newRow("a quota") << qt_error_string(EDQUOT) << "存储空间不足"
                                 << "Not enough storage space";
        // Told by a translated Qt, or by a layer that keeps the C library's words.
        QTest::newRow("the C library's words")
            << "cannot write a.jpg: No space left on device" << "存储空间不足"
            << "Not enough storage space";
    }
    void shown() {
        QFETCH(QString, error);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        AppLocalizationsZh chinese;
        AppLocalizationsEn english;
        QCOMPARE(WriteFailure::shown(error, &chinese), zh);
        QCOMPARE(WriteFailure::shown(error, &english), en);
        // With no localizations at hand the Chinese text is expected, and an unrelated failure
        // still passes through unchanged.
        QCOMPARE(WriteFailure::shown(error, nullptr), zh);
    }
};

LUMORA_TEST_MAIN(TestWriteFailure)
#include "tst_write_failure.moc"
