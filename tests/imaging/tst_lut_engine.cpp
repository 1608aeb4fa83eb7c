/*
 * Checks the colour engine's bytes exactly, for curves, for 3D cubes and for both in one job.
 * Small cases compare with pixels worked out by hand; large sweeps run one input through the plain
 * formulas in lutref and through the engine, once for each path of the cube stage. applyCurves and
 * applyCube work on a buffer in place, while applyToRgba and applyToImage return futures that the
 * tests settle. The chosen path is shared by the whole process, so cleanup puts it back after each
 * row.
 */
#include <random>

#include <QTest>

#include "imaging/opencv_lut_engine.h"
#include "imaging_fixtures.h"
#include "lut_reference.h"
#include "support/test_main.h"

namespace {

QByteArray pixels(std::initializer_list<std::array<int, 4>> list) {
    QByteArray bytes;
    for (const auto& p : list) {
        for (int v : p) bytes.append(static_cast<char>(v));
    }
    return bytes;
}

// Lays out the 63 knots as the engine reads them, blue first although the pixels start with red:
// blue at 0 to 20, green at 21 to 41, red at 42 to 62.
QList<float> curves(const std::function<float(int)>& blue, const std::function<float(int)>& green,
                    const std::function<float(int)>& red) {
    QList<float> c;
    for (int k = 0; k < 21; ++k) c.append(blue(k));
    for (int k = 0; k < 21; ++k) c.append(green(k));
    for (int k = 0; k < 21; ++k) c.append(red(k));
    return c;
}

// The knots of a curve that maps every level to itself.
float identityKnot(int k) { return 1.0f - k / 20.0f; }

// Red runs fastest, then green, then blue, so point (r, g, b) starts at 3 x (r + n x (g + n x b)).
// With n = 2, point (1, 0, 0) starts at 3 and (0, 0, 1) at 12. f runs once for each point, in that
// order.
LutCube cubeOf(int n, const std::function<std::array<float, 3>(int, int, int)>& f) {
    LutCube cube{n, {}};
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const auto v = f(r, g, b);
                cube.data << v[0] << v[1] << v[2];
            }
    return cube;
}

LutCube identityCube(int n) {
    // A float, since integer division would give 0 for every point below the last. n must be at
    // least 2: n = 1 would divide 0 by 0.
    const float m = static_cast<float>(n - 1);
    return cubeOf(n, [m](int r, int g, int b) {
        return std::array<float, 3>{r / m, g / m, b / m};
    });
}

// Every level of every channel, plus random pixels.
QByteArray sweep(int randomPixels) {
    QByteArray bytes;
    for (int v = 0; v < 256; ++v) {
        // 7 is odd, so v x 7 modulo 256 reaches each level once, in another order than red and
        // green: v = 100 gives 100, 155, 188, 200.
        for (int c : {v, 255 - v, (v * 7) % 256, 200}) bytes.append(static_cast<char>(c));
    }
    std::mt19937 random(5);
    for (int i = 0; i < randomPixels * 4; ++i) bytes.append(static_cast<char>(random() & 0xff));
    return bytes;
}

// Every way the cube stage can run, with a name for the rows.
std::vector<std::pair<OpenCvLutEngine::Path, const char*>> paths() {
    return {{OpenCvLutEngine::Path::avx2, "avx2"},
            {OpenCvLutEngine::Path::sse41, "sse4.1"},
            {OpenCvLutEngine::Path::portable, "portable"}};
}

}  // namespace

Q_DECLARE_METATYPE(OpenCvLutEngine::Path)

