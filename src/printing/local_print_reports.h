#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "printing/print_task_report.h"

class ClockTimer;

// The success reports of prints made here: a result this booth put on paper
// has a cloud task that the backend must hear is done, or another booth's
// cloud queue prints the photo again. A report the backend refused (or that
// never left the booth), and one that was not sent because the booth
// stopped, is kept pending in the printed-here store and sent again every
// kResendIntervalMs on the booth's clock, whether or not the cloud listener
// runs, and after a restart, until the backend takes it or the store's
// report window has passed. A report whose answer never came is not sent
// again.
class LocalPrintReports : public QObject {
    Q_OBJECT
public:
    static constexpr int kResendIntervalMs = 30 * 1000;

    LocalPrintReports() = default;
    ~LocalPrintReports() override;
    static LocalPrintReports& instance();

    // Sends what is due now, then every kResendIntervalMs. Start-up calls it
    // once; a second call changes nothing.
    void start();
    void stop();
    bool isRunning() const { return bool(m_timer); }

    // Sends the success report of the print here under printId and keeps its
    // outcome in the store. A report already on its way is not sent beside it.
    QCoro::Task<ReportOutcome> report(qint64 printId);
    // Sends every pending report within its window, one after the other.
    QCoro::Task<> sendDue();

signals:
    // A round of sendDue() ended.
    void roundEnded();

private:
    QPointer<ClockTimer> m_timer;
    bool m_inRound = false;
};
