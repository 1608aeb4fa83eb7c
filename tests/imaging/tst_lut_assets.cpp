/*
 * Checks the bundled filter looks, the curve table and the face landmark model as they are read
 * from the application's resources. The looks are compared with freshly generated text, then
 * loaded through the LUT service as the program would use them.
 */
#include <QTest>

#include "imaging/asset_bundle.h"
#include "imaging/face_landmark.h"
#include "imaging/lut_service.h"
#include "imaging/opencv_lut_engine.h"
#include "imaging_fixtures.h"
#include "lut_looks.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The assets that ship with the booth.
class TestLutAssets : public QObject {
    Q_OBJECT
private slots:
    // The committed files are the generator's output; after changing a
    // formula, run "lut-gen assets/luts" and commit the result.
    void committedLooksMatchTheirFormulas() {
        const auto bundle = ResourceAssetSource::shared();
        // Goes by the generator's list, so a generated look that is absent from the bundle fails,
        // while a bundled file the generator does not know goes unnoticed here.
        for (const lutgen::GeneratedFile& file : lutgen::generateAll()) {
            const auto bytes = bundle->read("assets/luts/" + QString::fromStdString(file.fileName));
            QVERIFY2(bytes, file.fileName.c_str());
            QVERIFY2(*bytes == QByteArray::fromStdString(file.text), file.fileName.c_str());
        }
    }

    void builtInFiltersLoad() {
        const TempHome home;
        LutService& service = LutService::instance();
        // The service is a single shared instance, so it is reset before loading and again at the
        // end, to keep one test's filters out of another's.
        service.reset();
        fixtures::waitUntilFinished(service.loadLuts());
        QStringList names;
        for (const LutEntryPtr& entry : service.luts()) {
            names << entry->name;
            QVERIFY(entry->isAsset);
            const LutCube cube = fixtures::settle(service.loadCube(entry));
            // Size 33 means 33 grid points along each colour axis, 35937 in all.
            QCOMPARE(cube.size, 33);
            QCOMPARE(cube.data.size(), cube.expectedValueCount());
        }
        // Compares the order as well as the names, and any extra filter fails it.
        QCOMPARE(names, (QStringList{"Cool", "Fade", "Film", "Mono", "Warm"}));

        const auto curves = service.curveTable();
        QVERIFY(curves);
        // Every channel's curve rises from black to white without folding back.
        const OpenCvLutEngine::CurveTables tables = OpenCvLutEngine::curveTables(*curves);
        for (const auto& table : tables) {
            QCOMPARE(table[0], 0);
            QCOMPARE(table[255], 255);
            // Equal neighbours are allowed, so a curve may run flat but not fall.
            for (int j = 1; j < 256; ++j) QVERIFY(table[j] >= table[j - 1]);
        }
        service.reset();
    }

    void modelIsBundled() {
        const auto model = ResourceAssetSource::shared()->read(FaceLandmark::kModelAssetKey);
        QVERIFY(model);
        // The exact byte count makes a truncated or exchanged model fail; replacing the model on
        // purpose means changing this number.
        QCOMPARE(model->size(), 232589);
    }
};

LUMORA_TEST_MAIN(TestLutAssets)
#include "tst_lut_assets.moc"
