/*
 * Turns status codes, CUPS queue states and raw errors into the texts people read, and reads some
 * of those texts back. The booth's own Chinese texts are constants used both to build messages and
 * to recognise them later: friendlyPrintErrorMessage lets them through by their start, and
 * localizedPrinterText swaps them for English. Other errors go through a keyword table. The note
 * of copies printed is added by copiesPrintedNote and taken off again by splitCopiesPrintedNote,
 * so the two must agree on its form.
 */
#include "printing/printer_messages.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include "printing/printer_maps.h"

namespace {

// The texts both libraries share; nothing for the communication lock and
// unknown codes, whose texts differ.
QString commonStatusText(quint32 code) {
    switch (code) {
        case PrinterStatusCode::ready:
            return QStringLiteral("Ready");
        case PrinterStatusCode::printing:
            return QStringLiteral("Printing");
        case PrinterStatusCode::paperEnd:
            return QStringLiteral("Paper End (缺纸)");
        case PrinterStatusCode::ribbonEnd:
            return QStringLiteral("Ribbon End (缺色带)");
        case PrinterStatusCode::coverOpen:
            return QStringLiteral("Cover Open (上盖打开)");
        case PrinterStatusCode::paperJam:
            return QStringLiteral("Paper Jam (卡纸)");
        default:
            return {};
    }
}

struct FriendlyRule {
    QStringList keywords;
    QString message;
};

// The first rule with a keyword in the text wins, so order matters: a text with both "busy" and
// "timeout" reads as busy. Keywords must be lower case, as the text is lower-cased before the
// search.
const QList<FriendlyRule>& friendlyRules() {
    static const QList<FriendlyRule> rules = {
        {{QStringLiteral("paper end"), QStringLiteral("缺纸"), QStringLiteral("empty")},
         QStringLiteral("打印机缺纸，请装入相纸")},
        {{QStringLiteral("ribbon"), QStringLiteral("色带"), QStringLiteral("墨"),
          QStringLiteral("ink")},
         QStringLiteral("墨盒/色带已用尽，请更换")},
        {{QStringLiteral("jam"), QStringLiteral("卡纸"), QStringLiteral("卡")},
         QStringLiteral("打印机卡纸，请清理")},
        {{QStringLiteral("door"), QStringLiteral("cover"), QStringLiteral("open"),
          QStringLiteral("门"), QStringLiteral("脱开")},
         QStringLiteral("仓门未关紧，请检查")},
        {{QStringLiteral("busy"), QStringLiteral("忙")}, QStringLiteral("打印机正忙，请稍后重试")},
        {{QStringLiteral("offline"), QStringLiteral("disconnect"), QStringLiteral("timeout"),
          QStringLiteral("断开"), QStringLiteral("超时")},
         QStringLiteral("打印机连接失败，请检查连接线")},
    };
    return rules;
}

const QString kStoppedQueue = QStringLiteral("打印队列已停止");
const QString kStoppedQueueEn = QStringLiteral("Print queue stopped");
const QString kJobTimedOut = QStringLiteral("打印任务执行超时");
const QString kJobTimedOutEn = QStringLiteral("Print job timed out");
const QString kUnreachable = QStringLiteral("无法连接打印服务");
const QString kUnreachableEn = QStringLiteral("Cannot reach the print service");
const QString kOffline = QStringLiteral("打印机离线");
const QString kOfflineEn = QStringLiteral("Printer offline");
const QString kHeld = QStringLiteral("打印机故障");
const QString kHeldEn = QStringLiteral("Printer fault");
const QString kBusy = QStringLiteral("打印机繁忙，请稍后再试");
const QString kBusyEn = QStringLiteral("The printer is busy, please try again later");
const QString kInterrupted = QStringLiteral("打印在自助机停止时中断");
const QString kInterruptedEn = QStringLiteral("The print was cut off when the booth stopped");
const QString kNoHistory = QStringLiteral(
    "打印服务不保留任务记录，无法确认照片是否已打印。请在 cupsd.conf 中设置 "
    "PreserveJobHistory Yes 并重启打印服务");
const QString kNoHistoryEn = QStringLiteral(
    "The print service keeps no job history, so no print can be confirmed. Set "
    "PreserveJobHistory Yes in cupsd.conf and restart the print service");

// The booth's own texts that pass friendlyPrintErrorMessage unchanged, with
// their English forms.
const QList<QPair<QString, QString>>& ownTexts() {
    // A new text of the booth's own needs a row here, or the keyword rules may rewrite it: kBusy
    // contains "忙" and would come back as the busy rule's message.
    static const QList<QPair<QString, QString>> texts = {
        {kNoHistory, kNoHistoryEn}, {kStoppedQueue, kStoppedQueueEn},
        {kJobTimedOut, kJobTimedOutEn}, {kUnreachable, kUnreachableEn},
        {kOffline, kOfflineEn},     {kHeld, kHeldEn},
        {kBusy, kBusyEn},           {kInterrupted, kInterruptedEn}};
    return texts;
}

}  // namespace

QString stoppedQueueText(const QString& stateMessage) {
    const QString why = stateMessage.trimmed();
    // A message of spaces alone counts as none, so no colon is left hanging.
    return why.isEmpty() ? kStoppedQueue : kStoppedQueue + QStringLiteral(": ") + why;
}

