#pragma once

#include <functional>

#include <QColor>
#include <QEasingCurve>

#include "app/keyboard_navigation.h"
#include "app/screen_base.h"

class ClockTimer;

// A value that eases from where it is to a target over a fixed time on the
// booth's clock, redrawing its owner on every step.
class AnimatedLevel {
public:
    AnimatedLevel(ScreenBase* owner, int durationMs, QEasingCurve curve);

    qreal value() const { return m_value; }
    qreal target() const { return m_to; }
    void animateTo(qreal target);
    // Jumps without animating (first layout).
    void setValue(qreal value);

private:
    void step();

    ScreenBase* m_owner;
    int m_durationMs;
    QEasingCurve m_curve;
    qreal m_value = 0;
    qreal m_from = 0;
    qreal m_to = 0;
    qint64 m_startMs = 0;
    ClockTimer* m_timer = nullptr;
};

// The fast-start, slow-end curve of the filter entries' frames.
QEasingCurve panelEmphasisCurve();

// Colours of the filter and beauty panel (a dark glass column).
namespace PanelColors {
inline const QColor accent{0x44, 0x8A, 0xFF};     // keyboard focus
inline const QColor highlight{0x40, 0xC4, 0xFF};  // the chosen tab
inline const QColor chosen{0x90, 0xCA, 0xF9};     // the chosen filter
inline const QColor amber{0xFF, 0xC1, 0x07};      // a slider being edited
inline const QColor text{0xFF, 0xFF, 0xFF};
inline const QColor mutedText{0xC7, 0xCD, 0xD6};
inline const QColor badge{0xFF, 0x52, 0x52};
}  // namespace PanelColors

// a to b by t (0..1), alpha included.
QColor mixColors(const QColor& a, const QColor& b, qreal t);
QColor withAlpha(QColor color, qreal alpha);

QFont panelFont(int pixelSize, bool bold = false);
QFont panelIconFont(int pixelSize);

// A focusable control of the panel: a tap and the activate keys (which
// the application bindings deliver as activate()) run the same handler.
// It takes no key itself, so the arrows move the focus and a screen's key
// wrapper sees what it should. Every focus or input-mode change redraws it.
class PanelControl : public ScreenBase, public Activatable {
    Q_OBJECT
public:
    explicit PanelControl(QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void activate() override { tap(); }
    bool isPressed() const { return m_pressed; }

protected:
    // The focus frame rule of the shell: focused and in keyboard mode.
    bool showsFrame() const;
    // Called after every focus or input-mode change.
    virtual void focusLookChanged() { update(); }
    void tap();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_pressed = false;
};
