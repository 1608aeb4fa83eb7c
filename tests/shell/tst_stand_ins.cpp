/*
 * Stores beauty settings, then builds both holders and checks what they report: values above a
 * ceiling come back cut to it, and a smoothing value that was not stored comes back as a default.
 */
#include <QSignalSpy>

#include "app/preference_store.h"
#include "multigrid/multi_grid_provider.h"
#include "session/wedding_provider.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The beauty settings both holders read at start-up.
class TestStandIns : public QObject {
    Q_OBJECT
private slots:
    void beautySettingsAreClamped() {
        TempHome home;
        PreferenceStore& prefs = PreferenceStore::instance();
        prefs.setBool("isBeautyEnabled", true);
        // All four numbers lie above their ceilings, so 12.0 must read back as 10.0, 2.0 as 1.16
        // and each 0.5 as 0.33.
        prefs.setDouble("smoothingIntensity", 12.0);
        prefs.setDouble("whiteningIntensity", 2.0);
        prefs.setDouble("faceSlimIntensity", 0.5);
        prefs.setDouble("eyeEnlargeIntensity", 0.5);
        // Built only after the settings are stored, since later writes could miss the start-up
        // read.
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
        // The 12.0 stored by the test above must not carry over, or both holders would report 10.0
        // here.
        TempHome home;
        WeddingProvider wedding;
        MultiGridProvider multiGrid;
        QCoreApplication::processEvents();
        QCOMPARE(wedding.smoothingIntensity(), 5.0);
        QCOMPARE(multiGrid.smoothingIntensity(), 5.0);
    }
};

LUMORA_TEST_MAIN(TestStandIns)
#include "tst_stand_ins.moc"
