/*
 * Covers the filter service from text to stored choice: parsing cube files and the curve table,
 * listing built-in and external filters, loading cubes, and remembering the last filter. loadLuts
 * builds entries without cubes; loadCube then fills an entry on demand, or gives the fallback cube
 * when the text can't be used. The service is a singleton, so init resets it and sets a new
 * in-memory asset source for each row, after writing settings that point to a folder in a
 * temporary home. The helpers load and cubeOf wait for the service's futures.
 */
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include "app/preference_store.h"
#include "imaging/asset_bundle.h"
#include "imaging/lut_service.h"
#include "imaging_fixtures.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

struct FakeAssets : AssetSource {
    QMap<QString, QByteArray> files;
    QStringList keys() const override { return files.keys(); }
    // An unknown key gives nullopt, which differs from a file that exists but is empty.
    std::optional<QByteArray> read(const QString& key) const override {
        if (!files.contains(key)) return std::nullopt;
        return files.value(key);
    }
};

QByteArray cubeText(int size, const QByteArray& header = {}) {
    QByteArray text = header + "LUT_3D_SIZE " + QByteArray::number(size) + "\n";
    const int m = size - 1;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r)
                text += QByteArray::number(double(r) / m) + " " +
                        QByteArray::number(double(g) / m) + " " +
                        QByteArray::number(double(b) / m) + "\n";
    return text;
}

// Gives the three channels different ranges, so a mixed-up group shows: row 20 holds 0.2 for blue,
// 0.7 for green and 0.8 for red.
QByteArray curveCsv(int rows) {
    QByteArray text = "# knots\n";
    for (int k = 0; k < rows; ++k) {
        text += "REC," + QByteArray::number(k) + "," + QByteArray::number(k * 0.01) + "," +
                QByteArray::number(0.5 + k * 0.01) + "," + QByteArray::number(1 - k * 0.01) + "\n";
    }
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // On failure QVERIFY marks the test as failed but returns from this helper alone, so the
    // caller goes on. WriteOnly empties an existing file, and the destructor closes it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList names(const QList<LutEntryPtr>& luts) {
    QStringList result;
    for (const auto& e : luts) result << e->name;
    return result;
}

QStringList ids(const QList<LutEntryPtr>& luts) {
    QStringList result;
    for (const auto& e : luts) result << e->id;
    return result;
}

}  // namespace

class TestLutService : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::shared_ptr<FakeAssets> m_assets;
    QString m_external;

    LutService& service() { return LutService::instance(); }
    void load() { fixtures::waitUntilFinished(service().loadLuts()); }
    LutCube cubeOf(const LutEntryPtr& entry) { return fixtures::settle(service().loadCube(entry)); }

