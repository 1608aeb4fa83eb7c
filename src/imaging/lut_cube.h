#pragma once

#include <QList>
#include <QMetaType>

// A parsed 3D LUT: RGB triples for N x N x N grid points in file order (red
// fastest, then green, then blue); point (r, g, b) starts at float
// (b * N * N + g * N + r) * 3. Values are expected in 0..1.
struct LutCube {
    int size = 1;
    QList<float> data{0.f, 0.f, 0.f};

    // Size 1 with one black point: what a missing or broken filter gets. It
    // is never applied, so the photo stays as it is.
    static LutCube fallback() { return {}; }

    bool isFallback() const { return size <= 1; }
    // Whether the engine would apply it at all.
    bool isApplicable() const { return size > 1 && !data.isEmpty(); }
    qsizetype expectedValueCount() const { return static_cast<qsizetype>(size) * size * size * 3; }

    bool operator==(const LutCube&) const = default;
};

Q_DECLARE_METATYPE(LutCube)
