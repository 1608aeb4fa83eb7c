/*
 * Turns pointer drags and key steps into values for an owner that holds the real setting. While
 * editing, Left and Right make a candidate value, as a press or drag does, and scheduleChange
 * restarts one timer so that only the last candidate of a burst goes out through changed. The
 * thumb moves when the owner answers with setInputs, which stores the value and repaints. Focus
 * and editing feed two animated levels, from which paintEvent mixes its colours.
 */
#include "imaging/ui/beauty_slider_row.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Free room above and below the body: 4 + 64 + 4 makes the widget 72 pixels high, and the editing
// glow is drawn into it.
constexpr int kOuterSpace = 4;
constexpr int kBodyHeight = 64;
constexpr int kPadding = 12;
constexpr qreal kRadius = 8;
constexpr qreal kTrackHeight = 3;
constexpr qreal kThumbRadius = 7;
constexpr qreal kHaloRadius = 16;
// The read-out line and the slider band inside the body.
constexpr int kReadoutTop = 8;
constexpr int kReadoutHeight = 20;
// Counted from the top of the body: the band covers 30 to 62 of its 64 pixels, which puts the
// track centre at 4 + 30 + 16 = 50 in the widget.
constexpr int kSliderTop = 30;
constexpr int kSliderHeight = 32;

// The edit (pencil) glyph of the icon font.
constexpr char16_t kEditGlyph = 0xe3c9;

}  // namespace

BeautySliderRow::BeautySliderRow(QString label, double value, double min, double max,
                                 QWidget* parent)
    : PanelControl(parent),
      m_label(std::move(label)),
      m_value(value),
      m_min(min),
      m_max(max),
      m_focusLevel(this, kAnimationMs, QEasingCurve::InOutQuad),
      m_editLevel(this, kAnimationMs, QEasingCurve::InOutQuad) {
    // Reached by the arrows and Tab only: a tap on the slider leaves the
    // focus where it is.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The parameter was moved from in the initialiser list, so the name has to come from the
    // member.
    setAccessibleName(m_label);
}

void BeautySliderRow::setInputs(QString label, double value, double min, double max) {
    // Equal inputs cost no repaint. A change still waiting in m_pending is not cancelled by new
    // inputs and is emitted later all the same.
    if (label == m_label && value == m_value && min == m_min && max == m_max) return;
    m_label = std::move(label);
    m_value = value;
    m_min = min;
    m_max = max;
    setAccessibleName(m_label);
    update();
}

// On 1 to 15 a value of 4 gives 3 / 14 = 21.4, cut to 21. The result is not clamped, so 16 reads
// 107, and max must differ from min because their difference is the divisor.
int BeautySliderRow::percentOf(double value, double min, double max) {
    return int(std::trunc((value - min) / (max - min) * 100.0));
}

QString BeautySliderRow::percentText() const {
    return QString::number(percent()) + QLatin1Char('%');
}

QSize BeautySliderRow::sizeHint() const { return {200, kBodyHeight + 2 * kOuterSpace}; }

QSize BeautySliderRow::minimumSizeHint() const { return {120, kBodyHeight + 2 * kOuterSpace}; }

void BeautySliderRow::activate() { setEditing(!m_editing); }

void BeautySliderRow::setEditing(bool editing) {
    if (m_editing == editing) return;
    m_editing = editing;
    updateLook();
}

void BeautySliderRow::focusLookChanged() { updateLook(); }

void BeautySliderRow::updateLook() {
    m_focusLevel.animateTo(hasFocus() ? 1 : 0);
    m_editLevel.animateTo(m_editing ? 1 : 0);
    update();
}

// Each call drops the waiting timer and starts another with the newest value: moves at 0, 100 and
// 200 ms give one signal at 500 ms. m_pending is cleared before the emit, so a slot already sees
// no pending change and may cause a new one.
void BeautySliderRow::scheduleChange(double value) {
    cancelTimer(m_pending);
    m_pending = startTimer(kDebounceMs, false, [this, value] {
        m_pending = nullptr;
        emit changed(value);
    });
}

bool BeautySliderRow::handleKey(QKeyEvent* event) {
    if (!m_editing) return false;
    if (event->type() != QEvent::KeyPress) return false;  // a press or its auto-repeat
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Back:
            setEditing(false);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const double delta = event->key() == Qt::Key_Left ? -step() : step();
            // Steps count from the owner's last value, not from a waiting candidate: two quick
            // presses of Right at 8 on 1 to 15 both ask for 8.7. At the end of the range the clamp
            // gives m_value back, so nothing is scheduled, yet the key is still taken.
            const double candidate = std::clamp(m_value + delta, m_min, m_max);
            if (candidate != m_value) scheduleChange(candidate);
            return true;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            return false;
    }
}

void BeautySliderRow::keyPressEvent(QKeyEvent* event) { event->setAccepted(handleKey(event)); }

void BeautySliderRow::keyReleaseEvent(QKeyEvent* event) { event->setAccepted(handleKey(event)); }

void BeautySliderRow::focusOutEvent(QFocusEvent* event) {
    // Cleared before the base handler, so any look update that follows from it already finds
    // editing ended.
    m_editing = false;
    PanelControl::focusOutEvent(event);
}

