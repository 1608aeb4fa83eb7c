/*
 * Runs a curve table or a colour cube over RGBA pixels in place, in double arithmetic. Both stages
 * step four bytes per pixel, leave the fourth alone and pass each result through toByte, so a
 * channel is rounded once per stage. The buffer must hold at least 4 x pixelCount bytes.
 */
#pragma once

#include <cmath>
#include <stdexcept>

#include <QByteArray>
#include <QList>

#include "imaging/lut_cube.h"

// The curve and cube stages written the plain way, straight from their
// formulas, with every table read checked. The engine's fast paths must give
// the same bytes; the benchmarks time them against these.
namespace lutref {

inline unsigned char toByte(double v) {
    const double r = std::round(v);
    // Written as !(r > 0) so that NaN gives 0 as well, not just zero and negatives.
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<unsigned char>(r);
}

inline double lerp(double a, double b, double f) { return a + (b - a) * f; }

inline void applyCurves(QByteArray& rgba, qsizetype pixelCount, const QList<float>& c) {
    unsigned char* px = reinterpret_cast<unsigned char*>(rgba.data());
    // Each curve has 21 knots: red reads entries 42 to 62, green 21 to 41, blue 0 to 20.
    const int starts[3] = {42, 21, 0};  // red, green, blue
    for (qsizetype i = 0; i < pixelCount; ++i, px += 4) {
        for (int channel = 0; channel < 3; ++channel) {
            const int j = px[channel];
            const double a = j * 600.0 / 255.0;
            int k = static_cast<int>(std::floor(a / 30.0));
            // Level 255 gives a = 600 and k = 20; held at 19, t becomes 1 and the last knot is
            // still the one that counts.
            k = k < 0 ? 0 : (k > 19 ? 19 : k);
            const double t = (a - 30.0 * k) / 30.0;
            const int s = starts[channel];
            const double v = c.at(s + k) + t * (static_cast<double>(c.at(s + k + 1)) - c.at(s + k));
            px[channel] = toByte((1.0 - v) * 255.0);
        }
    }
}

inline void applyCube(QByteArray& rgba, qsizetype pixelCount, const LutCube& cube) {
    const int n = cube.size;
    const int m = n - 1;
    const auto at = [&](int r, int g, int b, int l) -> double {
        // Red varies fastest, then green, then blue.
        const qsizetype index = (static_cast<qsizetype>(b) * n * n + g * n + r) * 3 + l;
        if (index < 0 || index >= cube.data.size()) throw std::out_of_range("cube index");
        return cube.data[index];
    };
    const auto axis = [m](int value, int& i0, int& i1, double& f) {
        const double p = value / 255.0 * m;
        i0 = static_cast<int>(std::floor(p));
        // Level 255 lands on m, so both indices stay there and f is 0. With n = 2, level 128 gives
        // p = 0.502: indices 0 and 1, f = 0.502.
        i0 = i0 < 0 ? 0 : (i0 > m ? m : i0);
        i1 = i0 + 1 > m ? m : i0 + 1;
        f = p - i0;
    };
    unsigned char* px = reinterpret_cast<unsigned char*>(rgba.data());
    for (qsizetype i = 0; i < pixelCount; ++i, px += 4) {
        int r0, r1, g0, g1, b0, b1;
        double fr, fg, fb;
        // All three axes are worked out first, because the loop below overwrites the input
        // channels.
        axis(px[0], r0, r1, fr);
        axis(px[1], g0, g1, fg);
        axis(px[2], b0, b1, fb);
        for (int l = 0; l < 3; ++l) {
            const double x0 = lerp(at(r0, g0, b0, l), at(r1, g0, b0, l), fr);
            const double x1 = lerp(at(r0, g1, b0, l), at(r1, g1, b0, l), fr);
            const double y0 = lerp(x0, x1, fg);
            const double x2 = lerp(at(r0, g0, b1, l), at(r1, g0, b1, l), fr);
            const double x3 = lerp(at(r0, g1, b1, l), at(r1, g1, b1, l), fr);
            const double y1 = lerp(x2, x3, fg);
            px[l] = toByte(lerp(y0, y1, fb) * 255.0);
        }
    }
}

}  // namespace lutref
