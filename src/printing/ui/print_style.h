#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

class ClockTimer;

// What the print screens and the printer dialog share: their icon glyphs
// (Material Icons), fonts and colours, and a spinning progress ring.
namespace PrintStyle {

namespace Glyph {
inline constexpr char16_t print = 0xE8AD;
inline constexpr char16_t printDisabled = 0xE9CF;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t qrCode = 0xEF6B;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t usb = 0xE1E0;
inline constexpr char16_t wifi = 0xE63E;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t searchOff = 0xEA76;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t cancel = 0xE5C9;
inline constexpr char16_t arrowBack = 0xE5C4;
inline constexpr char16_t image = 0xE3F4;
inline constexpr char16_t brokenImage = 0xE3AD;
inline constexpr char16_t remove = 0xE15B;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t tune = 0xE429;
}  // namespace Glyph

QFont iconFont(int pixelSize);
QFont font(double pixelSize, int weight = QFont::Normal);
QFont monoFont(double pixelSize, int weight = QFont::Normal);
QString glyph(char16_t code);

inline const QColor kBlue(0x44, 0x8A, 0xFF);
inline const QColor kCyan(0x00, 0xE5, 0xFF);
inline const QColor kGreen(0x4C, 0xAF, 0x50);
inline const QColor kAmber(0xFF, 0xC1, 0x07);
inline const QColor kOrange(0xFF, 0x98, 0x00);
inline const QColor kRed(0xFF, 0x52, 0x52);
inline const QColor kGrey(0x9E, 0x9E, 0x9E);
inline const QColor kDialog(0x1E, 0x1E, 0x24);
inline const QColor kPage(0x12, 0x12, 0x16);

// A colour with its alpha set to a fraction.
QColor faded(QColor colour, double opacity);

}  // namespace PrintStyle

// A spinning arc, turning while it is shown, on the booth's clock (so a
// test's fake time drives it like every other timer).
class PrintSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PrintSpinner(int side, QColor colour = Qt::white, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    QColor m_colour;
    double m_angle = 0;
    QPointer<ClockTimer> m_turn;
};

// A single Material icon glyph in a colour, optionally in a round tinted badge.
class PrintIcon : public QWidget {
    Q_OBJECT
public:
    PrintIcon(char16_t glyph, int size, QColor colour, bool badge = false,
              QWidget* parent = nullptr);
    void setGlyph(char16_t glyph, QColor colour);
    char16_t glyph() const { return m_glyph; }
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    int m_size;
    QColor m_colour;
    bool m_badge;
};

// Decodes a picture from outside (a composite, a QR code, a preview file)
// within the booth's size limits; a null image when it cannot be.
QImage decodeLimitedImage(const QByteArray& bytes);
QImage readLimitedImageFile(const QString& path);
