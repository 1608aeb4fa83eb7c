#pragma once

#include <QString>

#include "app/panel_control.h"

class ClockTimer;
class QKeyEvent;

// One intensity control of the beauty tab: a label, a percentage read-out
// and a slider over [min, max]. It keeps no value of its own: the thumb and
// the read-out move only when the owner passes a new value. A pointer drag
// or a key step is reported once, 300 ms after the last change.
//
// From a keyboard or remote: the activate keys toggle editing; while
// editing, Left and Right step by a twentieth of the range, Up and Down do
// nothing and Escape or Back end editing, and none of those keys goes on to
// the screen. Otherwise the row takes no key. The frame shows whenever the
// row has the focus; a tap never gives it the focus.
class BeautySliderRow : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;
    static constexpr int kStepsPerRange = 20;
    static constexpr int kAnimationMs = 200;

    BeautySliderRow(QString label, double value, double min, double max, QWidget* parent = nullptr);

    // The owner's next build.
    void setInputs(QString label, double value, double min, double max);

    QString label() const { return m_label; }
    double value() const { return m_value; }
    double min() const { return m_min; }
    double max() const { return m_max; }
    double step() const { return (m_max - m_min) / kStepsPerRange; }
    bool isEditing() const { return m_editing; }
    bool hasPendingChange() const { return m_pending != nullptr; }
    // The read-out: the share of the range, cut toward zero.
    int percent() const { return percentOf(m_value, m_min, m_max); }
    static int percentOf(double value, double min, double max);
    QString percentText() const;

    void activate() override;
    // The key handler; true when the event is handled and goes no further.
    bool handleKey(QKeyEvent* event);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A new value, 300 ms after the last change of a burst.
    void changed(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusLookChanged() override;

private:
    void scheduleChange(double value);
    void setEditing(bool editing);
    QRectF trackRect() const;
    double valueAt(qreal x) const;
    void updateLook();

    QString m_label;
    double m_value;
    double m_min;
    double m_max;
    bool m_editing = false;
    bool m_dragging = false;
    ClockTimer* m_pending = nullptr;
    AnimatedLevel m_focusLevel;
    AnimatedLevel m_editLevel;
};
