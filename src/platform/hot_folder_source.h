#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QString>

class QFileInfo;
class QFileSystemWatcher;

// The live camera's photo source on this platform: a folder the camera's
// transfer tool (or an operator) drops pictures into. Each new picture is
// emitted once, as an absolute path, after its size and time of change have
// stayed the same for kStableMs and, with a verifier, once that says the
// file is whole: a writer that pauses longer than the window leaves a file
// that fails the verifier, and it is looked at again at every check until
// it has changed, settled and passes. Only regular files that resolve inside
// the folder and hold JPEG or PNG data are emitted.
//
// A picture is known by its name, size and time of change: tether tools
// reuse names, and a camera's numbering starts again on a new card, so a
// file taken before whose size or time has changed since is a new picture
// and goes through the same settling. The source remembers what it took
// across stop() and start(), and forgets a file once it leaves the folder.
class HotFolderSource : public QObject {
    Q_OBJECT
public:
    static constexpr int kStableMs = 1000;
    // Runs fn once after ms unless context is gone first (the booth's clock).
    using Scheduler = std::function<void(int ms, QObject* context, std::function<void()> fn)>;
    // Whether the booth already holds the photo at a path.
    using KnownPath = std::function<bool(const QString& path)>;
    // Why a settled file is not (yet) a whole picture, or nothing when it
    // is. Runs in a worker thread.
    using Verifier = std::function<std::optional<QString>(const QString& path)>;

    // The folder the booth watches unless settings name another.
    static QString defaultFolder();

    HotFolderSource(QString folder, Scheduler scheduler, QObject* parent = nullptr);
    ~HotFolderSource() override;

    // Makes the folder when missing and starts watching. Pictures already
    // there that known() does not hold, or that changed since this source
    // took them, are emitted too, oldest first. False (with a log line) when
    // the folder cannot be used.
    bool start(KnownPath known = {});
    void stop();
    bool isRunning() const { return m_running; }
    QString folder() const { return m_folder; }
    // How many files the source remembers as taken or refused.
    qsizetype rememberedCount() const { return m_done.size(); }
    // Without one, a settled picture is taken as it is.
    void setVerifier(Verifier verify) { m_verify = std::move(verify); }

    // Whether a file is a picture this source may hand on: a regular file
    // resolving inside folder, not empty, with JPEG or PNG content.
    static bool isAcceptable(const QString& path, const QString& canonicalFolder);

signals:
    void photoPath(const QString& path);

private:
    // A file's size and time of change.
    struct Stamp {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        bool operator==(const Stamp&) const = default;
    };
    // A file seen but not taken yet.
    struct Pending {
        Stamp last;  // at the last check (size -1: new)
        // What the verifier refused; it is not asked again until the file changes.
        std::optional<Stamp> refused;
    };

    void scan();
    void recheck(const QString& path);
    void remember(const QString& path, const Stamp& stamp);
    void check();
    void scheduleCheck();
    void verify(const QStringList& paths);
    void verified(quint64 generation, const QStringList& paths, const QList<Stamp>& stamps,
                  const QList<std::optional<QString>>& refusals);
    static Stamp stampOf(const QFileInfo& info);

    class RewriteWatch;

    QString m_folder;
    QString m_canonical;
    Scheduler m_scheduler;
    Verifier m_verify;
    QFileSystemWatcher* m_watcher = nullptr;
    std::unique_ptr<RewriteWatch> m_rewrites;
    bool m_running = false;
    bool m_checkQueued = false;
    bool m_verifying = false;
    quint64 m_generation = 0;
    QHash<QString, Pending> m_pending;
    // Files emitted or refused, as they were then: looked at again only
    // once they change. Only files still in the folder are kept.
    QHash<QString, Stamp> m_done;
};
