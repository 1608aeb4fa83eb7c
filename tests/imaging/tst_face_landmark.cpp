/*
 * Tests the way from a photo to eye and cheek positions, stage by stage: network outputs are
 * decoded to face rows, rows become left and right eyes, and an eye pair becomes two eye
 * descriptors and one face slim field. The early stages get hand-made matrices with results worked
 * out on paper, while the last tests run the bundled model on a real photo. When no face can be
 * found, the result has to equal fallbackLayout for the photo's size. The model source is shared
 * static state, so cleanup puts the bundled one back after each test.
 */
#include <cmath>

#include <QTest>

#include "imaging/asset_bundle.h"
#include "imaging/face_landmark.h"
#include "imaging/yunet_detector.h"
#include "imaging_fixtures.h"
#include "support/test_main.h"

namespace {

// Offers the key of the real model but returns 17 bytes of text for it, so the lookup succeeds and
// the failure comes when the model is loaded.
struct CorruptModel : AssetSource {
    QStringList keys() const override { return {FaceLandmark::kModelAssetKey}; }
    std::optional<QByteArray> read(const QString&) const override {
        return QByteArray("not an onnx model", 17);
    }
};

// One detector row with only the two eye landmarks set.
cv::Mat detectionRows(std::initializer_list<std::array<float, 4>> eyes) {
    // Starts with zero rows but a fixed width and type, so push_back can append and an empty list
    // still gives a valid matrix of 15 columns. Columns 4 to 7 hold x and y of the first two
    // landmarks, column 14 the score.
    cv::Mat rows(0, 15, CV_32FC1);
    for (const auto& e : eyes) {
        cv::Mat row = cv::Mat::zeros(1, 15, CV_32FC1);
        row.at<float>(4) = e[0];
        row.at<float>(5) = e[1];
        row.at<float>(6) = e[2];
        row.at<float>(7) = e[3];
        row.at<float>(14) = 0.95f;
        rows.push_back(row);
    }
    return rows;
}

// Network outputs for a 32 x 32 input: strides 8, 16 and 32 have 16, 4
// and 1 cells. Everything scores 0 unless set.
struct FakeOutputs {
    // Twelve matrices in the order the decoder expects: three levels of class score, then of
    // object score, box and landmarks. The cell counts are (32 / stride) squared, so 16, 4 and 1.
    std::vector<cv::Mat> mats;
    FakeOutputs() {
        const int cells[3] = {16, 4, 1};
        const int widths[4] = {1, 1, 4, 10};
        for (int kind = 0; kind < 4; ++kind) {
            for (int level = 0; level < 3; ++level) {
                const int sizes[3] = {1, cells[level], widths[kind]};
                mats.emplace_back(3, sizes, CV_32F, cv::Scalar(0));
            }
        }
    }
    // Points at the first number of one cell. For example at(2, 0, 6), the box of cell 6 at stride
    // 8, is mats[6] plus 6 x 4 floats.
    float* at(int kind, int level, int cell) {
        const int widths[4] = {1, 1, 4, 10};
        return mats[kind * 3 + level].ptr<float>() + cell * widths[kind];
    }
    void setFace(int level, int cell, float cls, float obj, std::array<float, 4> box) {
        *at(0, level, cell) = cls;
        *at(1, level, cell) = obj;
        std::copy(box.begin(), box.end(), at(2, level, cell));
        // Ten different offsets from 0.1 to 1.0, x and y in turn, so a mixed-up landmark column
        // shows in the result.
        for (int n = 0; n < 10; ++n) at(3, level, cell)[n] = 0.1f * (n + 1);
    }
};

}  // namespace

