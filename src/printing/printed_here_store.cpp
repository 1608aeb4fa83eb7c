#include "printing/printed_here_store.h"

#include <memory>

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
    static const char* names[] = {"printedHere", "awaitingTask", "handedOver"};
    return names[kind];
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

PrintedHereStore::PrintedHereStore(QString filePath) : m_filePath(std::move(filePath)) { load(); }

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
    while (m_entries.size() > kMaxEntries) m_entries.removeFirst();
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
    for (int k = 0; k < 3; ++k) {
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
    if (!printId || !printId->is_number_integer()) return std::nullopt;
    entry.printId = printId->get<qint64>();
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
    }
    return entry;
}

Json PrintedHereStore::jsonOf(const Entry& entry) {
    Json item = Json::object({{"kind", kindName(int(entry.kind))}});
    if (entry.kind != Kind::awaitingTask) item["printId"] = entry.printId;
    if (!entry.resultId.isEmpty()) item["resultId"] = jsonKey(entry.resultId);
    if (entry.kind == Kind::printedHere) item["report"] = reportName(entry.report);
    item["at"] = entry.atMs;
    return item;
}

// ---- questions -------------------------------------------------------------------------------

bool PrintedHereStore::withinWindow(const Entry& entry, qint64 windowMs) const {
    // A wall clock set back makes an entry younger, never older; a time
    // read from the file is compared without arithmetic on it.
    return entry.atMs > nowMs() - windowMs;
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
        if (entry.kind == Kind::printedHere && entry.report == Report::pending &&
            withinWindow(entry, kReportWindowMs))
            due.append({entry.printId, entry.resultId});
    }
    return due;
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

void PrintedHereStore::save() {
    m_entries.removeIf([this](const Entry& entry) {
        return entry.kind == Kind::awaitingTask && !withinWindow(entry, kAwaitingTaskMs);
    });
    while (m_entries.size() > kMaxEntries) m_entries.removeFirst();
    QByteArray text;
    for (;;) {
        Json entries = Json::array();
        for (const Entry& entry : m_entries) entries.push_back(jsonOf(entry));
        text = QByteArray::fromStdString(Json::object({{"entries", entries}}).dump(1));
        // Beyond the limit the file would be refused at the next start:
        // the oldest entries make room.
        if (text.size() <= kMaxFileBytes || m_entries.isEmpty()) break;
        m_entries.removeFirst();
    }

    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        logWarning(kTag + QStringLiteral("⚠️ 无法保存本机打印记录: ") + directory);
        return;
    }
    // The file keeps its last content when this fails; the next change
    // writes every entry again.
    const AtomicFile::Result written = AtomicFile::write(m_filePath, text, {kOwnerOnly, /*durable=*/true});
    if (!written) logWarning(kTag + QStringLiteral("⚠️ 无法保存本机打印记录: ") + written.error);
}
