#pragma once

#include <functional>

#include <QString>

#include "app/screen_base.h"

class QGraphicsDropShadowEffect;

// The focusable button of the update dialog: 52 high, a gradient fill when
// primary, a white border and (primary) a violet glow while focused. Focus
// changes animate over 200 ms on the injectable clock.
class UpdateDialogButton : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;
    static constexpr int kFocusAnimationMs = 200;

    UpdateDialogButton(QString label, bool isPrimary, std::function<void()> onPressed,
                       QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isPrimary() const { return m_isPrimary; }
    // 0 unfocused .. 1 focused, as currently drawn.
    qreal focusLevel() const { return m_focusLevel; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void animateFocus(qreal target);
    void applyFocusLevel(qreal level);

    QString m_label;
    bool m_isPrimary;
    std::function<void()> m_onPressed;
    qreal m_focusLevel = 0;
    qreal m_animationFrom = 0;
    qreal m_animationTo = 0;
    qint64 m_animationStartMs = 0;
    ClockTimer* m_animationTimer = nullptr;
    bool m_pressed = false;
    QGraphicsDropShadowEffect* m_glow = nullptr;
};
