#pragma once

#include <utility>

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

// Status codes of the printer status libraries, compared as 32-bit patterns
// (the libraries answer a signed 32-bit integer).
namespace PrinterStatusCode {
inline constexpr quint32 ready = 0x10001;
inline constexpr quint32 printing = 0x10002;
inline constexpr quint32 paperEnd = 0x10008;
inline constexpr quint32 ribbonEnd = 0x10010;
inline constexpr quint32 coverOpen = 0x20001;
inline constexpr quint32 paperJam = 0x20002;
// The libraries' communication lock (the printer is busy with a job).
inline constexpr quint32 communicationLock = 0x80000000u;
}  // namespace PrinterStatusCode

// The code's 32-bit pattern as upper-case hexadecimal digits, no leading zeros.
QString statusCodeHex(qint64 code);

QString dnpStatusText(qint64 code);
QString citizenStatusText(qint64 code);

// What a CUPS queue that takes no jobs (stopped, or refusing them) reports:
// "打印队列已停止: " and the queue's printer-state-message, or
// "打印队列已停止" alone when it has none.
QString stoppedQueueText(const QString& stateMessage);
// A CUPS server the booth cannot reach: "无法连接打印服务".
QString unreachableServiceText();
// A printer CUPS reports offline, or in an error that stops it (a reason
// of error severity): "打印机离线: " or "打印机故障: " and the queue's
// printer-state-message, else the reason as CUPS names it.
QString printerHeldText(const QStringList& reasons, const QString& stateMessage);
// A server that forgets a job as it completes (PreserveJobHistory No):
// what the operator must set, since no print could be confirmed.
QString noJobHistoryText();
// A local print asked for while the most prints wait for the printer:
// "打印机繁忙，请稍后再试".
QString printerBusyText();
// What a print reports when its job did not end within the booth's bound
// (and the booth cancelled it): "打印任务执行超时".
QString printJobTimedOutText();
// What a print reports that the booth stopped before all of it reached
// CUPS: "打印在自助机停止时中断".
QString interruptedPrintText();
// A printer text as a screen shows it: in English the booth's own words
// for a queue that cannot print (stopped, CUPS not reachable, the printer
// offline or failing, no job history) and the timed-out job's read in
// English; every other text stays as the printer gave it.
QString localizedPrinterText(const QString& text, bool english);

// The short instruction a guest or operator sees for a raw printer error.
// The booth's own texts of a queue that cannot print and a timed-out job's
// come back unchanged.
QString friendlyPrintErrorMessage(const QString& error);

// What a failed print result adds to its text when some of its copies went
// out before it stopped: "（已打印 k/n 份）", in English " (k of n copies
// printed)"; empty when none did (or the result does not tell). It follows
// the friendly text, so that no keyword of the count is read as an error.
QString copiesPrintedNote(const QVariantMap& printResult, bool english);
// A failure text as reported (the Chinese note at its end), split into its
// words and the copies its note says went out (0 without a note).
std::pair<QString, int> splitCopiesPrintedNote(const QString& printError);
