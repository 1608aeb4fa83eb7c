#pragma once

#include <functional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;

// The live camera's photo source on this platform: a folder the camera's
// transfer tool (or an operator) drops pictures into. Each new picture is
// emitted once, as an absolute path, after its size has stayed the same for
// kStableMs, so a file still being copied is never taken half-written. Only
// regular files that resolve inside the folder and hold JPEG or PNG data are
// emitted.
class HotFolderSource : public QObject {
    Q_OBJECT
public:
    static constexpr int kStableMs = 1000;
    // Runs fn once after ms unless context is gone first (the booth's clock).
    using Scheduler = std::function<void(int ms, QObject* context, std::function<void()> fn)>;
    // Whether the booth already holds the photo at a path.
    using KnownPath = std::function<bool(const QString& path)>;

    // The folder the booth watches unless settings name another.
    static QString defaultFolder();

    HotFolderSource(QString folder, Scheduler scheduler, QObject* parent = nullptr);
    ~HotFolderSource() override;

    // Makes the folder when missing and starts watching. Pictures already
    // there that known() does not hold are emitted too, oldest first. False
    // (with a log line) when the folder cannot be used.
    bool start(KnownPath known = {});
    void stop();
    bool isRunning() const { return m_running; }
    QString folder() const { return m_folder; }

    // Whether a file is a picture this source may hand on: a regular file
    // resolving inside folder, not empty, with JPEG or PNG content.
    static bool isAcceptable(const QString& path, const QString& canonicalFolder);

signals:
    void photoPath(const QString& path);

private:
    void scan();
    void check();
    void scheduleCheck();

    QString m_folder;
    QString m_canonical;
    Scheduler m_scheduler;
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_running = false;
    bool m_checkQueued = false;
    quint64 m_generation = 0;
    // Files seen but not settled: the size at the last check (-1 = new).
    QHash<QString, qint64> m_pending;
    // Files emitted or refused: never looked at again.
    QSet<QString> m_done;
};
