#include <stdexcept>

#include <QSignalSpy>

#include "app/preference_store.h"
#include "multigrid/multi_grid_provider.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "session/wedding_provider.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// What start-up relies on in the holders that later issues complete.
class TestStandIns : public QObject {
    Q_OBJECT
private slots:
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

    void bothHoldersDefaultSmoothingToFive() {
        TempHome home;
        WeddingProvider wedding;
        MultiGridProvider multiGrid;
        QCoreApplication::processEvents();
        QCOMPARE(wedding.smoothingIntensity(), 5.0);
        QCOMPARE(multiGrid.smoothingIntensity(), 5.0);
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
