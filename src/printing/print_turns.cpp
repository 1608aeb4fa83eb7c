/*
 * Keeps the line of prints waiting for the printer, in the order they joined. A print joins and
 * gets a ticket, asks the ticket whether its place is first, and awaits nextChange() between looks
 * until it is; leaving the line emits changed(), which wakes the others to look again. When the
 * application quits, the prints still in line are logged and those without an in-hand serial are
 * written to a JSON file, merged with entries already there. The next start takes that list once,
 * as unprinted prints with a reason, and removes the file.
 */
#include "printing/print_turns.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorosignal.h>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_service.h"

namespace {

// Wakes one waiting print, once: the signal's awaiter resumes by a queued
// call, and a second one would find the awaiter gone.
class TurnWaker : public QObject {
    Q_OBJECT
public:
    void wake() {
        // The flag is set before the signal goes out, so of the two signals and the timer that may
        // call this, just the first emits.
        if (std::exchange(m_woken, true)) return;
        emit woke();
    }
signals:
    void woke();

private:
    bool m_woken = false;
};

const QString kTag = QStringLiteral("[PrintTurns] ");
constexpr qint64 kMaxLeftFileBytes = 64 * 1024;
constexpr int kMaxLeftPrints = 50;
constexpr int kMaxResultIdChars = 128;
constexpr int kMaxCopies = 99;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// These names are the file format: waitingPrintOf() finds a flow by comparing against them, so a
// changed name makes entries written earlier unreadable. A flow added to the enum needs a case
// here and a place in that function's list, or it is stored as guestPrint.
const char* flowName(PrintFlow flow) {
    switch (flow) {
        case PrintFlow::stripPrint:
            return "stripPrint";
        case PrintFlow::reprint:
            return "reprint";
        case PrintFlow::liveCamera:
            return "liveCamera";
        case PrintFlow::guestPrint:
            break;
    }
    return "guestPrint";
}

// Reads one stored entry, or nothing when a field is absent, of the wrong type or out of range. An
// empty resultId is accepted; describe() shows it as a photo of this machine.
std::optional<WaitingPrint> waitingPrintOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const Json* flow = presentValue(item, "flow");
    const Json* resultId = presentValue(item, "resultId");
    const Json* askedAt = presentValue(item, "askedAt");
    const Json* copies = presentValue(item, "copies");
    if (!flow || !flow->is_string() || !resultId || !resultId->is_string() || !askedAt ||
        !askedAt->is_number_integer() || !copies || !copies->is_number_integer())
        return std::nullopt;
    WaitingPrint print;
    bool known = false;
    for (PrintFlow f : {PrintFlow::guestPrint, PrintFlow::stripPrint, PrintFlow::reprint,
                        PrintFlow::liveCamera}) {
        if (jsonText(flow->get<std::string>()) == QLatin1String(flowName(f))) {
            print.flow = f;
            known = true;
        }
    }
    print.resultId = jsonText(resultId->get<std::string>());
    // Read as 64 bits and checked before the narrowing to int, so a huge number is refused rather
    // than wrapped: 99 passes, 0 and 100 do not.
    const qint64 count = copies->get<qint64>();
    if (!known || print.resultId.size() > kMaxResultIdChars || count < 1 || count > kMaxCopies)
        return std::nullopt;
    print.copies = int(count);
    print.askedAt = QDateTime::fromMSecsSinceEpoch(askedAt->get<qint64>());
    return print;
}

}  // namespace

PrintTurns& PrintTurns::instance() {
    // Never destroyed: tickets of prints still running may reach it.
    static auto* turns = new PrintTurns;
    return *turns;
}

// The quit handler is connected just when the application object already exists, so the first
// instance() call must come after it is created.
PrintTurns::PrintTurns() {
    // A quit never resumes a waiting print: the log and the next start
    // tell which photos the guests were promised and did not get.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PrintTurns::keepWaitingAtQuit);
}

PrintTurns::Ticket PrintTurns::join(WaitingPrint print) {
    const quint64 id = ++m_next;
    m_line.append({id, std::move(print)});
    emit changed();
    return Ticket(id);
}

void PrintTurns::remove(quint64 id) {
    // Silent when the id has no place, so waiters are not woken for nothing.
    if (m_line.removeIf([id](const Place& place) { return place.id == id; }) > 0) emit changed();
}

QList<WaitingPrint> PrintTurns::waitingPrints() const {
    QList<WaitingPrint> prints;
    for (const Place& place : m_line) prints << place.print;
    return prints;
}

