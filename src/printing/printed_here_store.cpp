/*
 * Keeps what this booth printed, handed over, gave up or still has in hand in one bounded JSON
 * file, so that a restart still knows it. load() feeds the file through FileScanner, entryOf()
 * checks each entry, and keepRead() gives them booth times, bounds and distinct serials. After
 * that m_entries holds the state in order of age, and a change to it ends in save(), which trims
 * it and rewrites the whole file. Windows are measured in booth time, a count of running time
 * carried across restarts. A print in hand is followed by its serial from beginPrint() to
 * endPrint() or endTaskReport().
 */
#include "printing/printed_here_store.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/json.h"
#include "app/json_text.h"
#include "app/log_service.h"

namespace {

const QString kTag = QStringLiteral("[PrintedHereStore] ");
// The file holds result and draw ids, so only the account that runs the booth can read or write
// it.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::unique_ptr<PrintedHereStore> g_instance;

// The order must follow the values of Kind: jsonOf() writes the name found at a kind's index and
// entryOf() turns the index back into a Kind. There is no range check, so a new Kind needs its
// name here, and a name changed here makes entries already on disk unreadable.
const char* kindName(int kind) {
    static const char* names[] = {"printedHere", "awaitingTask", "handedOver", "inHand",
                                  "givenUp"};
    return names[kind];
}

// Longest queue name read from the file (CUPS's own limit is 127 bytes).
constexpr int kMaxQueueChars = 256;

// Gives nothing for a text or a number with a fraction, such as 1.5, so a caller need not tell a
// wrong type from an absent member. Those that must tell them apart ask presentValue() first.
std::optional<qint64> integerOf(const Json& item, const char* key) {
    const Json* value = presentValue(item, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<qint64>();
}

// A text over maxChars is refused and not cut: a queue name cut short would be the name of another
// queue.
std::optional<QString> textOf(const Json& item, const char* key, int maxChars) {
    const Json* value = presentValue(item, key);
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = jsonText(value->get<std::string>());
    if (text.size() > maxChars) return std::nullopt;
    return text;
}

// A queue name the file keeps: the reader refuses a job without one.
bool keepableQueue(const QString& queue) {
    return !queue.isEmpty() && queue.size() <= kMaxQueueChars;
}

// A job as the file holds it: {"id": n, "queue": text}.
std::optional<PrintedHereStore::QueuedJob> jobOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const std::optional<qint64> id = integerOf(item, "id");
    const std::optional<QString> queue = textOf(item, "queue", kMaxQueueChars);
    // jsonOfJob() leaves copies out for a single copy, so an absent member reads as 1. A written
    // 0, or more than kMaxJobsInHand, refuses the job.
    const qint64 copies = integerOf(item, "copies").value_or(1);
    // The id is checked against the range of int before it is narrowed below; otherwise a large
    // number in the file could come out as the id of another job.
    if (!id || *id <= 0 || *id > std::numeric_limits<int>::max() || !queue ||
        !keepableQueue(*queue) || copies < 1 || copies > PrintedHereStore::kMaxJobsInHand)
        return std::nullopt;
    return PrintedHereStore::QueuedJob{int(*id), *queue, int(copies)};
}

Json jsonOfJob(const PrintedHereStore::QueuedJob& job) {
    Json item = Json::object({{"id", job.jobId}, {"queue", jsonKey(job.queue)}});
    // Written only when it differs from what jobOf() assumes without it: a job of 3 copies gets
    // "copies": 3, a job of one gets no member.
    if (job.copies != 1) item["copies"] = job.copies;
    return item;
}

// A report being sent is written as pending. If the booth stops before the answer, the next start
// reads it as pending and reportsDue() lists it again. setReport() relies on the shared name to
// skip a write.
const char* reportName(PrintedHereStore::Report report) {
    switch (report) {
        case PrintedHereStore::Report::pending:
        case PrintedHereStore::Report::sending:
            return "pending";
        case PrintedHereStore::Report::taken:
            return "taken";
        case PrintedHereStore::Report::unanswered:
            return "unanswered";
    }
    return "pending";
}

qint64 nowMs() { return Clock::instance().nowMillis(); }

// Booth times read from a file are kept within this (some 35 000 years), so
// that no difference of two overflows.
constexpr qint64 kMaxBoothMs = qint64(1) << 50;

// latest is the booth time now, which is 0 or more, so the bounds are never crossed. Capping there
// keeps an entry from being younger than now, which would stretch its window. Negative times are
// allowed, since boothTimeOfWall() produces them for entries older than the count itself.
qint64 clampedBooth(qint64 ms, qint64 latest) { return std::clamp(ms, -kMaxBoothMs, latest); }

// The longest name of a top-level member or scalar the reader looks at.
constexpr int kMaxMemberBytes = 64;

// Reads the store's file, {"boothMs": n, "lastSerial": n, "entries": [...]},
// a piece at a time, handing on each entry's bytes (up to kMaxEntryBytes)
// and each top-level scalar; anything else is passed over by its brackets.
// Whether the bytes of an entry are JSON is left to the parser.
class FileScanner {
public:
    // whole is false when the entry was cut at kMaxEntryBytes or nested beyond kMaxDepth. Its
    // bytes are then not the full entry and must not be parsed. The bytes are cleared after the
    // call, so a receiver that needs them later has to copy them.
    std::function<void(const QByteArray& bytes, bool whole)> onEntry;
    // Called for unquoted values alone, such as numbers. A top-level string, object or list is
    // skipped without a call.
    std::function<void(const QByteArray& name, const QByteArray& value)> onScalar;

    // All state is in members, so a piece may end anywhere, even between a backslash and the
    // character it escapes. Nothing more is taken in once the file is refused or damaged.
    void feed(const char* data, qsizetype size) {
        for (qsizetype i = 0; i < size && !stopped(); ++i) step(data[i]);
    }
    // Not of the store's shape: no object at the top, entries not a list.
    bool refused() const { return m_refused; }
    // Its brackets broke off before the end.
    bool damaged() const { return m_damaged; }
    // Set by the closing brace of the top object alone. A file cut short is neither refused nor
    // damaged, so the caller has to ask this as well to notice it.
    bool complete() const { return m_phase == Phase::done; }
    bool sawEntries() const { return m_sawEntries; }

private:
    enum class Phase { start, top, done };
    // Where the reader is in a top-level member.
    enum class Member { expectKey, key, afterKey, expectValue, scalar, afterValue };

    bool stopped() const { return m_refused || m_damaged; }

