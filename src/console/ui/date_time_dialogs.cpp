/*
 * Lets an operator choose a date or a time in a modal dialog and hands the choice back to a
 * waiting coroutine. Each static pick shows its dialog on the root overlay and waits for the
 * result. Inside a dialog the clicks change the held date, month or time, and rebuild then writes
 * that state to the widgets. Captions are created empty: retranslate fills them for the current
 * language and ends with rebuild.
 */
#include "console/ui/date_time_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/keyboard_navigation.h"
#include "app/overlay_host.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"

using namespace ConsoleStyle;

namespace {
// Months are held and compared as their first day, so 3 March and 17 March both become 1 March.
QDate monthOf(QDate date) { return QDate(date.year(), date.month(), 1); }

ConsoleButton* dayCell(QWidget* parent) {
    auto* button = new ConsoleButton(QString(), ConsoleButton::Style::text, parent);
    button->setHeight(44);
    button->setFixedWidth(52);
    button->setAccent(kText);
    return button;
}
}  // namespace

// ---- DatePickerDialog ---------------------------------------------------------------

DatePickerDialog::DatePickerDialog(QDate initial, QDate first, QDate last, QWidget* parent)
    : ConsoleAlert(parent), m_first(first), m_last(last) {
    setObjectName(QStringLiteral("DatePickerDialog"));
    setPreferredWidth(460);
    // std::clamp needs first to be no later than last, which the caller must see to. An initial
    // date outside the range moves to the nearer end.
    m_selected = std::clamp(initial, first, last);
    m_month = monthOf(m_selected);

    m_headline = addParagraph(QString(), kText);
    m_headline->setFont(ConsoleStyle::font(28, QFont::Bold));
    auto* nav = new QHBoxLayout;
    m_previous = new ConsoleIconButton(Icon::chevronLeft, this);
    m_previous->setObjectName(QStringLiteral("previousMonth"));
    m_monthLabel = new QLabel(this);
    m_monthLabel->setAlignment(Qt::AlignCenter);
    m_monthLabel->setFont(ConsoleStyle::font(17, QFont::Medium));
    setTextColor(m_monthLabel, kText);
    m_next = new ConsoleIconButton(Icon::chevronRight, this);
    m_next->setObjectName(QStringLiteral("nextMonth"));
    nav->addWidget(m_previous);
    nav->addWidget(m_monthLabel, 1);
    nav->addWidget(m_next);
    contentLayout()->addLayout(nav);
    connect(m_previous, &QAbstractButton::clicked, this, [this] { showMonth(m_month.addMonths(-1)); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { showMonth(m_month.addMonths(1)); });

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(4);
    m_grid->setVerticalSpacing(2);
    for (int column = 0; column < 7; ++column) {
        auto* weekday = new QLabel(this);
        weekday->setAlignment(Qt::AlignCenter);
        weekday->setFont(ConsoleStyle::font(13));
        setTextColor(weekday, kMuted);
        m_grid->addWidget(weekday, 0, column);
        m_weekdays << weekday;
    }
    // Six rows of seven hold any month: 31 days beginning on a Sunday have 6 cells before the 1st
    // and need 37. The buttons are made once and reused for whichever month is shown.
    for (int i = 0; i < 42; ++i) {
        ConsoleButton* day = dayCell(this);
        m_grid->addWidget(day, 1 + i / 7, i % 7);
        m_days << day;
        // The date is worked out at the click from the month then shown, so the connection stays
        // right as months change. In a month that begins on a Wednesday the offset is 2: cell 2 is
        // the 1st and cell 16 the 15th.
        connect(day, &QAbstractButton::clicked, this, [this, i] {
            const int offset = m_month.dayOfWeek() - 1;  // Monday first
            select(m_month.addDays(i - offset));
        });
    }
    contentLayout()->addLayout(m_grid);
    m_cancel = addAction(QString(), int(ConsoleButton::Style::text));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAccent(kMuted);
    m_ok = addAction(QString(), int(ConsoleButton::Style::filled));
    m_ok->setObjectName(QStringLiteral("okButton"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(m_ok, &QAbstractButton::clicked, this, [this] { closeDialog(m_selected); });
    rebuild();
}

// Without a root overlay the answer is nothing at once. Cancel closes without a value and OK
// passes m_selected; a result of any type but QDate counts as no choice.
QCoro::Task<std::optional<QDate>> DatePickerDialog::pick(QDate initial, QDate first, QDate last) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) co_return std::nullopt;
    DialogRoute* route = host->showDialog(new DatePickerDialog(initial, first, last), {});
    const QVariant chosen = co_await dialogResult(route);
    if (!chosen.isValid() || chosen.typeId() != QMetaType::QDate) co_return std::nullopt;
    co_return chosen.toDate();
}

// Compares whole months, so a range from 10 March to 5 May lets March, April and May be shown. A
// month outside is ignored, and the chosen date does not change.
void DatePickerDialog::showMonth(QDate month) {
    const QDate wanted = monthOf(month);
    if (wanted < monthOf(m_first) || wanted > monthOf(m_last)) return;
    m_month = wanted;
    rebuild();
}

void DatePickerDialog::select(QDate date) {
    if (!date.isValid() || date < m_first || date > m_last) return;
    m_selected = date;
    // Cells of other months are hidden, so this serves callers that pass a date from another
    // month: the grid follows the choice.
    if (monthOf(date) != m_month) m_month = monthOf(date);
    rebuild();
}

// Checks the grid's bounds, not the month's length: in a 30-day month, day 31 gives the hidden
// cell of the next month's 1st.
ConsoleButton* DatePickerDialog::dayButton(int day) const {
    const int offset = m_month.dayOfWeek() - 1;
    const int index = offset + day - 1;
    return index >= 0 && index < m_days.size() ? m_days[index] : nullptr;
}

void DatePickerDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(AppLocalizations::pick(l10n, "选择日期", "Select date"));
    m_cancel->setText(AppLocalizations::pick(l10n, "取消", "Cancel"));
    m_ok->setText(AppLocalizations::pick(l10n, "确定", "OK"));
    // Monday comes first, to match the dayOfWeek() - 1 offset that places the day cells.
    const QStringList zh = {"一", "二", "三", "四", "五", "六", "日"};
    const QStringList en = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    for (int i = 0; i < 7; ++i) m_weekdays[i]->setText(l10n && l10n->isEnglish() ? en[i] : zh[i]);
    rebuild();
}

