/*
 * Checks the smoothing, whitening, face-slimming and eye-enlarging stages in two ways. Small cases
 * pin point formulas, masks and blends to values worked out by hand; larger ones compare a whole
 * stage byte for byte with a plain reference. The references call the engine's own filterDiameter,
 * buildFaceMask, slimSource and enlargeSource, so those comparisons cover how a stage applies
 * them, while the formulas themselves rest on the hand-worked cases.
 */
#include <cmath>

#include <QTest>

#include "imaging/opencv_beauty_engine.h"
#include "imaging/opencv_deform_engine.h"
#include "imaging_fixtures.h"
#include "support/test_main.h"

namespace {

// The smoothing stage computed the plain way, over the whole frame.
cv::Mat referenceSmooth(const cv::Mat& input, const QList<EyeDescriptor>& eyes,
                        const QList<FaceSlimField>& fields, double smooth) {
    // The diameter comes from the full frame. A stage that works on a smaller window must still
    // use the frame's size here, or its filter would differ from this one.
    const int d = OpenCvBeautyEngine::filterDiameter(input.rows, input.cols);
    cv::Mat smoothed;
    cv::bilateralFilter(input, smoothed, d, 4.5 * smooth, 1.5 * d);
    cv::Mat blurred;
    // A 15 x 15 kernel reaches 7 pixels past the mask, so pixels just outside a circle are blended
    // a little too, and eye holes get soft rims.
    cv::GaussianBlur(OpenCvBeautyEngine::buildFaceMask(input.rows, input.cols, eyes, fields),
                     blurred, cv::Size(15, 15), 5.0, 0, cv::BORDER_DEFAULT);
    cv::Mat out = input.clone();
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const int v = blurred.at<uchar>(y, x);
            if (v == 0) continue;
            const double a = v / 255.0;
            for (int c = 0; c < 3; ++c) {
                // One rounding per channel, halves away from zero. Blending in another precision
                // or rounding twice could shift a byte by one and break the exact comparison.
                out.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(std::round(
                    out.at<cv::Vec3b>(y, x)[c] * (1 - a) + smoothed.at<cv::Vec3b>(y, x)[c] * a));
            }
        }
    }
    return out;
}

