#pragma once

#include <QString>

// A small tmpfs mounted for one test, so a write meets a really full disk
// (/dev/full cannot stand in where a file is replaced by a rename) or, made
// read-only, a file that cannot be removed even by root. It needs
// root; without it, or where the mount is refused, mounted() is false and
// whyNot() says why (skip with SKIP_WITHOUT_TMPFS). Unmounted when the
// fixture goes, also when a check failed; a mount that a crashed test left
// behind is unmounted by the next fixture.
class SmallTmpfs {
public:
    static constexpr qint64 kBytes = 256 * 1024;

    // Mounts on folder (made when missing; it should be empty).
    explicit SmallTmpfs(const QString& folder);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_folder; }

    // Takes every free byte with a filler file: the next write that needs
    // room fails with ENOSPC. False when the file system did not fill.
    bool fill();
    // Gives the filler's room back.
    void release();
    // Mounts it again read-only: what is in it can be read, not changed or
    // removed, whoever asks (root too). False when the remount was refused.
    bool makeReadOnly();

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_whyNot;
};

#define SKIP_WITHOUT_TMPFS(fs) \
    do {                                          \
        if (!(fs).mounted()) QSKIP(qPrintable((fs).whyNot())); \
    } while (false)
