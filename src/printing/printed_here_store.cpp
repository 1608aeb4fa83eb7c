#include "printing/printed_here_store.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_service.h"

namespace {

const QString kTag = QStringLiteral("[PrintedHereStore] ");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::unique_ptr<PrintedHereStore> g_instance;

const char* kindName(int kind) {
    static const char* names[] = {"printedHere", "awaitingTask", "handedOver", "inHand",
                                  "givenUp"};
    return names[kind];
}

// Longest queue name read from the file (CUPS's own limit is 127 bytes).
constexpr int kMaxQueueChars = 256;

std::optional<qint64> integerOf(const Json& item, const char* key) {
    const Json* value = presentValue(item, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<qint64>();
}

std::optional<QString> textOf(const Json& item, const char* key, int maxChars) {
    const Json* value = presentValue(item, key);
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = jsonText(value->get<std::string>());
    if (text.size() > maxChars) return std::nullopt;
    return text;
}

// A job as the file holds it: {"id": n, "queue": text}.
std::optional<PrintedHereStore::QueuedJob> jobOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const std::optional<qint64> id = integerOf(item, "id");
    const std::optional<QString> queue = textOf(item, "queue", kMaxQueueChars);
    const qint64 copies = integerOf(item, "copies").value_or(1);
    if (!id || *id <= 0 || *id > std::numeric_limits<int>::max() || !queue || queue->isEmpty() ||
        copies < 1 || copies > PrintedHereStore::kMaxJobsInHand)
        return std::nullopt;
    return PrintedHereStore::QueuedJob{int(*id), *queue, int(copies)};
}

Json jsonOfJob(const PrintedHereStore::QueuedJob& job) {
    Json item = Json::object({{"id", job.jobId}, {"queue", jsonKey(job.queue)}});
    if (job.copies != 1) item["copies"] = job.copies;
    return item;
}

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

}  // namespace

PrintedHereStore::PrintedHereStore(QString filePath) : m_filePath(std::move(filePath)) {
    load();
    // A change kept in memory only is not left there at quit.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &m_saveRetry,
                         [this] { saveIfUnsaved(); });
}

QString PrintedHereStore::defaultFilePath() {
    return AppPaths::dataDir() + QStringLiteral("/printed_here.json");
}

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
    if (file.size() > kMaxFileBytes) {
        moveAside(QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(kTag + QStringLiteral("⚠️ 无法读取本机打印记录: ") +
                   file.errorString());
        return;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        moveAside(QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
        return;
    }
    if (!jsonNestingWithin(bytes, kMaxDepth)) {
        moveAside(QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
        return;
    }
    const Json parsed = parseJsonBytes(bytes);
    const Json* entries = parsed.is_object() ? presentValue(parsed, "entries") : nullptr;
    if (!entries || !entries->is_array()) {
        moveAside(QStringLiteral("not a store of print records"));
        return;
    }
    int dropped = 0;
    for (const Json& item : *entries) {
        if (std::optional<Entry> entry = entryOf(item)) {
            m_entries.append(*entry);
        } else {
            ++dropped;
        }
    }
    if (dropped > 0)
        logWarning(kTag +
                   QStringLiteral("⚠️ 本机打印记录中 %1 条无法读取，已忽略")
                       .arg(dropped));
    bound();
}

void PrintedHereStore::moveAside(const QString& why) {
    // Kept for support; the booth starts with an empty store.
    const QString aside = m_filePath + QStringLiteral(".corrupt");
    QFile::remove(aside);
    QFile::rename(m_filePath, aside);
    logWarning(kTag + QStringLiteral("⚠️ 本机打印记录无法读取 (") + why +
               QStringLiteral(")，已移至 ") + aside);
}

std::optional<PrintedHereStore::Entry> PrintedHereStore::entryOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const Json* kind = presentValue(item, "kind");
    const Json* at = presentValue(item, "at");
    if (!kind || !kind->is_string() || !at || !at->is_number_integer()) return std::nullopt;
    Entry entry;
    entry.atMs = at->get<qint64>();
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
    if (entry.kind == Kind::awaitingTask) {
        if (entry.resultId.isEmpty()) return std::nullopt;
        return entry;
    }
    const Json* printId = presentValue(item, "printId");
    if (entry.kind == Kind::inHand || entry.kind == Kind::givenUp) {
        // A local print has no print id.
        if (printId && !printId->is_number_integer()) return std::nullopt;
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
            return std::nullopt;
        }
        // Files written before it was kept count from "at".
        if (const Json* taken = presentValue(item, "takenAt")) {
            if (!taken->is_number_integer()) return std::nullopt;
            entry.takenAtMs = taken->get<qint64>();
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
        if (!serial || *serial <= 0 || *serial > kMaxSerial || !copies || *copies < 1 ||
            *copies > kMaxJobsInHand || !jobs || !jobs->is_array() ||
            jobs->size() > size_t(kMaxJobsInHand))
            return std::nullopt;
        // A local print is known by its result, a cloud task by its print id.
        if (entry.printId == 0 && entry.resultId.isEmpty()) return std::nullopt;
        entry.serial = *serial;
        entry.copies = int(*copies);
        for (const Json& job : *jobs) {
            const std::optional<QueuedJob> read = jobOf(job);
            if (!read) return std::nullopt;
            entry.jobs.append(*read);
        }
        if (const Json* draw = presentValue(item, "drawId")) {
            if (!draw->is_string()) return std::nullopt;
            entry.drawId = jsonText(draw->get<std::string>());
        }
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
            if (presentValue(*outcome, "printError")) {
                const std::optional<QString> error =
                    textOf(*outcome, "printError", kMaxPrintErrorChars);
                if (!error) return std::nullopt;
                kept.printError = *error;
            }
            entry.outcome = kept;
        }
    }
    return entry;
}