class TestLutEngine : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row, also when a check failed, so a path chosen by one row can't carry
    // over into the next.
    void cleanup() { OpenCvLutEngine::setWidestPath(OpenCvLutEngine::Path::avx2); }

    void curvesMapEachChannel() {
        // Red: identity. Green: constant 0.5 -> 127.5 -> 128. Blue: 0 at the
        // first knot, 1 from the second on; level 6 lies at a = 14.12, t =
        // 0.4706 between them, so v = 0.4706 and (1 - v) x 255 = 135.
        const QList<float> c = curves([](int k) { return k == 0 ? 0.f : 1.f; },
                                      [](int) { return 0.5f; }, identityKnot);
        // In knots, level 6 is at 6 / 255 x 20 = 0.4706. The other pixels take the ends of the
        // blue curve: 0 meets the first knot, v = 0, and becomes 255, while 255 meets the last, v
        // = 1, and becomes 0.
        QByteArray bytes = pixels({{10, 20, 6, 77}, {255, 0, 0, 1}, {0, 255, 255, 0}});
        OpenCvLutEngine::applyCurves(bytes, 3, c);
        QCOMPARE(bytes, pixels({{10, 128, 135, 77}, {255, 128, 255, 1}, {0, 128, 0, 0}}));
    }

    void curvesStopAtThePixelCount() {
        QByteArray bytes = pixels({{10, 20, 30, 40}, {10, 20, 30, 40}});
        OpenCvLutEngine::applyCurves(bytes, 1, QList<float>(63, 0.f));  // zeros mean white
        QCOMPARE(bytes, pixels({{255, 255, 255, 40}, {10, 20, 30, 40}}));
    }

    void cubeInterpolation() {
        // N = 2, everything black but T(1, 0, 0) = (1, 0.5, 0.25).
        const LutCube cube = cubeOf(2, [](int r, int g, int b) {
            return (r == 1 && g == 0 && b == 0) ? std::array<float, 3>{1.f, 0.5f, 0.25f}
                                                : std::array<float, 3>{0.f, 0.f, 0.f};
        });
        // 255 is index 1 with fraction 0; 51 is 0.2 of the way: 51, 25.5 -> 26, 12.75 -> 13.
        QByteArray bytes = pixels({{255, 0, 0, 9}, {0, 0, 0, 9}, {51, 0, 0, 9}, {255, 255, 0, 9}});
        QVERIFY(OpenCvLutEngine::applyCube(bytes, 4, cube));
        // Halves round up: 127.5 becomes 128, and 0.25 x 255 = 63.75 becomes 64. The last pixel
        // has full green as well as full red, so it falls on point (1, 1, 0), which is black.
        QCOMPARE(bytes, pixels({{255, 128, 64, 9}, {0, 0, 0, 9}, {51, 26, 13, 9}, {0, 0, 0, 9}}));
    }

    void identityCubesKeepEveryPixel_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<OpenCvLutEngine::Path>("path");
        for (const auto& [path, name] : paths()) {
            for (int size : {2, 17, 33}) {
                QTest::addRow("%d points, %s", size, name) << size << path;
            }
        }
    }
    // Interpolating along a straight line gives the line back, so rounding has to remove just the
    // small float error. The whole buffer is compared, random alphas included.
    void identityCubesKeepEveryPixel() {
        QFETCH(int, size);
        QFETCH(OpenCvLutEngine::Path, path);
        OpenCvLutEngine::setWidestPath(path);
        const QByteArray input = sweep(50000);
        QByteArray bytes = input;
        QVERIFY(OpenCvLutEngine::applyCube(bytes, bytes.size() / 4, identityCube(size)));
        QCOMPARE(bytes, input);
    }

    // The fast paths must give exactly the plain formula's bytes, also for
    // values outside 0..1 that need clamping, for results that land right on
    // a rounding boundary (k + 0.5), and for tables too large for the float
    // path.
    void fastPathsEqualTheReference_data() {
        QTest::addColumn<OpenCvLutEngine::Path>("path");
        QTest::addColumn<bool>("withCurves");
        QTest::addColumn<QString>("table");
        // The test picks its table by comparing with these names; one it doesn't know gets the
        // narrow spread that "random" uses.
        for (const char* table :
             {"random", "on rounding boundaries", "large values", "huge values"}) {
            for (const auto& [path, name] : paths()) {
                for (bool withCurves : {false, true}) {
                    QTest::addRow("%s, %s, %s", name, withCurves ? "curves and cube" : "cube",
                                  table)
                        << path << withCurves << QString(table);
                }
            }
        }
    }
    void fastPathsEqualTheReference() {
        QFETCH(OpenCvLutEngine::Path, path);
        QFETCH(bool, withCurves);
        QFETCH(QString, table);
        OpenCvLutEngine::setWidestPath(path);
        std::mt19937 random(11);
        LutCube cube;
        if (table == "on rounding boundaries") {
            // 18 points: every 15th level is a grid point and the others lie
            // at fifteenths between them, where steps of 5 levels from a
            // half-way value land on half-way values again.
            cube = cubeOf(18, [](int r, int g, int b) {
                // at(k) x 255 is 5k + 0.5, half-way at each grid point. With green and blue 0, red
                // level 3 lies 3 / 15 of the way from 0.5 to 5.5, which gives 1.5, half-way again.
                const auto at = [](int k) { return (5.0f * k + 0.5f) / 255.0f; };
                return std::array<float, 3>{at(r + g), at(g + b), at(b + r)};
            });
        } else {
            // A spread of 0.6 gives -0.1 to 1.1, so part of the values need clamping; 40 gives
            // -39.5 to 40.5. With 1e6 a value times 255 reaches about 2.55e8, beyond 2^24 =
            // 16,777,216, above which a float can't hold each whole number.
            const float spread = table == "large values"  ? 40.f
                                 : table == "huge values" ? 1e6f
                                                          : 0.6f;
            std::uniform_real_distribution<float> value(0.5f - spread, 0.5f + spread);
            cube = cubeOf(33, [&](int, int, int) {
                return std::array<float, 3>{value(random), value(random), value(random)};
            });
        }
        QList<float> c;
        for (int i = 0; i < 63; ++i)
            c.append(std::uniform_real_distribution<float>(0.f, 1.f)(random));
        const QByteArray input = sweep(300000);
        const int width = 1001;  // an odd pixel count: the wide path's last pixel on its own
        // The sweep holds 300,256 pixels, so this rounds down to 299 rows and 957 pixels are left
        // off. The count, 299,299, is odd because both factors are; another sweep size may make it
        // even.
        const int height = static_cast<int>(input.size() / 4 / width);
        QByteArray expected = input.left(static_cast<qsizetype>(width) * height * 4);
        if (withCurves) lutref::applyCurves(expected, expected.size() / 4, c);
        lutref::applyCube(expected, expected.size() / 4, cube);
        const QByteArray got =
            OpenCvLutEngine::runLutJob({input.left(expected.size()), width, height,
                                        withCurves ? std::optional(c) : std::nullopt, cube});
        QCOMPARE(got.size(), expected.size());
        qsizetype differing = 0;
        for (qsizetype i = 0; i < got.size(); ++i) differing += got[i] != expected[i];
        QCOMPARE(differing, 0);
    }

    // Knots from -0.2 to 1.2 give results from (1 - 1.2) x 255 = -51 to (1 + 0.2) x 255 = 306,
    // which both sides must clamp alike. The sweep's first 256 pixels take each curve through all
    // 256 levels.
    void curvesTablesEqualTheReference() {
        std::mt19937 random(3);
        QList<float> c;
        for (int i = 0; i < 63; ++i)
            c.append(std::uniform_real_distribution<float>(-0.2f, 1.2f)(random));
        const QByteArray input = sweep(1000);
        QByteArray expected = input;
        lutref::applyCurves(expected, expected.size() / 4, c);
        QByteArray got = input;
        OpenCvLutEngine::applyCurves(got, got.size() / 4, c);
        QVERIFY(got == expected);
    }

    void curvesRunBeforeTheCube() {
        // The red curve is all zeros (every level becomes 255); the cube puts
        // its red input into the green output. Green 255 shows that the cube
        // saw the curve's result.
        const QList<float> c = curves(identityKnot, identityKnot, [](int) { return 0.f; });
        // Exchanges red and green. Run after the curves it gives 10, 255, 20; run before them it
        // would give 255, 0, 20, because the red curve would then whiten the moved 10.
        const LutCube swap = cubeOf(2, [](int r, int g, int b) {
            return std::array<float, 3>{float(g), float(r), float(b)};
        });
        const QByteArray out =
            OpenCvLutEngine::runLutJob({pixels({{0, 10, 20, 30}}), 1, 1, c, swap});
        QCOMPARE(out, pixels({{10, 255, 20, 30}}));
    }

    void nothingToApplyKeepsTheBytes_data() {
        QTest::addColumn<bool>("withCurves");
        QTest::addColumn<bool>("withCube");
        QTest::addColumn<QList<float>>("curveValues");
        QTest::addColumn<LutCube>("cube");
        QTest::newRow("neither") << false << false << QList<float>() << LutCube();
        QTest::newRow("fallback cube") << false << true << QList<float>() << LutCube::fallback();
        // One value short of 63. Zeros would turn each level to 255, so the bytes could not stay
        // the same if this list were applied.
        QTest::newRow("too few curve values")
            << true << false << QList<float>(62, 0.f) << LutCube();
        // A short cube fails the whole job, so even the curves are not applied.
        QTest::newRow("short cube with curves")
            << true << true << QList<float>(63, 0.f)
            << LutCube{33, QList<float>(33 * 33 * 33 * 3 - 3, 0.5f)};
    }
    void nothingToApplyKeepsTheBytes() {
        QFETCH(bool, withCurves);
        QFETCH(bool, withCube);
        QFETCH(QList<float>, curveValues);
        QFETCH(LutCube, cube);
        const QByteArray input = sweep(10);
        const auto c = withCurves ? std::optional(curveValues) : std::nullopt;
        const auto k = withCube ? std::optional(cube) : std::nullopt;
        QCOMPARE(OpenCvLutEngine::runLutJob({input, 1, static_cast<int>(input.size() / 4), c, k}),
                 input);
        QCOMPARE(fixtures::settle(OpenCvLutEngine::applyToRgba(
                     input, 1, static_cast<int>(input.size() / 4), c, k)),
                 input);
    }

    void degenerateInputReturnsAtOnce_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("empty") << QByteArray() << 1 << 1;
        QTest::newRow("no width") << pixels({{1, 2, 3, 4}}) << 0 << 1;
        QTest::newRow("no height") << pixels({{1, 2, 3, 4}}) << 1 << 0;
    }
    // The future must be finished on return, before an event loop has run. The zeros would whiten
    // the pixel if the job ran.
    void degenerateInputReturnsAtOnce() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, width);
        QFETCH(int, height);
        QFuture<QByteArray> future = OpenCvLutEngine::applyToRgba(
            bytes, width, height, QList<float>(63, 0.f), identityCube(2));
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), bytes);
    }

    void tooFewBytesForTheSizeKeepsThem() {
        const QByteArray bytes = pixels({{1, 2, 3, 4}});
        QCOMPARE(OpenCvLutEngine::runLutJob({bytes, 2, 1, QList<float>(63, 0.f), std::nullopt}),
                 bytes);
    }

    void imagesAreColouredAsCopies() {
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(QColor(10, 20, 30));
        image.setPixelColor(2, 1, QColor(200, 100, 0));
        const QList<float> white(63, 0.f);
        const QImage out =
            fixtures::settle(OpenCvLutEngine::applyToImage(white, std::nullopt, image));
        QCOMPARE(out.size(), image.size());
        QCOMPARE(out.format(), QImage::Format_RGBA8888);
        QCOMPARE(out.pixelColor(2, 1), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(2, 1), QColor(200, 100, 0));
        // Already RGBA 8888: the pixels are still the worker's own.
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        const QImage whiteRgba =
            fixtures::settle(OpenCvLutEngine::applyToImage(white, std::nullopt, rgba));
        QCOMPARE(whiteRgba.pixelColor(0, 0), QColor(255, 255, 255));
        QCOMPARE(rgba.pixelColor(0, 0), QColor(10, 20, 30));
        // Nothing to apply gives the very same image back.
        const QImage same =
            fixtures::settle(OpenCvLutEngine::applyToImage(std::nullopt, std::nullopt, image));
        // cacheKey stands for the pixel data, not the QImage object: equal keys mean that both
        // share one buffer.
        QCOMPARE(same.cacheKey(), image.cacheKey());
        // An image without pixels comes back as it is.
        QVERIFY(fixtures::settle(OpenCvLutEngine::applyToImage(white, std::nullopt, QImage()))
                    .isNull());
    }

    void alphaIsKept() {
        QImage image(2, 1, QImage::Format_RGBA8888);
        image.setPixelColor(0, 0, QColor(10, 20, 30, 128));
        image.setPixelColor(1, 0, QColor(0, 0, 0, 0));
        const QImage out =
            fixtures::settle(OpenCvLutEngine::applyToImage(std::nullopt, identityCube(5), image));
        QCOMPARE(out.pixelColor(0, 0), QColor(10, 20, 30, 128));
        QCOMPARE(out.pixelColor(1, 0).alpha(), 0);
    }
};

LUMORA_TEST_MAIN(TestLutEngine)
#include "tst_lut_engine.moc"
