#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QSet>

#include "imaging/asset_bundle.h"
#include "imaging/lut_service.h"

// Fixtures of the filter panel and preview tests.
namespace panel_fixtures {

// Assets held in memory. Reads of a gated key wait until open() is called,
// so a test can keep a filter's load in flight for as long as it needs.
class GatedAssets : public AssetSource {
public:
    QMap<QString, QByteArray> files;
    QSet<QString> gated;

    QStringList keys() const override { return files.keys(); }
    std::optional<QByteArray> read(const QString& key) const override {
        if (gated.contains(key)) {
            m_waiting.release();
            m_gate->acquire();
            m_gate->release();  // once open, it stays open
        }
        if (!files.contains(key)) return std::nullopt;
        return files.value(key);
    }
    // Whether a gated read has started (each one counts once).
    bool takeGatedRead() const { return m_waiting.tryAcquire(); }
    void open() const { m_gate->release(); }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    mutable QSemaphore m_waiting;
};

using CubeFunction = std::function<std::array<double, 3>(double r, double g, double b)>;

// A cube of size n sampling f over [0, 1]^3, as parsed or as ".cube" text.
inline LutCube cubeOf(int n, const CubeFunction& f) {
    LutCube cube{n, {}};
    const double m = n - 1;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const auto v = f(r / m, g / m, b / m);
                cube.data << float(v[0]) << float(v[1]) << float(v[2]);
            }
    return cube;
}

inline QByteArray cubeText(const LutCube& cube) {
    QByteArray text = "LUT_3D_SIZE " + QByteArray::number(cube.size) + "\n";
    for (qsizetype i = 0; i + 2 < cube.data.size(); i += 3) {
        text += QByteArray::number(cube.data[i]) + " " + QByteArray::number(cube.data[i + 1]) +
                " " + QByteArray::number(cube.data[i + 2]) + "\n";
    }
    return text;
}

inline LutCube invertCube() {
    return cubeOf(2, [](double r, double g, double b) {
        return std::array<double, 3>{1 - r, 1 - g, 1 - b};
    });
}

inline LutCube swapRedBlueCube() {
    return cubeOf(2, [](double r, double g, double b) { return std::array<double, 3>{b, g, r}; });
}

// A curve table whose three curves invert every level.
inline QByteArray invertingCurveCsv() {
    QByteArray text = "# knot, x, blue, green, red\n";
    for (int k = 0; k < 21; ++k) {
        const QByteArray v = QByteArray::number(k / 20.0);
        text += "REC," + QByteArray::number(k) + "," + v + "," + v + "," + v + "\n";
    }
    return text;
}

// A filter whose cube is already loaded.
inline LutEntryPtr loadedEntry(const QString& id, const QString& name, const LutCube& cube,
                               bool isAsset = true) {
    auto entry = std::make_shared<LutEntry>(
        id, name, QStringLiteral("assets/luts/") + name + QStringLiteral(".cube"), isAsset);
    entry->cacheCube(cube);
    return entry;
}

// The photo of one colour, PNG-encoded (lossless, so pixels compare exactly).
inline QByteArray solidPhoto(const QColor& color, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QColor centre(const QImage& image) {
    if (image.isNull()) return {};
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace panel_fixtures
