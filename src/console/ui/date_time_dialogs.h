#pragma once

#include <optional>

#include <QDate>
#include <QTime>

#include <qcoro/qcorotask.h>

#include "console/ui/console_alert.h"

class ConsoleButton;
class ConsoleIconButton;
class QGridLayout;
class QLabel;

// The event form's date picker on the overlay: one month of days between a
// first and a last date, with the month before and after a step away.
// Every day is a focusable button, so a keypad walks the grid with the
// arrow keys. Closes with the chosen QDate, or nothing when cancelled.
class DatePickerDialog : public ConsoleAlert {
    Q_OBJECT
public:
    DatePickerDialog(QDate initial, QDate first, QDate last, QWidget* parent = nullptr);

    // Shows the picker on the root overlay and waits for the operator.
    static QCoro::Task<std::optional<QDate>> pick(QDate initial, QDate first, QDate last);

    QDate selectedDate() const { return m_selected; }
    QDate shownMonth() const { return m_month; }
    void showMonth(QDate month);
    void select(QDate date);
    ConsoleButton* dayButton(int day) const;
    ConsoleIconButton* previousButton() const { return m_previous; }
    ConsoleIconButton* nextButton() const { return m_next; }
    ConsoleButton* okButton() const { return m_ok; }
    ConsoleButton* cancelButton() const { return m_cancel; }

protected:
    void retranslate() override;
    void rebuild() override;

private:
    QDate m_first, m_last, m_selected, m_month;
    QLabel* m_headline;
    QLabel* m_monthLabel;
    ConsoleIconButton* m_previous;
    ConsoleIconButton* m_next;
    QGridLayout* m_grid;
    QList<QLabel*> m_weekdays;
    QList<ConsoleButton*> m_days;
    ConsoleButton* m_ok;
    ConsoleButton* m_cancel;
};

// The event form's time picker: hour and minute, each with a step up and a
// step down button around its value. Closes with the chosen QTime.
class TimePickerDialog : public ConsoleAlert {
    Q_OBJECT
public:
    explicit TimePickerDialog(QTime initial, QWidget* parent = nullptr);

    static QCoro::Task<std::optional<QTime>> pick(QTime initial);

    QTime selectedTime() const { return m_time; }
    void step(bool hour, int by);
    void select(QTime time);
    ConsoleButton* okButton() const { return m_ok; }
    ConsoleButton* cancelButton() const { return m_cancel; }

protected:
    void retranslate() override;
    void rebuild() override;

private:
    QTime m_time;
    QLabel* m_hour;
    QLabel* m_minute;
    QList<ConsoleButton*> m_steppers;
    ConsoleButton* m_ok;
    ConsoleButton* m_cancel;
};