    // The order matters: the byte is first kept for the current entry, then strings are handled,
    // then spaces, and only then brackets and separators by depth. Depth is 1 in the top object, 2
    // in the entries list and 3 inside an entry that is an object.
    void step(char c) {
        bool appended = false;
        if (m_inElement) {
            if (m_element.size() < PrintedHereStore::kMaxEntryBytes) {
                m_element.append(c);
                appended = true;
            } else {
                m_elementWhole = false;
            }
        }
        // Inside a string, brackets and commas are plain text. In {"queue": "a],b"} neither the
        // bracket nor the comma ends the entry. The escape flag keeps the quote in \" from closing
        // the string.
        if (m_inString) {
            if (m_escape) {
                m_escape = false;
            } else if (c == '\\') {
                m_escape = true;
            } else if (c == '"') {
                m_inString = false;
                if (m_member == Member::key) m_member = Member::afterKey;
                return;
            }
            // A longer name stops growing just past the limit, so it uses little memory and cannot
            // equal one of the short names the reader knows.
            if (m_member == Member::key && m_key.size() <= kMaxMemberBytes) m_key.append(c);
            return;
        }
        // Spaces inside an entry were already kept above, so its bytes stay as written; those
        // between entries are dropped here.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') return;
        if (m_depth == 0) {
            if (m_phase == Phase::start && c == '{') {
                m_depth = 1;
                m_phase = Phase::top;
                m_member = Member::expectKey;
            } else if (m_phase == Phase::start) {
                m_refused = true;
            }
            // After the end: passed over.
            return;
        }
        if (m_depth == 1) {
            topLevel(c);
            return;
        }
        // Depth 2 within entries is the level of the list itself, so a comma or closing bracket
        // here separates entries. The same characters deeper down belong to an entry and are only
        // counted.
        if (m_inEntries && m_depth == 2) {
            if (m_inElement && (c == ',' || c == ']')) {
                // The separator was appended before it was known to be one. It is taken off only
                // if it went in: with a full buffer the chop would remove a byte of the entry.
                if (appended) m_element.chop(1);
                endElement();
            }
            if (c == ']') {
                m_depth = 1;
                m_inEntries = false;
                m_member = Member::afterValue;
                return;
            }
            if (c == ',') return;
            // A brace cannot close a list. The entry before it is still handed on, so that as much
            // as possible is recovered, and then reading stops.
            if (c == '}') {
                if (m_inElement) {
                    if (appended) m_element.chop(1);
                    endElement();
                }
                m_damaged = true;
                return;
            }
            // The first byte of an entry missed the append at the top, because no entry was open
            // yet, so it starts the buffer here. The code then goes on below so that an opening
            // bracket or quote is still counted.
            if (!m_inElement) {
                m_inElement = true;
                m_elementWhole = true;
                m_element = QByteArray(1, c);
            }
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            ++m_depth;
            // The entry is still scanned to its end, so that the next one is found, but it is
            // handed on as not whole.
            if (m_inElement && m_depth > PrintedHereStore::kMaxDepth) m_elementWhole = false;
        } else if (c == '}' || c == ']') {
            --m_depth;
        }
    }

    void topLevel(char c) {
        // Follows one member at a time through name, colon, value and comma. For "boothMs": 120,
        // the states are key, afterKey, expectValue, scalar and again expectKey, with onScalar
        // called at the comma.
        switch (m_member) {
            case Member::expectKey:
                if (c == '"') {
                    m_inString = true;
                    m_member = Member::key;
                    m_key.clear();
                } else if (c == '}') {
                    finish();
                } else if (c != ',') {
                    m_damaged = true;
                }
                return;
            case Member::key:
                // Not reached: while a name is being read m_inString is set, and step() takes its
                // bytes before coming here.
                return;
            case Member::afterKey:
                if (c == ':') {
                    m_member = Member::expectValue;
                } else {
                    m_damaged = true;
                }
                return;
            case Member::expectValue:
                if (m_key == "entries") {
                    if (c != '[') {
                        // Refused and not merely damaged: load() then moves the whole file aside
                        // and does not use the entries read so far.
                        m_refused = true;
                        return;
                    }
                    m_depth = 2;
                    m_inEntries = true;
                    m_sawEntries = true;
                    m_member = Member::afterValue;
                } else if (c == '"') {
                    m_inString = true;
                    // The state after the string is set before its content is read. step()
                    // consumes the content up to the closing quote, and since the state is not
                    // key, none of it lands in m_key.
                    m_member = Member::afterValue;
                } else if (c == '{' || c == '[') {
                    // Skipped by depth alone: m_inEntries stays false, so step() only counts
                    // brackets and strings until the depth is back at 1.
                    m_depth = 2;
                    m_member = Member::afterValue;
                } else {
                    m_scalar = QByteArray(1, c);
                    m_member = Member::scalar;
                }
                return;
            case Member::scalar:
                if (c == ',' || c == '}') {
                    // A number has no end mark of its own; the comma or brace after it ends it.
                    // That same character must therefore also be treated as the separator, hence
                    // the call to finish() for a brace.
                    if (onScalar) onScalar(m_key, m_scalar);
                    m_member = Member::expectKey;
                    if (c == '}') finish();
                } else if (m_scalar.size() <= kMaxMemberBytes) {
                    m_scalar.append(c);
                }
                return;
            case Member::afterValue:
                if (c == ',') {
                    m_member = Member::expectKey;
                } else if (c == '}') {
                    finish();
                } else {
                    m_damaged = true;
                }
                return;
        }
    }

    void endElement() {
        m_inElement = false;
        if (onEntry) onEntry(m_element, m_elementWhole);
        m_element.clear();
    }

    void finish() {
        // With the depth at 0 and the phase done, step() ignores whatever follows the top object.
        m_depth = 0;
        m_phase = Phase::done;
    }