void DatePickerDialog::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool english = l10n && l10n->isEnglish();
    const QLocale locale(english ? QLocale::English : QLocale::Chinese);
    m_headline->setText(english ? locale.toString(m_selected, QStringLiteral("ddd, MMM d, yyyy"))
                                : m_selected.toString(QStringLiteral("yyyy年M月d日 ")) +
                                      locale.toString(m_selected, QStringLiteral("dddd")));
    m_monthLabel->setText(english ? locale.toString(m_month, QStringLiteral("MMMM yyyy"))
                                  : m_month.toString(QStringLiteral("yyyy年M月")));
    // The same bounds as in showMonth, so an enabled arrow leads to a month it accepts.
    m_previous->setEnabled(m_month > monthOf(m_first));
    m_next->setEnabled(m_month < monthOf(m_last));
    const int offset = m_month.dayOfWeek() - 1;
    for (int i = 0; i < m_days.size(); ++i) {
        ConsoleButton* button = m_days[i];
        // Before the 1st, i - offset is negative and gives days of the month before. Comparing
        // month numbers is enough, as 42 cells reach no further than the neighbouring months.
        const QDate date = m_month.addDays(i - offset);
        const bool inMonth = date.month() == m_month.month();
        button->setVisible(inMonth);
        if (!inMonth) continue;
        button->setText(QString::number(date.day()));
        button->setEnabled(date >= m_first && date <= m_last);
        const bool selected = date == m_selected;
        button->setStyle(selected ? ConsoleButton::Style::filled : ConsoleButton::Style::text);
        button->setAccent(selected ? kAccent : (date == QDate::currentDate() ? kAccent.lighter(150) : kText));
    }
}

// ---- TimePickerDialog ---------------------------------------------------------------

