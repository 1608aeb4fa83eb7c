#include "app/network_image_cache.h"

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/log_service.h"

// What guests were shown and printed, like the logs: the booth's user only.
constexpr auto kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// One running download into a temporary file beside its cache file. Reports
// exactly once through done(): the cache file's path, or an error text.
class ImageDownload : public QObject {
    Q_OBJECT
public:
    ImageDownload(const QString& target, qint64 maxBytes, int stallTimeoutMs, QObject* parent)
        : QObject(parent), m_file(target, {kOwnerOnlyFile}), m_maxBytes(maxBytes), m_stallTimeoutMs(stallTimeoutMs) {}

    // False (with the reason) when the temporary file cannot be opened; then
    // nothing was sent.
    bool start(QNetworkAccessManager* manager, const QUrl& url, QString* error) {
        if (!m_file.open()) {
            *error = QStringLiteral("cannot write cache file: ") + m_file.result().error;
            return false;
        }
        QNetworkRequest request(url);
        // The manager may hold the booth's session cookies; none of them may
        // reach an image host, and nothing an image host sets is kept.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                             QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);

        m_stall = Clock::instance().createTimer(this);
        m_stall->setSingleShot(true);
        connect(m_stall, &ClockTimer::timeout, this, [this] {
            fail(QStringLiteral("download stalled for %1 s").arg(m_stallTimeoutMs / 1000.0));
        });
        m_stall->start(m_stallTimeoutMs);

        m_reply = manager->get(request);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &ImageDownload::checkLength);
        connect(m_reply, &QIODevice::readyRead, this, &ImageDownload::take);
        connect(m_reply, &QNetworkReply::finished, this, &ImageDownload::finish);
        return true;
    }

    void cancel() { fail(QStringLiteral("download cancelled")); }

signals:
    void done(const QString& path, const QString& error);

private:
    void checkLength() {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBytes) fail(tooLarge());
    }

    void take() {
        if (!m_failure.isEmpty() || !m_reply) return;
        m_stall->start(m_stallTimeoutMs);
        const QByteArray chunk = m_reply->readAll();
        m_received += chunk.size();
        if (m_received > m_maxBytes) {
            fail(tooLarge());
        } else if (!m_file.write(chunk)) {
            fail(QStringLiteral("cannot write cache file: ") + m_file.result().error);
        }
    }

    void fail(const QString& reason) {
        if (m_finished) return;
        if (m_failure.isEmpty()) m_failure = reason;
        if (m_finishing) return;
        if (m_reply && m_reply->isRunning()) m_reply->abort();
        // abort() normally reports finished at once; make sure it happened.
        if (!m_finished) finish();
    }

    void finish() {
        if (m_finished || m_finishing) return;
        m_finishing = true;
        if (m_reply) {
            take();
            if (m_failure.isEmpty()) m_failure = replyFailure();
            m_reply->deleteLater();
        } else if (m_failure.isEmpty()) {
            m_failure = QStringLiteral("download lost");
        }
        m_finished = true;
        if (m_stall) m_stall->stop();
        if (m_failure.isEmpty() && m_received == 0) m_failure = QStringLiteral("empty answer");
        if (m_failure.isEmpty() && !m_file.commit()) {
            m_failure = QStringLiteral("cannot write cache file: ") + m_file.result().error;
        }
        if (!m_failure.isEmpty()) {
            m_file.cancel();
            emit done(QString(), m_failure);
            return;
        }
        // Ages are judged on the booth's clock.
        QFile written(m_file.fileName());
        if (written.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            written.setFileTime(Clock::instance().now(), QFileDevice::FileModificationTime);
        }
        emit done(m_file.fileName(), QString());
    }

    QString replyFailure() const {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            return QStringLiteral("HTTP ") + QString::number(status.toInt());
        }
        if (m_reply->error() != QNetworkReply::NoError) return m_reply->errorString();
        if (!status.isValid()) return QStringLiteral("no HTTP answer");
        return QString();
    }

    QString tooLarge() const {
        return QStringLiteral("image larger than %1 bytes").arg(m_maxBytes);
    }

    AtomicFile m_file;
    QPointer<QNetworkReply> m_reply;
    ClockTimer* m_stall = nullptr;
    qint64 m_maxBytes;
    int m_stallTimeoutMs;
    qint64 m_received = 0;
    bool m_finishing = false;
    bool m_finished = false;
    QString m_failure;
};