// A warp computed the plain way: whole-frame maps, one remap.
template <typename SourceAt>
cv::Mat referenceWarp(const cv::Mat& input, SourceAt sourceAt) {
    cv::Mat mapX(input.size(), CV_32FC1), mapY(input.size(), CV_32FC1);
    for (int y = 0; y < input.rows; ++y) {
        for (int x = 0; x < input.cols; ++x) {
            const std::optional<QPointF> s = sourceAt(x, y);
            // A pixel without a source maps to itself; whole-number coordinates make the linear
            // remap return it unchanged.
            mapX.at<float>(y, x) = static_cast<float>(s ? s->x() : x);
            mapY.at<float>(y, x) = static_cast<float>(s ? s->y() : y);
        }
    }
    cv::Mat out;
    cv::remap(input, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Builds a face whose cheek circles are centred at (leftX, y) and (rightX, y) and pushed inwards
// and down. With radius 34, push is round(14.62) = 15, so fieldAt(-8, 50, 40, 34) pushes (-8, 40)
// towards (7, 47) and (50, 40) towards (35, 47).
FaceSlimField fieldAt(int leftX, int rightX, int y, double radius) {
    const int push = static_cast<int>(std::round(radius * 0.43));
    return {leftX, y, leftX + push, y + push / 2, rightX, y, rightX - push, y + push / 2, radius};
}

}  // namespace

class TestBeautyEngines : public QObject {
    Q_OBJECT
private slots:
    // The expected values follow the short side / 200, truncated and held between 3 and 9: 1799 /
    // 200 = 8.995 gives 8. The short side is the row count in some rows and the column count in
    // others, so mixing up the two would show.
    void filterDiameter_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("diameter");
        QTest::newRow("tiny") << 40 << 30 << 3;
        QTest::newRow("600 short side") << 600 << 800 << 3;
        QTest::newRow("1000 short side") << 1500 << 1000 << 5;
        QTest::newRow("1799 truncates to 8") << 1799 << 3000 << 8;
        QTest::newRow("1800 short side") << 2400 << 1800 << 9;
        QTest::newRow("very large") << 6000 << 8000 << 9;
    }
    void filterDiameter() {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(int, diameter);
        QCOMPARE(OpenCvBeautyEngine::filterDiameter(rows, cols), diameter);
    }

    void blendFollowsTheMask() {
        cv::Mat working(1, 4, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat smoothed(1, 4, CV_8UC3, cv::Scalar(110, 120, 130));
        cv::Mat mask = (cv::Mat_<uchar>(1, 4) << 0, 255, 128, 200);
        // This pixel has one channel that rises steeply, one that falls and one in between, so a
        // blend with its weights swapped cannot pass.
        working.at<cv::Vec3b>(0, 3) = cv::Vec3b(0, 255, 100);
        // The blend writes into working itself. A pixel counts as kept when its mask is 0; partly
        // blended ones count as smoothed.
        const auto counts = OpenCvBeautyEngine::blendByMask(working, smoothed, mask);
        QCOMPARE(counts.kept, 1);
        QCOMPARE(counts.smoothed, 3);
        QCOMPARE(working.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));     // 0 keeps the pixel
        QCOMPARE(working.at<cv::Vec3b>(0, 1), cv::Vec3b(110, 120, 130));  // 255 copies
        // a = 128/255: 10 + 100 a = 60.196 -> 60, 70.196 -> 70, 80.196 -> 80
        QCOMPARE(working.at<cv::Vec3b>(0, 2), cv::Vec3b(60, 70, 80));
        // a = 200/255: 22000/255 = 86.27 -> 86, 38025/255 = 149.12 -> 149,
        // 31500/255 = 123.53 -> 124
        QCOMPARE(working.at<cv::Vec3b>(0, 3), cv::Vec3b(86, 149, 124));
    }

    void maskWithoutFacesIsOneCentredCircle() {
        const cv::Mat mask = OpenCvBeautyEngine::buildFaceMask(100, 100, {}, {});
        // Centre (50, 52), radius 35.
        QCOMPARE(mask.at<uchar>(52, 50), uchar(255));
        // The rim belongs to the circle: row 87 is filled, row 88 is not. Note that at() takes the
        // row first.
        QCOMPARE(mask.at<uchar>(52 + 35, 50), uchar(255));
        QCOMPARE(mask.at<uchar>(52 + 36, 50), uchar(0));
        QCOMPARE(mask.at<uchar>(52, 50 - 36), uchar(0));
    }

    void maskCirclesAndEyeHoles() {
        // Centre circle: x = 50, y = round(60 - 3.5) = 57 (a half, away from
        // zero), radius round(0.65 x 40) = 26.
        const FaceSlimField field{30, 60, 34, 62, 70, 60, 66, 62, 10};
        // The eye lies inside the centre circle, about 19.7 from (50, 57) with radius 26, so its
        // hole has to be cut after the circles are filled; the other order would paint over it.
        const QList<EyeDescriptor> eyes{{40, 40, 5}};  // hole radius round(7) = 7
        const cv::Mat mask = OpenCvBeautyEngine::buildFaceMask(120, 100, eyes, {field});
        QCOMPARE(mask.at<uchar>(57 + 26, 50), uchar(255));
        QCOMPARE(mask.at<uchar>(57 + 27, 50), uchar(0));
        QCOMPARE(mask.at<uchar>(57 - 26, 50), uchar(255));
        QCOMPARE(mask.at<uchar>(57 - 27, 50), uchar(0));
        // This point is about 30 away from the centre circle's middle, beyond its radius of 26, so
        // only the cheek circle can have filled it.
        QCOMPARE(mask.at<uchar>(60, 30 - 10), uchar(255));  // left cheek rim
        QCOMPARE(mask.at<uchar>(40, 40), uchar(0));         // eye hole
        QCOMPARE(mask.at<uchar>(40, 40 + 7), uchar(0));
        // One pixel past the hole and still within the centre circle, which shows that the hole is
        // no wider than 7.
        QCOMPARE(mask.at<uchar>(40, 40 + 8), uchar(255));
    }

    void whitening_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("white");
        QTest::addColumn<cv::Vec3b>("expected");  // for the pixel (0, 100, 250)
        QTest::newRow("1.0 is no whitening") << true << 1.0 << cv::Vec3b(0, 100, 250);
        QTest::newRow("below 1") << true << 0.9 << cv::Vec3b(0, 100, 250);
        QTest::newRow("switched off") << false << 1.16 << cv::Vec3b(0, 100, 250);
        // alpha 1.032, beta 9.6: 9.6 -> 10, 112.8 -> 113, 267.6 -> 255
        QTest::newRow("1.16") << true << 1.16 << cv::Vec3b(10, 113, 255);
    }
    void whitening() {
        QFETCH(bool, enabled);
        QFETCH(double, white);
        QFETCH(cv::Vec3b, expected);
        const cv::Mat input(3, 5, CV_8UC3, cv::Scalar(0, 100, 250));
        // Smoothing is off and no face is given, so whitening has to work on the whole picture
        // without any mask.
        const cv::Mat out =
            OpenCvBeautyEngine::smoothAndWhiten(false, enabled, {}, {}, input, 5, white);
        QCOMPARE(out.at<cv::Vec3b>(1, 2), expected);
        QCOMPARE(input.at<cv::Vec3b>(1, 2), cv::Vec3b(0, 100, 250));  // input untouched
        // The row holds the same literal, so the exact test matches it. QCOMPARE itself compares
        // doubles with a small relative tolerance.
        if (white == 1.16) {
            const auto w = OpenCvBeautyEngine::whitening(white);
            QCOMPARE(w.alpha, 1.032);
            QCOMPARE(w.beta, 9.6);
        }
    }

    // The stage filters only the window the mask can reach; the result must
    // be what the whole frame gives, also where the window meets the edges.
    void smoothingEqualsTheWholeFrameComputation_data() {
        QTest::addColumn<QList<EyeDescriptor>>("eyes");
        QTest::addColumn<QList<FaceSlimField>>("fields");
        QTest::newRow("fallback layout") << FaceLandmark::fallbackLayout(320, 240).eyes
                                         << FaceLandmark::fallbackLayout(320, 240).fields;
        // The left cheek's centre is at x = -8, outside the picture, and the first eye's circle
        // crosses both the top and the left edge.
        QTest::newRow("face at the top-left corner")
            << QList<EyeDescriptor>{{5, 4, 8}, {37, 4, 8}}
            << QList<FaceSlimField>{fieldAt(-8, 50, 40, 34)};
        QTest::newRow("two faces")
            << QList<EyeDescriptor>{{60, 80, 6}, {84, 80, 6}, {220, 90, 6}, {244, 90, 6}}
            << QList<FaceSlimField>{fieldAt(50, 94, 110, 25), fieldAt(210, 254, 120, 25)};
        // With both lists empty the mask is the single centred circle, so this row still has
        // something to smooth.
        QTest::newRow("no fields") << QList<EyeDescriptor>{} << QList<FaceSlimField>{};
    }
    void smoothingEqualsTheWholeFrameComputation() {
        QFETCH(QList<EyeDescriptor>, eyes);
        QFETCH(QList<FaceSlimField>, fields);
        const cv::Mat input = fixtures::testCard(320, 240);
        const cv::Mat out =
            OpenCvBeautyEngine::smoothAndWhiten(true, false, eyes, fields, input, 9, 1);
        // Guards against a row in which nothing is smoothed: the comparison with the reference
        // would then prove little.
        QVERIFY(!fixtures::sameBytes(out, input));
        QVERIFY(fixtures::sameBytes(out, referenceSmooth(input, eyes, fields, 9)));
    }

    void slimSourcePrecedence() {
        // Both cheek circles of one face cover (55, 50): the left push wins.
        // t = (1 - 5/20)^2 = 0.5625, k = 0.6 x 0.5 = 0.3
        const FaceSlimField overlapping{50, 50, 60, 55, 60, 50, 50, 55, 20};
        // The source lies opposite to the push: the left cheek moves by (10, 5), so the pixel
        // reads from about (53.31, 49.16). The right cheek, also 5 away, would have given x =
        // 56.69.
        auto s = OpenCvDeformEngine::slimSource(55, 50, {overlapping}, 0.5);
        QVERIFY(s);
        QCOMPARE(*s, QPointF(55 - 0.5625 * 0.3 * 10, 50 - 0.5625 * 0.3 * 5));
        // A later face covering the same pixel loses to the earlier one.
        const FaceSlimField later{55, 50, 45, 40, 200, 200, 190, 210, 30};
        QCOMPARE(*OpenCvDeformEngine::slimSource(55, 50, {overlapping, later}, 0.5), *s);
        // With the faces swapped, the pixel is the centre of the other face's left circle (t = 1),
        // whose push of (-10, -10) gives (58, 53) instead.
        QVERIFY(*OpenCvDeformEngine::slimSource(55, 50, {later, overlapping}, 0.5) != *s);
        // A face without a radius is passed over.
        const FaceSlimField empty{55, 50, 0, 0, 55, 50, 0, 0, 0};
        // The empty face's centres sit exactly on the pixel, where r / R would be 0 / 0; it must
        // be skipped before that division matters.
        QCOMPARE(*OpenCvDeformEngine::slimSource(55, 50, {empty, overlapping}, 0.5), *s);
        // Only the right circle covers (75, 50): r = 15, t = (1 - 15/20)^2.
        s = OpenCvDeformEngine::slimSource(75, 50, {overlapping}, 0.5);
        // The left circle ends 20 from its centre and the pixel is 25 away. The right cheek is
        // pushed to the left, so the source lies to the right, at x = 75.1875.
        QCOMPARE(*s, QPointF(75 + 0.0625 * 0.3 * 10, 50 - 0.0625 * 0.3 * 5));
        QVERIFY(!OpenCvDeformEngine::slimSource(90, 50, {overlapping}, 0.5));  // r = 30
    }

    void enlargeSourceScalesTowardsTheCentre() {
        // The circles overlap so that the order matters: for (105, 100) the second eye, 1 away,
        // would give k = 0.82 and x = 104.82 rather than 104.5.
        const QList<EyeDescriptor> eyes{{100, 100, 10}, {104, 100, 10}};
        // r = 5 of R = 10, strength 0.25: k = 1 - 0.2 x 0.5 = 0.9; the first eye wins.
        QCOMPARE(*OpenCvDeformEngine::enlargeSource(105, 100, eyes, 0.25), QPointF(104.5, 100));
        // A centre pixel is covered and still gets a source, namely itself; the result is not
        // empty as it is on the rim.
        QCOMPARE(*OpenCvDeformEngine::enlargeSource(100, 100, eyes, 0.25), QPointF(100, 100));
        // Only the second eye reaches (112, 100): r = 8, k = 1 - 0.2 x 0.2 = 0.96.
        QCOMPARE(*OpenCvDeformEngine::enlargeSource(112, 100, eyes, 0.25),
                 QPointF(104 + 8 * 0.96, 100));
        QVERIFY(!OpenCvDeformEngine::enlargeSource(100, 110, eyes, 0.25));  // on the rim: r = R
    }

    void warpsEqualTheWholeFrameRemap_data() {
        QTest::addColumn<QList<FaceSlimField>>("fields");
        QTest::addColumn<QList<EyeDescriptor>>("eyes");
        QTest::newRow("inside") << QList<FaceSlimField>{fieldAt(90, 170, 140, 40)}
                                << QList<EyeDescriptor>{{110, 90, 12}, {150, 92, 12}};
        // One cheek circle spans x from -55 to 65 and another reaches 295 in a picture 240 wide,
        // while the eyes sit in opposite corners. A window around them has to be clipped on all
        // four sides.
        QTest::newRow("over the edges")
            << QList<FaceSlimField>{fieldAt(5, 235, 200, 60), fieldAt(20, 60, 10, 30)}
            << QList<EyeDescriptor>{{2, 3, 20}, {239, 197, 15}};
    }
    void warpsEqualTheWholeFrameRemap() {
        QFETCH(QList<FaceSlimField>, fields);
        QFETCH(QList<EyeDescriptor>, eyes);
        const cv::Mat input = fixtures::testCard(240, 200);
        const cv::Mat slim = OpenCvDeformEngine::slimFace(fields, input, 0.3);
        QVERIFY(!fixtures::sameBytes(slim, input));
        // The lambda must use the same strength as the stage call above, or the two would differ
        // everywhere inside the circles.
        QVERIFY(fixtures::sameBytes(slim, referenceWarp(input, [&](int x, int y) {
                                        return OpenCvDeformEngine::slimSource(x, y, fields, 0.3);
                                    })));
        const cv::Mat big = OpenCvDeformEngine::enlargeEyes(eyes, input, 0.3);
        QVERIFY(!fixtures::sameBytes(big, input));
        QVERIFY(fixtures::sameBytes(big, referenceWarp(input, [&](int x, int y) {
                                        return OpenCvDeformEngine::enlargeSource(x, y, eyes, 0.3);
                                    })));
    }

    // Pixels near the edge take their colour from beyond it; that must be the
    // edge's own colour, not black bands.
    void warpsRepeatTheEdgeBeyondTheImage() {
        // On a flat grey picture any mix of real pixels is 200 again, so a single darker byte
        // means that something other than the edge was read.
        const cv::Mat grey(80, 100, CV_8UC3, cv::Scalar(200, 200, 200));
        const FaceSlimField field{2, 40, 20, 48, 97, 40, 79, 48, 30};
        const cv::Mat slim = OpenCvDeformEngine::slimFace({field}, grey, 0.33);
        QVERIFY(fixtures::sameBytes(slim, grey));
        // Proves that the case does reach outside: at (0, 40), r = 2 and t = 0.871, so the source
        // is 0 - 0.871 x 0.198 x 18, about -3.1.
        QVERIFY(OpenCvDeformEngine::slimSource(0, 40, {field}, 0.33)->x() < 0);
    }

    // Covers both ways to have no effect: strength 0 with real descriptors, and a real strength
    // with an empty list. In each case the bytes must match exactly.
    void zeroStrengthChangesNothing() {
        const cv::Mat input = fixtures::testCard(60, 40);
        const auto layout = FaceLandmark::fallbackLayout(60, 40);
        QVERIFY(fixtures::sameBytes(OpenCvDeformEngine::slimFace(layout.fields, input, 0), input));
        QVERIFY(fixtures::sameBytes(OpenCvDeformEngine::enlargeEyes(layout.eyes, input, 0), input));
        QVERIFY(fixtures::sameBytes(OpenCvDeformEngine::slimFace({}, input, 0.3), input));
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so the moc output has to be included here,
// after the full class definition.
LUMORA_TEST_MAIN(TestBeautyEngines)
#include "tst_beauty_engines.moc"
