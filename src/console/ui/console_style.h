#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QRectF;
class QWidget;

// The operator console's look: dark panels with a violet accent, white and
// grey text, Material icons.
namespace ConsoleStyle {

inline const QColor kPage{0x12, 0x12, 0x1A};
inline const QColor kPanel{0x1E, 0x1E, 0x2A};
inline const QColor kCard{0x27, 0x27, 0x36};
inline const QColor kCardRaised{0x30, 0x30, 0x42};
inline const QColor kAccent{0x7C, 0x4D, 0xFF};
inline const QColor kText{0xFF, 0xFF, 0xFF};
inline const QColor kMuted{0x9E, 0x9E, 0xAE};
inline const QColor kFaint{0xFF, 0xFF, 0xFF, 0x1F};
inline const QColor kError{0xFF, 0x6E, 0x6E};
inline const QColor kGreen{0x43, 0xA0, 0x47};
inline const QColor kOrange{0xFB, 0x8C, 0x00};
inline const QColor kRed{0xE5, 0x39, 0x35};
inline const QColor kPurple{0x8E, 0x24, 0xAA};
inline const QColor kBlue{0x1E, 0x88, 0xE5};
inline const QColor kTeal{0x00, 0x89, 0x7B};
inline const QColor kAmber{0xFF, 0xB3, 0x00};

// Material icon code points used by the console.
namespace Icon {
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t fingerprint = 0xe90d;
inline constexpr char16_t person = 0xe7fd;
inline constexpr char16_t lock = 0xe897;
inline constexpr char16_t error = 0xe000;
inline constexpr char16_t addCircle = 0xe148;
inline constexpr char16_t list = 0xe896;
inline constexpr char16_t sparkles = 0xe65f;
inline constexpr char16_t tune = 0xe429;
inline constexpr char16_t cropFree = 0xe3c2;
inline constexpr char16_t chevronRight = 0xe5cc;
inline constexpr char16_t chevronLeft = 0xe5cb;
inline constexpr char16_t logout = 0xe9ba;
inline constexpr char16_t shield = 0xe9e0;
inline constexpr char16_t verified = 0xef76;
inline constexpr char16_t diamond = 0xead3;
inline constexpr char16_t locationOn = 0xe55f;
inline constexpr char16_t event = 0xe878;
inline constexpr char16_t brokenImage = 0xe3ad;
inline constexpr char16_t imageNotSupported = 0xf116;
inline constexpr char16_t qrCode = 0xef6b;
inline constexpr char16_t edit = 0xe3c9;
inline constexpr char16_t cancel = 0xe5c9;
inline constexpr char16_t moreTime = 0xea5d;
inline constexpr char16_t download = 0xe2c4;
inline constexpr char16_t photoLibrary = 0xe413;
inline constexpr char16_t copy = 0xe14d;
inline constexpr char16_t refresh = 0xe5d5;
inline constexpr char16_t arrowBack = 0xe5c4;
inline constexpr char16_t folderOpen = 0xe2c8;
inline constexpr char16_t cloudUpload = 0xe2c3;
inline constexpr char16_t info = 0xe88e;
inline constexpr char16_t schedule = 0xe8b5;
inline constexpr char16_t category = 0xe574;
inline constexpr char16_t calendar = 0xe935;
inline constexpr char16_t lockClock = 0xef57;
inline constexpr char16_t warning = 0xe002;
inline constexpr char16_t checkCircle = 0xe86c;
inline constexpr char16_t arrowDropDown = 0xe5c5;
inline constexpr char16_t add = 0xe145;
inline constexpr char16_t remove = 0xe15b;
inline constexpr char16_t inbox = 0xe156;
inline constexpr char16_t lightbulb = 0xe90f;
}  // namespace Icon

QFont iconFont(int pixelSize);
QFont font(int pixelSize, int weight = QFont::Normal);
QFont monospace(int pixelSize);
QString glyph(char16_t code);

// A colour with another alpha (0 to 1).
QColor withAlpha(QColor color, double alpha);
// Between a and b by t (0 to 1).
QColor mix(const QColor& a, const QColor& b, double t);

// Fills a rounded panel with a faint border.
void paintPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                const QColor& border = kFaint);

// Gives a console surface (and everything in it) the dark palette: the
// booth's own palette may be light.
void applyDarkPalette(QWidget* widget, const QColor& ground);

// A plain widget filled with one colour (bars, side panels, divider lines).
void fillWith(QWidget* widget, const QColor& color);

// Sets a widget's text colour (window text and button text).
void setTextColor(QWidget* widget, const QColor& color);

// A row holding a word-wrapped label in its middle, at most maxWidth wide.
// Added to a column with a centring alignment of its own, such a label is
// given the height of its text at the column's full width and cut off when
// it wraps at its own.
QWidget* centredTextRow(QWidget* label, int maxWidth, QWidget* parent);

}  // namespace ConsoleStyle
