/*
 * Draws the parts of the login page by hand and eases their changes: round keypad keys, code dots,
 * a tool bar and a layer that covers the page while work is under way. Focus changes go to a tween
 * whose value, running from rest to focused, every button's paint code blends by. The dots keep
 * their own animations, started from the state they are given. The covering layer works from
 * pictures: it grabs its parent, blurs the result and paints that under dark glass, so a page that
 * changes beneath it shows only after a new grab.
 */
#include "guest/ui/login_widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "app/image_blur.h"
#include "app/input_modality.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"

namespace {

// Blends each channel in a straight line, alpha included: t = 0 gives a, t = 1 gives b. Nothing
// clamps t, so callers keep it between 0 and 1.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

const QColor kWhite(255, 255, 255);

}  // namespace

// ---- PadKey -------------------------------------------------------------------

PadKey::PadKey(const QString& digit, QWidget* parent) : QAbstractButton(parent), m_digit(digit) {
    // The object name is how a key is looked up later: digit "5" becomes "pad_5", the empty digit
    // "pad_backspace".
    setObjectName(digit.isEmpty() ? QStringLiteral("pad_backspace")
                                  : QStringLiteral("pad_") + digit);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(digit.isEmpty() ? QStringLiteral("backspace") : digit);
    m_focus = new FocusTween(this, 100);
}

void PadKey::paintEvent(QPaintEvent*) {
    const double t = m_focus->value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
    // The pressed tint shows on an unfocused key only. As t nears 1 the blend ends in opaque white
    // whichever alpha it began with.
    QColor fill = mix(QColor(255, 255, 255, isDown() ? 46 : 20), kWhite, t);
    p.setBrush(fill);
    // The ring grows inwards from 1 to 4 pixels. Insetting the ellipse by half the pen width keeps
    // its outer edge on the circle: at t = 1 the 74 pixel circle is drawn 70 wide, plus 2 of pen
    // on each side.
    const double ringWidth = 1 + 3 * t;
    p.setPen(QPen(mix(QColor(255, 255, 255, 64), KioskStyle::kBlue, t), ringWidth));
    p.drawEllipse(circle.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2));
    if (isBackspace()) {
        p.setFont(KioskStyle::iconFont(28));
        p.setPen(mix(kWhite, KioskStyle::kRed, t));
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(KioskStyle::Glyph::backspace)));
        return;
    }
    // A font weight can't be blended like a colour, so it switches at the halfway point.
    p.setFont(KioskStyle::font(32, t > 0.5 ? QFont::Bold : QFont::Light));
    p.setPen(mix(kWhite, KioskStyle::kBlue, t));
    p.drawText(rect(), Qt::AlignCenter, m_digit);
}

// Ignoring the event passes it up to the parent. The base class would otherwise act on Space and
// the arrow keys itself.
void PadKey::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PadKey::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PadKey::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void PadKey::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- CodeDots -------------------------------------------------------------------

CodeDots::CodeDots(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("code_dots"));
    setFixedSize(sizeHint());
    for (int i = 0; i < kCount; ++i) {
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(100);
        // One animation carries both values of a dot, fill as x and red as y, so they move in
        // step. The index is captured by value because the lambda outlives the loop.
        connect(animation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
            const QPointF point = v.toPointF();
            m_dots[size_t(i)].fill = point.x();
            m_dots[size_t(i)].red = point.y();
            update();
        });
        m_dots[size_t(i)].animation = animation;
    }
}

// With length 3 and an error, dots 0 to 2 fill and dot 2 turns red. With length 0 no dot is red,
// even with an error set.
void CodeDots::setState(int length, bool error) {
    m_length = length;
    m_error = error;
    for (int i = 0; i < kCount; ++i) animateTo(i, isFilled(i) ? 1 : 0, isRed(i) ? 1 : 0);
}

void CodeDots::settle() {
    for (int i = 0; i < kCount; ++i) {
        Dot& dot = m_dots[size_t(i)];
        // Stopped before the values are written, or its next step would overwrite them.
        dot.animation->stop();
        dot.fill = isFilled(i) ? 1 : 0;
        dot.red = isRed(i) ? 1 : 0;
    }
    update();
}

