#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include "app/screen_base.h"

class FocusTween;

// The buttons of the home screen's dark dialogs: a filled pill that turns
// white with a ring of its colour while it shows the keyboard focus.
class DialogButton : public QAbstractButton {
    Q_OBJECT
public:
    DialogButton(const QString& text, QColor colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QColor m_colour;
    FocusTween* m_focus;
};

// A dark dialog surface with soft corners. Its texts follow the window it
// is shown in (they are set again when it gets a parent), and its initial
// focus control takes the focus once the overlay has shown it.
class DarkDialog : public ScreenBase {
    Q_OBJECT
public:
    explicit DarkDialog(QWidget* parent = nullptr);
    void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> m_initialFocus;
};