QString PrintTurns::describe(const WaitingPrint& print) {
    return QStringLiteral("resultId=") +
           (print.resultId.isEmpty() ? QStringLiteral("（本机照片）") : print.resultId) +
           QStringLiteral(", copies=") + QString::number(print.copies) +
           QStringLiteral(", 提交于 ") +
           print.askedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void PrintTurns::tellUnprinted(const UnprintedPrint& unprinted) {
    logError(QStringLiteral("[PrintTurns] 等待打印的照片未能打印，已通知操作员: ") +
             describe(unprinted.print) + QStringLiteral(", 原因: ") + unprinted.reason);
    // The parameter hides the signal of the same name, hence the explicit this.
    emit this->unprinted(unprinted);
}

QString PrintTurns::leftAtQuitPath() {
    return AppPaths::dataDir() + QStringLiteral("/prints_left_at_quit.json");
}

void PrintTurns::keepWaitingAtQuit() const {
    if (m_line.isEmpty()) return;
    Json prints = Json::array();
    for (const Place& place : m_line) {
        logError(kTag + QStringLiteral("程序退出，等待中的打印未发起，照片未打印: ") +
                 describe(place.print));
        // Logged above in either case, but a print with an in-hand serial, or one past the limit,
        // is not written to the file.
        if (place.print.inHandSerial != 0 || prints.size() >= kMaxLeftPrints) continue;
        // Id and copies are cut to the limits waitingPrintOf() checks, so the entry is not refused
        // when read back: 120 copies are stored as 99.
        prints.push_back({{"flow", flowName(place.print.flow)},
                          {"resultId", jsonKey(place.print.resultId.left(kMaxResultIdChars))},
                          {"askedAt", place.print.askedAt.toMSecsSinceEpoch()},
                          {"copies", std::clamp(place.print.copies, 1, kMaxCopies)}});
    }
    // Told to the operator at the next start, beside those of earlier quits
    // not yet shown.
    QList<WaitingPrint> earlier = readLeftAtQuit();
    // This quit's prints go first and the earlier ones fill what is left: with 45 now and 10
    // earlier, 5 of the earlier are kept. They must be read before the write below, which replaces
    // the file.
    for (const WaitingPrint& print : earlier) {
        if (prints.size() >= kMaxLeftPrints) break;
        prints.push_back({{"flow", flowName(print.flow)},
                          {"resultId", jsonKey(print.resultId)},
                          {"askedAt", print.askedAt.toMSecsSinceEpoch()},
                          {"copies", print.copies}});
    }
    if (prints.empty()) return;
    const QString path = leftAtQuitPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const AtomicFile::Result written = AtomicFile::write(
        path, dumpJson(Json::object({{"prints", prints}})), {kOwnerOnly, /*durable=*/true});
    if (!written) logWarning(kTag + QStringLiteral("⚠️ 无法保存未打印的照片: ") + written.error);
}

// Leaves the file in place, since the quit handler reads it too. A missing file is normal and
// gives an empty list without a warning; a bad entry is skipped and the others are kept.
QList<WaitingPrint> PrintTurns::readLeftAtQuit() {
    QList<WaitingPrint> prints;
    QFile file(leftAtQuitPath());
    if (!file.exists()) return prints;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(kTag + QStringLiteral("⚠️ 无法读取未打印的照片: ") + file.errorString());
        return prints;
    }
    // One byte beyond the limit is asked for, to tell a file of exactly 65536 bytes, which is
    // parsed, from a longer one, which is treated as unreadable.
    const QByteArray bytes = file.read(kMaxLeftFileBytes + 1);
    const Json parsed =
        bytes.size() > kMaxLeftFileBytes ? Json(Json::value_t::discarded) : parseJsonBytes(bytes);
    const Json* items = parsed.is_object() ? presentValue(parsed, "prints") : nullptr;
    if (!items || !items->is_array()) {
        logWarning(kTag + QStringLiteral("⚠️ 未打印照片的记录无法读取，已忽略: ") +
                   leftAtQuitPath());
        return prints;
    }
    for (const Json& item : *items) {
        if (prints.size() >= kMaxLeftPrints) break;
        if (std::optional<WaitingPrint> print = waitingPrintOf(item)) prints << *print;
    }
    return prints;
}

QList<UnprintedPrint> PrintTurns::takeLeftAtLastQuit() {
    QList<UnprintedPrint> left;
    for (const WaitingPrint& print : readLeftAtQuit()) {
        UnprintedPrint unprinted;
        unprinted.print = print;
        unprinted.reason = QStringLiteral("程序在等待打印机时退出，本次打印未发起");
        left << unprinted;
    }
    // Removed even when nothing could be read from it, so a damaged file does not raise its
    // warning at every start.
    QFile::remove(leftAtQuitPath());
    return left;
}

bool PrintTurns::Ticket::isFirst() const {
    const QList<Place>& line = PrintTurns::instance().m_line;
    // Id 0 marks a ticket without a place, which is never first.
    return m_id != 0 && !line.isEmpty() && line.first().id == m_id;
}

void PrintTurns::Ticket::leave() {
    if (m_id == 0) return;
    // The id is cleared before remove() emits changed(), so a second leave(), even one made from a
    // slot of that signal, does nothing.
    PrintTurns::instance().remove(std::exchange(m_id, 0));
}

// Resumes at the next change of the line, when the printer is freed, or after ms at the latest. It
// does not tell which of them happened, so the caller has to check its turn again.
QCoro::Task<> PrintTurns::nextChange(int ms) {
    auto* waker = new TurnWaker;
    connect(this, &PrintTurns::changed, waker, &TurnWaker::wake);
    connect(this, &PrintTurns::printerFreed, waker, &TurnWaker::wake);
    Clock::instance().singleShot(ms, waker, [waker] { waker->wake(); });
    co_await qCoro(waker, &TurnWaker::woke);
    // Ends both connections with the waker, but only once control is back in the event loop, as
    // its signal may still be in delivery.
    waker->deleteLater();
}

#include "print_turns.moc"
