/*
 * Draws the printing controls: a turning arc, a card that fetches and shows a QR picture, and two
 * buttons that paint themselves. Setters store the state and ask for a repaint, and paintEvent()
 * derives the whole look from that state. The card and the main button each own a PrintSpinner,
 * shown while the card waits for an address or the button is sending. Both buttons pass key events
 * on, so key presses do not click them by themselves.
 */
#include "app/ui/print_controls.h"

#include <cmath>
#include <exception>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/clock.h"
#include "app/input_modality.h"
#include "app/ui/network_picture.h"
#include "app/ui/kiosk_style.h"

namespace {

// The main button while it cannot print.
const QColor kInertFill(0x4A, 0x4A, 0x52);
const QColor kInertRing(255, 255, 255, 90);

}  // namespace

// ---- PrintSpinner --------------------------------------------------------------------------

PrintSpinner::PrintSpinner(int side, QColor colour, QWidget* parent)
    : QWidget(parent), m_side(side), m_colour(colour) {
    setFixedSize(side, side);
    // Lets a press through to the widget beneath, so the spinner on the main button does not
    // swallow taps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer is made at the first show and reused afterwards; hideEvent() stops it, so a hidden
    // spinner causes no repaints.
    if (!m_turn) {
        m_turn = Clock::instance().createTimer(this);
        m_turn->setSingleShot(false);
        connect(m_turn, &ClockTimer::timeout, this, [this] {
            // At 18 degrees every 50 ms a full turn takes 20 ticks, or one second.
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
    // Inset by the pen's width so that the stroke and its round ends stay inside the widget: a
    // side of 32 gives a pen of 3.2.
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus makes the
    // three-quarter arc turn clockwise.
    p.drawArc(r, int(-m_angle * 16), 270 * 16);
}

// ---- QrCodeCard ----------------------------------------------------------------------------

QrCodeCard::QrCodeCard(QWidget* parent) : ScreenBase(parent) {
    m_spinner = new PrintSpinner(32, KioskStyle::kGrey, this);
    m_spinner->hide();
    setFixedSize(m_side, m_side);
}

void QrCodeCard::setSide(int side) {
    if (side == m_side) return;
    m_side = side;
    setFixedSize(side, side);
    m_spinner->move((side - m_spinner->width()) / 2, (side - m_spinner->height()) / 2);
}

void QrCodeCard::setUrl(const std::optional<QString>& url) {
    const QString wanted = url.value_or(QString()).trimmed();
    // The same address is ignored once it is loading, shown or failed, so a failed picture is not
    // fetched again until the address changes.
    if (wanted == m_url && m_phase != Phase::waiting) return;
    // Still no address: the card stays as it is and only makes sure that its spinner shows.
    if (wanted == m_url && wanted.isEmpty()) {
        m_spinner->setVisible(true);
        return;
    }
    m_url = wanted;
    m_image = QImage();
    m_phase = wanted.isEmpty() ? Phase::waiting : Phase::loading;
    m_spinner->move((m_side - m_spinner->width()) / 2, (m_side - m_spinner->height()) / 2);
    // The spinner stands for a missing address. While a known one loads, the card is a plain dark
    // box.
    m_spinner->setVisible(m_phase == Phase::waiting);
    update();
    if (!wanted.isEmpty()) load(wanted);
}

QCoro::Task<> QrCodeCard::load(QString url) {
    const ScreenGuard shown = guard();
    QImage picture = co_await fetchCachedPicture(url);
    // The address may have changed during the wait; a picture for an earlier one is dropped, and
    // the load started for the newer one fills the card.
    if (!shown || url != m_url) co_return;
    m_image = std::move(picture);
    m_phase = m_image.isNull() ? Phase::failed : Phase::shown;
    update();
}

void QrCodeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(box, m_phase == Phase::shown ? QColor(Qt::white) : QColor(0x3A, 0x3A, 0x42));
    if (m_phase == Phase::shown) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Leaves 8 white pixels around the picture, as scanners need a light margin to find a QR
        // code.
        const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
        p.drawImage(inner, m_image);
    } else if (m_phase == Phase::failed) {
        p.setPen(KioskStyle::kGrey);
        p.setFont(KioskStyle::iconFont(m_side / 3));
        p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(KioskStyle::Glyph::qrCode));
    }
}

