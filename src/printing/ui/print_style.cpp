/*
 * Supplies the fonts, glyph strings and faded colours that the print widgets draw with, two small
 * self-painted widgets, and an image decoder that checks size before decoding. Both widgets have a
 * fixed size and let mouse events through to whatever lies beneath them. The spinner's timer
 * changes its angle and asks for a repaint, while the icon repaints when its glyph or colour is
 * replaced. Both decoding functions end in one shared helper.
 */
#include "printing/ui/print_style.h"

#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "app/app_theme.h"
#include "app/clock.h"
#include "app/image_limits.h"

namespace PrintStyle {

QFont iconFont(int pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    return f;
}

// Rounds to whole pixels and keeps at least 1, since Qt refuses a pixel size of zero: 0.3 becomes
// 1.
QFont font(double pixelSize, int weight) {
    return AppTheme::font(qMax(1, qRound(pixelSize)), weight);
}

QFont monoFont(double pixelSize, int weight) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString glyph(char16_t code) { return QString(QChar(code)); }

// Replaces the alpha the colour already had; it does not multiply it.
QColor faded(QColor colour, double opacity) {
    colour.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return colour;
}

}  // namespace PrintStyle

PrintSpinner::PrintSpinner(int side, QColor colour, QWidget* parent)
    : QWidget(parent), m_side(side), m_colour(colour) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_turn) {
        m_turn = Clock::instance().createTimer(this);
        m_turn->setSingleShot(false);
        connect(m_turn, &ClockTimer::timeout, this, [this] {
            // 18 degrees per 50 ms tick is a full turn each second; the modulo takes 342 + 18 back
            // to 0.
            m_angle = std::fmod(m_angle + 18.0, 360.0);
            update();
        });
    }
    m_turn->start(50);
}

void PrintSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_turn) m_turn->stop();
}

void PrintSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pen = qMax(2.0, m_side / 10.0);
    QPen stroke(m_colour, pen, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stroke);
    // Inset by the pen width so the stroke and its round caps stay inside the widget.
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // clockwise.
    p.drawArc(r, int(-m_angle * 16), 270 * 16);
}

PrintIcon::PrintIcon(char16_t glyph, int size, QColor colour, bool badge, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_size(size), m_colour(colour), m_badge(badge) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintIcon::setGlyph(char16_t glyph, QColor colour) {
    m_glyph = glyph;
    m_colour = colour;
    update();
}

QSize PrintIcon::sizeHint() const {
    const int side = m_badge ? m_size * 2 : m_size;
    return {side, side};
}

void PrintIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(PrintStyle::faded(m_colour, 0.18));
        p.drawEllipse(rect());
    }
    p.setPen(m_colour);
    p.setFont(PrintStyle::iconFont(m_size));
    p.drawText(rect(), Qt::AlignCenter, PrintStyle::glyph(m_glyph));
}

namespace {

QImage readLimited(QImageReader& reader) {
    reader.setAutoTransform(true);
    // The size is checked before read() so that an oversized picture is never decoded; an
    // unreported size also gives a null image.
    const QSize size = reader.size();
    if (!size.isValid() || !ImageLimits::fitsDecodedArea(size)) return {};
    return reader.read();
}

}  // namespace

QImage decodeLimitedImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    return readLimited(reader);
}

QImage readLimitedImageFile(const QString& path) {
    QImageReader reader(path);
    return readLimited(reader);
}
