#include <stdexcept>

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include "app/preference_store.h"
#include "multigrid/multi_grid_provider.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "session/wedding_provider.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// What start-up relies on in the holders that later issues complete.
class TestStandIns : public QObject {
    Q_OBJECT
private slots:
    void loginState_data() {
        QTest::addColumn<QVariantMap>("secrets");
        QTest::addColumn<QVariantMap>("prefs");
        QTest::addColumn<QString>("loginCode");
        QTest::addColumn<bool>("hasAuth");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("qrPath");  // "null" for none
        QTest::addColumn<int>("quality");
        QTest::newRow("empty store") << QVariantMap{} << QVariantMap{} << "" << false << false << "null" << 3;
        QTest::newRow("stored login")
            << QVariantMap{{"loginCode", "123456"}, {"auth_info_123456", R"({"productId": 9})"}}
            << QVariantMap{{"isDeviceBound", true}, {"supportQrPath", "/docs/support_qr.png"},
                           {"preview_quality_level", 1}}
            << "123456" << true << true << "/docs/support_qr.png" << 1;
        QTest::newRow("empty record") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", ""}}
                                      << QVariantMap{} << "1" << false << false << "null" << 3;
        QTest::newRow("record is a list") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", "[1, 2]"}}
                                          << QVariantMap{} << "1" << false << false << "null" << 3;
        QTest::newRow("record is not JSON") << QVariantMap{{"loginCode", "1"}, {"auth_info_1", "{oops"}}
                                            << QVariantMap{} << "1" << false << false << "null" << 3;
        QTest::newRow("no code, record not read") << QVariantMap{{"auth_info_", R"({"a": 1})"}}
                                                  << QVariantMap{} << "" << false << false << "null" << 3;
        // A damaged store must not stop the booth from starting.
        QTest::newRow("code of another type") << QVariantMap{{"loginCode", 123456}} << QVariantMap{}
                                              << "" << false << false << "null" << 3;
        QTest::newRow("flag of another type") << QVariantMap{} << QVariantMap{{"isDeviceBound", "yes"}}
                                              << "" << false << false << "null" << 3;
    }
    void loginState() {
        QFETCH(QVariantMap, secrets);
        QFETCH(QVariantMap, prefs);
        QFETCH(QString, loginCode);
        QFETCH(bool, hasAuth);
        QFETCH(bool, bound);
        QFETCH(QString, qrPath);
        QFETCH(int, quality);
        TempHome home;
        ScopedFakeClock clock;
        auto store = [](PreferenceStore& target, const QVariantMap& values) {
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                switch (it->typeId()) {
                    case QMetaType::Bool: target.setBool(it.key(), it->toBool()); break;
                    case QMetaType::Int: target.setInt(it.key(), it->toInt()); break;
                    default: target.setString(it.key(), it->toString()); break;
                }
            }
        };
        store(PreferenceStore::secrets(), secrets);
        store(PreferenceStore::instance(), prefs);

        WeddingProvider provider;
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        QSignalSpy updateCheck(&provider, &WeddingProvider::updateCheckStarted);
        QCoro::waitFor(provider.loadLoginState());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(provider.loginCode(), loginCode);
        QCOMPARE(provider.authInfo().has_value(), hasAuth);
        QCOMPARE(provider.isDeviceBound(), bound);
        QCOMPARE(provider.supportQrPath().value_or("null"), qrPath);
        QCOMPARE(provider.previewQualityLevel(), quality);
        clock->advance(2000);
        QCOMPARE(updateCheck.count(), 1);
    }

    void beautySettingsAreClamped() {
        TempHome home;
        PreferenceStore& prefs = PreferenceStore::instance();
        prefs.setBool("isBeautyEnabled", true);
        prefs.setDouble("smoothingIntensity", 12.0);
        prefs.setDouble("whiteningIntensity", 2.0);
        prefs.setDouble("faceSlimIntensity", 0.5);
        prefs.setDouble("eyeEnlargeIntensity", 0.5);
        WeddingProvider wedding;
        MultiGridProvider multiGrid;
        QCoreApplication::processEvents();
        QVERIFY(wedding.isBeautyEnabled());
        QCOMPARE(wedding.smoothingIntensity(), 10.0);
        QCOMPARE(wedding.whiteningIntensity(), 1.16);
        QCOMPARE(wedding.faceSlimIntensity(), 0.33);
        QCOMPARE(multiGrid.eyeEnlargeIntensity(), 0.33);
        QCOMPARE(multiGrid.smoothingIntensity(), 10.0);
        QCOMPARE(prefs.getDouble("smoothingIntensity").value(), 12.0);  // the store keeps its value
    }

    void smoothingDefaultsDiffer() {
        TempHome home;
        WeddingProvider wedding;
        MultiGridProvider multiGrid;
        QCoreApplication::processEvents();
        QCOMPARE(wedding.smoothingIntensity(), 5.0);
        QCOMPARE(multiGrid.smoothingIntensity(), 1.0);
    }

    void hardwarePlatformIsSetOnce() {
        HardwareService service;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, service.platform());
        service.initPlatform();
        QVERIFY(service.hasPlatform());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, service.initPlatform());
    }

    void hardwareProviderLoadsThePrinterSettings() {
        TempHome home;
        PreferenceStore::instance().setString("hardware.selectedPrinter", "DNP DS-RX1");
        PreferenceStore::instance().setBool("hardware.isNetworkPrintListenerEnabled", true);
        HardwareProvider provider;
        QVERIFY(!provider.hasLoadedSettings());  // started, not awaited
        QCOMPARE(provider.epsonMediaType(), QString("EPS_MTID_PGPHOTO"));
        QCoreApplication::processEvents();
        QVERIFY(provider.hasLoadedSettings());
        QCOMPARE(provider.selectedPrinter(), QString("DNP DS-RX1"));
        QVERIFY(provider.isNetworkPrintListenerEnabled());
    }
};

LUMORA_TEST_MAIN(TestStandIns)
#include "tst_stand_ins.moc"
