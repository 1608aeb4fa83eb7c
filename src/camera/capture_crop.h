#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QString>

// The processed capture: the picture and its size in pixels.
struct CaptureCrop {
    QImage image;
    int width = 0;
    int height = 0;
};

// Where the crop of a capture comes from and what it becomes; the names are
// those of the console line.
struct CropGeometry {
    int srcW = 0;
    int srcH = 0;
    double previewW = 0;
    double previewH = 0;
    int quarterTurns = 0;  // 0..3
    bool sameOrientation = true;
    double holeW = 0;
    double holeH = 0;
    double ratioW = 0;
    double ratioH = 0;
    double srcCropW = 0;
    double srcCropH = 0;
    double logicalDestW = 0;
    double logicalDestH = 0;
    double capScale = 1;
    // The quarter turns applied to the crop (0 when source and preview
    // stand differently: the crop then keeps the source's orientation).
    int appliedTurns = 0;
    int outputWidth = 0;
    int outputHeight = 0;

    // "[HardwareImageProcess] 详细投射参数: srcW=…, …, logicalDestH=…"
    QString consoleLine() const;
};

// The longer side of a processed capture.
inline constexpr int kMaxCaptureSide = 3000;

// What the preview showed of a srcW x srcH capture: the largest rectangle of
// the slot's shape (width over height; absent, not finite or not above 0: a
// square) inside the preview as displayed (hint, a side below 1 replaced by
// the source's, turned by quarterTurns), mapped onto the part of the source
// the preview shows, capped at 3000 pixels on the longer side. Pure.
CropGeometry cropGeometry(int srcW, int srcH, int quarterTurns, int hintHeight, int hintWidth,
                          std::optional<double> slotRatio);

// Decodes the capture (without its EXIF orientation, so stills and Live View
// frames stand alike; a JPEG at the DCT scale the result needs), crops it as
// cropGeometry says, and stands it as the preview stood (PreviewOrientation:
// exact quarter turns, then mirrored as shown when asked). None, with the
// console line "[HardwareImageProcess]
// Error: …", when anything fails, an empty result included. Safe in any
// thread; writes its console lines.
std::optional<CaptureCrop> cropCaptureToPreview(const QByteArray& bytes, bool captureMirrored,
                                                int quarterTurns, int hintHeight, int hintWidth,
                                                std::optional<double> slotRatio);
