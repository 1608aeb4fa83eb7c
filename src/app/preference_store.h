#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// Raised by a typed getter when the stored value has another type.
class PreferenceTypeError : public std::runtime_error {
public:
    explicit PreferenceTypeError(const QString& key);
    QString key() const { return m_key; }

private:
    QString m_key;
};

// Raised where a failed write must reach the caller (the store's setters
// only report it). noSpace: the disk was full.
class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const QString& key, bool noSpace = false);
    QString key() const { return m_key; }
    bool noSpace() const { return m_noSpace; }

private:
    QString m_key;
    bool m_noSpace = false;
};

// A typed key-value store over one JSON file. The whole file is rewritten
// atomically on every change (AtomicFile, synced) and kept at mode 0600; a
// change that cannot be written whole (a full disk) is not made, and the
// file keeps its bytes. Values are never logged.
// A file that is not a JSON map, nests deeper than kMaxJsonDepth or is
// larger than kMaxFileBytes, is moved aside as "<file>.corrupt" and the
// store starts empty; a change that would make the file larger than that is
// not made. Each of these is a warning in the log file naming the file.
//
// Two stores exist: the ordinary preferences and a separate one for secrets
// (session cookies, the access code and its authorisation record), so that
// secrets never sit in the ordinary file. Keys keep their names in both.
class PreferenceStore {
public:
    static constexpr qint64 kMaxFileBytes = 8LL * 1024 * 1024;

    explicit PreferenceStore(QString filePath);

    // A store over the bytes of a store file read elsewhere, kept in memory
    // only: the bytes are read as the file would be (bytes the file store
    // would move aside give an empty store), and a change is checked and
    // serialised as for the file but written nowhere. No file is touched.
    struct InMemory {};
    PreferenceStore(InMemory, const QByteArray& bytes);

    static PreferenceStore& instance();
    static PreferenceStore& secrets();
    // Forgets both instances; the next access reads the files again from the
    // current data folder (tests switch folders between cases).
    static void resetInstances();

    // Absent keys give nullopt; a value of another type throws PreferenceTypeError.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    // The text under key; a value of another type is removed from the store
    // with a log line (never its value) and counts as absent, so one damaged
    // entry cannot stop what reads the others.
    std::optional<QString> stringOrDrop(const QString& key);

    // Each setter returns whether the value is on disk. On a failed write the
    // store keeps its previous value.
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // Removes every key for which predicate is true; one write.
    bool removeIf(const std::function<bool(const QString&)>& predicate);

    bool contains(const QString& key) const;
    QStringList keys() const;
    QString filePath() const { return m_filePath; }
    // The text the file holds after the last change (what an in-memory
    // store would have written).
    QByteArray fileText() const;

    // Reads the file again.
    void reload();

    // Whether the last write failed for a full disk.
    bool lastWriteRanOutOfSpace() const;

    // Test hook: when set, writes stop half-way and are abandoned, as if the
    // process died during the write.
    static void setInterruptWritesForTests(bool interrupt);
    // Test hook: when set, writes fail as they do on a full disk.
    static void setFullDiskForTests(bool full);

private:
    // The map a store file's bytes hold; nothing for bytes the store does
    // not use.
    static std::optional<nlohmann::json> readMap(const QByteArray& bytes);
    static std::string textOf(const nlohmann::json& data);
    bool store(const QString& key, nlohmann::json value);
    bool writeLocked(const nlohmann::json& data) const;
    void loadLocked();
    const nlohmann::json* findLocked(const QString& key) const;

    QString m_filePath;
    bool m_inMemory = false;
    mutable std::mutex m_mutex;
    nlohmann::json m_data = nlohmann::json::object();
    mutable bool m_lastWriteNoSpace = false;
};
