#pragma once

#include <array>
#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>

#include "imaging/lut_cube.h"

// The work of one colouring: RGBA pixels (4 bytes each, rows top to bottom,
// no padding), the curve table and the 3D LUT. Either may be absent.
struct LutJob {
    QByteArray rgba;
    int width = 0;
    int height = 0;
    std::optional<QList<float>> curves;
    std::optional<LutCube> cube;
};

// Colours photos with the tone curves and then a 3D LUT (trilinear). The
// bytes are those of the formula in double precision; the fast path works in
// float and redoes in double only the values that land next to a rounding
// boundary. Alpha is never changed. Nothing here throws: whatever cannot be
// applied leaves the pixels as they were, with a console line.
class OpenCvLutEngine {
public:
    using CurveTables = std::array<std::array<unsigned char, 256>, 3>;

    // A copy of the image coloured in a worker (RGBA 8888, same size), or the
    // image itself when there is nothing to apply or it cannot be read.
    static QFuture<QImage> applyToImage(std::optional<QList<float>> curves,
                                        std::optional<LutCube> cube, const QImage& image);
    // The same on raw RGBA bytes. Empty bytes, a size below 1 or nothing to
    // apply give the input back without starting a worker.
    static QFuture<QByteArray> applyToRgba(const QByteArray& rgba, int width, int height,
                                           std::optional<QList<float>> curves,
                                           std::optional<LutCube> cube);
    // The worker entry: new RGBA bytes. Curves run first (when at least 63
    // values are given), then the cube (when applicable). A cube with fewer
    // than N^3 triples, or fewer bytes than the size needs, leaves the input
    // as it is.
    static QByteArray runLutJob(const LutJob& job);

    // In place on the first pixelCount pixels; use every core. Curves need
    // 63 values, else nothing changes.
    static void applyCurves(QByteArray& rgba, qsizetype pixelCount, const QList<float>& curves);
    // Returns false (and changes nothing) when the cube is not applicable or
    // holds fewer than N^3 triples.
    static bool applyCube(QByteArray& rgba, qsizetype pixelCount, const LutCube& cube);

    // The per-channel tables of the curve stage (red, green, blue).
    static CurveTables curveTables(const QList<float>& curves);

    // The ways the cube stage can run; each gives the same bytes.
    enum class Path {
        portable,  // the formula in double precision, pixel by pixel
        sse41,     // float lanes, one point per register
        avx2,      // float lanes with fused multiply-adds, two points per register
    };
    // The widest path the engine may take where the processor has it (all
    // by default); lets tests run the narrower ones.
    static void setWidestPath(Path path);
};
