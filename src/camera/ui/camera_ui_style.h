#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QRectF;

// What the camera screens' views share: Material Icons glyphs, accents and
// fonts.
namespace CameraUiStyle {

namespace Glyph {
inline constexpr char16_t videocamOff = 0xE04C;
inline constexpr char16_t tune = 0xE429;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t zoomIn = 0xE8FF;
inline constexpr char16_t flip = 0xE3E8;
inline constexpr char16_t cameraFront = 0xE3B1;
inline constexpr char16_t screenRotation = 0xE1C1;
inline constexpr char16_t usb = 0xE1E0;
inline constexpr char16_t camera = 0xE3AF;
inline constexpr char16_t photoCamera = 0xE412;
inline constexpr char16_t timer = 0xE425;
inline constexpr char16_t addCircleOutline = 0xE148;
inline constexpr char16_t removeCircleOutline = 0xE15D;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t iso = 0xE3F6;
inline constexpr char16_t shutterSpeed = 0xE43D;
inline constexpr char16_t aperture = 0xE3AF;  // camera (an iris)
inline constexpr char16_t whiteBalance = 0xE42C;  // wb_auto
inline constexpr char16_t exposure = 0xE3CA;
inline constexpr char16_t imageFormat = 0xE3F4;  // image
inline constexpr char16_t focusMode = 0xE3B4;    // center_focus_strong
inline constexpr char16_t settings = 0xE8B8;
}  // namespace Glyph

inline const QColor blueAccent{0x44, 0x8A, 0xFF};
inline const QColor orangeAccent{0xFF, 0xAB, 0x40};
inline const QColor greenAccent{0x69, 0xF0, 0xAE};
inline const QColor purpleAccent{0xE0, 0x40, 0xFB};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor redAccent{0xFF, 0x52, 0x52};

// white at alpha (0..1), or any colour at alpha.
QColor white(double alpha);
QColor black(double alpha);

QFont iconFont(double pixelSize);
QFont font(double pixelSize, bool bold = false);

// One glyph centred in rect; outlined draws only its edge (the icon set has
// one, filled, style).
void drawGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, double pixelSize,
               const QColor& color, bool outlined = false);

// A soft glow around a circle: rings of colour fading out over blur pixels.
void drawGlow(QPainter& painter, const QRectF& circle, const QColor& color, double blur);

}  // namespace CameraUiStyle
