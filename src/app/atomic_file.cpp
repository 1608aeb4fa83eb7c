#include "app/atomic_file.h"

#include <cerrno>

#include <QFileInfo>

#include "app/write_failure.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The rename is on disk only once its folder is. Best effort: the new file
// is in place by now whatever this answers.
void syncFolder(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

}  // namespace

AtomicFile::AtomicFile(const QString& path) : AtomicFile(path, Options()) {}

AtomicFile::AtomicFile(const QString& path, Options options)
    : m_path(path), m_options(options), m_file(path) {}

AtomicFile::~AtomicFile() {
    if (m_open && !m_committed) m_file.cancelWriting();
}

bool AtomicFile::fail(bool noSpace, const QString& words) {
    if (!m_failed) {
        m_failed = true;
        m_noSpace = noSpace;
        m_error = noSpace ? QString::fromUtf8(WriteFailure::kNoSpaceZh) : words;
    }
    if (m_open && !m_committed) m_file.cancelWriting();
    m_open = false;
    return false;
}

// Asked before anything closes the file: closing forgets why it failed.
bool AtomicFile::failFromFile() {
    return fail(WriteFailure::isNoSpace(m_file), m_file.errorString());
}

bool AtomicFile::failFromErrno(int errorNumber) {
    return fail(WriteFailure::isNoSpace(errorNumber), qt_error_string(errorNumber));
}

bool AtomicFile::open() {
    if (m_failed) return false;
    // The rename would put a regular file in the place of a device, a pipe
    // or a folder (also one a link points at): never what a writer means.
    const QFileInfo target(m_path);
    if (target.exists() && !target.isFile())
        return fail(false, QStringLiteral("not a regular file: ") + m_path);
    // Unbuffered: each write reaches the file system at once and answers for it.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failFromFile();
    m_open = true;
    if (m_options.permissions && !m_file.setPermissions(m_options.permissions)) return failFromFile();
    return true;
}

bool AtomicFile::write(const char* data, qint64 size) {
    if (m_failed || !m_open) return false;
    if (WriteFailure::writeAll(m_file, data, size) == size) return true;
    return m_file.error() != QFileDevice::NoError
               ? failFromFile()
               : fail(false, QStringLiteral("the file took no more bytes"));
}

bool AtomicFile::commit() {
    if (m_failed || !m_open) return false;
    if (!m_file.flush()) return failFromFile();
#ifdef Q_OS_UNIX
    if (m_options.durable && ::fsync(m_file.handle()) != 0) return failFromErrno(errno);
#endif
    m_committed = true;
    m_open = false;
    if (!m_file.commit()) {
        m_committed = false;
        return fail(WriteFailure::isNoSpace(m_file), m_file.errorString());
    }
#ifdef Q_OS_UNIX
    if (m_options.durable) syncFolder(m_path);
#endif
    // The rename may keep the mode of an older file.
    if (m_options.permissions) QFile::setPermissions(m_path, m_options.permissions);
    return true;
}

void AtomicFile::cancel() {
    if (m_open && !m_committed) m_file.cancelWriting();
    m_open = false;
}

AtomicFile::Result AtomicFile::result() const {
    Result result;
    result.ok = m_committed && !m_failed;
    result.noSpace = m_noSpace;
    result.error = m_error;
    return result;
}

AtomicFile::Result AtomicFile::write(const QString& path, const QByteArray& bytes, Options options) {
    AtomicFile file(path, options);
    if (file.open() && file.write(bytes)) file.commit();
    return file.result();
}
