#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

class QLabel;
class QPainter;
class QRectF;
class QWidget;

// What the booth's guest-facing screens share, whichever subsystem they
// belong to: their icon glyphs (Material Icons), fonts and colours, painting
// helpers, and the pictures shipped with the booth or read from outside.
namespace KioskStyle {

namespace Glyph {
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t addCircleOutline = 0xE148;
inline constexpr char16_t aperture = 0xE3AF;  // camera (an iris)
inline constexpr char16_t arrowBack = 0xE5C4;
inline constexpr char16_t backspace = 0xE14A;
inline constexpr char16_t brokenImage = 0xE3AD;
inline constexpr char16_t cameraFront = 0xE3B1;
inline constexpr char16_t cancel = 0xE5C9;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t desktop = 0xE30C;  // desktop_windows
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t events = 0xE878;  // event
inline constexpr char16_t exposure = 0xE3CA;
inline constexpr char16_t flip = 0xE3E8;
inline constexpr char16_t focusMode = 0xE3B4;  // center_focus_strong
inline constexpr char16_t history = 0xE889;
inline constexpr char16_t image = 0xE3F4;
inline constexpr char16_t iso = 0xE3F6;
inline constexpr char16_t language = 0xE894;
inline constexpr char16_t link = 0xE157;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t offline = 0xE2C1;  // cloud_off
inline constexpr char16_t photoCamera = 0xE412;
inline constexpr char16_t photobooth = 0xE3B6;  // collections
inline constexpr char16_t print = 0xE8AD;
inline constexpr char16_t printDisabled = 0xE9CF;
inline constexpr char16_t printMonitor = 0xEF6E;  // receipt_long
inline constexpr char16_t qrCode = 0xEF6B;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t remove = 0xE15B;
inline constexpr char16_t removeCircleOutline = 0xE15D;
inline constexpr char16_t screenRotation = 0xE1C1;
inline constexpr char16_t searchOff = 0xEA76;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t shutterSpeed = 0xE43D;
inline constexpr char16_t sparkle = 0xE65F;  // auto_awesome
inline constexpr char16_t support = 0xE0C6;  // help_outline
inline constexpr char16_t sync = 0xE627;
inline constexpr char16_t timer = 0xE425;
inline constexpr char16_t tune = 0xE429;
inline constexpr char16_t usb = 0xE1E0;
inline constexpr char16_t videocamOff = 0xE04C;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t whiteBalance = 0xE42C;  // wb_auto
inline constexpr char16_t wifi = 0xE63E;
inline constexpr char16_t zoomIn = 0xE8FF;
}  // namespace Glyph

inline const QColor kBlue(0x44, 0x8A, 0xFF);
inline const QColor kCyan(0x00, 0xE5, 0xFF);
inline const QColor kGreen(0x4C, 0xAF, 0x50);
inline const QColor kBrightGreen(0x4C, 0xD9, 0x64);
inline const QColor kGreenAccent(0x69, 0xF0, 0xAE);
inline const QColor kAmber(0xFF, 0xC1, 0x07);
inline const QColor kOrange(0xFF, 0x98, 0x00);
inline const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
inline const QColor kRed(0xFF, 0x52, 0x52);
inline const QColor kDeepRed(0xF4, 0x43, 0x36);
inline const QColor kPurple(0x7C, 0x3A, 0xED);
inline const QColor kPurpleAccent(0xE0, 0x40, 0xFB);
inline const QColor kGrey(0x9E, 0x9E, 0x9E);
inline const QColor kDialog(0x1E, 0x1E, 0x24);
inline const QColor kPage(0x12, 0x12, 0x16);

// A colour with its alpha set to a fraction (clamped to 0..1).
QColor faded(QColor colour, double opacity);
QColor white(double alpha);
QColor black(double alpha);

// Fonts at a pixel size, rounded to whole pixels and at least one.
QFont iconFont(double pixelSize);
// The booth's sans-serif face.
QFont font(double pixelSize, int weight = QFont::Normal);
// A weight, never a bold flag: true would ask for weight 1.
QFont font(double pixelSize, bool bold) = delete;
QFont monoFont(double pixelSize, int weight = QFont::Normal);
QString glyph(char16_t code);

// One glyph centred in rect; outlined draws only its edge (the icon set has
// one, filled, style).
void drawGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, double pixelSize,
               const QColor& color, bool outlined = false);
// A soft glow around a circle: rings of colour fading out over blur pixels.
void drawGlow(QPainter& painter, const QRectF& circle, const QColor& color, double blur);

// A label that shows its text as plain text (never rich text), in font and
// colour, word-wrapped when wrap is set.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour, bool wrap = false);
// Sets the colour a label's text is drawn in.
void setLabelColour(QLabel* label, const QColor& colour);

// A picture shipped with the booth ("assets/images/qcode.jpg"), or a null
// image when it is missing or cannot be decoded.
QImage loadAsset(const QString& key);
// A picture from outside (a composite, a QR code, a support QR copied at
// binding, a preview file), decoded upright within the booth's decoded-area
// limit; a null image when it cannot be.
QImage loadImageFile(const QString& path);
QImage decodeImageBytes(const QByteArray& bytes);

}  // namespace KioskStyle