    Phase m_phase = Phase::start;
    Member m_member = Member::expectKey;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_refused = false;
    bool m_damaged = false;
    bool m_inEntries = false;
    bool m_sawEntries = false;
    bool m_inElement = false;
    bool m_elementWhole = true;
    QByteArray m_key;
    QByteArray m_scalar;
    QByteArray m_element;
};

// Gives nothing for an empty text, for other characters and for a number beyond 64 bits, so a
// spoilt boothMs or lastSerial counts as not given.
std::optional<qint64> integerText(const QByteArray& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

// An entry as the file holds it, with the booth times it gave (none in a
// file written before they were kept).
struct PrintedHereStore::ReadEntry {
    // The file's times stay apart from entry, whose own booth times are worked out by
    // setBoothTimes() once boothMs is known.
    Entry entry;
    std::optional<qint64> boothAt;
    std::optional<qint64> takenBoothAt;
    std::optional<qint64> outcomeBoothAt;
};

// Loads at once, so a store is ready when constructed. The quit connection has the member
// m_saveRetry as its context and so ends with the store; the lambda cannot run on a destroyed one.
PrintedHereStore::PrintedHereStore(QString filePath) : m_filePath(std::move(filePath)) {
    load();
    // A change kept in memory only is not left there at quit.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &m_saveRetry,
                         [this] { saveAtQuit(); });
}

QString PrintedHereStore::defaultFilePath() {
    return AppPaths::dataDir() + QStringLiteral("/printed_here.json");
}

// When the data folder changes, the next call builds a store for the new path and destroys the old
// one. Callers should ask for the instance each time and not keep the reference.
PrintedHereStore& PrintedHereStore::instance() {
    const QString path = defaultFilePath();
    if (!g_instance || g_instance->filePath() != path)
        g_instance = std::make_unique<PrintedHereStore>(path);
    return *g_instance;
}

void PrintedHereStore::resetInstance() { g_instance.reset(); }

// ---- reading ---------------------------------------------------------------------------------

void PrintedHereStore::load() {
    m_entries.clear();
    QFile file(m_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(kTag + QStringLiteral("⚠️ 无法读取本机打印记录: ") +
                   file.errorString());
        return;
    }
    QList<ReadEntry> read;
    int unreadable = 0;
    int droppedWhileRead = 0;
    std::optional<qint64> boothMs;
    std::optional<qint64> lastSerial;
    FileScanner scanner;
    // Booth time has to start before the first byte is read, because trimming during the read asks
    // stillNeeded(), which counts from it. It starts at 0 and is replaced as soon as boothMs has
    // been seen.
    m_boothMs = 0;
    m_clockSeen = &Clock::instance();
    m_monotonicSeen = Clock::instance().monotonicMillis();
    scanner.onScalar = [&](const QByteArray& name, const QByteArray& value) {
        if (name == "boothMs") boothMs = integerText(value);
        if (name == "lastSerial") lastSerial = integerText(value);
        // The store writes it before its entries.
        if (boothMs) m_boothMs = std::clamp<qint64>(*boothMs, 0, kMaxBoothMs);
    };
    // A file beyond every bound is trimmed as it is read: what it holds in
    // memory stays within a few times the bounds.
    const int slack =
        2 * (kMaxPrintedHere + kMaxHandedOver + kMaxAwaitingTask + kMaxGivenUp + kMaxInHandRead);
    // Each entry is parsed alone and without exceptions, so a spoilt one costs only itself. One
    // that is not whole becomes a discarded value, which entryOf() refuses in the same way as any
    // other non-object.
    scanner.onEntry = [&](const QByteArray& bytes, bool whole) {
        const Json item =
            whole ? Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false)
                  : Json(Json::value_t::discarded);
        std::optional<ReadEntry> entry = entryOf(item);
        // One near the limit might not be written back whole (its booth
        // times added): it is refused here as it would be at the next start.
        if (entry && bytes.size() > kMaxEntryBytes / 2 &&
            dumpJson(jsonOf(entry->entry)).size() + 128 > kMaxEntryBytes)
            entry.reset();
        if (!entry) {
            ++unreadable;
            return;
        }
        read.append(std::move(*entry));
        // Trimming waits until twice the sum of all bounds is passed, so a file of normal size
        // never comes to it and is bounded once, in keepRead().
        if (read.size() <= slack) return;
        // Twice the bounds as the booth time is known so far; keepRead()
        // bounds what is left.
        setBoothTimes(read);
        QList<const Entry*> entries;
        for (const ReadEntry& item : std::as_const(read)) entries.append(&item.entry);
        const QList<bool> drop = overBounds(entries, 2, kMaxInHandRead);
        QList<ReadEntry> kept;
        for (qsizetype i = 0; i < read.size(); ++i) {
            if (!drop[i]) kept.append(std::move(read[i]));
        }
        // The elements were moved out but the list keeps its length until it is replaced on the
        // next line, so the difference is the number dropped.
        droppedWhileRead += int(read.size() - kept.size());
        read = std::move(kept);
    };
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // Both the end of the file and a read error stop the loop. An error before the closing
        // brace leaves the scanner incomplete and is then handled like a file that was cut short.
        if (got <= 0) break;
        scanner.feed(chunk.constData(), got);
        if (scanner.refused() || scanner.damaged() || scanner.complete()) break;
    }
    const qint64 fileBytes = file.size();
    file.close();

    // Also catches an empty file and an object without entries. The entries are only in the local
    // list so far, so returning here leaves the store empty.
    if (scanner.refused() || !scanner.sawEntries()) {
        moveAside(QStringLiteral("not a store of print records"));
        return;
    }
    if (!scanner.complete()) {
        // What was read before the damage still keeps tasks from printing
        // twice; the file itself is kept for support.
        const QString aside = m_filePath + QStringLiteral(".corrupt");
        // QFile::copy() does not overwrite, so the copy kept from an earlier failure has to go
        // first.
        QFile::remove(aside);
        QFile::copy(m_filePath, aside);
        logWarning(kTag +
                   QStringLiteral("⚠️ 本机打印记录不完整，已保留此前可读取的 %1 "
                                  "条，原文件已复制至 ")
                       .arg(read.size()) +
                   aside);
    }
    if (unreadable > 0)
        logWarning(kTag +
                   QStringLiteral("⚠️ 本机打印记录中 %1 条无法读取，已忽略")
                       .arg(unreadable));
    // Set again from the value in the file, so that the count starts from the end of the reading
    // and the clock reading taken next belongs to it.
    m_boothMs = std::clamp<qint64>(boothMs.value_or(0), 0, kMaxBoothMs);
    m_clockSeen = &Clock::instance();
    m_monotonicSeen = Clock::instance().monotonicMillis();
    // The file holds this booth time already, so keepBoothTime() and saveAtQuit() measure only
    // what has been added since.
    m_boothWritten = m_boothMs;
    // With serials 3 and 7 in the file and no usable lastSerial, m_lastSerial becomes 7 and the
    // next print gets 8.
    qint64 highest = 0;
    for (const ReadEntry& entry : read) highest = std::max(highest, entry.entry.serial);
    // A file of an older booth keeps no last serial: the next counts on
    // from the highest.
    m_lastSerial =
        lastSerial && *lastSerial >= 0 && *lastSerial <= kMaxSerial ? *lastSerial : highest;
    const qsizetype readable = read.size() + droppedWhileRead;
    // Needs m_lastSerial and the booth time in place: it may hand out new serials and it judges
    // ages. The count of dropped entries is taken only after it.
    keepRead(std::move(read));
    const qsizetype dropped = readable - m_entries.size();
    if (dropped > 0 || fileBytes > kMaxFileBytes)
        logWarning(kTag + QStringLiteral("⚠️ 本机打印记录超出上限（%1 字节，%2 "
                                         "条）：保留进行中的打印 %3 "
                                         "条及各类最新的记录，舍弃 %4 条")
                              .arg(fileBytes)
                              .arg(readable)
                              .arg(printsInHand().size())
                              .arg(dropped));
}

// Can run repeatedly over the same list, as it does while a large file is trimmed: each result is
// worked out from the values in ReadEntry and not from an earlier result.
void PrintedHereStore::setBoothTimes(QList<ReadEntry>& read) const {
    for (ReadEntry& item : read) {
        Entry& entry = item.entry;
        // A file of an older booth keeps no booth time: its entries count
        // from their wall time.
        entry.boothAtMs =
            item.boothAt ? clampedBooth(*item.boothAt, m_boothMs) : boothTimeOfWall(entry.atMs);
        // With neither a booth time nor a wall time for the taken report, takenBoothAtMs stays
        // unset and stillNeeded() counts from the entry's own time.
        if (item.takenBoothAt) {
            entry.takenBoothAtMs = clampedBooth(*item.takenBoothAt, m_boothMs);
        } else if (entry.takenAtMs != 0) {
            entry.takenBoothAtMs = boothTimeOfWall(entry.takenAtMs);
        }
        if (entry.outcome)
            entry.outcome->boothAtMs = item.outcomeBoothAt
                                           ? clampedBooth(*item.outcomeBoothAt, m_boothMs)
                                           : boothTimeOfWall(entry.outcome->atMs);
    }
}