private slots:
    // The settings are written before the service is reset, and the external folder is named there
    // but not created.
    void init() {
        m_home = std::make_unique<TempHome>();
        m_external = m_home->path() + "/external-luts";
        m_home->writeSettings("{\"externalLutDirectory\": \"" + m_external.toUtf8() + "\"}");
        m_assets = std::make_shared<FakeAssets>();
        m_assets->files["assets/luts/LUTData_0010.csv"] = curveCsv(21);
        service().reset();
        service().setAssetSource(m_assets);
    }
    void cleanup() {
        service().reset();
        m_home.reset();
    }

    void parseCube_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("size");  // 1: the fallback
        // The rows below change copies of this text. Their patterns include the line breaks on
        // both sides, so they match a whole line and not the end of a longer one.
        const QByteArray two = cubeText(2);
        QTest::newRow("plain size 2") << two << 2;
        QTest::newRow("comments, title, domain, blank lines")
            << cubeText(
                   2, "# made by hand\n\nTITLE \"Warm look\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n")
            << 2;
        QTest::newRow("other keywords are skipped") << cubeText(2, "LUT_3D_INPUT_RANGE 0 1\n") << 2;
        QTest::newRow("lower-case keyword, CRLF")
            << QByteArray(two).replace("LUT_3D_SIZE", "lut_3d_size").replace("\n", "\r\n") << 2;
        QTest::newRow("no size line means 33")
            << cubeText(33).mid(cubeText(33).indexOf('\n') + 1) << 33;
        QTest::newRow("a size that is not an integer means 33")
            << QByteArray(cubeText(33)).replace("LUT_3D_SIZE 33", "LUT_3D_SIZE big") << 33;
        // The text ends in a line break, so the search starts one character before it and finds
        // the end of the seventh triple. The eighth is cut off whole, leaving no half line.
        QTest::newRow("one triple too few")
            << two.left(two.lastIndexOf('\n', two.size() - 2) + 1) << 1;
        QTest::newRow("one triple too many") << two + "0 0 0\n" << 1;
        QTest::newRow("a line with two numbers")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 0\n") << 1;
        QTest::newRow("a line with four numbers")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 0 0 0\n") << 1;
        QTest::newRow("third field not a number")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 0 x\n") << 1;
        QTest::newRow("not a finite number")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 0 nan\n") << 1;
        // Finite as doubles, infinite as the table's floats.
        QTest::newRow("a value beyond the float range")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 0 1e39\n") << 1;
        QTest::newRow("a negative value beyond the float range")
            << QByteArray(two).replace("\n1 0 0\n", "\n1 -1e39 0\n") << 1;
        QTest::newRow("a value beyond even a double")
            << QByteArray(two).replace("\n1 0 0\n", "\n1e400 0 0\n") << 1;
        // Just under the float limit of about 3.403e38. It replaces the third triple, so the
        // checks on the second and the last triple still hold.
        QTest::newRow("the largest float is a value")
            << QByteArray(two).replace("\n0 1 0\n", "\n0 3.4e38 0\n") << 2;
        QTest::newRow("size line without a value")
            << QByteArray(two).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE") << 1;
        // The one triple matches the declared count of 1 x 1 x 1, yet the size is refused: a cube
        // needs two points on each side to interpolate between.
        QTest::newRow("size 1") << QByteArray("LUT_3D_SIZE 1\n0.5 0.5 0.5\n") << 1;
        QTest::newRow("empty") << QByteArray() << 1;
        QTest::newRow("only comments") << QByteArray("# nothing\n#\n") << 1;
        // As common LUT editors write them.
        QTest::newRow("a UTF-8 byte order mark before the size") << "\xEF\xBB\xBF" + two << 2;
    }
    void parseCube() {
        QFETCH(QByteArray, text);
        QFETCH(int, size);
        // The file's bytes as read, and the same text as characters.
        const LutCube cube = LutService::parseCubeUtf8(text);
        // Both entry points must agree on every row, the broken ones included.
        QCOMPARE(LutService::parseCube(QString::fromUtf8(text)), cube);
        QCOMPARE(cube.size, size);
        if (size == 1) {
            QCOMPARE(cube, LutCube::fallback());
            return;
        }
        QCOMPARE(cube.data.size(), size * size * size * 3);
        // Red changes fastest: the second triple is (1/M, 0, 0).
        QCOMPARE(cube.data[3], 1.0f / (size - 1));
        QCOMPARE(cube.data[4], 0.0f);
        QCOMPARE(cube.data.last(), 1.0f);
    }

    void parseCurveCsv_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<float>>("blue");  // first values of each group
        QTest::addColumn<QList<float>>("green");
        QTest::addColumn<QList<float>>("red");
        // The closing 0 in each list checks the filling: two rows give two values for each
        // channel, and the other 19 places stay 0.
        QTest::newRow("fields three to five")
            << QByteArray("REC,0,0.1,0.2,0.3\nREC,1,0.4,0.5,0.6\n") << QList<float>{0.1f, 0.4f, 0.f}
            << QList<float>{0.2f, 0.5f, 0.f} << QList<float>{0.3f, 0.6f, 0.f};
        QTest::newRow("rec in lower case, spaces, CRLF, comments")
            << QByteArray("# header\r\n\r\n rec , 9 , 0.1 , 0.2 , 0.3 \r\n")
            << QList<float>{0.1f, 0.f} << QList<float>{0.2f, 0.f} << QList<float>{0.3f, 0.f};
        QTest::newRow("four fields are not a row")
            << QByteArray("REC,0,0.1,0.2\nREC,1,0.4,0.5,0.6\n") << QList<float>{0.4f}
            << QList<float>{0.5f} << QList<float>{0.6f};
        QTest::newRow("other first fields are skipped")
            << QByteArray("HDR,0,9,9,9\nREC,1,0.4,0.5,0.6\n") << QList<float>{0.4f}
            << QList<float>{0.5f} << QList<float>{0.6f};
        // A bad field ends the row; what was read before it stays, so later
        // values of that channel move up one place.
        QTest::newRow("a bad field keeps the earlier values")
            << QByteArray("REC,0,0.1,x,0.3\nREC,1,0.4,0.5,0.6\n") << QList<float>{0.1f, 0.4f}
            << QList<float>{0.5f, 0.f} << QList<float>{0.6f, 0.f};
        // Row one gives blue 0.1 and ends at 1e39. Row two gives blue 0.4 and green 0.5 and ends
        // at -1e39, so green starts with 0.5 and red gets nothing.
        QTest::newRow("a value too large for a float is a bad field")
            << QByteArray("REC,0,0.1,1e39,0.3\nREC,1,0.4,0.5,-1e39\n") << QList<float>{0.1f, 0.4f}
            << QList<float>{0.5f, 0.f} << QList<float>{0.f};
        QTest::newRow("no rows") << QByteArray("just text") << QList<float>{0.f}
                                 << QList<float>{0.f} << QList<float>{0.f};
    }
    void parseCurveCsv() {
        QFETCH(QByteArray, text);
        QFETCH(QList<float>, blue);
        QFETCH(QList<float>, green);
        QFETCH(QList<float>, red);
        const QList<float> table = LutService::parseCurveCsv(QString::fromUtf8(text));
        QCOMPARE(table.size(), 63);
        QCOMPARE(table.mid(0, blue.size()), blue);
        QCOMPARE(table.mid(21, green.size()), green);
        QCOMPARE(table.mid(42, red.size()), red);
    }

    void curveRowsAfterThe21stAreIgnored() {
        const QList<float> table = LutService::parseCurveCsv(QString::fromUtf8(curveCsv(30)));
        QCOMPARE(table.size(), 63);
        // Row 20 is the last one used: its blue is 0.2 and its red, at the very end, 1 - 0.2 =
        // 0.8. Place 21 already belongs to green; if row 21 counted, a blue 0.21 could push into
        // it.
        QCOMPARE(table[20], 0.2f);
        QCOMPARE(table[21], 0.5f);
        QCOMPARE(table[62], 0.8f);
    }

    void stableHashIsFnv1a() {
        // Known results of 64-bit FNV-1a as decimal text. They are above the signed 64-bit limit,
        // so the number has to be printed as unsigned.
        QCOMPARE(LutService::stableHash(""), QString("14695981039346656037"));
        QCOMPARE(LutService::stableHash("a"), QString("12638187200555641996"));
    }

    void builtInFiltersFromTheAssets() {
        m_assets->files["assets/luts/b.cube"] = cubeText(2);
        m_assets->files["assets/luts/A.CUBE"] = cubeText(2);
        m_assets->files["assets/luts/sub/c.cube"] = cubeText(2);
        m_assets->files["assets/luts/DJI_Mavic_4_Pro_DLog_to_Rec709.cube"] = cubeText(2);
        m_assets->files["assets/luts/readme.txt"] = "x";
        m_assets->files["assets/models/other.cube"] = cubeText(2);
        load();
        const QList<LutEntryPtr> luts = service().luts();
        // Folders below assets/luts are searched, while the text file and the cube under
        // assets/models are left out. The name loses a lower-case .cube ending but keeps .CUBE,
        // and one known file gets a fixed name and id in place of the hashed one.
        QCOMPARE(names(luts), (QStringList{"A.CUBE", "DJI D-Log Rec.709", "b", "c"}));
        QCOMPARE(ids(luts)[1], QString("dji_mavic_4_pro"));
        QCOMPARE(ids(luts)[2], "asset_" + LutService::stableHash("assets/luts/b.cube"));
        QCOMPARE(luts[3]->path, QString("assets/luts/sub/c.cube"));
        for (const auto& e : luts) {
            QVERIFY(e->isAsset);
            QVERIFY(!e->cube());
        }
        QVERIFY(service().curveTable());
        QCOMPARE(service().curveTable()->size(), 63);
    }

    void idsStayTheSameAcrossRunsAndBuilds() {
        m_assets->files["assets/luts/Warm.cube"] = cubeText(2);
        writeFile(m_external + "/Mine.cube", cubeText(2));
        load();
        const QStringList first = ids(service().luts());
        service().reset();
        service().setAssetSource(m_assets);
        load();
        QCOMPARE(ids(service().luts()), first);
        // Stored ids must survive a rebuild: a fixed hash, not a seeded one.
        QCOMPARE(first[0], QString("asset_12555495047190695992"));
        QCOMPARE(first[1], "ext_" + LutService::stableHash(m_external + "/Mine.cube"));
    }

    // Text without rows parses to 63 zeros, and zeros turn every level white. The service must
    // therefore report no table at all in this case.
    void missingOrEmptyCurveTableMeansNoCurves_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("no curve rows") << true << QByteArray("# nothing here\n");
    }
    void missingOrEmptyCurveTableMeansNoCurves() {
        QFETCH(bool, present);
        QFETCH(QByteArray, text);
        m_assets->files.remove("assets/luts/LUTData_0010.csv");
        if (present) m_assets->files["assets/luts/LUTData_0010.csv"] = text;
        load();
        QVERIFY(!service().curveTable());
    }

    // Unlike the assets, the external folder is not searched in depth, so Deep is missing. The
    // ending is matched in either case, a folder named like a cube is no filter, and an external
    // file whose name equals a built-in's is dropped.
    void externalFolder() {
        m_assets->files["assets/luts/Film.cube"] = cubeText(2);
        writeFile(m_external + "/Film.cube", cubeText(2));  // a built-in of that name wins
        writeFile(m_external + "/Warm.CUBE", cubeText(2));
        writeFile(m_external + "/notes.txt", "x");
        writeFile(m_external + "/deeper/Deep.cube", cubeText(2));
        QDir().mkpath(m_external + "/folder.cube");
        load();
        const QList<LutEntryPtr> luts = service().luts();
        QCOMPARE(names(luts), (QStringList{"Film", "Warm.CUBE"}));
        QVERIFY(luts[0]->isAsset);
        QVERIFY(!luts[1]->isAsset);
        QCOMPARE(luts[1]->path, m_external + "/Warm.CUBE");
    }

    void externalFolderDefaultsToTheHomeFolderAndIsCreated() {
        m_home->writeSettings("{}");
        QCOMPARE(service().externalLutDirectory(), m_home->path() + "/LumoraWedding_LUTs");
        load();
        QVERIFY(QDir(m_home->path() + "/LumoraWedding_LUTs").exists());
    }

    // The configured folder lies below a plain file, so it can't be created. The load must still
    // finish and list the assets.
    void unusableExternalFolderKeepsTheBuiltIns() {
        writeFile(m_home->path() + "/plain-file", "x");
        m_home->writeSettings("{\"externalLutDirectory\": \"" + m_home->path().toUtf8() +
                              "/plain-file/luts\"}");
        m_assets->files["assets/luts/Film.cube"] = cubeText(2);
        load();
        QCOMPARE(names(service().luts()), QStringList{"Film"});
    }

    // Loads overlapping each other never list a filter twice, and a load
    // asked for while one runs still sees files added meanwhile.
    void overlappingLoadsDoNotDuplicate() {
        m_assets->files["assets/luts/Film.cube"] = cubeText(2);
        writeFile(m_external + "/Mine.cube", cubeText(2));
        const QFuture<void> first = service().loadLuts();
        // Let the first load's worker list the folder before Later exists;
        // the load stays unfinished until the event loop runs its ending.
        QThreadPool::globalInstance()->waitForDone();
        // waitForDone blocks without running the event loop, so the worker is done but the load's
        // ending hasn't run. The calls below therefore come while a load is still under way.
        QVERIFY(!first.isFinished());
        writeFile(m_external + "/Later.cube", cubeText(2));
        const QFuture<void> second = service().loadLuts();
        const QFuture<void> third = service().loadLuts();
        const QFuture<void> scan = service().scanExternalLuts();
        fixtures::waitUntilFinished(first);
        fixtures::waitUntilFinished(second);
        fixtures::waitUntilFinished(third);
        fixtures::waitUntilFinished(scan);
        // Later stands before Mine, so the list was built afresh by a full load; a scan alone
        // would have put it at the end.
        QCOMPARE(names(service().luts()), (QStringList{"Film", "Later", "Mine"}));
    }

    void scanAppendsOnlyNewFiles() {
        writeFile(m_external + "/Mine.cube", cubeText(2));
        load();
        const LutEntryPtr mine = service().luts().first();
        writeFile(m_external + "/Added.cube", cubeText(2));
        fixtures::waitUntilFinished(service().scanExternalLuts());
        QCOMPARE(names(service().luts()), (QStringList{"Mine", "Added"}));
        QCOMPARE(service().luts().first(), mine);  // the entry itself is kept
    }

    void cubesAreCachedOnceParsed() {
        m_assets->files["assets/luts/Film.cube"] = cubeText(2);
        load();
        const LutEntryPtr film = service().luts().first();
        QCOMPARE(cubeOf(film).size, 2);
        QCOMPARE(film->cube()->size, 2);
        m_assets->files["assets/luts/Film.cube"] = cubeText(3);
        // The asset now holds size 3, but the entry already has its cube, so the future is
        // finished on return and still gives size 2.
        const QFuture<LutCube> again = service().loadCube(film);
        QVERIFY(again.isFinished());
        QCOMPARE(again.result().size, 2);
        // A new load makes new entries; the old one keeps its cube.
        load();
        QCOMPARE(cubeOf(service().luts().first()).size, 3);
        QCOMPARE(film->cube()->size, 2);
    }

    // Text that parses to a refused table leaves the fallback on the entry. A size line without a
    // value takes another route: the caller still gets the fallback, but the entry stays without a
    // cube and the next call reads the file again.
    void brokenCubesFallBack_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("line");
        const QString refused =
            "[LutService] 警告：Cube文件解析数据为空或损坏！自动重置为自愈保底表。";
        // The last line, 1 1 1 with its line break, is 6 bytes long, so one whole triple goes and
        // seven of eight remain.
        QTest::newRow("wrong count") << cubeText(2).chopped(6) << true << refused;
        QTest::newRow("a value beyond the float range")
            << QByteArray(cubeText(2)).replace("\n1 1 1\n", "\n1 1 1e39\n") << true << refused;
        QTest::newRow("size line without a value")
            << QByteArray(cubeText(2)).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE") << false
            << "[LutService] 加载Cube异常 (";
    }
    void brokenCubesFallBack() {
        QFETCH(QByteArray, text);
        QFETCH(bool, cached);
        QFETCH(QString, line);
        writeFile(m_external + "/Broken.cube", text);
        load();
        const LutEntryPtr broken = service().luts().first();
        // Starts after load, so the text holds what loading the cube prints and nothing from the
        // listing.
        fixtures::CapturedConsole console;
        QCOMPARE(cubeOf(broken), LutCube::fallback());
        const QString printed = console.text();
        QVERIFY2(printed.startsWith(line), qPrintable(printed));
        QCOMPARE(broken->cube().has_value(), cached);
        if (!cached) {
            writeFile(m_external + "/Broken.cube", cubeText(2));
            QCOMPARE(cubeOf(broken).size, 2);  // tried again
        }
    }

    // Reading stops at the first value past the declared count: what
    // follows it is never looked at.
    void readingStopsPastTheDeclaredCount() {
        fixtures::CapturedConsole console;
        const QByteArray text = cubeText(2) + "0 0 0\n" + QByteArray("1 2\n").repeated(1000);
        QCOMPARE(LutService::parseCube(QString::fromUtf8(text)), LutCube::fallback());
        const QString printed = console.text();
        QVERIFY2(printed.contains("more values than size 2 holds, from line 10"), qPrintable(printed));
        QVERIFY2(!printed.contains("does not hold three numbers"), qPrintable(printed));
    }

    // A cube file over 16 MB is refused before it is read (a sparse file
    // here: a valid cube followed by holes); a refused file, too large or
    // broken, is not read again, not even by the entries of a new load,
    // until its size or its time of change moves.
    void refusedFilesAreRememberedUntilTheyChange_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("over 16 MB") << "large" << "(larger than 16777216 bytes: ";
        QTest::newRow("broken text") << "broken" << "Cube文件解析数据为空或损坏";
    }
    void refusedFilesAreRememberedUntilTheyChange() {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        const QString path = m_external + "/Refused.cube";
        // The large file starts as a valid cube and is then stretched to one byte over the limit,
        // so its size alone can get it refused.
        writeFile(path, kind == "large" ? cubeText(2) : cubeText(2).chopped(6));
        if (kind == "large") {
            QFile file(path);
            QVERIFY(file.resize(LutService::kMaxCubeFileBytes + 1));
        }
        const QDateTime written = QFileInfo(path).lastModified();
        // Loads the list anew each time, which makes new entries. An empty text on the second call
        // therefore shows that the refusal is remembered by the service for the file, not on the
        // entry.
        const auto loadOnce = [&]() -> QString {
            load();
            fixtures::CapturedConsole console;
            // On failure QCOMPARE executes a plain return, which a lambda returning QString can't
            // contain. The inner lambda returns nothing, so the macro compiles there.
            [&] { QCOMPARE(cubeOf(service().luts().first()), LutCube::fallback()); }();
            return console.text();
        };
        QVERIFY(loadOnce().contains(line));
        QCOMPARE(loadOnce(), QString());  // not read again
        {
            QFile file(path);
            // setFileTime needs an open file, and ReadWrite opens it without emptying it. Setting
            // the time 60 seconds ahead moves it for certain, where a quick second write might
            // leave the same time on a coarse file system; the size stays as it was.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written.addSecs(60), QFileDevice::FileModificationTime));
        }
        QVERIFY(loadOnce().contains(line));  // its time moved: read again
        QCOMPARE(loadOnce(), QString());
        writeFile(path, cubeText(2));
        load();
        QCOMPARE(cubeOf(service().luts().first()).size, 2);
    }

    // A missing file gives the fallback without storing it on the entry, so the same entry works
    // once the file is back. A null entry gives the fallback too.
    void missingExternalFileIsRetried() {
        writeFile(m_external + "/Gone.cube", cubeText(2));
        load();
        const LutEntryPtr gone = service().luts().first();
        QVERIFY(QFile::remove(m_external + "/Gone.cube"));
        QCOMPARE(cubeOf(gone), LutCube::fallback());
        QVERIFY(!gone->cube());
        writeFile(m_external + "/Gone.cube", cubeText(2));
        QCOMPARE(cubeOf(gone).size, 2);
        QCOMPARE(cubeOf(nullptr), LutCube::fallback());
    }

    void openLutFolderReportsWhetherItOpened_data() {
        QTest::addColumn<bool>("opens");
        QTest::newRow("opened") << true;
        QTest::newRow("could not open") << false;
    }
    void openLutFolderReportsWhetherItOpened() {
        QFETCH(bool, opens);
        QStringList asked;
        service().setFolderOpener([&](const QString& path) {
            asked << path;
            return opens;
        });
        QCOMPARE(service().openLutFolder(), opens);
        QCOMPARE(asked, QStringList{m_external});
        // Nothing has called load here, so openLutFolder itself created the folder, even in the
        // row where opening it fails.
        QVERIFY(QDir(m_external).exists());
    }

    void lastSelectedFilterId() {
        QVERIFY(!LutService::lastSelectedFilterId());
        QVERIFY(LutService::saveLastSelectedFilterId("asset_42"));
        QCOMPARE(LutService::lastSelectedFilterId(), std::optional<QString>("asset_42"));
        QCOMPARE(PreferenceStore::instance().getString("last_selected_filter_id"),
                 std::optional<QString>("asset_42"));
        // A value of another type under the same key counts as no choice; 7 is not turned into the
        // text "7".
        QVERIFY(PreferenceStore::instance().setInt("last_selected_filter_id", 7));
        QVERIFY(!LutService::lastSelectedFilterId());
    }
};

LUMORA_TEST_MAIN(TestLutService)
#include "tst_lut_service.moc"
