#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/preference_store.h"
#include "support/temp_home.h"
#include "support/test_main.h"

class TestPreferenceStore : public QObject {
    Q_OBJECT
private slots:
    void typedValuesSurviveReload() {
        TempHome home;
        auto& store = PreferenceStore::instance();
        QVERIFY(store.setBool("isBeautyEnabled", true));
        QVERIFY(store.setInt("preview_quality_level", 2));
        QVERIFY(store.setDouble("smoothingIntensity", 5.0));
        QVERIFY(store.setString("hardware.selectedPrinter", "DNP DS620/1"));
        QVERIFY(store.setStringList("list", {"a", "中文", ""}));

        PreferenceStore again(store.filePath());
        QCOMPARE(again.getBool("isBeautyEnabled"), std::optional<bool>(true));
        QCOMPARE(again.getInt("preview_quality_level"), std::optional<qint64>(2));
        QCOMPARE(again.getDouble("smoothingIntensity"), std::optional<double>(5.0));
        QCOMPARE(again.getString("hardware.selectedPrinter"), std::optional<QString>("DNP DS620/1"));
        QCOMPARE(again.getStringList("list"), std::optional<QStringList>({"a", "中文", ""}));
        QVERIFY(!again.getString("absent").has_value());
    }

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
        const QByteArray before = [&] {
            QFile f(store.filePath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        PreferenceStore::setInterruptWritesForTests(true);
        const bool written = store.setString("loginCode", "654321");
        PreferenceStore::setInterruptWritesForTests(false);

        QVERIFY(!written);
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
        PreferenceStore::resetInstances();
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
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

    void removeIfDropsMatchingKeys() {
        TempHome home;
        auto& store = PreferenceStore::instance();
        store.setString("cache_app_model_list_a", "1");
        store.setString("cache_app_model_list_b", "2");
        store.setString("keep", "3");
        QVERIFY(store.removeIf([](const QString& k) { return k.startsWith("cache_app_model_list_"); }));
        QCOMPARE(store.keys(), QStringList{"keep"});
    }
};

LUMORA_TEST_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