Json PrintedHereStore::jsonOf(const Entry& entry) {
    Json item = Json::object({{"kind", kindName(int(entry.kind))}});
    const bool optionalId = entry.kind == Kind::inHand || entry.kind == Kind::givenUp;
    if (entry.kind != Kind::awaitingTask && (!optionalId || entry.printId != 0))
        item["printId"] = entry.printId;
    if (!entry.resultId.isEmpty()) item["resultId"] = jsonKey(entry.resultId);
    if (entry.kind == Kind::printedHere) {
        item["report"] = reportName(entry.report);
        if (entry.takenAtMs != 0) item["takenAt"] = entry.takenAtMs;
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
            item["outcome"] = outcome;
        }
    }
    item["at"] = entry.atMs;
    return item;
}

// ---- questions -------------------------------------------------------------------------------

bool PrintedHereStore::withinWindow(const Entry& entry, qint64 windowMs) const {
    // A wall clock set back makes an entry younger, never older; a time
    // read from the file is compared without arithmetic on it.
    return entry.atMs > nowMs() - windowMs;
}

bool PrintedHereStore::stillNeeded(const Entry& entry) const {
    switch (entry.kind) {
        case Kind::printedHere:
            if (entry.report != Report::taken) return true;
            return (entry.takenAtMs != 0 ? entry.takenAtMs : entry.atMs) >
                   nowMs() - kNeededAfterTakenMs;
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

void PrintedHereStore::bound() {
    static constexpr int limits[kKinds] = {kMaxPrintedHere, kMaxAwaitingTask, kMaxHandedOver, 0,
                                           kMaxGivenUp};
    for (int k = 0; k < kKinds; ++k) {
        const Kind kind = Kind(k);
        // A print in hand ends with its outcome, never by the bound: it may
        // be at the printer now.
        if (kind == Kind::inHand) continue;
        qsizetype count = std::count_if(m_entries.begin(), m_entries.end(),
                                        [kind](const Entry& e) { return e.kind == kind; });
        while (count > limits[k]) {
            // The oldest entry of the kind that is no longer needed, else its oldest.
            qsizetype drop = -1;
            for (qsizetype i = 0; i < m_entries.size(); ++i) {
                if (m_entries[i].kind != kind) continue;
                if (drop < 0) drop = i;
                if (!stillNeeded(m_entries[i])) {
                    drop = i;
                    break;
                }
            }
            m_entries.removeAt(drop);
            --count;
        }
    }
}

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

bool PrintedHereStore::isPrintedHere(qint64 printId) const {
    return find(Kind::printedHere, printId) != nullptr;
}

bool PrintedHereStore::isHandedOver(qint64 printId) const {
    return find(Kind::handedOver, printId) != nullptr;
}

bool PrintedHereStore::isAwaitingTask(const QString& resultId) const {
    if (resultId.isEmpty()) return false;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::awaitingTask && entry.resultId == resultId &&
            withinWindow(entry, kAwaitingTaskMs))
            return true;
    }
    return false;
}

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
    entry.atMs = nowMs();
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
    const bool sameInFile =
        QLatin1String(reportName(entry->report)) == QLatin1String(reportName(report));
    entry->report = report;
    if (report == Report::taken) entry->takenAtMs = nowMs();
    if (!sameInFile) save();
}