void PrintedHereStore::keepRead(QList<ReadEntry> read) {
    setBoothTimes(read);
    // The newest prints in hand, at most kMaxInHandRead.
    QList<const Entry*> entries;
    for (const ReadEntry& item : std::as_const(read)) entries.append(&item.entry);
    const QList<bool> drop = overBounds(entries, 1, kMaxInHandRead);
    // The order of the file is kept. It stands for age in overBounds(), and the last record of a
    // task counts as its newest in serialOfTask().
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (!drop[i]) m_entries.append(std::move(read[i].entry));
    }
    // Ending one print never ends another: of prints in hand read under one
    // serial the first keeps it, each later one gets one of its own.
    QSet<qint64> serials;
    // Serials 4, 4, 9 with a last serial of 8 become 4, 10, 9: nextSerial() looks at all of
    // m_entries, so it passes over the 9 that this loop has not reached yet.
    for (Entry& entry : m_entries) {
        if (entry.kind != Kind::inHand) continue;
        if (!serials.contains(entry.serial)) {
            serials.insert(entry.serial);
            continue;
        }
        const qint64 repeated = entry.serial;
        entry.serial = 0;  // not in use while the next one is looked for
        entry.serial = nextSerial();
        serials.insert(entry.serial);
        logWarning(kTag +
                   QStringLiteral(
                       "⚠️ 本机打印记录中进行中的打印序号重复: serial=%1, ")
                       .arg(repeated) +
                   (entry.printId != 0 ? QStringLiteral("printId=") + QString::number(entry.printId)
                                       : QStringLiteral("resultId=") + entry.resultId) +
                   QStringLiteral("，已改用 serial=%1").arg(entry.serial));
    }
}

void PrintedHereStore::moveAside(const QString& why) {
    // Kept for support; the booth starts with an empty store.
    const QString aside = m_filePath + QStringLiteral(".corrupt");
    // QFile::rename() does not replace an existing file; without this the unreadable file would
    // stay at its path. Only the latest one set aside is kept.
    QFile::remove(aside);
    QFile::rename(m_filePath, aside);
    logWarning(kTag + QStringLiteral("⚠️ 本机打印记录无法读取 (") + why +
               QStringLiteral(")，已移至 ") + aside);
}

// Nearly all members are strict: one of the wrong type refuses the entry, while an absent optional
// one takes its default. Reading and writing must change together, since whatever jsonOf() writes
// that is refused here is lost at the next start.
std::optional<PrintedHereStore::ReadEntry> PrintedHereStore::entryOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const Json* kind = presentValue(item, "kind");
    const Json* at = presentValue(item, "at");
    if (!kind || !kind->is_string() || !at || !at->is_number_integer()) return std::nullopt;
    ReadEntry read;
    Entry& entry = read.entry;
    entry.atMs = at->get<qint64>();
    // Booth times are kept beside the wall times since they were counted.
    if (presentValue(item, "boothAt")) {
        // Presence is asked first and the type second: a file without booth times is accepted, but
        // a booth time that is not an integer refuses the entry.
        read.boothAt = integerOf(item, "boothAt");
        if (!read.boothAt) return std::nullopt;
    }
    const QString kindText = jsonText(kind->get<std::string>());
    bool known = false;
    for (int k = 0; k < kKinds; ++k) {
        if (kindText == QLatin1String(kindName(k))) {
            entry.kind = Kind(k);
            known = true;
        }
    }
    if (!known) return std::nullopt;
    if (const Json* result = presentValue(item, "resultId")) {
        if (!result->is_string()) return std::nullopt;
        entry.resultId = jsonText(result->get<std::string>());
    }
    // Such an entry is known by its result alone, so it is complete here and further members are
    // ignored.
    if (entry.kind == Kind::awaitingTask) {
        if (entry.resultId.isEmpty()) return std::nullopt;
        return read;
    }
    const Json* printId = presentValue(item, "printId");
    if (entry.kind == Kind::inHand || entry.kind == Kind::givenUp) {
        // A local print has no print id.
        if (printId && !printId->is_number_integer()) return std::nullopt;
        // An absent print id leaves 0, the mark for a print without a cloud task. jsonOf() in turn
        // leaves the member out for 0.
        if (printId) entry.printId = printId->get<qint64>();
    } else {
        if (!printId || !printId->is_number_integer()) return std::nullopt;
        entry.printId = printId->get<qint64>();
    }
    if (entry.kind == Kind::printedHere) {
        const Json* report = presentValue(item, "report");
        if (!report || !report->is_string()) return std::nullopt;
        const QString text = jsonText(report->get<std::string>());
        if (text == QLatin1String("taken")) {
            entry.report = Report::taken;
        } else if (text == QLatin1String("unanswered")) {
            entry.report = Report::unanswered;
        } else if (text == QLatin1String("pending")) {
            entry.report = Report::pending;
        } else {
            // An unknown report state is not taken as pending, as that would have reportsDue()
            // list the task for sending.
            return std::nullopt;
        }
        // Files written before it was kept count from "at".
        if (const Json* taken = presentValue(item, "takenAt")) {
            if (!taken->is_number_integer()) return std::nullopt;
            entry.takenAtMs = taken->get<qint64>();
        }
        if (presentValue(item, "takenBoothAt")) {
            read.takenBoothAt = integerOf(item, "takenBoothAt");
            if (!read.takenBoothAt) return std::nullopt;
        }
    }
    if (entry.kind == Kind::givenUp) {
        const Json* job = presentValue(item, "job");
        const std::optional<QueuedJob> read = job ? jobOf(*job) : std::nullopt;
        if (!read) return std::nullopt;
        entry.jobs = {*read};
    }
    if (entry.kind == Kind::inHand) {
        const std::optional<qint64> serial = integerOf(item, "serial");
        const std::optional<qint64> copies = integerOf(item, "copies");
        const Json* jobs = presentValue(item, "jobs");
        // The serial is checked because callers address the print by it, and 0 means no print. The
        // size of the list is checked before any job is read.
        if (!serial || *serial <= 0 || *serial > kMaxSerial || !copies || *copies < 1 ||
            *copies > kMaxJobsInHand || !jobs || !jobs->is_array() ||
            jobs->size() > size_t(kMaxJobsInHand))
            return std::nullopt;
        // A local print is known by its result, a cloud task by its print id.
        if (entry.printId == 0 && entry.resultId.isEmpty()) return std::nullopt;
        entry.serial = *serial;
        entry.copies = int(*copies);
        // All jobs or none: a single unreadable job refuses the whole print, so a print is never
        // read with only part of its jobs.
        for (const Json& job : *jobs) {
            const std::optional<QueuedJob> read = jobOf(job);
            if (!read) return std::nullopt;
            entry.jobs.append(*read);
        }
        if (const Json* draw = presentValue(item, "drawId")) {
            if (!draw->is_string()) return std::nullopt;
            entry.drawId = jsonText(draw->get<std::string>());
        }
        // Here an absent or non-integer value counts as 0, while a number out of range still
        // refuses the entry.
        const qint64 flow = integerOf(item, "flow").value_or(0);
        const qint64 record = integerOf(item, "record").value_or(0);
        if (flow < 0 || flow > 3 || record < 0 || record > 2) return std::nullopt;
        entry.flow = int(flow);
        entry.record = int(record);
        if (const Json* outcome = presentValue(item, "outcome")) {
            // Only a cloud task is reported.
            if (!outcome->is_object() || entry.printId == 0) return std::nullopt;
            const Json* success = presentValue(*outcome, "success");
            const std::optional<qint64> known = integerOf(*outcome, "at");
            if (!success || !success->is_boolean() || !known) return std::nullopt;
            Outcome kept;
            kept.success = success->get<bool>();
            kept.atMs = *known;
            if (presentValue(*outcome, "boothAt")) {
                read.outcomeBoothAt = integerOf(*outcome, "boothAt");
                if (!read.outcomeBoothAt) return std::nullopt;
            }
            if (presentValue(*outcome, "printError")) {
                const std::optional<QString> error =
                    textOf(*outcome, "printError", kMaxPrintErrorChars);
                // setOutcome() cuts the text to this same limit, so an error written by the store
                // is within it when read back.
                if (!error) return std::nullopt;
                kept.printError = *error;
            }
            entry.outcome = kept;
        }
    }
    return read;
}

