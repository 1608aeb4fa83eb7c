#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// A download that did not leave a usable file in the cache.
class NetworkImageError : public std::runtime_error {
public:
    explicit NetworkImageError(const std::string& message) : std::runtime_error(message) {}
};

// The file cache through which every screen shows network images, and from
// which the compositors read frames, decorations and QR codes. A file is
// named by the SHA-256 of the address text, so the address exactly as given
// is the key. Files appear only when complete (written under a temporary
// name, then renamed); failed or refused downloads leave nothing behind.
// Image requests carry no cookie: the booth's session cookies are sent by
// hand by the backend client only, and nothing a server sets is kept. Only
// https addresses are fetched; any other is a failed download with a log
// line. The folder and its files are the booth's user's only.
// The folder is kept under a size cap: the files used least recently go
// first, at the first use in a run (trim() at start-up) and after every
// completed download. A file's last use (served, looked up or written) is
// kept as its access time, so the order survives a restart.
// Used on the UI thread; downloads stream to disk as data arrives, so no
// call blocks.
class NetworkImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kDefaultMaxAgeMs = 30LL * 24 * 3600 * 1000;
    static constexpr int kDefaultStallTimeoutMs = 30000;
    static constexpr qint64 kDefaultCapacityBytes = 512LL * 1024 * 1024;

    explicit NetworkImageCache(QObject* parent = nullptr);
    ~NetworkImageCache() override;

    // The process-wide cache, created on first use.
    static NetworkImageCache& instance();

    // Where files go; empty (the default) means the "network_images" folder
    // of the application's cache folder, resolved at every use.
    void setDirectory(const QString& dir) { m_directory = dir; }
    QString directory() const;
    // The manager used for downloads (not owned); null gives the cache's own.
    void setNetworkAccessManager(QNetworkAccessManager* manager) { m_externalManager = manager; }
    // Makes the cache's own manager at its first download (none set: a
    // plain one). The booth's HTTP set-up installs it, so image loads wait
    // for and trust the same roots as every other request of the process.
    using ManagerFactory = std::function<QNetworkAccessManager*(QObject* parent)>;
    static void setManagerFactory(ManagerFactory factory);
    // Downloads larger than this are refused.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    // A cached file older than this is fetched again by getSingleFile.
    void setMaxAgeMs(qint64 ms) { m_maxAgeMs = ms; }
    // A download that receives nothing for this long fails.
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }
    // The size the folder is kept under.
    void setCapacityBytes(qint64 bytes) { m_capacityBytes = bytes; }
    qint64 capacityBytes() const { return m_capacityBytes; }

    // Removes the least recently used files until the folder fits the cap.
    // The first call of a run reads the folder; later ones work from memory.
    void trim();
    // The bytes of the files in the folder, as the cache knows them.
    qint64 cachedBytes() const;

    // Whether the address is one the cache fetches or serves: https with a host.
    static bool isHttpsAddress(const QString& url);

    // Lower-case hexadecimal SHA-256 of the address's UTF-8 text.
    static QString cacheKey(const QString& url);
    QString filePathFor(const QString& url) const;

    // The complete cached file of the address, whatever its age, or none (also
    // for an address that is not https). Never downloads and never waits for a
    // running download. Counts as a use.
    std::optional<QString> lookup(const QString& url) const;
    // Fetches the address into the cache and gives the file's path. A second
    // call for an address whose download is running joins that download.
    // Throws NetworkImageError.
    QCoro::Task<QString> download(QString url);
    // The cached file while it is younger than the maximum age, else a fresh
    // download; when that fails, an older cached copy still serves.
    // Throws NetworkImageError when there is neither.
    QCoro::Task<QString> getSingleFile(QString url);

    int runningDownloads() const { return int(m_running.size()); }

private:
    // Logs the refusal and throws NetworkImageError.
    [[noreturn]] static void refuseAddress(const QUrl& address);

    struct Running;
    struct Entry {
        qint64 bytes = 0;
        qint64 lastUseMs = 0;
    };
    QNetworkAccessManager* manager();
    bool isFresh(const QString& path) const;
    // Reads the folder when it was not read yet in this run (or has changed).
    void ensureIndex() const;
    void markUsed(const QString& path, qint64 bytes) const;
    void forget(const QString& name) const;
    void trim(const QString& keep);

    QString m_directory;
    QPointer<QNetworkAccessManager> m_externalManager;
    QNetworkAccessManager* m_ownManager = nullptr;
    qint64 m_maxBytes = kDefaultMaxBytes;
    qint64 m_maxAgeMs = kDefaultMaxAgeMs;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    qint64 m_capacityBytes = kDefaultCapacityBytes;
    QHash<QString, std::shared_ptr<Running>> m_running;
    // File name -> size and last use, for the folder m_indexedDir.
    mutable QHash<QString, Entry> m_index;
    mutable QString m_indexedDir;
    mutable qint64 m_indexedBytes = 0;
};
