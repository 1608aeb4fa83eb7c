/*
 * Watches a folder and emits photoPath for pictures whose size and modification time held still
 * between two checks. Folder changes lead to scan() and writes in place to recheck(); both put
 * paths into m_pending and queue check(). Settled files are announced there, or, when a verifier
 * is set, read on a worker thread and announced by verified(). Files dealt with move to m_done
 * with their stamp, so they come up again only after a change. start() and stop() both raise
 * m_generation, which makes callbacks left from an earlier run do nothing.
 */
#include "platform/hot_folder_source.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/platform_log.h"

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace {

// Goes by the first bytes, not the file's extension: JPEG or PNG. A file shorter than the
// signature does not match.
bool hasImageSignature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(8);
    if (head.startsWith("\xFF\xD8\xFF")) return true;
    return head == QByteArray("\x89PNG\r\n\x1A\n", 8);
}

}  // namespace

// Names the files of the folder written in place. The folder watch reports
// names that come, go or change their attributes, but on Linux not a file
// rewritten under its name, which is how many tools replace a picture.
class HotFolderSource::RewriteWatch {
public:
    // If inotify cannot be set up, m_fd stays -1 and no notifier exists; the source then still
    // works from folder changes alone. The notifier lives on the context's thread, so both
    // callbacks run there.
    RewriteWatch(const QString& folder, QObject* context,
                 std::function<void(const QString& path)> written, std::function<void()> lost)
        : m_folder(folder), m_written(std::move(written)), m_lost(std::move(lost)) {
#ifdef Q_OS_LINUX
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) return;
        if (inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                              IN_MODIFY | IN_CLOSE_WRITE) < 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, context);
        QObject::connect(m_notifier, &QSocketNotifier::activated, context, [this] { read(); });
#else
        Q_UNUSED(context);
#endif
    }
    ~RewriteWatch() {
#ifdef Q_OS_LINUX
        // The notifier goes before the descriptor is closed, so it never watches a number that the
        // system may already have given to another file.
        delete m_notifier;
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    RewriteWatch(const RewriteWatch&) = delete;
    RewriteWatch& operator=(const RewriteWatch&) = delete;

    bool isWatching() const { return m_fd >= 0; }

private:
#ifdef Q_OS_LINUX
    void read() {
        alignas(inotify_event) char buffer[16 * 1024];
        bool overflowed = false;
        QStringList paths;
        // The descriptor is non-blocking, so this drains the queue until read() has nothing more
        // to give and returns -1.
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events vary in size: a 16-byte header is followed by len bytes of name, padded
                // with zeros. With a len of 16 the next event starts 32 bytes on.
                const ssize_t size = ssize_t(sizeof(inotify_event)) + event->len;
                if (at + size > length) break;
                // The kernel dropped events, so the names gathered here are incomplete. The lost
                // callback replaces them with a scan of the whole folder, which compares every
                // stamp.
                if (event->mask & IN_Q_OVERFLOW) overflowed = true;
                if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    const QString path = m_folder + QLatin1Char('/') + name;
                    // A write comes in many events; each file is named once per read.
                    if (!paths.contains(path)) paths.append(path);
                }
                at += size;
            }
        }
        // The callbacks may end this watch.
        const auto written = m_written;
        const auto lost = m_lost;
        if (overflowed) {
            lost();
            return;
        }
        for (const QString& path : paths) written(path);
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
#else
    int m_fd = -1;
#endif
    QString m_folder;
    std::function<void(const QString& path)> m_written;
    std::function<void()> m_lost;
};

QString HotFolderSource::defaultFolder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return pictures + QStringLiteral("/LumoraLiveCamera");
}

