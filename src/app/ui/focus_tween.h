#pragma once

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

// Eases a control's focus look in and out: 1 while the control shows its
// focus frame (keyboard focus in keyboard mode), 0 otherwise, moving between
// them over the given time. The control repaints as it moves.
class FocusTween : public QObject {
    Q_OBJECT
public:
    FocusTween(QWidget* control, int durationMs);

    double value() const { return m_value; }
    // Follows showsFocusFrame(control) now; call from focus changes.
    void sync();

private:
    QPointer<QWidget> m_control;
    QVariantAnimation* m_animation;
    double m_value = 0;
    bool m_target = false;
};