// ---- PrintMainButton -----------------------------------------------------------------------

PrintMainButton::PrintMainButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_spinner = new PrintSpinner(24, Qt::white, this);
    m_spinner->hide();
    setMinimumHeight(64);
}

void PrintMainButton::setLook(Look look, const QString& text, bool active) {
    m_look = look;
    m_active = active;
    setText(text);
    m_spinner->setVisible(look == Look::sending);
    update();
}

// An ignored key event goes on to the parent widget, and QAbstractButton's own handling, such as a
// click on Space, never runs.
void PrintMainButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PrintMainButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PrintMainButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void PrintMainButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void PrintMainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    // A finished print keeps its green look even when the button is not active.
    const bool inert = !m_active && m_look != Look::printed;
    const QColor fill = inert                     ? kInertFill
                        : m_look == Look::printed ? KioskStyle::kGreen
                                                  : KioskStyle::kBlue;
    const bool focused = showsFocusFrame(this);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // An inert button stays grey with the focus too; a faint ring shows
    // where the keypad is, without the look of a button that prints.
    p.fillPath(shape, focused && !inert ? QColor(Qt::white) : fill);
    if (focused) {
        p.setPen(inert ? QPen(kInertRing, 2) : QPen(KioskStyle::kBlue, 3));
        p.drawPath(shape);
    }
    // Focus swaps the colours: white on blue becomes blue on white, and a printed button shows
    // green on white. An inert one stays grey in both cases.
    const QColor ink = inert ? KioskStyle::kGrey : focused ? fill : QColor(Qt::white);
    const QFont label = KioskStyle::font(18, QFont::Bold);
    const QFontMetrics fm(label);
    const int textW = fm.horizontalAdvance(text());
    const int iconW = 28;
    const int gap = 10;
    const int total = iconW + gap + textW;
    // Centres icon, gap and text as one row: in a button 300 wide with a text of 100, the row
    // takes 138, so the icon starts at 81 and the text at 119.
    const int x0 = int(r.center().x() - total / 2.0);
    const QRect iconRect(x0, 0, iconW, height());
    if (m_look == Look::sending) {
        // Placed while painting because the icon's slot moves with the width of the text.
        m_spinner->move(iconRect.center().x() - m_spinner->width() / 2,
                        (height() - m_spinner->height()) / 2);
    } else {
        p.setPen(ink);
        p.setFont(KioskStyle::iconFont(26));
        p.drawText(iconRect, Qt::AlignCenter,
                   KioskStyle::glyph(m_look == Look::printed ? KioskStyle::Glyph::checkCircle
                                                             : KioskStyle::Glyph::print));
    }
    p.setPen(ink);
    p.setFont(label);
    p.drawText(QRect(x0 + iconW + gap, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

// ---- PrintRoundButton ----------------------------------------------------------------------

PrintRoundButton::PrintRoundButton(char16_t glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A virtual call in a constructor does not reach subclasses, so a sizeHint() overridden
    // further down has no effect here.
    setFixedSize(sizeHint());
}

void PrintRoundButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PrintRoundButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PrintRoundButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void PrintRoundButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void PrintRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    const bool focused = showsFocusFrame(this);
    // Dims all three parts of a disabled button alike: the glyph to 0.3, the ring to 0.105 and the
    // fill to 0.024. The focused colours do not use it.
    const double strength = isEnabled() ? 1.0 : 0.3;
    p.setBrush(focused ? QColor(Qt::white) : KioskStyle::faded(Qt::white, 0.08 * strength));
    p.setPen(focused ? QPen(KioskStyle::kBlue, 3)
                     : QPen(KioskStyle::faded(Qt::white, 0.35 * strength), 1.5));
    p.drawEllipse(r);
    p.setPen(focused ? QColor(Qt::black) : KioskStyle::faded(Qt::white, strength));
    p.setFont(KioskStyle::iconFont(26));
    p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(m_glyph));
}
