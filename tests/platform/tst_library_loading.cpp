/*
 * Checks that the booth's library loaders refuse a file that group or others could change,
 * directly or through its folder. A library is copied from the booth's directory into a temporary
 * one, the modes are set, and one of three entry points is asked to load it. The refusal must come
 * back as error text and also reach the reporter. The reporter and the module directories are
 * static state, so a scope guard puts them back after each row. A second test covers the accepted
 * case and symbolic links.
 */
#include <sys/stat.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "platform/booth_module.h"
#include "platform/vendor_library_loader.h"
#include "platform/web_view_module.h"
#include "support/test_main.h"

namespace {

const QString kBoothDir = QStringLiteral(LUMORA_BINARY_DIR "/src/shell");

// chmod sets exactly these bits, whatever the umask, which creating the file with a mode would not
// ensure.
bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

// Every library of ours is loaded from beside the booth only while no one
// but its owner can change it: the file and its folder.
class TestLibraryLoading : public QObject {
    Q_OBJECT
private slots:
    void aLibraryOthersCanWriteIsRefused_data() {
        QTest::addColumn<QString>("loader");  // which of the booth's loaders
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        const struct {
            const char* name;
            const char* loader;
            const char* file;
        } loaders[] = {
            {"status library", "vendor", "libCZ01Stat64.so"},
            {"print module", "module", BoothModule::kCupsLayer},
            {"web view module", "webview", WebViewModule::kFileName},
        };
        // Three loaders by five mode pairs give 15 rows. After the first pair just one write bit
        // is wrong in each: 0664 in 0755 is the file's group bit, 0644 in 0703 the folder's bit
        // for others. A check that skips one of the four places therefore fails its own row.
        for (const auto& l : loaders) {
            const QByteArray name(l.name);
            QTest::newRow(name + ", file 0666 in a 0777 folder") << l.loader << l.file << 0666 << 0777;
            QTest::newRow(name + ", file writable by group") << l.loader << l.file << 0664 << 0755;
            QTest::newRow(name + ", file writable by others") << l.loader << l.file << 0646 << 0700;
            QTest::newRow(name + ", folder writable by group") << l.loader << l.file << 0755 << 0775;
            QTest::newRow(name + ", folder writable by others") << l.loader << l.file << 0644 << 0703;
        }
    }
    void aLibraryOthersCanWriteIsRefused() {
        QFETCH(QString, loader);
        QFETCH(QString, fileName);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QTemporaryDir dir;
        const QString copy = dir.filePath(fileName);
        QVERIFY(QFile::copy(kBoothDir + QLatin1Char('/') + fileName, copy));
        QVERIFY(setMode(copy, mode_t(fileMode)));
        QVERIFY(setMode(dir.path(), mode_t(folderMode)));
        QStringList reported;
        VendorLibraryLoader::setRefusalReporter(
            [&reported](const QString& line) { reported.append(line); });
        // Declared after dir and reported, so it runs before either is destroyed: the reporter
        // holds a reference to reported.
        const auto restore = qScopeGuard([&] {
            VendorLibraryLoader::setRefusalReporter({});
            BoothModule::setDirectory(kBoothDir);
            WebViewModule::setDirectory(QString());
            setMode(dir.path(), 0700);
        });

        QString error;
        // The vendor loader takes its folder in the constructor, while the two modules have it set
        // through a static call first.
        if (loader == "vendor") {
            QVERIFY(!VendorLibraryLoader(dir.path()).load(fileName, {"PortInitialize"}, &error));
        } else if (loader == "module") {
            BoothModule::setDirectory(dir.path());
            QVERIFY(!BoothModule::entry(BoothModule::kCupsLayer, &error));
        } else {
            WebViewModule::setDirectory(dir.path());
            QVERIFY(!WebViewModule::makeControl(&error));
        }
        QVERIFY2(error.contains("is writable by group or others"), qPrintable(error));
        // One refusal makes one line, and the line begins the same way whichever of the three
        // entry points was used.
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported.first().startsWith("[VendorLibraryLoader] ⚠️ " + fileName +
                                             " refused, not loaded: "),
                 qPrintable(reported.first()));
    }

    // The same file under modes only its owner can change loads, also
    // through a link from a safe folder; a link into an unsafe one does not.
    void theOwnersOwnLibraryLoadsAndALinkIsJudgedByItsTarget() {
        QTemporaryDir safe;
        QTemporaryDir unsafe;
        const QString fileName = QStringLiteral("libCZ01Stat64.so");
        const QString copy = safe.filePath(fileName);
        QVERIFY(QFile::copy(kBoothDir + QLatin1Char('/') + fileName, copy));
        QVERIFY(setMode(copy, 0755));
        QString error;
        QVERIFY2(VendorLibraryLoader(safe.path()).load(fileName, {"PortInitialize"}, &error),
                 qPrintable(error));
        // The check can also be asked for alone; it has no reason to give for a 0755 file in a
        // folder only its owner can write.
        QVERIFY(!VendorLibraryLoader::refusalReason(copy));

        // QFile::copy carries the 0755 mode over, so the 0777 folder is the only thing wrong with
        // this copy.
        const QString planted = unsafe.filePath(fileName);
        QVERIFY(QFile::copy(copy, planted));
        QVERIFY(setMode(unsafe.path(), 0777));
        const auto restore = qScopeGuard([&] { setMode(unsafe.path(), 0700); });
        QTemporaryDir linking;
        // The link sits in a folder that is itself fine, so a check of the link's own folder alone
        // would let it load.
        QVERIFY(QFile::link(planted, linking.filePath(fileName)));
        QVERIFY(!VendorLibraryLoader(linking.path()).load(fileName, {"PortInitialize"}, &error));
        // The message must name the folder of the target, not that of the link. The canonical path
        // is used because the temporary path may itself run through a link.
        QVERIFY2(error.contains("folder " + QFileInfo(unsafe.path()).canonicalFilePath() +
                                " is writable by group or others"),
                 qPrintable(error));
    }
};

LUMORA_TEST_MAIN(TestLibraryLoading)
#include "tst_library_loading.moc"
