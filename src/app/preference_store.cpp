/*
 * Keeps typed values in a JSON object in memory and mirrors each change to a file. Getters look
 * the key up and check its JSON type; setters and removals build a changed copy, hand it to
 * writeLocked() and adopt it only when that succeeds, so memory doesn't run ahead of the disk.
 * Loading starts from an empty object and sets an unusable file aside. One mutex per store guards
 * the data, and the methods ending in Locked expect the caller to hold it. The two shared stores
 * are created on first use under a mutex of their own.
 */
#include "app/preference_store.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/json.h"
#include "app/log_service.h"
#include "app/write_failure.h"

namespace {

std::unique_ptr<PreferenceStore> g_preferences;
std::unique_ptr<PreferenceStore> g_secrets;
std::mutex g_instanceMutex;
// Both switches act on every file-backed store in the process; writeLocked() reads them.
bool g_interruptWrites = false;
bool g_fullDisk = false;

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// JSON keys are UTF-8, which toStdString() produces and fromStdString() reads back.
std::string keyOf(const QString& key) { return key.toStdString(); }

}  // namespace

PreferenceTypeError::PreferenceTypeError(const QString& key)
    : std::runtime_error("a stored value has another type: " + key.toStdString()), m_key(key) {}

// The message names the key but not the value. The disk-full text comes first only when noSpace is
// set.
PreferenceWriteError::PreferenceWriteError(const QString& key, bool noSpace)
    : std::runtime_error(std::string(noSpace ? WriteFailure::kNoSpaceZh + std::string(": ") : "") +
                         "a stored value could not be written: " + key.toStdString()),
      m_key(key),
      m_noSpace(noSpace) {}

PreferenceStore::PreferenceStore(QString filePath) : m_filePath(std::move(filePath)) {
    std::lock_guard lock(m_mutex);
    loadLocked();
}

PreferenceStore::PreferenceStore(InMemory, const QByteArray& bytes) : m_inMemory(true) {
    std::lock_guard lock(m_mutex);
    // Unusable bytes leave m_data as the empty object it was initialised to.
    if (std::optional<nlohmann::json> map = readMap(bytes)) m_data = std::move(*map);
}

PreferenceStore& PreferenceStore::instance() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_preferences) {
        g_preferences = std::make_unique<PreferenceStore>(AppPaths::dataDir() +
                                                          QStringLiteral("/preferences.json"));
    }
    return *g_preferences;
}

PreferenceStore& PreferenceStore::secrets() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_secrets) {
        g_secrets =
            std::make_unique<PreferenceStore>(AppPaths::dataDir() + QStringLiteral("/secrets.json"));
    }
    return *g_secrets;
}

// References obtained earlier from instance() or secrets() are dead after this; callers must fetch
// them again.
void PreferenceStore::resetInstances() {
    std::lock_guard lock(g_instanceMutex);
    g_preferences.reset();
    g_secrets.reset();
}

void PreferenceStore::setInterruptWritesForTests(bool interrupt) { g_interruptWrites = interrupt; }

void PreferenceStore::setFullDiskForTests(bool full) { g_fullDisk = full; }

bool PreferenceStore::lastWriteRanOutOfSpace() const {
    std::lock_guard lock(m_mutex);
    return m_lastWriteNoSpace;
}

// Replaces what is in memory with what the file holds; an in-memory store keeps its values.
void PreferenceStore::reload() {
    std::lock_guard lock(m_mutex);
    loadLocked();
}