TimePickerDialog::TimePickerDialog(QTime initial, QWidget* parent)
    : ConsoleAlert(parent), m_time(QTime(initial.hour(), initial.minute())) {
    setObjectName(QStringLiteral("TimePickerDialog"));
    setPreferredWidth(420);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    // Builds the hour or the minute column. The label is handed back through value, so m_hour and
    // m_minute are both set before the constructor's rebuild writes to them.
    const auto column = [this](bool hour, QLabel** value) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        auto* up = new ConsoleButton(QString(), ConsoleButton::Style::tonal, this);
        up->setGlyph(Icon::add, 24);
        up->setFixedWidth(110);
        up->setObjectName(hour ? QStringLiteral("hourUp") : QStringLiteral("minuteUp"));
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(ConsoleStyle::font(48, QFont::Bold));
        setTextColor(label, kText);
        auto* down = new ConsoleButton(QString(), ConsoleButton::Style::tonal, this);
        down->setGlyph(Icon::remove, 24);
        down->setFixedWidth(110);
        down->setObjectName(hour ? QStringLiteral("hourDown") : QStringLiteral("minuteDown"));
        connect(up, &QAbstractButton::clicked, this, [this, hour] { step(hour, 1); });
        connect(down, &QAbstractButton::clicked, this, [this, hour] { step(hour, -1); });
        box->addWidget(up);
        box->addWidget(label);
        box->addWidget(down);
        m_steppers << up << down;
        *value = label;
        return box;
    };
    row->addLayout(column(true, &m_hour));
    auto* colon = new QLabel(QStringLiteral(":"), this);
    colon->setFont(ConsoleStyle::font(48, QFont::Bold));
    setTextColor(colon, kMuted);
    row->addWidget(colon);
    row->addLayout(column(false, &m_minute));
    row->addStretch(1);
    contentLayout()->addLayout(row);
    m_cancel = addAction(QString(), int(ConsoleButton::Style::text));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAccent(kMuted);
    m_ok = addAction(QString(), int(ConsoleButton::Style::filled));
    m_ok->setObjectName(QStringLiteral("okButton"));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { closeDialog(); });
    connect(m_ok, &QAbstractButton::clicked, this, [this] { closeDialog(m_time); });
    rebuild();
}

QCoro::Task<std::optional<QTime>> TimePickerDialog::pick(QTime initial) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) co_return std::nullopt;
    DialogRoute* route = host->showDialog(new TimePickerDialog(initial), {});
    const QVariant chosen = co_await dialogResult(route);
    if (!chosen.isValid() || chosen.typeId() != QMetaType::QTime) co_return std::nullopt;
    co_return chosen.toTime();
}

void TimePickerDialog::step(bool hour, int by) {
    // Around the clock, minute by minute or hour by hour.
    int minutes = m_time.hour() * 60 + m_time.minute();
    // Counting in minutes of the day lets a minute step carry into the hour: 10:59 and one up
    // gives 11:00.
    minutes += hour ? by * 60 : by;
    // The remainder of a negative number is negative in C++, hence the added day. From 00:30 one
    // hour down gives -30, then 1410, which is 23:30; from 23:59 one minute up gives 1440, then 0,
    // which is 00:00.
    minutes = ((minutes % 1440) + 1440) % 1440;
    m_time = QTime(minutes / 60, minutes % 60);
    rebuild();
}

// An invalid time is ignored, and seconds are dropped as in the constructor, so the result is a
// whole minute.
void TimePickerDialog::select(QTime time) {
    if (!time.isValid()) return;
    m_time = QTime(time.hour(), time.minute());
    rebuild();
}

void TimePickerDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(AppLocalizations::pick(l10n, "选择时间", "Select time"));
    m_cancel->setText(AppLocalizations::pick(l10n, "取消", "Cancel"));
    m_ok->setText(AppLocalizations::pick(l10n, "确定", "OK"));
    rebuild();
}

// Two digits on the 24-hour clock, the same in both languages.
void TimePickerDialog::rebuild() {
    m_hour->setText(m_time.toString(QStringLiteral("HH")));
    m_minute->setText(m_time.toString(QStringLiteral("mm")));
}