Json PrintedHereStore::jsonOf(const Entry& entry) {
    // The counterpart of entryOf(). Empty texts and zero ids are left out and come back as the
    // defaults. Every kind gets both times: the wall time to show when it was, the booth time to
    // measure its age.
    Json item = Json::object({{"kind", kindName(int(entry.kind))}});
    const bool optionalId = entry.kind == Kind::inHand || entry.kind == Kind::givenUp;
    if (entry.kind != Kind::awaitingTask && (!optionalId || entry.printId != 0))
        item["printId"] = entry.printId;
    if (!entry.resultId.isEmpty()) item["resultId"] = jsonKey(entry.resultId);
    if (entry.kind == Kind::printedHere) {
        item["report"] = reportName(entry.report);
        if (entry.takenAtMs != 0) item["takenAt"] = entry.takenAtMs;
        if (entry.takenBoothAtMs) item["takenBoothAt"] = *entry.takenBoothAtMs;
    }
    if (entry.kind == Kind::givenUp && !entry.jobs.isEmpty())
        item["job"] = jsonOfJob(entry.jobs.first());
    if (entry.kind == Kind::inHand) {
        item["serial"] = entry.serial;
        item["copies"] = entry.copies;
        if (!entry.drawId.isEmpty()) item["drawId"] = jsonKey(entry.drawId);
        item["flow"] = entry.flow;
        item["record"] = entry.record;
        Json jobs = Json::array();
        for (const QueuedJob& job : entry.jobs) jobs.push_back(jsonOfJob(job));
        item["jobs"] = jobs;
        if (entry.outcome) {
            Json outcome = Json::object({{"success", entry.outcome->success}});
            if (!entry.outcome->printError.isEmpty())
                outcome["printError"] = jsonKey(entry.outcome->printError);
            outcome["at"] = entry.outcome->atMs;
            outcome["boothAt"] = entry.outcome->boothAtMs;
            item["outcome"] = outcome;
        }
    }
    item["at"] = entry.atMs;
    item["boothAt"] = entry.boothAtMs;
    return item;
}

// ---- questions -------------------------------------------------------------------------------

qint64 PrintedHereStore::boothMillis() const {
    // Adds the monotonic time passed since the last call to the running total. With 1000 seen last
    // and 1600 now, 600 is added. Setting the wall clock does not move it, and time with the booth
    // switched off does not count. It is const but advances the members it counts with.
    const Clock& clock = Clock::instance();
    const qint64 monotonic = clock.monotonicMillis();
    // Another clock (tests install their own) has a reading of its own.
    if (m_clockSeen == &clock && monotonic > m_monotonicSeen)
        m_boothMs += monotonic - m_monotonicSeen;
    // The reading is noted even when nothing was added; after a change of clock the next
    // difference is then taken within the new one.
    m_clockSeen = &clock;
    m_monotonicSeen = monotonic;
    return m_boothMs;
}

qint64 PrintedHereStore::boothTimeOfWall(qint64 wallMs) const {
    // Its age on the wall clock; a time in the future is now.
    const qint64 now = nowMs();
    // With m_boothMs at 5000 and a wall time 8000 ms ago the result is -3000, which still gives
    // the right age. The far-past case is tested before subtracting, because now - wallMs could
    // overflow for a very negative value from the file.
    qint64 age = 0;
    if (wallMs < now) age = wallMs < now - kMaxBoothMs ? kMaxBoothMs : now - wallMs;
    return m_boothMs - age;
}

void PrintedHereStore::keepBoothTime() {
    // An empty store has no ages to measure, and an unsaved one is already waiting for its retry,
    // which writes the booth time too. Without these periodic saves a run that ends without a quit
    // would not have its time counted, and windows would stay open longer.
    if (m_entries.isEmpty() || m_unsaved) return;
    if (boothMillis() - m_boothWritten >= kBoothTimeSaveMs) save();
}

bool PrintedHereStore::withinWindow(const Entry& entry, qint64 windowMs) const {
    // An age equal to the window is already outside it.
    return boothMillis() - entry.boothAtMs < windowMs;
}

// Ranks entries for trimming and removes nothing itself. An entry it calls needed can still go
// when its kind is over its limit, and one it calls unneeded stays while there is room. A print
// whose report was not taken is needed however old it is.
bool PrintedHereStore::stillNeeded(const Entry& entry) const {
    switch (entry.kind) {
        case Kind::printedHere:
            if (entry.report != Report::taken) return true;
            return boothMillis() - entry.takenBoothAtMs.value_or(entry.boothAtMs) <
                   kNeededAfterTakenMs;
        case Kind::handedOver:
            return withinWindow(entry, kNeededAfterTakenMs);
        case Kind::awaitingTask:
            return withinWindow(entry, kAwaitingTaskMs);
        case Kind::inHand:
        case Kind::givenUp:
            return true;
    }
    return true;
}

// Marks what to drop and leaves the entries alone. Position in the list stands for age. With a
// limit of 3 and five entries A to E of which only C is no longer needed, the first pass marks C
// and the second marks A, leaving B, D and E.
QList<bool> PrintedHereStore::overBounds(const QList<const Entry*>& entries, int times,
                                         int inHandLimit) const {
    // In the order of Kind, as it is indexed by its value. A negative limit, which bound() passes
    // for prints in hand, means that the kind has none.
    const int limits[kKinds] = {times * kMaxPrintedHere, times * kMaxAwaitingTask,
                                times * kMaxHandedOver, inHandLimit, times * kMaxGivenUp};
    QList<bool> drop(entries.size(), false);
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = Kind(k);
        if (limits[k] < 0) continue;
        // Negative when the kind is under its limit; both passes are then skipped.
        qsizetype excess = std::count_if(entries.cbegin(), entries.cend(),
                                         [kind](const Entry* e) { return e->kind == kind; }) -
                           limits[k];
        // The oldest entries of the kind that are no longer needed, then its oldest.
        for (int pass = 0; pass < 2 && excess > 0; ++pass) {
            for (qsizetype i = 0; i < entries.size() && excess > 0; ++i) {
                if (entries[i]->kind != kind || drop[i]) continue;
                if (pass == 0 && stillNeeded(*entries[i])) continue;
                drop[i] = true;
                --excess;
            }
        }
    }
    return drop;
}