std::optional<nlohmann::json> PreferenceStore::readMap(const QByteArray& bytes) {
    // The size is checked before parsing, so oversized input costs no parse. Valid JSON that isn't
    // an object, such as a list, is refused as well.
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    nlohmann::json parsed = parseJsonBytesAs<nlohmann::json>(bytes);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

// The size check, the file and fileText() share this one form, so they agree to the byte.
std::string PreferenceStore::textOf(const nlohmann::json& data) { return data.dump(2); }

QByteArray PreferenceStore::fileText() const {
    std::lock_guard lock(m_mutex);
    return QByteArray::fromStdString(textOf(m_data));
}

void PreferenceStore::loadLocked() {
    // Nothing on disk to read again.
    if (m_inMemory) return;
    // Emptied first, so every early return below leaves an empty store, on a reload too.
    m_data = nlohmann::json::object();
    QFile file(m_filePath);
    // A missing file is an ordinary first start and gets no warning.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(QStringLiteral("[PreferenceStore] ⚠️ cannot read ") + m_filePath +
                   QStringLiteral(" (") + file.errorString() +
                   QStringLiteral("); the store starts empty"));
        // A file that cannot be opened may still be sound, so it stays where it is.
        return;
    }
    // Larger than any store the booth writes: malformed, and never read
    // whole (it would be held and rewritten at every change).
    const bool tooLarge = file.size() > kMaxFileBytes;
    // Reads one byte past the limit, so a file that grew after the size check still shows as too
    // large: 8388609 bytes against 8388608 makes readMap() refuse it.
    const QByteArray bytes = tooLarge ? QByteArray() : file.read(kMaxFileBytes + 1);
    // Closed before the rename below, which Windows can refuse for an open file.
    file.close();
    if (!tooLarge) {
        if (std::optional<nlohmann::json> map = readMap(bytes)) {
            m_data = std::move(*map);
            return;
        }
    }
    // Keep the unreadable file for support instead of overwriting it on the
    // next change.
    const QString aside = m_filePath + QStringLiteral(".corrupt");
    // QFile::rename() does not overwrite, so an older copy has to go first; only the latest one is
    // kept.
    QFile::remove(aside);
    const bool movedAside = QFile::rename(m_filePath, aside);
    const QString name = QFileInfo(m_filePath).fileName();
    // The byte count is tested again for the file that grew while being read. A file of blanks
    // alone counts as empty.
    const QString why =
        tooLarge || bytes.size() > kMaxFileBytes
            ? QStringLiteral(" is larger than %1 bytes").arg(kMaxFileBytes)
        : bytes.trimmed().isEmpty() ? QStringLiteral(" is empty")
                                    : QStringLiteral(" is not a readable store");
    logWarning(QStringLiteral("[PreferenceStore] ⚠️ ") + name + why +
               (movedAside ? QStringLiteral("; moved to ") + aside
                           : QStringLiteral("; it could not be moved aside; the store starts empty")));
}