// A download and the callers waiting for it. Callers are resumed from the
// event loop, never from inside the reply's signal handlers, so a caller may
// do anything (even destroy the cache) once it runs again.
struct NetworkImageCache::Running {
    QPointer<ImageDownload> job;
    bool finished = false;
    QString path;
    QString error;
    std::vector<std::coroutine_handle<>> waiters;

    void complete(const QString& file, const QString& failure) {
        finished = true;
        path = file;
        error = failure;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            if (QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [waiter] { waiter.resume(); },
                    Qt::QueuedConnection);
            } else {
                waiter.resume();
            }
        }
    }

    struct Awaiter {
        Running& running;
        bool await_ready() const noexcept { return running.finished; }
        void await_suspend(std::coroutine_handle<> waiter) { running.waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

namespace {
NetworkImageCache::ManagerFactory& managerFactory() {
    static NetworkImageCache::ManagerFactory factory;
    return factory;
}

// A file's last use: its access time, which the cache sets at every use; a
// refreshed file's write time may be later.
qint64 lastUseOf(const QFileInfo& info) {
    qint64 ms = info.lastModified().isValid() ? info.lastModified().toMSecsSinceEpoch() : 0;
    if (info.lastRead().isValid()) ms = std::max(ms, info.lastRead().toMSecsSinceEpoch());
    return ms;
}
}  // namespace

NetworkImageCache::NetworkImageCache(QObject* parent) : QObject(parent) {}

void NetworkImageCache::setManagerFactory(ManagerFactory factory) {
    managerFactory() = std::move(factory);
}

NetworkImageCache::~NetworkImageCache() {
    // Waiting callers must hear of the end rather than wait forever.
    const auto running = m_running.values();
    for (const auto& run : running) {
        if (run->job) run->job->cancel();
    }
}

NetworkImageCache& NetworkImageCache::instance() {
    static QPointer<NetworkImageCache> cache;
    if (!cache) {
        cache = new NetworkImageCache(QCoreApplication::instance());
        // Gone while the application still stands, not with its children:
        // the manager's thread closes its kept TLS connections as it ends,
        // and Qt's TLS set-up there connects to the application object.
        if (QCoreApplication::instance()) qAddPostRoutine([] { delete cache.data(); });
    }
    return *cache;
}

QString NetworkImageCache::directory() const {
    if (!m_directory.isEmpty()) return m_directory;
    return AppPaths::cacheDir() + QStringLiteral("/network_images");
}

QString NetworkImageCache::cacheKey(const QString& url) {
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString NetworkImageCache::filePathFor(const QString& url) const {
    return directory() + QLatin1Char('/') + cacheKey(url);
}

bool NetworkImageCache::isHttpsAddress(const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    return address.isValid() && !address.host().isEmpty() &&
           address.scheme().toLower() == QLatin1String("https");
}

void NetworkImageCache::refuseAddress(const QUrl& address) {
    // Without TLS anyone on the way could swap the picture that is shown,
    // composited and printed.
    logWarning(
        QStringLiteral("[NetworkImageCache] ⚠️ not an https image address, not downloaded: ") +
        address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
    throw NetworkImageError("not an https image address");
}

std::optional<QString> NetworkImageCache::lookup(const QString& url) const {
    // Nor a copy an earlier version fetched without TLS.
    if (!isHttpsAddress(url)) return std::nullopt;
    const QString path = filePathFor(url);
    const QFileInfo info(path);
    if (info.isFile() && info.size() > 0) {
        markUsed(path, info.size());
        return path;
    }
    forget(info.fileName());
    return std::nullopt;
}

void NetworkImageCache::ensureIndex() const {
    const QString dir = directory();
    if (dir == m_indexedDir) return;
    m_index.clear();
    m_indexedBytes = 0;
    m_indexedDir = dir;
    // Everything in the folder counts, so a file left over by an older
    // version or a crash is aged out like any other.
    const QFileInfoList files =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& info : files) {
        m_index.insert(info.fileName(), Entry{info.size(), lastUseOf(info)});
        m_indexedBytes += info.size();
    }
}

void NetworkImageCache::markUsed(const QString& path, qint64 bytes) const {
    const QDateTime now = Clock::instance().now();
    // On disk as well, so the next run knows the order.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) file.setFileTime(now, QFileDevice::FileAccessTime);
    const QFileInfo info(path);
    if (m_indexedDir.isEmpty() || QDir::cleanPath(info.absolutePath()) !=
                                      QDir::cleanPath(QDir(m_indexedDir).absolutePath())) {
        return;  // not indexed yet: reading the folder will find the time just set
    }
    Entry& entry = m_index[info.fileName()];
    m_indexedBytes += bytes - entry.bytes;
    entry.bytes = bytes;
    entry.lastUseMs = now.toMSecsSinceEpoch();
}

void NetworkImageCache::forget(const QString& name) const {
    if (directory() != m_indexedDir) return;
    const auto it = m_index.constFind(name);
    if (it == m_index.cend()) return;
    m_indexedBytes -= it->bytes;
    m_index.erase(it);
}

qint64 NetworkImageCache::cachedBytes() const {
    ensureIndex();
    return m_indexedBytes;
}

void NetworkImageCache::trim() { trim(QString()); }

void NetworkImageCache::trim(const QString& keep) {
    ensureIndex();
    if (m_indexedBytes <= m_capacityBytes) return;
    std::vector<std::pair<qint64, QString>> byAge;
    byAge.reserve(size_t(m_index.size()));
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it) {
        if (it.key() != keep) byAge.emplace_back(it->lastUseMs, it.key());
    }
    std::sort(byAge.begin(), byAge.end());
    int removed = 0;
    qint64 freed = 0;
    for (const auto& [lastUse, name] : byAge) {
        if (m_indexedBytes <= m_capacityBytes) break;
        const QString path = m_indexedDir + QLatin1Char('/') + name;
        if (!QFile::remove(path) && QFileInfo::exists(path)) {
            debugPrint(QStringLiteral("[NetworkImageCache] cannot remove ") + path);
            continue;
        }
        const qint64 bytes = m_index.take(name).bytes;
        m_indexedBytes -= bytes;
        freed += bytes;
        ++removed;
    }
    debugPrint(
        QStringLiteral("[NetworkImageCache] removed %1 least recently used files (%2 bytes); "
                       "%3 bytes kept, cap %4")
            .arg(removed)
            .arg(freed)
            .arg(m_indexedBytes)
            .arg(m_capacityBytes));
}

bool NetworkImageCache::isFresh(const QString& path) const {
    const qint64 written = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    return Clock::instance().nowMillis() - written < m_maxAgeMs;
}

QNetworkAccessManager* NetworkImageCache::manager() {
    if (m_externalManager) return m_externalManager;
    if (!m_ownManager) {
        const ManagerFactory& factory = managerFactory();
        m_ownManager = factory ? factory(this) : new QNetworkAccessManager(this);
    }
    return m_ownManager;
}

QCoro::Task<QString> NetworkImageCache::download(QString url) {
    std::shared_ptr<Running> run = m_running.value(url);
    if (!run) {
        const QUrl address(url, QUrl::StrictMode);
        if (!isHttpsAddress(url)) refuseAddress(address);
        const QString folder = directory();
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, kOwnerOnlyFolder)) {
            throw NetworkImageError("cannot create the image cache folder");
        }
        // Read the folder before anything of this run is written into it.
        ensureIndex();
        auto* job = new ImageDownload(filePathFor(url), m_maxBytes, m_stallTimeoutMs, this);
        QString error;
        if (!job->start(manager(), address, &error)) {
            delete job;
            throw NetworkImageError(error.toStdString());
        }
        run = std::make_shared<Running>();
        run->job = job;
        m_running.insert(url, run);
        connect(job, &ImageDownload::done, this,
                [this, url, run](const QString& path, const QString& failure) {
                    if (m_running.value(url) == run) m_running.remove(url);
                    if (run->job) run->job->deleteLater();
                    if (failure.isEmpty()) {
                        const QFileInfo written(path);
                        markUsed(path, written.size());
                        trim(written.fileName());
                    }
                    run->complete(path, failure);
                });
    }
    co_await Running::Awaiter{*run};
    if (!run->error.isEmpty()) throw NetworkImageError(run->error.toStdString());
    // QCoro moves from a co_returned lvalue; the path is shared by every caller.
    QString path = run->path;
    co_return path;
}

QCoro::Task<QString> NetworkImageCache::getSingleFile(QString url) {
    if (!isHttpsAddress(url)) refuseAddress(QUrl(url, QUrl::StrictMode));
    const std::optional<QString> cached = lookup(url);
    if (cached && isFresh(*cached)) co_return *cached;
    try {
        co_return co_await download(url);
    } catch (const NetworkImageError& e) {
        if (!cached || !QFileInfo::exists(*cached)) throw;
        debugPrint(QStringLiteral("[NetworkImageCache] refresh failed, serving the older copy: ") +
                   QString::fromUtf8(e.what()));
        co_return *cached;
    }
}

#include "network_image_cache.moc"