void PrintedHereStore::bound() {
    QList<const Entry*> entries;
    entries.reserve(m_entries.size());
    for (const Entry& entry : std::as_const(m_entries)) entries.append(&entry);
    // A print in hand ends with its outcome, never by the bound: it may be
    // at the printer now.
    const QList<bool> drop = overBounds(entries, 1, -1);
    // The usual case leaves the list untouched. Otherwise it is rebuilt, and pointers into
    // m_entries no longer hold.
    if (!drop.contains(true)) return;
    QList<Entry> kept;
    kept.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (!drop[i]) kept.append(std::move(m_entries[i]));
    }
    m_entries = std::move(kept);
}

// The pointer leads into m_entries and holds only until entries are added or removed, which save()
// may do as well. Nothing may use it after such a call.
const PrintedHereStore::Entry* PrintedHereStore::find(Kind kind, qint64 printId) const {
    for (const Entry& entry : m_entries) {
        if (entry.kind == kind && entry.printId == printId) return &entry;
    }
    return nullptr;
}

PrintedHereStore::Entry* PrintedHereStore::find(Kind kind, qint64 printId) {
    for (Entry& entry : m_entries) {
        if (entry.kind == kind && entry.printId == printId) return &entry;
    }
    return nullptr;
}

// Has no window: the task counts as printed for as long as its entry is kept, which is why
// trimming prefers entries that are no longer needed.
bool PrintedHereStore::isPrintedHere(qint64 printId) const {
    return find(Kind::printedHere, printId) != nullptr;
}

bool PrintedHereStore::isHandedOver(qint64 printId) const {
    return find(Kind::handedOver, printId) != nullptr;
}

// The age is checked here because an expired entry stays in the list until the next save() removes
// it.
bool PrintedHereStore::isAwaitingTask(const QString& resultId) const {
    if (resultId.isEmpty()) return false;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::awaitingTask && entry.resultId == resultId &&
            withinWindow(entry, kAwaitingTaskMs))
            return true;
    }
    return false;
}

// A result counts as printed while its task is awaited, within that window, or once a task printed
// here names it, at whatever age. Tasks handed over do not count.
bool PrintedHereStore::isResultPrinted(const QString& resultId) const {
    if (resultId.isEmpty()) return false;
    if (isAwaitingTask(resultId)) return true;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::printedHere && entry.resultId == resultId) return true;
    }
    return false;
}

std::optional<PrintedHereStore::Report> PrintedHereStore::reportOf(qint64 printId) const {
    const Entry* entry = find(Kind::printedHere, printId);
    if (!entry) return std::nullopt;
    return entry->report;
}

// Only pending reports are due: one being sent is under way, and an unanswered one is not offered
// again from here. The window runs from the time the entry was made.
QList<PrintedHereStore::PendingReport> PrintedHereStore::reportsDue() const {
    QList<PendingReport> due;
    for (const Entry& entry : m_entries) {
        // A task pulled again whose outcome its record keeps is sent from there.
        if (entry.kind == Kind::printedHere && entry.report == Report::pending &&
            withinWindow(entry, kReportWindowMs) && !outcomeKept(entry.printId))
            due.append({entry.printId, entry.resultId});
    }
    return due;
}

bool PrintedHereStore::outcomeKept(qint64 printId) const {
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [printId](const Entry& entry) {
        return entry.kind == Kind::inHand && entry.printId == printId && entry.outcome;
    });
}

// ---- changes ---------------------------------------------------------------------------------

void PrintedHereStore::append(Entry entry) {
    // Both times are set here, whatever the caller filled in, and the entry goes to the end, which
    // keeps the list in order of age. Saving is left to the caller.
    entry.atMs = nowMs();
    entry.boothAtMs = boothMillis();
    m_entries.append(std::move(entry));
}

void PrintedHereStore::markAwaitingTask(const QString& resultId) {
    if (resultId.isEmpty()) return;
    // A new print of the result opens a new window.
    m_entries.removeIf([&resultId](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && entry.resultId == resultId;
    });
    Entry entry;
    entry.kind = Kind::awaitingTask;
    entry.resultId = resultId;
    append(std::move(entry));
    save();
}

void PrintedHereStore::forgetAwaitingTask(const QString& resultId) {
    const qsizetype removed = m_entries.removeIf([&resultId](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && entry.resultId == resultId;
    });
    if (removed > 0) save();
}

void PrintedHereStore::addPrintedHere(qint64 printId, const QString& resultId) {
    // The awaited result and its printed task change places in one write, so the file never shows
    // the result as neither. A second call for the same task keeps the first entry with its report
    // state.
    m_entries.removeIf([&resultId](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && entry.resultId == resultId;
    });
    if (!find(Kind::printedHere, printId)) {
        Entry entry;
        entry.kind = Kind::printedHere;
        entry.printId = printId;
        entry.resultId = resultId;
        append(std::move(entry));
        logInfo(kTag + QStringLiteral("记录本机已打印任务: printId=") + QString::number(printId) +
                QStringLiteral(", resultId=") + resultId);
    }
    save();
}

void PrintedHereStore::setReport(qint64 printId, Report report) {
    Entry* entry = find(Kind::printedHere, printId);
    if (!entry || entry->report == report) return;
    // A report the backend took stays taken.
    if (entry->report == Report::taken) return;
    // Going from pending to sending reads the same in the file and needs no write, whereas going
    // from sending to taken does.
    const bool sameInFile =
        QLatin1String(reportName(entry->report)) == QLatin1String(reportName(report));
    entry->report = report;
    if (report == Report::taken) {
        // The time from which stillNeeded() counts a taken report. Since taken is final, it is set
        // only once.
        entry->takenAtMs = nowMs();
        entry->takenBoothAtMs = boothMillis();
    }
    if (!sameInFile) save();
}

void PrintedHereStore::addHandedOver(qint64 printId, const QString& resultId) {
    // A repeated call keeps the first entry, and with it the time its window started.
    if (find(Kind::handedOver, printId)) return;
    Entry entry;
    entry.kind = Kind::handedOver;
    entry.printId = printId;
    entry.resultId = resultId;
    append(std::move(entry));
    logInfo(kTag + QStringLiteral("记录转交云端的任务: printId=") + QString::number(printId) +
            QStringLiteral(", resultId=") + resultId);
    save();
}