void CodeDots::animateTo(int i, double fill, double red) {
    Dot& dot = m_dots[size_t(i)];
    const QPointF target(fill, red);
    // A dot already on its way to this target is left alone; restarting would stretch the easing
    // each time the same state is set again. A resting dot that is already there needs nothing
    // either, so typing a fourth digit moves only dot 3.
    if (dot.animation->state() == QAbstractAnimation::Running &&
        dot.animation->endValue().toPointF() == target)
        return;
    if (dot.animation->state() != QAbstractAnimation::Running &&
        QPointF(dot.fill, dot.red) == target)
        return;
    dot.animation->stop();
    // Starting from what is shown now lets a change of direction halfway continue without a jump.
    dot.animation->setStartValue(QPointF(dot.fill, dot.red));
    dot.animation->setEndValue(target);
    dot.animation->start();
}

void CodeDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kCount; ++i) {
        const Dot& dot = m_dots[size_t(i)];
        // Each dot has a cell 32 pixels wide, which puts the centres at 16, 48 and so on up to 176
        // in a widget 192 wide.
        const QPointF centre(kGap + kDot / 2.0 + i * (kDot + 2 * kGap), height() / 2.0);
        const QColor on = mix(kWhite, KioskStyle::kRed, dot.red);
        if (dot.fill > 0) {
            // A soft glow around a filled dot.
            QRadialGradient glow(centre, kDot);
            QColor halo = on;
            halo.setAlphaF(float(0.45 * dot.fill));
            // The gradient's radius is 16, so it starts to fade at 6.4, still under the dot's own
            // radius of 8. Only the fading part is seen around the dot.
            glow.setColorAt(0.4, halo);
            glow.setColorAt(1.0, Qt::transparent);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(centre, kDot, kDot);
        }
        QColor fill = on;
        fill.setAlphaF(float(dot.fill));
        const QColor ring = mix(QColor(255, 255, 255, 77), on, std::max(dot.fill, dot.red));
        p.setBrush(fill);
        p.setPen(QPen(ring, 1.5));
        p.drawEllipse(centre, kDot / 2.0 - 0.75, kDot / 2.0 - 0.75);
    }
}

// ---- LoginToolButton --------------------------------------------------------------

LoginToolButton::LoginToolButton(char16_t glyph, QColor labelColour, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_labelColour(labelColour) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_focus = new FocusTween(this, 200);
}

QSize LoginToolButton::sizeHint() const {
    // Measured in bold, the widest form the label takes, so that gaining focus neither clips the
    // text nor shifts the neighbours.
    const QFontMetrics bold(KioskStyle::font(14, QFont::Bold));
    return {18 + 6 + bold.horizontalAdvance(text()) + 24, 40};
}

void LoginToolButton::paintEvent(QPaintEvent*) {
    const double t = m_focus->value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (t > 0 || isDown()) {
        const QRectF r = QRectF(rect()).adjusted(2, 4, -2, -4);
        p.setPen(QPen(QColor(255, 255, 255, int(77 * t)), 1));
        // Focus and press add up: 38 when focused, 58 when also pressed, and 20 for a press
        // without focus, which has no visible outline.
        p.setBrush(QColor(255, 255, 255, int(38 * t) + (isDown() ? 20 : 0)));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    const QColor colour = mix(m_labelColour, kWhite, t);
    p.setPen(colour);
    p.setFont(KioskStyle::iconFont(18));
    const QRect iconRect(12, 0, 18, height());
    p.drawText(iconRect, Qt::AlignCenter, QString(QChar(m_glyph)));
    p.setFont(KioskStyle::font(14, t > 0.5 ? QFont::Bold : QFont::Medium));
    // QRect::right() is the last pixel inside, here 29, so adding 7 starts the label at 36: 12 of
    // margin, 18 of icon and 6 of gap.
    p.drawText(QRect(iconRect.right() + 7, 0, width() - iconRect.right() - 7, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

void LoginToolButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void LoginToolButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void LoginToolButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void LoginToolButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- LoginToolbar -------------------------------------------------------------------

LoginToolbar::LoginToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("login_toolbar"));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(2);
}

void LoginToolbar::clear() {
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so a button may be cleared from within its own
            // signal. Hiding it now keeps it from showing beside its replacement until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, which doesn't own its widget; both have to be
        // released.
        delete item;
    }
}

LoginToolButton* LoginToolbar::addButton(const QString& objectName, char16_t glyph,
                                         const QString& label, QColor labelColour) {
    auto* button = new LoginToolButton(glyph, labelColour, this);
    button->setObjectName(objectName);
    button->setText(label);
    m_layout->addWidget(button);
    // A child added to a parent that is already visible stays hidden until shown.
    button->show();
    // Only the size changes here, so a bar aligned by its right edge has to be placed again after
    // its contents change.
    adjustSize();
    return button;
}

void LoginToolbar::addDivider() {
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 51);"));
    m_layout->addWidget(divider, 0, Qt::AlignVCenter);
    divider->show();
    adjustSize();
}

void LoginToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, 38), 1));
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ---- BusyLayer -------------------------------------------------------------------------

BusyLayer::BusyLayer(QWidget* parent) : QWidget(parent), m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("busy_layer"));
    setFocusPolicy(Qt::StrongFocus);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_angle = v.toDouble();
        update();
    });
    // Hidden explicitly, or the layer would appear together with its parent.
    hide();
}

void BusyLayer::takeBackdrop() {
    QWidget* page = parentWidget();
    if (!page) return;
    // The grab paints the parent with its children, this layer among them. The flag keeps the old
    // backdrop and the dark glass out of the new picture.
    m_grabbing = true;
    const QImage shot = page->grab().toImage();
    m_grabbing = false;
    m_backdrop = blurredImage(shot, kBlurSigma);
}

void BusyLayer::showThrough(const QList<QWidget*>& widgets) {
    takeBackdrop();
    m_sharp.clear();
    QWidget* page = parentWidget();
    for (QWidget* widget : widgets) {
        // Hidden widgets are skipped.
        if (!widget || !page || !widget->isVisible()) continue;
        // The widget alone on a clear ground: its own marks, none of the page.
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels: at a ratio of 2, a 100 by 20 widget gets a 200 by 40 picture,
        // and the ratio set next makes it draw at 100 by 20 again.
        QImage picture(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // Page coordinates serve as layer coordinates because raiseOver lays the layer over the
        // parent from its top left corner.
        m_sharp.append({picture, widget->mapTo(page, QPoint(0, 0))});
    }
    update();
}

void BusyLayer::raiseOver() {
    takeBackdrop();
    m_sharp.clear();
    QWidget* focus = QApplication::focusWidget();
    // If the layer is raised again while it holds the focus, the widget remembered first is kept.
    if (focus != this) m_previousFocus = focus;
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    m_spin->start();
}

void BusyLayer::lower() {
    m_spin->stop();
    // Read before hiding, since a hidden widget loses the focus. Focus that has meanwhile gone
    // elsewhere is not pulled back.
    const bool hadFocus = hasFocus();
    hide();
    m_backdrop = QImage();
    m_sharp.clear();
    if (hadFocus && m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    m_previousFocus = nullptr;
}

void BusyLayer::paintEvent(QPaintEvent*) {
    if (m_grabbing) return;
    QPainter p(this);
    // Scaled to the layer's rectangle, whatever the picture's size in pixels.
    if (!m_backdrop.isNull()) p.drawImage(rect(), m_backdrop);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
    for (const SharpPart& part : m_sharp) p.drawImage(part.at, part.picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40);
    p.setPen(QPen(QColor(255, 255, 255, 60), 4));
    p.drawEllipse(ring);
    QPen arc(Qt::white, 4);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns the
    // 100 degree arc clockwise.
    p.drawArc(ring, int(-m_angle * 16), 100 * 16);
}

bool BusyLayer::event(QEvent* event) {
    // Tab would move the focus out from under the layer.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride claims the key for this widget, so a shortcut bound to it
        // doesn't fire. Returning early skips QWidget's own handling, hence the direct call to
        // keyPressEvent.
        event->accept();
        if (event->type() == QEvent::KeyPress) keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

// Accepted although nothing is done with them: an ignored key or mouse event would travel on to
// the page underneath.
void BusyLayer::keyPressEvent(QKeyEvent* event) { event->accept(); }
void BusyLayer::keyReleaseEvent(QKeyEvent* event) { event->accept(); }
void BusyLayer::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BusyLayer::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void BusyLayer::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
