#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

class QLabel;
class QWidget;

// What the guest screens share: their icon glyphs (Material Icons), fonts
// and colours, and the pictures shipped with the booth.
namespace GuestStyle {

namespace Glyph {
inline constexpr char16_t backspace = 0xE14A;
inline constexpr char16_t language = 0xE894;
inline constexpr char16_t support = 0xE0C6;   // help_outline
inline constexpr char16_t events = 0xE878;    // event
inline constexpr char16_t verified = 0xE86C;  // check_circle
inline constexpr char16_t link = 0xE157;
inline constexpr char16_t desktop = 0xE30C;  // desktop_windows
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t qrCode = 0xEF6B;
inline constexpr char16_t camera = 0xE412;  // photo_camera
inline constexpr char16_t printer = 0xE8AD;
inline constexpr char16_t history = 0xE889;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t sync = 0xE627;
inline constexpr char16_t sparkle = 0xE65F;       // auto_awesome
inline constexpr char16_t photobooth = 0xE3B6;    // collections
inline constexpr char16_t offline = 0xE2C1;       // cloud_off
inline constexpr char16_t printMonitor = 0xEF6E;  // receipt_long
inline constexpr char16_t usb = 0xE1E0;
}  // namespace Glyph

QFont iconFont(int pixelSize);
// The booth's sans-serif face at a pixel size.
QFont font(double pixelSize, int weight = QFont::Normal);
QFont monoFont(double pixelSize, int weight = QFont::Normal);

// A label that shows its text as plain text (never rich text), in font and
// colour, word-wrapped when wrap is set.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour, bool wrap = false);
// Sets the colour a label's text is drawn in.
void setLabelColour(QLabel* label, const QColor& colour);

inline const QColor kFocusBlue(0x44, 0x8A, 0xFF);
inline const QColor kErrorRed(0xFF, 0x52, 0x52);
inline const QColor kAmber(0xFF, 0xC1, 0x07);
inline const QColor kGreen(0x4C, 0xD9, 0x64);
inline const QColor kPurple(0x7C, 0x3A, 0xED);

// A picture shipped with the booth ("assets/images/qcode.jpg"), or a null
// image when it is missing or cannot be decoded.
QImage loadAsset(const QString& key);
// A picture file from outside (a support QR copied at binding), decoded
// within the booth's size limits; a null image when it cannot be.
QImage loadImageFile(const QString& path);
QImage decodeImageBytes(const QByteArray& bytes);

}  // namespace GuestStyle