qint64 PrintedHereStore::beginPrint(PrintInHand print) {
    // The record is saved before the serial is returned, so a caller that prints afterwards has it
    // on disk unless the write failed. The print must carry a print id or a result id, because
    // entryOf() refuses one with neither.
    Entry entry;
    entry.kind = Kind::inHand;
    entry.printId = print.printId.value_or(0);
    entry.resultId = print.resultId;
    entry.drawId = print.drawId;
    entry.flow = print.flow;
    entry.record = print.record;
    // Brought into the range the reader accepts; a count outside it would make the whole record
    // unreadable at the next start.
    entry.copies = std::clamp(print.copies, 1, kMaxJobsInHand);
    const qint64 serial = nextSerial();
    entry.serial = serial;
    append(std::move(entry));
    logInfo(kTag + QStringLiteral("记录进行中的打印: ") +
            (print.printId ? QStringLiteral("printId=") + QString::number(*print.printId)
                           : QStringLiteral("resultId=") + print.resultId) +
            QStringLiteral(", 份数=") + QString::number(print.copies));
    save();
    return serial;
}

qint64 PrintedHereStore::nextSerial() {
    // Counted on from the last one made, also across restarts, so that a
    // serial a driver still holds for an ended print is not soon another's;
    // past kMaxSerial it starts again at 1, passing over those in use.
    QSet<qint64> used;
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.kind == Kind::inHand) used.insert(entry.serial);
    }
    qint64 serial = m_lastSerial;
    // With a last serial of 5 and 6 still in use, the first round gives 6 and the second 7.
    // m_lastSerial reaches the file with the next save().
    do {
        serial = serial >= kMaxSerial ? 1 : serial + 1;
    } while (used.contains(serial));
    m_lastSerial = serial;
    return serial;
}

void PrintedHereStore::addJobToPrint(qint64 serial, int jobId, const QString& queue, int copies) {
    Entry* entry = inHand(serial);
    // An ended or unknown serial is ignored, so a job reported late does not bring a record back.
    if (!entry || jobId <= 0) return;
    // The reader would refuse the whole print for it.
    if (!keepableQueue(queue)) {
        logWarning(kTag +
                   QStringLiteral("⚠️ 打印队列名称无效，未记录打印任务 #%1: ")
                       .arg(jobId) +
                   queue.left(kMaxQueueChars));
        return;
    }
    // The queue belongs to the identity of a job: the same number in another queue is added as a
    // job of its own. Reporting a job twice changes nothing.
    const bool known = std::any_of(entry->jobs.cbegin(), entry->jobs.cend(), [&](const QueuedJob& job) {
        return job.jobId == jobId && job.queue == queue;
    });
    if (known || entry->jobs.size() >= kMaxJobsInHand) return;
    entry->jobs.append({jobId, queue, std::clamp(copies, 1, kMaxJobsInHand)});
    save();
}

void PrintedHereStore::endPrint(qint64 serial) {
    if (serial == 0) return;
    // Cleared even when no entry is found, so that currentPrintId() does not point to a print that
    // was ended.
    if (m_currentPrint == serial) m_currentPrint = 0;
    const qsizetype removed = m_entries.removeIf([serial](const Entry& entry) {
        return entry.kind == Kind::inHand && entry.serial == serial;
    });
    if (removed > 0) save();
}

void PrintedHereStore::endTaskReport(qint64 serial) {
    // Ends this record and also the others of the same task that hold an outcome, since one report
    // answers for the task. With serials 3 and 8 holding outcomes and 5 none, ending 8 removes 3
    // and 8. Serial 5 stays, as its print has no outcome yet. Local prints share print id 0 and
    // are never grouped.
    const Entry* ended = inHand(serial);
    if (!ended) return;
    const qint64 printId = ended->printId;
    QList<qint64> told;
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.kind == Kind::inHand && entry.serial != serial && printId != 0 &&
            entry.printId == printId && entry.outcome)
            told << entry.serial;
    }
    if (!told.isEmpty())
        logWarning(
            kTag +
            QStringLiteral(
                "⚠️ 任务的 %1 条较早打印结果随其最新结果一并结束: printId=")
                .arg(told.size()) +
            QString::number(printId));
    told << serial;
    // The current print may be one of the other records and not only the one that was passed in.
    if (told.contains(m_currentPrint)) m_currentPrint = 0;
    m_entries.removeIf([&told](const Entry& entry) {
        return entry.kind == Kind::inHand && told.contains(entry.serial);
    });
    save();
}

std::optional<qint64> PrintedHereStore::currentPrintId() const {
    // Gives nothing when no print is current, when the current one has ended, and when it is a
    // local print without a task.
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::inHand && m_currentPrint != 0 && entry.serial == m_currentPrint &&
            entry.printId != 0)
            return entry.printId;
    }
    return std::nullopt;
}

PrintedHereStore::PrintInHand PrintedHereStore::printOf(const Entry& entry) {
    PrintInHand print;
    print.serial = entry.serial;
    if (entry.printId != 0) print.printId = entry.printId;
    print.resultId = entry.resultId;
    print.drawId = entry.drawId;
    print.flow = entry.flow;
    print.record = entry.record;
    print.copies = entry.copies;
    print.jobs = entry.jobs;
    print.atMs = entry.atMs;
    print.outcome = entry.outcome;
    return print;
}

QList<PrintedHereStore::PrintInHand> PrintedHereStore::printsInHand() const {
    QList<PrintInHand> prints;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::inHand) prints.append(printOf(entry));
    }
    return prints;
}

const PrintedHereStore::Entry* PrintedHereStore::inHand(qint64 serial) const {
    for (const Entry& entry : m_entries) {
        // The test for 0 keeps "no print" from matching an entry that keepRead() has set to 0
        // while it looks for a new serial.
        if (entry.kind == Kind::inHand && entry.serial == serial && serial != 0) return &entry;
    }
    return nullptr;
}

PrintedHereStore::Entry* PrintedHereStore::inHand(qint64 serial) {
    // The shared lookup only adds const to an object that is not const here, so taking it away
    // again is allowed.
    return const_cast<Entry*>(std::as_const(*this).inHand(serial));
}

std::optional<PrintedHereStore::PrintInHand> PrintedHereStore::printInHand(qint64 serial) const {
    if (const Entry* entry = inHand(serial)) return printOf(*entry);
    return std::nullopt;
}

std::optional<qint64> PrintedHereStore::serialOfTask(qint64 printId) const {
    // Has no early exit on purpose: the last match wins, which is the newest record when a task
    // has several.
    std::optional<qint64> serial;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::inHand && entry.printId == printId && printId != 0)
            serial = entry.serial;
    }
    return serial;
}

void PrintedHereStore::setOutcome(qint64 serial, bool success, const QString& printError) {
    Entry* entry = inHand(serial);
    if (!entry) return;
    // A later outcome replaces an earlier one. The print stays in hand until its report is done,
    // so the outcome survives a restart. Meant for cloud tasks: the reader refuses an outcome on a
    // print without a print id.
    entry->outcome = Outcome{success, printError.left(kMaxPrintErrorChars), nowMs(), boothMillis()};
    save();
}

