#include "platform/hot_folder_source.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/platform_log.h"

namespace {

bool hasImageSignature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(8);
    if (head.startsWith("\xFF\xD8\xFF")) return true;
    return head == QByteArray("\x89PNG\r\n\x1A\n", 8);
}

}  // namespace

QString HotFolderSource::defaultFolder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return pictures + QStringLiteral("/LumoraLiveCamera");
}

HotFolderSource::HotFolderSource(QString folder, Scheduler scheduler, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_scheduler(std::move(scheduler)) {}

HotFolderSource::~HotFolderSource() { stop(); }

bool HotFolderSource::isAcceptable(const QString& path, const QString& canonicalFolder) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !resolved.startsWith(canonicalFolder + QLatin1Char('/')))
        return false;
    const QFileInfo target(resolved);
    if (!target.isFile() || target.size() <= 0) return false;
    return hasImageSignature(resolved);
}

bool HotFolderSource::start(KnownPath known) {
    if (m_running) return true;
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("[HotFolderSource] cannot make the hot folder ") + m_folder;
        return false;
    }
    m_canonical = QFileInfo(m_folder).canonicalFilePath();
    if (m_canonical.isEmpty()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("[HotFolderSource] cannot resolve the hot folder ") + m_folder;
        return false;
    }
    m_running = true;
    ++m_generation;
    m_pending.clear();
    m_done.clear();
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_canonical);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scan(); });
    // Pictures the booth already holds stay where they are; the others
    // (dropped while the page was closed) go through the same settling.
    const QFileInfoList present =
        QDir(m_canonical).entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& info : present) {
        const QString path = info.absoluteFilePath();
        if (known && known(path)) m_done.insert(path);
    }
    scan();
    return true;
}

void HotFolderSource::stop() {
    if (!m_running) return;
    m_running = false;
    ++m_generation;
    delete m_watcher;
    m_watcher = nullptr;
    m_pending.clear();
    m_checkQueued = false;
    m_verifying = false;
}

void HotFolderSource::scan() {
    if (!m_running) return;
    const QFileInfoList entries =
        QDir(m_canonical).entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        const QString path = info.absoluteFilePath();
        if (m_done.contains(path) || m_pending.contains(path)) continue;
        m_pending.insert(path, Pending{});
    }
    if (!m_pending.isEmpty()) scheduleCheck();
}

void HotFolderSource::scheduleCheck() {
    if (m_checkQueued || !m_scheduler) return;
    m_checkQueued = true;
    const quint64 generation = m_generation;
    m_scheduler(kStableMs, this, [this, generation] {
        if (generation != m_generation) return;
        m_checkQueued = false;
        check();
    });
}

HotFolderSource::Stamp HotFolderSource::stampOf(const QFileInfo& info) {
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

void HotFolderSource::check() {
    if (!m_running) return;
    struct Ready {
        QString path;
        QDateTime modified;
    };
    std::vector<Ready> ready;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QFileInfo info(it.key());
        if (!info.exists() && !info.isSymLink()) {
            it = m_pending.erase(it);
            continue;
        }
        const Stamp stamp = stampOf(info);
        Pending& pending = it.value();
        // Empty files wait: a copy starts with one. A file the verifier
        // refused waits until it changes; one being verified, for its answer.
        const bool settled = stamp.size > 0 && stamp == pending.last;
        pending.last = stamp;
        if (settled && !m_verifying && pending.refused != stamp) {
            ready.push_back({it.key(), info.lastModified()});
        }
        ++it;
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    QStringList toVerify;
    const quint64 generation = m_generation;
    for (const Ready& file : ready) {
        if (!isAcceptable(file.path, m_canonical)) {
            m_pending.remove(file.path);
            m_done.insert(file.path);
            qCWarning(lcPlatform).noquote()
                << QStringLiteral(
                       "[HotFolderSource] not a picture inside the hot folder, ignored: ") +
                       file.path;
            continue;
        }
        if (m_verify) {
            toVerify.append(file.path);
            continue;
        }
        m_pending.remove(file.path);
        m_done.insert(file.path);
        emit photoPath(file.path);
        // A listener may have stopped the source.
        if (generation != m_generation) return;
    }
    if (!toVerify.isEmpty()) verify(toVerify);
    if (!m_pending.isEmpty()) scheduleCheck();
}

void HotFolderSource::verify(const QStringList& paths) {
    m_verifying = true;
    QList<Stamp> stamps;
    for (const QString& path : paths) stamps.append(m_pending.value(path).last);
    const quint64 generation = m_generation;
    auto* watcher = new QFutureWatcher<QList<std::optional<QString>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, generation, paths, stamps] {
                watcher->deleteLater();
                verified(generation, paths, stamps, watcher->result());
            });
    watcher->setFuture(QtConcurrent::run([verify = m_verify, paths] {
        QList<std::optional<QString>> refusals;
        for (const QString& path : paths) refusals.append(verify(path));
        return refusals;
    }));
}

void HotFolderSource::verified(quint64 generation, const QStringList& paths,
                               const QList<Stamp>& stamps,
                               const QList<std::optional<QString>>& refusals) {
    if (generation != m_generation) return;
    m_verifying = false;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto it = m_pending.find(paths[i]);
        if (it == m_pending.end()) continue;
        // Changed while it was read: it settles and is verified again.
        if (stampOf(QFileInfo(paths[i])) != stamps[i]) continue;
        if (refusals.value(i)) {
            it->refused = stamps[i];
            qCWarning(lcPlatform).noquote()
                << QStringLiteral(
                       "[HotFolderSource] not a whole picture yet, waiting for it "
                       "to change: ") +
                       paths[i] + QStringLiteral(": ") + *refusals.value(i);
            continue;
        }
        m_pending.erase(it);
        m_done.insert(paths[i]);
        emit photoPath(paths[i]);
        if (generation != m_generation) return;
    }
    if (!m_pending.isEmpty()) scheduleCheck();
}