void PrintedHereStore::addHandedOver(qint64 printId, const QString& resultId) {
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
    Entry entry;
    entry.kind = Kind::inHand;
    entry.printId = print.printId.value_or(0);
    entry.resultId = print.resultId;
    entry.drawId = print.drawId;
    entry.flow = print.flow;
    entry.record = print.record;
    entry.copies = std::clamp(print.copies, 1, kMaxJobsInHand);
    // Serials read from the file are at most kMaxSerial: this never overflows.
    qint64 serial = 0;
    for (const Entry& kept : m_entries) serial = std::max(serial, kept.serial);
    entry.serial = serial + 1;
    append(std::move(entry));
    logInfo(kTag + QStringLiteral("记录进行中的打印: ") +
            (print.printId ? QStringLiteral("printId=") + QString::number(*print.printId)
                           : QStringLiteral("resultId=") + print.resultId) +
            QStringLiteral(", 份数=") + QString::number(print.copies));
    save();
    return serial + 1;
}

void PrintedHereStore::addJobToPrint(qint64 serial, int jobId, const QString& queue, int copies) {
    Entry* entry = inHand(serial);
    if (!entry || jobId <= 0) return;
    const bool known = std::any_of(entry->jobs.cbegin(), entry->jobs.cend(), [&](const QueuedJob& job) {
        return job.jobId == jobId && job.queue == queue;
    });
    if (known || entry->jobs.size() >= kMaxJobsInHand) return;
    entry->jobs.append({jobId, queue, std::clamp(copies, 1, kMaxJobsInHand)});
    save();
}

void PrintedHereStore::endPrint(qint64 serial) {
    if (serial == 0) return;
    if (m_currentPrint == serial) m_currentPrint = 0;
    const qsizetype removed = m_entries.removeIf([serial](const Entry& entry) {
        return entry.kind == Kind::inHand && entry.serial == serial;
    });
    if (removed > 0) save();
}

std::optional<qint64> PrintedHereStore::currentPrintId() const {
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
        if (entry.kind == Kind::inHand && entry.serial == serial && serial != 0) return &entry;
    }
    return nullptr;
}

PrintedHereStore::Entry* PrintedHereStore::inHand(qint64 serial) {
    return const_cast<Entry*>(std::as_const(*this).inHand(serial));
}

std::optional<PrintedHereStore::PrintInHand> PrintedHereStore::printInHand(qint64 serial) const {
    if (const Entry* entry = inHand(serial)) return printOf(*entry);
    return std::nullopt;
}

std::optional<qint64> PrintedHereStore::serialOfTask(qint64 printId) const {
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
    entry->outcome = Outcome{success, printError.left(kMaxPrintErrorChars), nowMs()};
    save();
}

int PrintedHereStore::outcomesAwaitingReport() const {
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry& entry) {
        return entry.kind == Kind::inHand && entry.outcome;
    }));
}

void PrintedHereStore::addGivenUp(int jobId, const QString& queue, std::optional<qint64> printId) {
    if (jobId <= 0) return;
    for (const Entry& entry : m_entries) {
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
    m_entries.removeIf([this](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && !withinWindow(entry, kAwaitingTaskMs);
    });
    bound();
    QByteArray text;
    for (;;) {
        Json entries = Json::array();
        for (const Entry& entry : m_entries) entries.push_back(jsonOf(entry));
        text = QByteArray::fromStdString(Json::object({{"entries", entries}}).dump(1));
        // Beyond the limit the file would be refused at the next start:
        // the oldest entries that are no longer needed make room first,
        // then the oldest that are not in hand.
        if (text.size() <= kMaxFileBytes) break;
        auto drop = std::find_if(m_entries.begin(), m_entries.end(),
                                 [this](const Entry& e) { return !stillNeeded(e); });
        if (drop == m_entries.end())
            drop = std::find_if(m_entries.begin(), m_entries.end(),
                                [](const Entry& e) { return e.kind != Kind::inHand; });
        if (drop == m_entries.end()) break;
        m_entries.erase(drop);
    }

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
    m_unsaved = !written;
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

void PrintedHereStore::retrySaveLater() {
    if (m_retryArmed) return;
    m_retryArmed = true;
    Clock::instance().singleShot(kRetrySaveMs, &m_saveRetry, [this] {
        m_retryArmed = false;
        saveIfUnsaved();
    });
}