// Inset by the thumb radius so that the thumb stays within the padding at both ends: a width of
// 200 gives 19 to 181. The minimum width of 1 keeps the division in valueAt valid on a very narrow
// widget.
QRectF BeautySliderRow::trackRect() const {
    const qreal left = kPadding + kThumbRadius;
    const qreal right = width() - kPadding - kThumbRadius;
    const qreal centre = kOuterSpace + kSliderTop + kSliderHeight / 2.0;
    return QRectF(left, centre - kTrackHeight / 2, std::max<qreal>(1, right - left), kTrackHeight);
}

double BeautySliderRow::valueAt(qreal x) const {
    const QRectF track = trackRect();
    const double t = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    return m_min + (m_max - m_min) * t;
}

void BeautySliderRow::mousePressEvent(QMouseEvent* event) {
    const qreal y = event->position().y();
    // The grab area begins 4 pixels above the slider band, at y = 30.
    if (event->button() != Qt::LeftButton || y < kOuterSpace + kSliderTop - 4) {
        event->accept();  // the read-out line is no control of its own
        return;
    }
    m_dragging = true;
    // The press itself schedules a value, so a tap on the track works without any movement.
    scheduleChange(valueAt(event->position().x()));
    update();
    event->accept();
}

void BeautySliderRow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return event->ignore();
    scheduleChange(valueAt(event->position().x()));
    event->accept();
}

void BeautySliderRow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) {
        // No value is scheduled here; the timer of the last press or move is still running and
        // delivers it.
        m_dragging = false;
        update();
    }
    event->accept();
}

void BeautySliderRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal focus = m_focusLevel.value();
    const qreal edit = m_editLevel.value();
    const QRectF body(1, kOuterSpace, width() - 2, kBodyHeight);

    // Frame and fill: accent while focused, amber while editing.
    const QColor frame = mixColors(withAlpha(PanelColors::accent, focus), PanelColors::amber, edit);
    const QColor fill = mixColors(withAlpha(PanelColors::accent, 0.10 * focus),
                                  withAlpha(PanelColors::amber, 0.20), edit);
    QPainterPath shape;
    shape.addRoundedRect(body, kRadius, kRadius);
    if (edit > 0) {
        // A soft glow in the space around the body.
        for (int i = 3; i >= 1; --i) {
            // The widest stroke comes first and is the faintest: 6 pixels at 0.10, then 4 at 0.20
            // and 2 at 0.30. Half of a stroke lies outside the body, so the glow reaches 3 of the
            // 4 free pixels above and below.
            p.setPen(QPen(withAlpha(PanelColors::amber, 0.10 * edit * (4 - i)), 2.0 * i));
            p.drawPath(shape);
        }
    }
    p.fillPath(shape, fill);
    if (frame.alphaF() > 0.01f) {
        p.setPen(QPen(frame, 2));
        p.drawPath(shape);
    }

    // Read-out line.
    const qreal emphasis = std::max(focus, edit);
    const QColor labelColor = mixColors(mixColors(PanelColors::mutedText, PanelColors::text, focus),
                                        PanelColors::amber, edit);
    const QColor percentColor = mixColors(mixColors(PanelColors::accent, PanelColors::text, focus),
                                          PanelColors::amber, edit);
    const QRectF line(body.left() + kPadding, body.top() + kReadoutTop, body.width() - 2 * kPadding,
                      kReadoutHeight);
    qreal textLeft = line.left();
    // Tests the flag and not the animated level: the pencil and the label's shift of 22 pixels
    // come at once while the colours fade.
    if (m_editing) {
        p.setFont(panelIconFont(16));
        p.setPen(PanelColors::amber);
        p.drawText(QRectF(textLeft, line.top(), 18, line.height()), Qt::AlignCenter,
                   QString(QChar(kEditGlyph)));
        textLeft += 22;
    }
    const bool bold = emphasis > 0.5;
    p.setFont(panelFont(14, bold));
    p.setPen(percentColor);
    p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, percentText());
    p.setPen(labelColor);
    p.drawText(QRectF(textLeft, line.top(), line.right() - textLeft - 48, line.height()),
               Qt::AlignLeft | Qt::AlignVCenter, m_label);

    // Slider: the thumb shows the given value, clamped.
    const QRectF track = trackRect();
    // The clamp keeps the thumb on the track even for a value whose percentage reads above 100 or
    // below 0.
    const double t = std::clamp((m_value - m_min) / (m_max - m_min), 0.0, 1.0);
    const qreal thumbX = track.left() + track.width() * t;
    const QColor active = mixColors(PanelColors::accent, PanelColors::amber, edit);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    p.setBrush(active);
    p.drawRoundedRect(QRectF(track.left(), track.top(), thumbX - track.left(), track.height()),
                      kTrackHeight / 2, kTrackHeight / 2);
    const QPointF thumb(thumbX, track.center().y());
    if (m_dragging) {
        p.setBrush(withAlpha(active, 0.25));
        p.drawEllipse(thumb, kHaloRadius, kHaloRadius);
    }
    p.setBrush(mixColors(PanelColors::text, PanelColors::amber, edit));
    p.drawEllipse(thumb, kThumbRadius, kThumbRadius);
}
