/*
 * Tests a keyed store of typed values that is kept as a JSON file, working on real files under a
 * TempHome. The usual path is to write through a shared instance, then build a second
 * PreferenceStore over the same path, so the value checked has come from the disk and not from
 * memory. Tests about damaged, deep or oversized files go the other way: they plant the bytes,
 * call resetInstances(), and then take the shared instance so that it loads them. That order
 * matters, because an instance that had already loaded would not see the planted file.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/deployment_settings.h"
#include "app/json.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// Qt Test runs each private slot as a test, and a slot with a twin ending in _data once per row of
// that twin. A failing QVERIFY or QCOMPARE returns from the slot at once, so cleanup that later
// tests depend on has to come before the checks.
class TestPreferenceStore : public QObject {
    Q_OBJECT
private slots:
    void typedValuesSurviveReload() {
        TempHome home;
        auto& store = PreferenceStore::instance();
        QVERIFY(store.setBool("isBeautyEnabled", true));
        QVERIFY(store.setInt("preview_quality_level", 2));
        // A whole number stored as a double must come back as a double. Were it written as a plain
        // 5, the reload would see an integer, and getDouble refuses integers, as the "int as
        // double" row below shows.
        QVERIFY(store.setDouble("smoothingIntensity", 5.0));
        QVERIFY(store.setString("hardware.selectedPrinter", "DNP DS620/1"));
        // The list covers text outside ASCII and an empty last item, which must be kept and not
        // dropped.
        QVERIFY(store.setStringList("list", {"a", "中文", ""}));

        PreferenceStore again(store.filePath());
        QCOMPARE(again.getBool("isBeautyEnabled"), std::optional<bool>(true));
        QCOMPARE(again.getInt("preview_quality_level"), std::optional<qint64>(2));
        QCOMPARE(again.getDouble("smoothingIntensity"), std::optional<double>(5.0));
        QCOMPARE(again.getString("hardware.selectedPrinter"), std::optional<QString>("DNP DS620/1"));
        QCOMPARE(again.getStringList("list"), std::optional<QStringList>({"a", "中文", ""}));
        // A missing key gives an empty optional, while a key of the wrong type throws. Callers can
        // thus tell "not set" from "set to something else".
        QVERIFY(!again.getString("absent").has_value());
    }

    // The first column picks the setter and the second the getter, by plain string comparison. A
    // misspelt name runs neither, so nothing throws and the row fails at the end instead of
    // passing unnoticed. The two number rows show that there is no conversion between int and
    // double in either direction.
    void getterOfAnotherTypeFails_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("getter");
        QTest::newRow("string as bool") << "text" << "bool";
        QTest::newRow("int as double") << "int" << "double";
        QTest::newRow("double as int") << "double" << "int";
        QTest::newRow("bool as string") << "bool" << "string";
        QTest::newRow("list as string") << "list" << "string";
        QTest::newRow("string as list") << "text" << "list";
    }
    void getterOfAnotherTypeFails() {
        QFETCH(QString, stored);
        QFETCH(QString, getter);
        TempHome home;
        auto& store = PreferenceStore::instance();
        if (stored == "text") store.setString("k", "v");
        if (stored == "int") store.setInt("k", 1);
        // 1.0 would fit an int without loss, yet getInt must still refuse it: the stored type
        // decides, not the value.
        if (stored == "double") store.setDouble("k", 1.0);
        if (stored == "bool") store.setBool("k", true);
        if (stored == "list") store.setStringList("k", {"x"});
        bool threw = false;
        try {
            if (getter == "bool") (void)store.getBool("k");
            if (getter == "int") (void)store.getInt("k");
            if (getter == "double") (void)store.getDouble("k");
            if (getter == "string") (void)store.getString("k");
            if (getter == "list") (void)store.getStringList("k");
        } catch (const PreferenceTypeError& e) {
            threw = true;
            QVERIFY(QString::fromUtf8(e.what()).startsWith("a stored value has another type"));
        }
        QVERIFY(threw);
    }

    void interruptedWriteKeepsOldFileWhole() {
        TempHome home;
        auto& store = PreferenceStore::instance();
        QVERIFY(store.setString("loginCode", "123456"));
        // The lambda closes the file when it returns, so no handle is open on it while the next
        // write runs. The raw bytes are kept to compare the file itself later, not just the value
        // parsed from it.
        const QByteArray before = [&] {
            QFile f(store.filePath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        PreferenceStore::setInterruptWritesForTests(true);
        const bool written = store.setString("loginCode", "654321");
        // Switched off before the first check, since a failing check would leave the function with
        // this static switch still on and break the writes of later tests.
        PreferenceStore::setInterruptWritesForTests(false);

        QVERIFY(!written);
        // The failed write must leave the value in memory unchanged too, or the running program
        // and the file would disagree until the next start.
        QCOMPARE(store.getString("loginCode"), std::optional<QString>("123456"));
        QFile f(store.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        PreferenceStore again(store.filePath());
        QCOMPARE(again.getString("loginCode"), std::optional<QString>("123456"));
    }

    void bothFilesAreOwnerOnly() {
        TempHome home;
        QVERIFY(PreferenceStore::instance().setString("app_locale", "en"));
        QVERIFY(PreferenceStore::secrets().setString("session_cookie", "SESSION=abc"));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        for (const auto* store : {&PreferenceStore::instance(), &PreferenceStore::secrets()}) {
            const auto perms = QFileInfo(store->filePath()).permissions();
            // Qt reports the current user's rights as separate User bits beside the Owner bits, so
            // those are masked out first. What is left must be exactly owner read and write: a
            // file with mode 0600 passes, while 0644 leaves ReadGroup and ReadOther over and
            // fails.
            QCOMPARE(perms & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
        }
        QVERIFY(PreferenceStore::instance().filePath() != PreferenceStore::secrets().filePath());
        QFile plain(PreferenceStore::instance().filePath());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QVERIFY(!plain.readAll().contains("SESSION=abc"));
    }

    void corruptFileIsSetAsideNotLost() {
        TempHome home;
        const QString path = PreferenceStore::instance().filePath();
        // Asking for the path created the instance, so it is dropped here; the next instance()
        // call then has to load the broken file.
        PreferenceStore::resetInstances();
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            // The inner block closes the file, which flushes the buffered bytes before the store
            // reads them.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ not json");
        }
        auto& store = PreferenceStore::instance();
        QVERIFY(!store.getString("x").has_value());
        QVERIFY(QFile::exists(path + ".corrupt"));
        QVERIFY(store.setString("x", "y"));
        QCOMPARE(PreferenceStore(path).getString("x"), std::optional<QString>("y"));
    }

    // A store the booth cannot use at start is reset, and the operator's
    // log file says so as a warning naming the file: the booth then starts
    // without its printer or listener, and the log is where one looks.
    void aDamagedStoreAtStartIsInTheLogFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("movedAside");
        QTest::newRow("not JSON") << "preferences" << QByteArray("{ not json") << "is not a readable store" << true;
        QTest::newRow("empty") << "preferences" << QByteArray() << "is empty" << true;
        QTest::newRow("a list, not a map") << "preferences" << QByteArray("[1, 2]") << "is not a readable store" << true;
        QTest::newRow("secrets, cut short") << "secrets" << QByteArray("{\"loginCode\": \"12") << "is not a readable store" << true;
        // A folder under the file's name cannot be opened, nor moved aside
        // by the next write: the store starts empty and says so.
        QTest::newRow("cannot be opened") << "preferences" << QByteArray() << "cannot read" << false;
    }
    void aDamagedStoreAtStartIsInTheLogFile() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QFETCH(bool, movedAside);
        TempHome home;
        // The log has to be running before the stores are reset and loaded, because the warning
        // under test is written during the load.
        LogService::instance().init();
        const QString path = home.data() + "/" + file + ".json";
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The flag is both the expected result and the kind of damage: true plants a file with the
        // row's bytes, false puts a folder where the file should be.
        if (movedAside) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        PreferenceStore::resetInstances();
        PreferenceStore& store = file == "secrets" ? PreferenceStore::secrets() : PreferenceStore::instance();
        QVERIFY(store.keys().isEmpty());
        QCOMPARE(QFile::exists(path + ".corrupt"), movedAside);

        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // Keeps the lines that hold both the warning mark and the file name. Exactly one must
        // remain, so a load that warns twice fails as well as one that stays silent.
        const QStringList warnings = text.split('\n').filter("[W]").filter(file + ".json");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(why), qPrintable(warnings.first()));
        if (movedAside) QVERIFY(warnings.first().contains("moved to " + path + ".corrupt"));
        // Never a value from the file.
        QVERIFY(!text.contains("loginCode"));
        LogService::instance().reset();
    }

    // Copying and printing recurse once per level: a file nested past the
    // limit parses, yet would take the booth down at every start. It is set
    // aside like a corrupt one (the settings file, which the booth never
    // writes, is ignored like a malformed one).
    void deeplyNestedFileIsRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("depth");  // levels inside the top-level map
        QTest::addColumn<bool>("refused");
        // The top-level map counts as a level itself: kMaxJsonDepth - 1 lists inside it reach the
        // limit exactly, and one more list passes it.
        QTest::newRow("preferences, at the limit") << "preferences" << kMaxJsonDepth - 1 << false;
        QTest::newRow("preferences, past the limit") << "preferences" << kMaxJsonDepth << true;
        QTest::newRow("preferences, 50,000 levels") << "preferences" << 50000 << true;
        QTest::newRow("secrets, 50,000 levels") << "secrets" << 50000 << true;
        QTest::newRow("settings, at the limit") << "settings" << kMaxJsonDepth - 1 << false;
        QTest::newRow("settings, 50,000 levels") << "settings" << 50000 << true;
    }
    void deeplyNestedFileIsRefused() {
        QFETCH(QString, file);
        QFETCH(int, depth);
        QFETCH(bool, refused);
        TempHome home;
        const QString path = file == "settings" ? home.config() + "/settings.json" : home.data() + "/" + file + ".json";
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray text = R"({"appBaseUrl": "https://api.test", "deep": )" + QByteArray(depth, '[') +
                                QByteArray(depth, ']') + "}";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        if (file == "settings") {
            DeploymentSettings::instance().reload();
            // appBaseUrl is not nested at all, yet it falls back when "deep" goes too far: the
            // file is ignored as a whole, not key by key.
            QCOMPARE(DeploymentSettings::instance().text("appBaseUrl", "fallback"),
                     refused ? QString("fallback") : QString("https://api.test"));
            return;
        }
        PreferenceStore::resetInstances();
        PreferenceStore& store = file == "secrets" ? PreferenceStore::secrets() : PreferenceStore::instance();
        QCOMPARE(store.contains("deep"), !refused);
        QCOMPARE(QFile::exists(path + ".corrupt"), refused);
        // The store goes on working either way.
        QVERIFY(store.setString("x", "y"));
        // In the row at the limit, the deep value is written out again along with the new key, so
        // this reload also shows that the store can read back its own output at that depth.
        QCOMPARE(PreferenceStore(path).getString("x"), std::optional<QString>("y"));
    }

    // A store file over 8 MB is malformed: set aside like a corrupt one, never
    // read whole; and no change makes one.
    void fileOver8MbIsSetAside_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("refused");
        // The limit itself is still allowed: 8,388,608 bytes load and 8,388,609 are refused.
        const qint64 limit = PreferenceStore::kMaxFileBytes;
        QTest::newRow("preferences, at the limit") << "preferences" << limit << false;
        QTest::newRow("preferences, one byte more") << "preferences" << limit + 1 << true;
        // The LL suffix makes the product 64 bits wide, as the qint64 column requires; Qt Test
        // checks the type of each value against its column.
        QTest::newRow("secrets, 20 MB") << "secrets" << 20 * 1024 * 1024LL << true;
    }
    void fileOver8MbIsSetAside() {
        QFETCH(QString, file);
        QFETCH(qint64, bytes);
        QFETCH(bool, refused);
        TempHome home;
        LogService::instance().init();
        const QString path = home.data() + "/" + file + ".json";
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            // A valid map; blanks after it are valid JSON too.
            const QByteArray text = "{\"kept\": \"yes\", \"big\": \"" + QByteArray(1000, 'v') + "\"}";
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Pads to the exact size wanted. The map takes 1,026 bytes, so the row at the limit
            // gets 8,387,582 blanks.
            f.write(text + QByteArray(bytes - text.size(), ' '));
        }
        PreferenceStore::resetInstances();
        PreferenceStore& store = file == "secrets" ? PreferenceStore::secrets() : PreferenceStore::instance();
        QCOMPARE(store.contains("kept"), !refused);
        QCOMPARE(QFile::exists(path + ".corrupt"), refused);
        // The full size shows that the refused file was moved whole, not cut at the limit.
        if (refused) QCOMPARE(QFileInfo(path + ".corrupt").size(), bytes);
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().contains(" is larger than 8388608 bytes; moved to "), refused);

        // A change that would pass the limit is refused; the file stays readable.
        QVERIFY(store.setString("x", "y"));
        // The value alone has as many characters as the file may have bytes, so with its key and
        // quotes it must go over. The next check makes sure the refused value did not stay in
        // memory either.
        QVERIFY(!store.setString("huge", QString(int(PreferenceStore::kMaxFileBytes), QLatin1Char('h'))));
        QVERIFY(!store.contains("huge"));
        QVERIFY(QFileInfo(path).size() <= PreferenceStore::kMaxFileBytes);
        PreferenceStore again(path);
        QCOMPARE(again.getString("x"), std::optional<QString>("y"));
        // In the accepted row no set-aside file may appear even now, after the refused change and
        // the reload. The refused rows have had one since the first load.
        QVERIFY(!QFile::exists(path + ".corrupt") || refused);
        LogService::instance().reset();
    }

    void nestingLimitCountsOnlyRealBrackets_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("within");
        QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << true;
        QTest::newRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']') << false;
        QTest::newRow("brackets in a string") << "[\"" + QByteArray(100, '[') + "\"]" << true;
        // The escaped quote does not end the string. A scan that took it for the end would count
        // the 100 braces after it and refuse the text.
        QTest::newRow("escaped quote in a string") << "[\"\\\"" + QByteArray(100, '{') + "\"]" << true;
        // Each bracket becomes "[],", which gives one list holding 101 empty lists. That is two
        // levels deep, though far more than 64 brackets are opened.
        QTest::newRow("siblings do not add up") << QByteArray("[") + QByteArray(100, '[').replace("[", "[],") + "[]]"
                                                << true;
        // The depth is reached by opening brackets alone, so the check must refuse this text
        // without seeing any closing one.
        QTest::newRow("unclosed, deep") << QByteArray(65, '{') << false;
    }
    void nestingLimitCountsOnlyRealBrackets() {
        QFETCH(QByteArray, text);
        QFETCH(bool, within);
        QCOMPARE(jsonNestingWithin(text), within);
        // Every row within the limit is also valid JSON, so it must parse. The 65-level row is
        // well formed too, so it is discarded for its depth and not for its syntax.
        QCOMPARE(parseJsonBytes(text).is_discarded(), !within);
    }

    // A store over bytes read elsewhere takes what the file store takes
    // from a file of those bytes, refuses what it refuses, and writes
    // nowhere.
    void inMemoryStoreReadsAsTheFileStore_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a map") << QByteArray(R"({"a": "text", "b": [1, 2], "c": 2.5})");
        QTest::newRow("no map") << QByteArray("[1, 2]");
        QTest::newRow("no JSON") << QByteArray("{ not json");
        QTest::newRow("past the nesting limit") << "{\"deep\": " + QByteArray(kMaxJsonDepth, '[') +
                                                       QByteArray(kMaxJsonDepth, ']') + "}";
        // The map takes 10 bytes and the blanks fill the whole limit, so the text is 10 bytes over
        // while still being valid JSON.
        QTest::newRow("over 8 MB")
            << "{\"a\": \"b\"}" + QByteArray(PreferenceStore::kMaxFileBytes, ' ');
    }
    void inMemoryStoreReadsAsTheFileStore() {
        QFETCH(QByteArray, bytes);
        TempHome home;
        const QString path = home.data() + "/preferences.json";
        QDir().mkpath(home.data());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        PreferenceStore fromFile(path);
        PreferenceStore inMemory(PreferenceStore::InMemory{}, bytes);
        // The file store supplies the expected result, so a row needs no outcome of its own and
        // the two ways of reading cannot drift apart unnoticed.
        QCOMPARE(inMemory.keys(), fromFile.keys());
        QCOMPARE(inMemory.fileText(), fromFile.fileText());

        // Listed after the file store has loaded, since that load may itself have moved the file
        // aside. Any difference later can then come only from the in-memory store.
        const QStringList after = QDir(home.data()).entryList(QDir::Files);
        QVERIFY(inMemory.setString("x", "y"));
        // In the rows whose bytes are refused there is no "a" to remove, and the call must still
        // report success.
        QVERIFY(inMemory.remove("a"));
        QCOMPARE(QDir(home.data()).entryList(QDir::Files), after);
        // fileText() is the in-memory store's way out: its result, given to a new store, must
        // carry both the added and the removed key.
        PreferenceStore again(PreferenceStore::InMemory{}, inMemory.fileText());
        QCOMPARE(again.getString("x"), std::optional<QString>("y"));
        QVERIFY(!again.contains("a"));
    }

    void removeIfDropsMatchingKeys() {
        TempHome home;
        auto& store = PreferenceStore::instance();
        store.setString("cache_app_model_list_a", "1");
        store.setString("cache_app_model_list_b", "2");
        store.setString("keep", "3");
        // The predicate sees the key and not the value. Comparing the full key list afterwards
        // shows both that the matches are gone and that the other key stayed.
        QVERIFY(store.removeIf([](const QString& k) { return k.startsWith("cache_app_model_list_"); }));
        QCOMPARE(store.keys(), QStringList{"keep"});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included below, after the full definition.
LUMORA_TEST_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