int PrintedHereStore::outcomesAwaitingReport() const {
    // A task whose file repeats its record waits for one report.
    QSet<qint64> tasks;
    int awaiting = 0;
    // Goes from the newest entry back, so only the newest record of each task decides. A task with
    // an older outcome and a newer record still printing counts as 0, and one with two outcomes
    // counts as 1.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        const Entry& entry = m_entries[i];
        if (entry.kind != Kind::inHand || entry.printId == 0 || tasks.contains(entry.printId))
            continue;
        tasks.insert(entry.printId);
        awaiting += entry.outcome.has_value();
    }
    return awaiting;
}

void PrintedHereStore::addGivenUp(int jobId, const QString& queue, std::optional<qint64> printId) {
    if (jobId <= 0) return;
    if (!keepableQueue(queue)) {
        logWarning(kTag +
                   QStringLiteral(
                       "⚠️ 打印队列名称无效，未记录已放弃的打印任务 #%1: ")
                       .arg(jobId) +
                   queue.left(kMaxQueueChars));
        return;
    }
    for (const Entry& entry : m_entries) {
        // Known by job number alone, whatever the queue, just as removeGivenUp() looks it up.
        // value(0) gives a default job for an empty list where first() would not be allowed.
        if (entry.kind == Kind::givenUp && entry.jobs.value(0).jobId == jobId) return;
    }
    Entry entry;
    entry.kind = Kind::givenUp;
    entry.printId = printId.value_or(0);
    entry.jobs = {{jobId, queue, 1}};
    append(std::move(entry));
    save();
}

void PrintedHereStore::removeGivenUp(int jobId) {
    const qsizetype removed = m_entries.removeIf([jobId](const Entry& entry) {
        return entry.kind == Kind::givenUp && entry.jobs.value(0).jobId == jobId;
    });
    if (removed > 0) save();
}

QList<PrintedHereStore::GivenUpJob> PrintedHereStore::givenUpJobs() const {
    QList<GivenUpJob> jobs;
    for (const Entry& entry : m_entries) {
        if (entry.kind != Kind::givenUp || entry.jobs.isEmpty()) continue;
        GivenUpJob job;
        job.job = entry.jobs.first();
        if (entry.printId != 0) job.printId = entry.printId;
        jobs.append(job);
    }
    return jobs;
}

void PrintedHereStore::save() {
    // Expired waits are removed on every save; other kinds go only when a bound is passed. Because
    // entries may be removed here and below, a pointer from find() or inHand() must not be used
    // after save().
    m_entries.removeIf([this](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && !withinWindow(entry, kAwaitingTaskMs);
    });
    bound();
    // Taken once, so that the value in the file and m_boothWritten are the same.
    const qint64 booth = boothMillis();
    // Both scalars come before the entries because load() needs the booth time while it is still
    // reading them, to tell which may be dropped.
    QByteArray text = "{\"boothMs\": " + QByteArray::number(booth) +
                      ", \"lastSerial\": " + QByteArray::number(m_lastSerial) + ", \"entries\": [";
    const QByteArray end = "\n]}\n";
    // One entry a line.
    QList<QByteArray> lines;
    lines.reserve(m_entries.size());
    qint64 size = text.size() + end.size();
    for (const Entry& entry : std::as_const(m_entries)) {
        lines.append(dumpJson(jsonOf(entry)));
        // The 2 is for the comma and line break between entries. The first has only a line break,
        // so size is at most one byte too high, never too low: two lines of 100 bytes count as 204
        // and take 203.
        size += lines.last().size() + 2;
    }
    // Beyond the limit the oldest entries that are no longer needed make
    // room first, then the oldest that are not in hand.
    QList<bool> drop(m_entries.size(), false);
    int dropped = 0;
    for (int pass = 0; pass < 2 && size > kMaxFileBytes; ++pass) {
        for (qsizetype i = 0; i < m_entries.size() && size > kMaxFileBytes; ++i) {
            const Entry& entry = m_entries[i];
            // Prints in hand are passed over in both passes, so a file with many of them can stay
            // above the limit.
            if (drop[i] || entry.kind == Kind::inHand) continue;
            if (pass == 0 && stillNeeded(entry)) continue;
            drop[i] = true;
            size -= lines[i].size() + 2;
            ++dropped;
        }
    }
    if (dropped > 0) {
        QList<Entry> kept;
        QList<QByteArray> keptLines;
        // Entries and lines are thinned out together; lines[i] must go on belonging to the entry
        // at i.
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (drop[i]) continue;
            kept.append(std::move(m_entries[i]));
            keptLines.append(std::move(lines[i]));
        }
        m_entries = std::move(kept);
        lines = std::move(keptLines);
        logWarning(
            kTag +
            QStringLiteral("⚠️ 本机打印记录超出 %1 字节，已舍弃最早的 %2 条")
                .arg(kMaxFileBytes)
                .arg(dropped));
    }
    text.reserve(size);
    bool first = true;
    for (const QByteArray& line : std::as_const(lines)) {
        // Only a print in hand holding ids of a megabyte could be this large;
        // the reader would drop it, this run keeps it in memory.
        if (line.size() > kMaxEntryBytes) {
            logError(kTag + QStringLiteral("❌ 本机打印记录过大，未写入: ") +
                     QString::fromUtf8(line.left(200)));
            continue;
        }
        text += first ? "\n" : ",\n";
        text += line;
        first = false;
    }
    text += end;

    // Remembered before the write changes m_unsaved, so that the log tells once when a failed save
    // has been made good.
    const bool wasUnsaved = m_unsaved;
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        logWarning(kTag + QStringLiteral("⚠️ 无法保存本机打印记录: ") + directory);
        m_unsaved = true;
        retrySaveLater();
        return;
    }
    // The file keeps its last content when this fails; the entries are
    // written again later.
    const AtomicFile::Result written = AtomicFile::write(m_filePath, text, {kOwnerOnly, /*durable=*/true});
    // Set from each attempt, so one successful write clears it: every save writes all the entries,
    // and nothing from an earlier failure is left over.
    m_unsaved = !written;
    if (written) m_boothWritten = booth;
    if (!written) {
        logWarning(kTag + QStringLiteral("⚠️ 无法保存本机打印记录: ") + written.error);
        retrySaveLater();
    } else if (wasUnsaved) {
        logInfo(kTag + QStringLiteral("✅ 此前未能保存的本机打印记录已写入: ") + m_filePath);
    }
}

void PrintedHereStore::saveIfUnsaved() {
    if (m_unsaved) save();
}

// Writes when an earlier save failed, or when there are entries whose ages would otherwise lack
// the running time since the last write.
void PrintedHereStore::saveAtQuit() {
    // The booth time of this run counts on at the next start.
    if (m_unsaved || (!m_entries.isEmpty() && boothMillis() != m_boothWritten)) save();
}

void PrintedHereStore::retrySaveLater() {
    // Each failed save comes here, but only one retry waits at a time, so a full disk does not
    // pile up timers.
    if (m_retryArmed) return;
    m_retryArmed = true;
    Clock::instance().singleShot(kRetrySaveMs, &m_saveRetry, [this] {
        // Cleared before the attempt: if that fails too, save() calls retrySaveLater() again and
        // must be able to arm the next one. This repeats until a write succeeds.
        m_retryArmed = false;
        saveIfUnsaved();
    });
}