class TestFaceLandmark : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this after each test function and data row, also after a failed one, so a
    // corrupt model cannot leak into the next test.
    void cleanup() { FaceLandmark::setModelSource(nullptr); }

    // Expectations from the formulas by hand; .5 cases tell "halves away from
    // zero" from cvRound (halves to even) and from floor(x + 0.5).
    void buildDescriptors_data() {
        QTest::addColumn<QPointF>("left");
        QTest::addColumn<QPointF>("right");
        QTest::addColumn<QList<EyeDescriptor>>("eyes");
        QTest::addColumn<FaceSlimField>("field");
        // With eyes d = 100 apart, the eye radius is 0.25 d = 25 and the field radius 1.05 d =
        // 105. The outer left point lies 0.4 d outward and 1.15 d below its eye, at 360, 415; the
        // next lies 0.45 d inward and 0.2 d lower, at 405, 435. The right side mirrors this.
        QTest::newRow("eyes 100 apart on one row")
            << QPointF(400, 300) << QPointF(500, 300)
            << QList<EyeDescriptor>{{400, 300, 25}, {500, 300, 25}}
            << FaceSlimField{360, 415, 405, 435, 540, 415, 495, 435, 105};
        // The inner points start from the rounded outer ones: 10.5 - 40 = -29.5 becomes -30, and
        // -30 + 45 = 15. Adding to the unrounded value would give 15.5, so 16.
        QTest::newRow("positive halves round up")
            << QPointF(10.5, 20.5) << QPointF(110.5, 20.5)
            << QList<EyeDescriptor>{{11, 21, 25}, {111, 21, 25}}
            << FaceSlimField{-30, 136, 15, 156, 151, 136, 106, 156, 105};
        // Away from zero, -40.5 becomes -41 and -0.5 becomes -1; floor(x + 0.5) and cvRound would
        // both give -40 and 0.
        QTest::newRow("negative halves round down")
            << QPointF(-40.5, 10.5) << QPointF(-0.5, 10.5)
            << QList<EyeDescriptor>{{-41, 11, 10}, {-1, 11, 10}}
            << FaceSlimField{-57, 57, -39, 65, 16, 57, -2, 65, 42};
        // A 3-4-5 triangle: the eyes are 30 and 40 apart, so d is 50. The offsets follow the image
        // axes and do not turn with the face: each cheek point is 57.5 below its own eye, giving
        // 158 and 198.
        QTest::newRow("tilted face") << QPointF(100, 100) << QPointF(130, 140)
                                     << QList<EyeDescriptor>{{100, 100, 12.5}, {130, 140, 12.5}}
                                     << FaceSlimField{80, 158, 103, 168, 150, 198, 128, 208, 52.5};
    }
    void buildDescriptors() {
        QFETCH(QPointF, left);
        QFETCH(QPointF, right);
        QFETCH(QList<EyeDescriptor>, eyes);
        QFETCH(FaceSlimField, field);
        // Starts with one entry already in the list, to catch an implementation that clears or
        // overwrites what the caller collected.
        QList<EyeDescriptor> gotEyes{{1, 2, 3}};
        QList<FaceSlimField> gotFields;
        FaceLandmark::buildDescriptors(left, right, gotEyes, gotFields);
        QCOMPARE(gotEyes.size(), 3);  // appended after what was there
        QCOMPARE(gotEyes.mid(1), eyes);
        QCOMPARE(gotFields.size(), 1);
        QCOMPARE(gotFields[0], field);
    }

    void fallbackLayout_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<EyeDescriptor>>("eyes");
        QTest::addColumn<FaceSlimField>("field");
        // The assumed eyes sit at 35 % and 65 % of the width and 40 % of the height, here 350 and
        // 650 by 320. From there the same formulas apply with d = 300.
        QTest::newRow("1000 x 800")
            << 1000 << 800 << QList<EyeDescriptor>{{350, 320, 75}, {650, 320, 75}}
            << FaceSlimField{230, 665, 365, 725, 770, 665, 635, 725, 315};
        // 17.5 and 32.5: cvRound would give 18 and 32.
        QTest::newRow("halves at 50 x 25")
            << 50 << 25 << QList<EyeDescriptor>{{18, 10, 3.75}, {33, 10, 3.75}}
            << FaceSlimField{12, 27, 19, 30, 39, 27, 32, 30, 15.75};
    }
    void fallbackLayout() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<EyeDescriptor>, eyes);
        QFETCH(FaceSlimField, field);
        const FaceLandmarks layout = FaceLandmark::fallbackLayout(width, height);
        QCOMPARE(layout.eyes, eyes);
        QCOMPARE(layout.fields.size(), 1);
        QCOMPARE(layout.fields[0], field);
    }

    // The left eye is the landmark with the smaller x, whatever the order in the row. If the order
    // were kept, the cheek points of the second face would change sides.
    void detectionsGiveEyesLeftFirst() {
        // Second face reported right-to-left, third with equal columns.
        const cv::Mat rows =
            detectionRows({{100, 50, 140, 52}, {340, 60, 300, 58}, {500, 80, 500, 90}});
        const FaceLandmarks faces = FaceLandmark::fromDetections(rows);
        QCOMPARE(faces.eyes.size(), 6);
        QCOMPARE(faces.fields.size(), 3);
        QCOMPARE((QPoint(faces.eyes[0].x, faces.eyes[0].y)), QPoint(100, 50));
        QCOMPARE((QPoint(faces.eyes[1].x, faces.eyes[1].y)), QPoint(140, 52));
        QCOMPARE((QPoint(faces.eyes[2].x, faces.eyes[2].y)), QPoint(300, 58));
        QCOMPARE((QPoint(faces.eyes[3].x, faces.eyes[3].y)), QPoint(340, 60));
        // Equal columns: the second landmark becomes the left eye.
        QCOMPARE((QPoint(faces.eyes[4].x, faces.eyes[4].y)), QPoint(500, 90));
        QCOMPARE((QPoint(faces.eyes[5].x, faces.eyes[5].y)), QPoint(500, 80));
        QVERIFY(faces.fields[1].leftCheekX < faces.fields[1].rightCheekX);
    }

    void detectionsScaleBackToFullSize() {
        const FaceLandmarks faces =
            FaceLandmark::fromDetections(detectionRows({{100, 50, 140, 52}}), 2.5, 2.0);
        QCOMPARE((QPoint(faces.eyes[0].x, faces.eyes[0].y)), QPoint(250, 100));
        QCOMPARE((QPoint(faces.eyes[1].x, faces.eyes[1].y)), QPoint(350, 104));
        // The distance is measured after scaling. The eyes are 100 by 4 apart at full size, so the
        // radius is about 25.02, not the 10 or so that the small copy would give.
        QCOMPARE(faces.eyes[0].radius, 0.25 * std::hypot(100.0, 4.0));
    }

    void decodeFollowsTheStrides() {
        FakeOutputs out;
        // Stride 8, cell (row 1, column 2); cls above 1 is clamped.
        out.setFace(0, 1 * 4 + 2, 1.5f, 1.0f, {0.5f, 0.25f, std::log(2.0f), 0.f});
        // Score sqrt(1 x 0.64) = 0.8, below the 0.9 threshold.
        out.setFace(1, 3, 1.0f, 0.64f, {0.f, 0.f, 0.f, 0.f});
        // Stride 32, the only cell, far from the first box.
        out.setFace(2, 0, 1.0f, 0.9025f, {0.5f, 0.5f, 0.f, 0.f});
        const cv::Mat faces = YuNetDetector::decode(out.mats, 32, 32, {});
        // The 16 x 8 box lies inside the 32 x 32 one and covers 128 of its 1024 pixels, an overlap
        // of 0.125, which is low enough for both to stay.
        QCOMPARE(faces.rows, 2);
        QCOMPARE(faces.cols, 15);
        const float* first = faces.ptr<float>(0);
        QCOMPARE(first[14], 1.0f);
        QCOMPARE(first[0], 12.f);  // centre x (2 + 0.5) x 8 = 20, width 16
        QCOMPARE(first[1], 6.f);   // centre y (1 + 0.25) x 8 = 10, height 8
        QCOMPARE(first[2], 16.f);
        QCOMPARE(first[3], 8.f);
        QCOMPARE(first[4], (2 + 0.1f) * 8);  // landmark x = (column + offset) x stride
        QCOMPARE(first[5], (1 + 0.2f) * 8);
        QCOMPARE(first[13], (1 + 1.0f) * 8);
        const float* second = faces.ptr<float>(1);
        QVERIFY(std::abs(second[14] - 0.95f) < 1e-6f);
        QCOMPARE(second[0], 0.f);  // centre 16, width 32
        QCOMPARE(second[2], 32.f);
    }

    void decodeSuppressesOverlaps() {
        FakeOutputs out;
        // Cell 5 gives a 16 x 16 box from x = 0 and cell 6 one from x = 8. They share 128 of 384
        // pixels, an overlap of one third, which is enough to drop the weaker of the two.
        out.setFace(0, 5, 1.0f, 0.95f, {0.f, 0.f, std::log(2.f), std::log(2.f)});
        out.setFace(0, 6, 1.0f, 1.0f,
                    {0.f, 0.f, std::log(2.f), std::log(2.f)});  // 8 px to the right
        out.setFace(0, 15, 1.0f, 0.99f, {0.f, 0.f, 0.f, 0.f});  // apart
        const cv::Mat faces = YuNetDetector::decode(out.mats, 32, 32, {});
        QCOMPARE(faces.rows, 2);
        QCOMPARE(faces.at<float>(0, 14), 1.0f);  // the best of the overlapping pair, first
        QVERIFY(std::abs(faces.at<float>(1, 14) - std::sqrt(0.99f)) < 1e-6f);
    }

    void findsTheAstronaut() {
        const cv::Mat photo = fixtures::astronaut();
        QVERIFY(!photo.empty());
        const FaceLandmarks faces =
            FaceLandmark::detect(fixtures::encode(photo), photo.rows, photo.cols);
        QCOMPARE(faces.fields.size(), 1);
        QCOMPARE(faces.eyes.size(), 2);
        QVERIFY2(
            std::abs(faces.eyes[0].x - 200) <= 4 && std::abs(faces.eyes[0].y - 102) <= 4,
            qPrintable(QString("left eye at %1,%2").arg(faces.eyes[0].x).arg(faces.eyes[0].y)));
        QVERIFY2(
            std::abs(faces.eyes[1].x - 247) <= 4 && std::abs(faces.eyes[1].y - 103) <= 4,
            qPrintable(QString("right eye at %1,%2").arg(faces.eyes[1].x).arg(faces.eyes[1].y)));
    }

    // At full size a close-up this large is missed; the detector works on a
    // copy at most 1024 px long and scales the points back.
    void findsTheAstronautAt3000Pixels() {
        cv::Mat photo;
        cv::resize(fixtures::astronaut(), photo, cv::Size(3000, 3000), 0, 0, cv::INTER_CUBIC);
        const FaceLandmarks faces = FaceLandmark::detectInImage(photo, FaceLandmark::modelBytes());
        QCOMPARE(faces.fields.size(), 1);
        // The photo is 512 px wide, so positions and the 4 px tolerance grow by 5.86: the left eye
        // is expected near x = 1172, give or take 23.
        const double scale = 3000.0 / 512;
        QVERIFY(std::abs(faces.eyes[0].x - 200 * scale) <= 4 * scale);
        QVERIFY(std::abs(faces.eyes[0].y - 102 * scale) <= 4 * scale);
        QVERIFY(std::abs(faces.eyes[1].x - 247 * scale) <= 4 * scale);
    }

    void findsTwoFaces() {
        const cv::Mat one = fixtures::astronaut();
        cv::Mat two;
        cv::hconcat(one, one, two);
        const FaceLandmarks faces = FaceLandmark::detectInImage(two, FaceLandmark::modelBytes());
        QCOMPARE(faces.fields.size(), 2);
        QCOMPARE(faces.eyes.size(), 4);
        for (int face = 0; face < 2; ++face) {
            QVERIFY(faces.eyes[2 * face].x < faces.eyes[2 * face + 1].x);
            // Both radii come from the same eye distance, so their ratio is fixed: 1.05 / 0.25 =
            // 4.2.
            QCOMPARE(faces.fields[face].radius, 4.2 * faces.eyes[2 * face].radius);
        }
        // The copies lie 512 px apart, so a gap above 400 shows that these are two faces and not
        // one found twice.
        QVERIFY(std::abs(faces.eyes[0].x - faces.eyes[2].x) > 400);
    }

    void failuresGiveTheFallbackLayout_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("corruptModel");
        QTest::newRow("not an image") << QByteArray("GIF89a but not really") << false;
        QTest::newRow("empty bytes") << QByteArray() << false;
        QTest::newRow("no face") << fixtures::encode(fixtures::testCard(1000, 800)) << false;
        QTest::newRow("corrupt model") << fixtures::encode(fixtures::astronaut()) << true;
    }
    void failuresGiveTheFallbackLayout() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, corruptModel);
        if (corruptModel) FaceLandmark::setModelSource(std::make_shared<CorruptModel>());
        // The sizes belong to the test pictures: the photo is 512 x 512, the card 1000 x 800.
        // Bytes that are no image have no size of their own, so the layout has to come from the
        // arguments.
        const int width = corruptModel ? 512 : 1000;
        const int height = corruptModel ? 512 : 800;
        const FaceLandmarks faces = FaceLandmark::detect(bytes, height, width);
        const FaceLandmarks expected = FaceLandmark::fallbackLayout(width, height);
        QCOMPARE(faces.eyes, expected.eyes);
        QCOMPARE(faces.fields, expected.fields);
    }

    // A failed load must not stick: once the source is reset, the same call has to find the face
    // again.
    void bundledModelWorksAgainAfterACorruptOne() {
        FaceLandmark::setModelSource(std::make_shared<CorruptModel>());
        const cv::Mat photo = fixtures::astronaut();
        QCOMPARE(FaceLandmark::detectInImage(photo, FaceLandmark::modelBytes()).eyes,
                 FaceLandmark::fallbackLayout(512, 512).eyes);
        FaceLandmark::setModelSource(nullptr);
        QVERIFY(FaceLandmark::detectInImage(photo, FaceLandmark::modelBytes()).eyes !=
                FaceLandmark::fallbackLayout(512, 512).eyes);
    }
};

LUMORA_TEST_MAIN(TestFaceLandmark)
#include "tst_face_landmark.moc"