QString printJobTimedOutText() { return kJobTimedOut; }

QString interruptedPrintText() { return kInterrupted; }

QString unreachableServiceText() { return kUnreachable; }

QString printerHeldText(const QStringList& reasons, const QString& stateMessage) {
    bool offline = false;
    // Tested by prefix because CUPS may add a severity to a reason, as in "offline-report".
    for (const QString& reason : reasons) offline = offline || reason.startsWith(QLatin1String("offline"));
    const QString why = stateMessage.trimmed().isEmpty() ? reasons.join(QStringLiteral(", "))
                                                         : stateMessage.trimmed();
    // Reasons {"offline-report"} with no state message give "打印机离线: offline-report";
    // {"media-jam-error"} with "Paper jam" gives "打印机故障: Paper jam".
    return (offline ? kOffline : kHeld) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
}

QString noJobHistoryText() { return kNoHistory; }

QString printerBusyText() { return kBusy; }

QString localizedPrinterText(const QString& text, bool english) {
    if (!english) return text;
    QString shown = text;
    // Replaces within the text instead of comparing all of it, so what follows survives: "打印队列已停止:
    // Unable to open device" becomes "Print queue stopped: Unable to open device".
    for (const auto& [chinese, inEnglish] : ownTexts()) shown.replace(chinese, inEnglish);
    return shown;
}

// The cast to 32 bits keeps a negative code from printing with a minus sign: -2147483648 gives
// "80000000", and 65537 gives "10001".
QString statusCodeHex(qint64 code) { return QString::number(quint32(code), 16).toUpper(); }

QString dnpStatusText(qint64 code) {
    const quint32 pattern = quint32(code);
    // Handled before the shared texts because the two drivers read this code differently: an error
    // here, ready in citizenStatusText.
    if (pattern == PrinterStatusCode::communicationLock)
        return QStringLiteral("Status Receiving Error (通讯错误)");
    const QString common = commonStatusText(pattern);
    if (!common.isEmpty()) return common;
    return QStringLiteral("Unknown Status (0x") + statusCodeHex(code) + QLatin1Char(')');
}

QString citizenStatusText(qint64 code) {
    const quint32 pattern = quint32(code);
    if (pattern == PrinterStatusCode::communicationLock)
        return QStringLiteral("Ready (Communication Lock)");
    const QString common = commonStatusText(pattern);
    if (!common.isEmpty()) return common;
    // A code outside the shared table keeps its number for the operator: 0x10003 reads "Status
    // 0x10003".
    return QStringLiteral("Status 0x") + statusCodeHex(code);
}

QString friendlyPrintErrorMessage(const QString& error) {
    if (error.isEmpty()) return QStringLiteral("未知错误，请联系工作人员");
    // Already the operator's text; the queue's own message after it (such
    // as CUPS's "Unable to open ...") must not read as a keyword, and a
    // timed-out job's "超时" is the job's, not a connection's.
    for (const auto& own : ownTexts()) {
        if (error.startsWith(own.first)) return error;
    }
    // Picks the second field, the message, out of a wrapped error: "PlatformException(PRINT, Paper
    // End, null, null)" gives "Paper End", which the first rule then turns into the paper message.
    // The keyword search thus skips the code and the details.
    static const QRegularExpression platformError(
        QStringLiteral("PlatformException\\([^,]+,\\s*([^,]+),"));
    QString text = error;
    const QRegularExpressionMatch match = platformError.match(error);
    if (match.hasMatch()) text = match.captured(1);
    const QString lower = text.toLower();
    for (const FriendlyRule& rule : friendlyRules()) {
        for (const QString& keyword : rule.keywords) {
            if (lower.contains(keyword)) return rule.message;
        }
    }
    // No rule matched: the text goes out in its own letter case, without the PlatformException
    // wrapping if it had one.
    return text;
}

QString copiesPrintedNote(const QVariantMap& printResult, bool english) {
    bool printedKnown = false;
    bool copiesKnown = false;
    const int printed = printResult.value(PrinterKeys::printedCopies).toInt(&printedKnown);
    const int copies = printResult.value(PrinterKeys::copies).toInt(&copiesKnown);
    // A missing or non-numeric count fails its conversion and gives no note, as does 0 printed,
    // the default of refusedPrint. With 2 of 3 the note is "（已打印 2/3 份）".
    if (!printedKnown || !copiesKnown || printed < 1 || printed > copies) return {};
    return english ? QStringLiteral(" (%1 of %2 copies printed)").arg(printed).arg(copies)
                   : QStringLiteral("（已打印 %1/%2 份）").arg(printed).arg(copies);
}

std::pair<QString, int> splitCopiesPrintedNote(const QString& printError) {
    // Must follow the Chinese form in copiesPrintedNote; the English note is not split off. The $
    // accepts the note only at the end of the text.
    static const QRegularExpression note(QStringLiteral("（已打印 (\\d+)/\\d+ 份）$"));
    const QRegularExpressionMatch match = note.match(printError);
    if (!match.hasMatch()) return {printError, 0};
    // "打印机卡纸，请清理（已打印 2/3 份）" gives "打印机卡纸，请清理" and 2; the total asked for is dropped.
    return {printError.left(match.capturedStart()), match.captured(1).toInt()};
}
