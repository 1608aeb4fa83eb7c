/*
 * Paints the confirm screen's round buttons, the folded filter tab and the preview's backing
 * entirely with QPainter. Callers pick what a round button shows; each such call stores the
 * choice, starts or stops the repaint animation and asks for a repaint, and painting then reads
 * that stored state. Both button kinds draw their focus ring from a FocusTween value, which the
 * focus events bring up to date. Key events are passed up unhandled, so these widgets click by
 * pointer or by calls from outside.
 */
#include "guest/ui/confirm_widgets.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "app/input_modality.h"
#include "app/ui/busy_ring.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"

namespace {
constexpr char16_t kFilterGlyph = 0xE3D3;   // filter
constexpr char16_t kChevronGlyph = 0xE5CC;  // chevron_right
}  // namespace

// ---- ConfirmRoundButton ----------------------------------------------------------------

ConfirmRoundButton::ConfirmRoundButton(QColor accent, QWidget* parent)
    : QAbstractButton(parent), m_accent(accent), m_focus(new FocusTween(this, 200)),
      m_turn(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(1000);
    // The animation runs until stopped. Its value is not read: each change only triggers a
    // repaint, and the spinner's angle comes from BusyRing::currentAngle().
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ConfirmRoundButton::showSpinner() {
    m_content = Content::spinner;
    if (m_turn->state() != QAbstractAnimation::Running) m_turn->start();
    update();
}

void ConfirmRoundButton::showNumber(int number) {
    m_content = Content::number;
    m_number = number;
    // Digits stand still, so without this stop the button would go on repainting for nothing.
    m_turn->stop();
    update();
}

void ConfirmRoundButton::showGlyph(char16_t glyph) {
    m_content = Content::glyph;
    m_glyph = glyph;
    m_turn->stop();
    update();
}

void ConfirmRoundButton::setLabel(const QString& label) {
    m_label = label;
    update();
}

QString ConfirmRoundButton::content() const {
    switch (m_content) {
        case Content::spinner: return QStringLiteral("spinner");
        case Content::number: return QString::number(m_number);
        case Content::glyph: return QStringLiteral("glyph");
    }
    // Reached only if m_content holds none of the three enumerators, since each case above
    // returns.
    return {};
}

// The height comes to 90 + 16 + 34 = 140. The circle spans 8 to 98 and the label 108 to 136, so
// changing an offset in paintEvent means checking this sum.
QSize ConfirmRoundButton::sizeHint() const { return {180, kDiameter + 16 + 34}; }

void ConfirmRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Set before any drawing, so it fades the ring, circle, content and label alike.
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF circle((width() - kDiameter) / 2.0, 8, kDiameter, kDiameter);
    const double focus = m_focus->value();
    if (focus > 0) {
        p.setPen(QPen(QColor(255, 255, 255, int(255 * focus)), 3));
        p.setBrush(Qt::NoBrush);
        // 6 outside the circle plus half of the 3-wide pen reaches 7.5, which just fits the 8 left
        // above the circle.
        p.drawEllipse(circle.adjusted(-6, -6, 6, 6));
    }
    // A soft glow of the accent.
    for (int i = 8; i >= 1; i -= 2) {
        // Four discs, 8, 6, 4 and 2 larger than the circle, lie over each other, so the faint
        // alpha adds up towards the rim and fades outwards.
        QColor glow = m_accent;
        glow.setAlpha(isEnabled() ? 14 : 0);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(circle.adjusted(-i, -i, i, i));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? m_accent.darker(115) : m_accent);
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    switch (m_content) {
        case Content::spinner:
            // An inset of 26 on each side leaves a spinner 38 wide in the 90-wide circle.
            BusyRing::paint(p, circle.adjusted(26, 26, -26, -26), BusyRing::currentAngle(), Qt::white, 3.5);
            break;
        case Content::number:
            p.setFont(KioskStyle::font(38, QFont::Bold));
            p.drawText(circle, Qt::AlignCenter, QString::number(m_number));
            break;
        case Content::glyph:
            p.setFont(KioskStyle::iconFont(42));
            p.drawText(circle, Qt::AlignCenter, QString(QChar(m_glyph)));
            break;
    }
    p.setFont(KioskStyle::font(15, QFont::Bold));
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRectF(0, circle.bottom() + 10, width(), 28), Qt::AlignHCenter | Qt::AlignTop, m_label);
}

// QAbstractButton would click itself on Space. Ignoring the press and the release lets both travel
// up to the parent widgets instead.
void ConfirmRoundButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ConfirmRoundButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void ConfirmRoundButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void ConfirmRoundButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- FilterSideTab -------------------------------------------------------------------

FilterSideTab::FilterSideTab(QWidget* parent) : QAbstractButton(parent), m_focus(new FocusTween(this, 200)) {
    setObjectName(QStringLiteral("filter_tab"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void FilterSideTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(rect(), isDown() ? QColor(255, 255, 255, 30) : QColor(255, 255, 255, 12));
    p.setPen(QColor(255, 255, 255, 40));
    // Half a pixel in from the edge puts the line on the centre of the last column, so
    // antialiasing does not smear it over two.
    p.drawLine(QPointF(width() - 0.5, 0), QPointF(width() - 0.5, height()));
    const double focus = m_focus->value();
    if (focus > 0) {
        // The tween value becomes the alpha: 0.5 gives 127, a half-faded ring.
        p.setPen(QPen(QColor(0x44, 0x8A, 0xFF, int(255 * focus)), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 8, 8);
    }
    const QColor ink(255, 255, 255, 210);
    p.setPen(ink);
    // Everything is placed from the middle: the icon starts 120 above it, the word 70 above, and
    // seven letters of 22 end 84 below. The chevron then fills 94 to 126 below, so the tab needs
    // about 252 of height to show it all.
    const qreal middle = height() / 2.0;
    p.setFont(KioskStyle::iconFont(26));
    p.drawText(QRectF(0, middle - 120, width(), 32), Qt::AlignCenter, QString(QChar(kFilterGlyph)));
    // The word downwards, one letter under the other.
    const QString word = QStringLiteral("FILTERS");
    p.setFont(KioskStyle::font(15, QFont::Bold));
    const qreal step = 22;
    qreal y = middle - 70;
    for (const QChar letter : word) {
        p.drawText(QRectF(0, y, width(), step), Qt::AlignCenter, QString(letter));
        y += step;
    }
    p.setFont(KioskStyle::iconFont(28));
    p.drawText(QRectF(0, y + 10, width(), 32), Qt::AlignCenter, QString(QChar(kChevronGlyph)));
}

void FilterSideTab::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void FilterSideTab::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void FilterSideTab::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void FilterSideTab::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- PreviewFrame --------------------------------------------------------------------

PreviewFrame::PreviewFrame(QWidget* parent) : QWidget(parent) {}

// Insets each side by 10, so a 500 by 500 widget gives 480 by 480. It does not even out the sides:
// the result is square only if the widget is.
QRect PreviewFrame::square() const { return rect().adjusted(10, 10, -10, -10); }

void PreviewFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(square());
    // Ten faint layers, widest first, darken towards the frame. The widest spreads 10 to the left
    // and right, the whole margin square() leaves, and each is shifted down by 4 so the shadow
    // falls below.
    for (int i = 10; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(r.adjusted(-i, -i + 4, i, i + 4), 4 + i, 4 + i);
    }
    // Painted last to cover the shadow's inner part; the pen is still off from the loop, so there
    // is no outline.
    p.setBrush(QColor(0x16, 0x18, 0x1E));
    p.drawRoundedRect(r, 4, 4);
}
