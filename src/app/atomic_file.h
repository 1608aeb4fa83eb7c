#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

// The one way the booth replaces a file's content: the bytes go to a
// temporary file in the same folder, which is renamed over the file only
// once every byte of it was written (and, for a store, synced to the disk).
// Any failure before that drops the temporary file: the file keeps its old
// content, or stays absent.
//
// QSaveFile alone is not enough: Qt 6.4 buffers its writes, and when the
// buffer's flush fails for a full disk commit() still renames the (empty)
// temporary file over the file and answers true. Here the file is written
// unbuffered, every write's count and error are checked, and a short write
// is written on until it fails with its reason.
class AtomicFile {
public:
    struct Options {
        // The mode of the new file, also over an older file's wider one;
        // none keeps Qt's default.
        QFileDevice::Permissions permissions = {};
        // A store: the new content reaches the disk (fsync) before the
        // rename, and the rename itself after it.
        bool durable = false;
    };

    // How a write ended. error: empty on success; kNoSpaceZh when the disk
    // is full, else the system's words for what failed.
    struct Result {
        bool ok = false;
        bool noSpace = false;
        QString error;
        explicit operator bool() const { return ok; }
    };

    explicit AtomicFile(const QString& path);
    AtomicFile(const QString& path, Options options);
    // Drops the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Each returns false once anything failed; the failure is kept for
    // result() and nothing later is written.
    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs (for a store) and renames the temporary file over the file.
    bool commit();
    // Drops what was written; the file stays as it was.
    void cancel();

    Result result() const;
    QString fileName() const { return m_path; }

    // open(), write(bytes), commit().
    static Result write(const QString& path, const QByteArray& bytes, Options options);
    static Result write(const QString& path, const QByteArray& bytes) {
        return write(path, bytes, Options());
    }

private:
    bool fail(bool noSpace, const QString& words);
    bool failFromFile();
    bool failFromErrno(int errorNumber);

    QString m_path;
    Options m_options;
    QSaveFile m_file;
    bool m_open = false;
    bool m_committed = false;
    bool m_failed = false;
    bool m_noSpace = false;
    QString m_error;
};