// A stored JSON null counts as absent. The pointer leads into m_data, so it is good only while the
// caller holds the lock.
const nlohmann::json* PreferenceStore::findLocked(const QString& key) const {
    const auto it = m_data.find(keyOf(key));
    if (it == m_data.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto* value = findLocked(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw PreferenceTypeError(key);
    return value->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto* value = findLocked(key);
    if (!value) return std::nullopt;
    // Only whole numbers pass: 3 is returned, while 3.0 throws.
    if (!value->is_number_integer()) throw PreferenceTypeError(key);
    return value->get<qint64>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto* value = findLocked(key);
    if (!value) return std::nullopt;
    // The reverse of getInt(): a stored 3 throws. A double set to 3 is written as 3.0, so it reads
    // back as a double.
    if (!value->is_number_float()) throw PreferenceTypeError(key);
    return value->get<double>();
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto* value = findLocked(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw PreferenceTypeError(key);
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto* value = findLocked(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw PreferenceTypeError(key);
    QStringList list;
    for (const auto& item : *value) {
        // One item of another type fails the whole list; no partial list is returned.
        if (!item.is_string()) throw PreferenceTypeError(key);
        list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

std::optional<QString> PreferenceStore::stringOrDrop(const QString& key) {
    try {
        return getString(key);
    } catch (const PreferenceTypeError&) {
    }
    // getString() has released the lock by now, which remove() needs to take again. If the rewrite
    // fails the entry stays stored, and the next call meets it again.
    const bool removed = remove(key);
    logWarning(QStringLiteral("[PreferenceStore] ⚠️ ") + QFileInfo(m_filePath).fileName() +
               QStringLiteral(": the stored \"") + key +
               (removed ? QStringLiteral("\" is not a text and was dropped")
                        : QStringLiteral("\" is not a text and is ignored (the file could not be rewritten)")));
    return std::nullopt;
}

bool PreferenceStore::setBool(const QString& key, bool value) { return store(key, value); }
bool PreferenceStore::setInt(const QString& key, qint64 value) { return store(key, value); }
bool PreferenceStore::setDouble(const QString& key, double value) { return store(key, value); }
bool PreferenceStore::setString(const QString& key, const QString& value) {
    return store(key, value.toStdString());
}
bool PreferenceStore::setStringList(const QString& key, const QStringList& value) {
    nlohmann::json list = nlohmann::json::array();
    for (const QString& item : value) list.push_back(item.toStdString());
    return store(key, std::move(list));
}

bool PreferenceStore::store(const QString& key, nlohmann::json value) {
    std::lock_guard lock(m_mutex);
    // The change is made on a copy and m_data is replaced only after the write, so a failure
    // leaves the previous value in place. Storing an equal value still writes the file.
    nlohmann::json next = m_data;
    next[keyOf(key)] = std::move(value);
    if (!writeLocked(next)) return false;
    m_data = std::move(next);
    return true;
}

bool PreferenceStore::remove(const QString& key) {
    // Removing an absent key succeeds without a write.
    return removeIf([&key](const QString& candidate) { return candidate == key; });
}

// The predicate runs with the lock held, so it must not call this store: the mutex is not
// recursive and the call would deadlock. Survivors are gathered into a new object, so dropping two
// of three keys costs one write.
bool PreferenceStore::removeIf(const std::function<bool(const QString&)>& predicate) {
    std::lock_guard lock(m_mutex);
    nlohmann::json next = nlohmann::json::object();
    bool changed = false;
    for (auto it = m_data.begin(); it != m_data.end(); ++it) {
        if (predicate(QString::fromStdString(it.key()))) {
            changed = true;
        } else {
            next[it.key()] = it.value();
        }
    }
    // With nothing matched the file already has the wanted content, so this is a success.
    if (!changed) return true;
    if (!writeLocked(next)) return false;
    m_data = std::move(next);
    return true;
}

bool PreferenceStore::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    // Unlike the getters, this and keys() also count a key whose value is null.
    return m_data.contains(keyOf(key));
}

QStringList PreferenceStore::keys() const {
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (auto it = m_data.begin(); it != m_data.end(); ++it) {
        result.append(QString::fromStdString(it.key()));
    }
    return result;
}

bool PreferenceStore::writeLocked(const nlohmann::json& data) const {
    // Cleared on every attempt, so the flag describes the latest write alone and not an earlier
    // full disk.
    m_lastWriteNoSpace = false;
    const std::string text = textOf(data);
    // It would be refused at the next start.
    if (qint64(text.size()) > kMaxFileBytes) {
        logWarning(QStringLiteral("[PreferenceStore] ⚠️ ") + QFileInfo(m_filePath).fileName() +
                   QStringLiteral(": a change would make it larger than %1 bytes; not written")
                       .arg(kMaxFileBytes));
        return false;
    }
    // Placed after the size check, so an in-memory store refuses the same oversized change a file
    // store would.
    if (m_inMemory) return true;
    const QString directory = QFileInfo(m_filePath).absolutePath();
    // The data folder may not exist yet at the first write; mkpath() creates missing parents too.
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        logWarning(QStringLiteral("[PreferenceStore] ⚠️ cannot write ") +
                   QFileInfo(m_filePath).fileName() + QStringLiteral(": cannot create ") + directory);
        return false;
    }
    // A failed write, with why when the disk is full.
    const auto refused = [this](bool noSpace, const QString& why) {
        m_lastWriteNoSpace = noSpace;
        logWarning(QStringLiteral("[PreferenceStore] ⚠️ cannot write ") +
                   QFileInfo(m_filePath).fileName() + QStringLiteral(": ") + why);
        return false;
    };
    // Owner-only permissions apply to both stores, not just the secrets.
    AtomicFile file(m_filePath, {kOwnerOnly, /*durable=*/true});
    if (!file.open()) return refused(file.result().noSpace, file.result().error);
    if (g_interruptWrites) {
        // Half the text goes out and is then abandoned: 50 bytes of 100. The caller sees a plain
        // failure, with no disk-full flag and no warning.
        file.write(text.data(), static_cast<qint64>(text.size() / 2));
        file.cancel();
        return false;
    }
    if (g_fullDisk) {
        file.cancel();
        return refused(true, QString::fromUtf8(WriteFailure::kNoSpaceZh));
    }
    // commit() runs only after the whole text was accepted, so a short write is not put in place.
    // Either failure is reported from the same result.
    if (!file.write(text.data(), static_cast<qint64>(text.size())) || !file.commit())
        return refused(file.result().noSpace, file.result().error);
    return true;
}