HotFolderSource::HotFolderSource(QString folder, Scheduler scheduler, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_scheduler(std::move(scheduler)) {}

HotFolderSource::~HotFolderSource() { stop(); }

// Links are resolved first, so a link in the folder that points outside it is refused, and a
// broken one resolves to an empty path. The added slash keeps a sibling out: for "/pics",
// "/pics2/a.jpg" does not pass.
bool HotFolderSource::isAcceptable(const QString& path, const QString& canonicalFolder) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !resolved.startsWith(canonicalFolder + QLatin1Char('/')))
        return false;
    const QFileInfo target(resolved);
    if (!target.isFile() || target.size() <= 0) return false;
    return hasImageSignature(resolved);
}

// A second call while running changes nothing and ignores its argument. The watches are set up
// before the first scan, so a file that arrives in between is not missed.
bool HotFolderSource::start(KnownPath known) {
    if (m_running) return true;
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("[HotFolderSource] cannot make the hot folder ") + m_folder;
        return false;
    }
    // Everything below uses the resolved folder, because the paths built by the rewrite watch must
    // equal the keys that scan() puts into m_done and m_pending.
    m_canonical = QFileInfo(m_folder).canonicalFilePath();
    if (m_canonical.isEmpty()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("[HotFolderSource] cannot resolve the hot folder ") + m_folder;
        return false;
    }
    m_running = true;
    ++m_generation;
    m_pending.clear();
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_canonical);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scan(); });
    const quint64 generation = m_generation;
    m_rewrites = std::make_unique<RewriteWatch>(
        m_canonical, this,
        [this, generation](const QString& path) {
            if (generation == m_generation) recheck(path);
        },
        [this, generation] {
            if (generation == m_generation) scan();
        });
#ifdef Q_OS_LINUX
    if (!m_rewrites->isWatching()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral(
                   "[HotFolderSource] cannot watch for pictures rewritten in place; "
                   "they are seen at the folder's next change: ") +
                   m_canonical;
    }
#endif
    // Pictures the booth already holds stay where they are, unless this
    // source took them and they changed since; the others (dropped while the
    // page was closed) go through the same settling.
    if (known) {
        const QFileInfoList present =
            QDir(m_canonical).entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QFileInfo& info : present) {
            const QString path = info.absoluteFilePath();
            if (!m_done.contains(path) && known(path)) m_done.insert(path, stampOf(info));
        }
    }
    scan();
    return true;
}

// m_done is kept, so after a restart a picture already taken is announced again only if its stamp
// changed meanwhile.
void HotFolderSource::stop() {
    if (!m_running) return;
    m_running = false;
    ++m_generation;
    delete m_watcher;
    m_watcher = nullptr;
    m_rewrites.reset();
    m_pending.clear();
    // A check or verification still under way belongs to the old generation and returns without
    // clearing these flags. Left set, they would keep the next run from checking or verifying at
    // all.
    m_checkQueued = false;
    m_verifying = false;
}

void HotFolderSource::scan() {
    if (!m_running) return;
    const QDir folder(m_canonical);
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
    QSet<QString> present;
    present.reserve(entries.size());
    for (const QFileInfo& info : entries) {
        const QString path = info.absoluteFilePath();
        present.insert(path);
        // The entry keeps the stamp of its last check; a fresh one would make the file start
        // settling over again at every folder change.
        if (m_pending.contains(path)) continue;
        const auto done = m_done.find(path);
        if (done != m_done.end()) {
            if (*done == stampOf(info)) continue;
            // Another picture under a name taken before.
            m_done.erase(done);
        }
        m_pending.insert(path, Pending{});
    }
    // What left the folder is forgotten, so the memory is never larger than
    // the folder; a folder that cannot be read now (unmounted, gone) lists
    // nothing and forgets nothing.
    if (folder.exists() && folder.isReadable()) {
        m_done.removeIf([&present](const auto& entry) { return !present.contains(entry.key()); });
    }
    if (!m_pending.isEmpty()) scheduleCheck();
}

