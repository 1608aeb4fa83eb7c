#pragma once

#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <qcoro/qcorotask.h>

class ConsoleAlert;
class DialogRoute;
class FadeValue;

// The value a dialog's route closes with; a null value when it goes away
// without one.
QCoro::Task<QVariant> dialogResult(DialogRoute* route);

// A drop-down list of the console: a focusable field showing its label and
// the chosen entry. A tap or an activate key opens the entries in a dialog
// on the overlay, one focusable row each; choosing one emits chosen().
// Locked, it opens nothing and a tap emits lockedTap() instead.
class ConsoleDropdown : public QAbstractButton {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        QVariant value;
    };

    explicit ConsoleDropdown(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return m_label; }
    void setEntries(QList<Entry> entries);
    const QList<Entry>& entries() const { return m_entries; }
    void setCurrentValue(const QVariant& value);
    QVariant currentValue() const { return m_current; }
    QString currentText() const;
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    // The open menu, or null.
    ConsoleAlert* menu() const;
    void openMenu();

    QSize sizeHint() const override { return {520, 64}; }

signals:
    void chosen(const QVariant& value);
    void lockedTap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_label;
    QList<Entry> m_entries;
    QVariant m_current;
    bool m_locked = false;
    QPointer<ConsoleAlert> m_menu;
};

// A switch row: a title, an optional subtitle and the switch. A tap or an
// activate key toggles it (toggled(bool)); locked, a tap emits lockedTap()
// and nothing changes. With setKnobOnly, only a tap on the switch itself
// toggles; a tap elsewhere on the row goes on to the widget below it.
class ConsoleSwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConsoleSwitchRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    void setLocked(bool locked);
    void setKnobOnly(bool knobOnly) { m_knobOnly = knobOnly; }
    // The switch's track, with room around it for a finger.
    QRect knobRect() const;

    QSize sizeHint() const override;

signals:
    void switched(bool on);
    void lockedTap();

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRectF track() const;

    QString m_title;
    QString m_subtitle;
    bool m_on = false;
    bool m_locked = false;
    bool m_knobOnly = false;
    FadeValue* m_knob;
};
