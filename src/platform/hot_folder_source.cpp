#include "platform/hot_folder_source.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>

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
}

void HotFolderSource::scan() {
    if (!m_running) return;
    const QFileInfoList entries =
        QDir(m_canonical).entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        const QString path = info.absoluteFilePath();
        if (m_done.contains(path) || m_pending.contains(path)) continue;
        m_pending.insert(path, -1);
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
        const qint64 size = info.size();
        // Empty files wait: a copy starts with one.
        if (size > 0 && size == it.value()) {
            ready.push_back({it.key(), info.lastModified()});
            it = m_pending.erase(it);
            continue;
        }
        it.value() = size;
        ++it;
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    const quint64 generation = m_generation;
    for (const Ready& file : ready) {
        m_done.insert(file.path);
        if (!isAcceptable(file.path, m_canonical)) {
            qCWarning(lcPlatform).noquote()
                << QStringLiteral(
                       "[HotFolderSource] not a picture inside the hot folder, ignored: ") +
                       file.path;
            continue;
        }
        emit photoPath(file.path);
        // A listener may have stopped the source.
        if (generation != m_generation) return;
    }
    if (!m_pending.isEmpty()) scheduleCheck();
}