// Handles only files already dealt with: a new name is picked up by scan(), and a pending one has
// its stamp compared by check() anyway.
void HotFolderSource::recheck(const QString& path) {
    if (!m_running || m_pending.contains(path)) return;
    const auto done = m_done.find(path);
    if (done == m_done.end()) return;
    const QFileInfo info(path);
    if (!info.exists() || *done == stampOf(info)) return;
    m_done.erase(done);
    m_pending.insert(path, Pending{});
    scheduleCheck();
}

void HotFolderSource::remember(const QString& path, const Stamp& stamp) {
    m_pending.remove(path);
    m_done.insert(path, stamp);
}

// At most one check is queued at a time, however many events come in; without a scheduler none is.
void HotFolderSource::scheduleCheck() {
    if (m_checkQueued || !m_scheduler) return;
    m_checkQueued = true;
    const quint64 generation = m_generation;
    m_scheduler(kStableMs, this, [this, generation] {
        // Returns before touching m_checkQueued, which by now describes the newer run.
        if (generation != m_generation) return;
        m_checkQueued = false;
        check();
    });
}

// Size and modification time stand for the content, so noticing a change needs no reading of the
// file.
HotFolderSource::Stamp HotFolderSource::stampOf(const QFileInfo& info) {
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// A file settles when two checks in a row see the same stamp: one seen at 4 MB, then 6 MB, then 6
// MB with an unchanged time is ready at the third check. The method queues itself again while
// anything is pending, including files that were refused or are being verified.
void HotFolderSource::check() {
    if (!m_running) return;
    struct Ready {
        QString path;
        QDateTime modified;
        Stamp stamp;
    };
    std::vector<Ready> ready;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QFileInfo info(it.key());
        // A broken link does not exist by this test but is still in the folder, so it stays
        // pending until its target appears or the link goes.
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
            ready.push_back({it.key(), info.lastModified(), stamp});
        }
        ++it;
    }
    // Oldest first, so pictures are announced in the order they were written; the path decides
    // between equal times and keeps the order fixed.
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    QStringList toVerify;
    const quint64 generation = m_generation;
    // Works on the copied list, since remember() and listeners change m_pending during the loop.
    for (const Ready& file : ready) {
        if (!isAcceptable(file.path, m_canonical)) {
            // Remembering a refused file too means that the warning comes once and not at every
            // check, until the file changes.
            remember(file.path, file.stamp);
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
        // Recorded before the signal, so a scan started by a listener finds the file done and does
        // not queue it again.
        remember(file.path, file.stamp);
        emit photoPath(file.path);
        // A listener may have stopped the source.
        if (generation != m_generation) return;
    }
    if (!toVerify.isEmpty()) verify(toVerify);
    if (!m_pending.isEmpty()) scheduleCheck();
}

// One batch runs at a time: m_verifying keeps check() from choosing more files until verified()
// clears it. The stamps are those check() has just recorded, so a change during the reading shows
// up afterwards.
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
    // The worker gets its own copies of the verifier and the paths and never touches this object,
    // so the source can stop while files are being read. Answers keep the order of the paths; an
    // empty one means accepted.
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
        // The file left the folder while it was read, and a check dropped it.
        if (it == m_pending.end()) continue;
        // Changed while it was read: it settles and is verified again.
        if (stampOf(QFileInfo(paths[i])) != stamps[i]) continue;
        if (refusals.value(i)) {
            // check() passes over the file while its stamp equals this one; the next write changes
            // the stamp and lets it settle and be verified again.
            it->refused = stamps[i];
            qCWarning(lcPlatform).noquote()
                << QStringLiteral(
                       "[HotFolderSource] not a whole picture yet, waiting for it "
                       "to change: ") +
                       paths[i] + QStringLiteral(": ") + *refusals.value(i);
            continue;
        }
        remember(paths[i], stamps[i]);
        emit photoPath(paths[i]);
        if (generation != m_generation) return;
    }
    if (!m_pending.isEmpty()) scheduleCheck();
}
