/*
 * Lets the booth trust one more root certificate, read from a PEM file. install() has read() judge
 * the folder, then the opened file, then its content, and passes the file's text on together with
 * the built-in root. A refusal comes back as text in Read, and nothing is installed then.
 */
#include "demo_root.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/app_http_overrides.h"
#include "app/console_print.h"

namespace DemoRoot {
namespace {

// One of the two bits is enough: 0664 and 0646 count as writable, 0644 does not.
bool othersMayWrite(const struct stat& info) { return info.st_mode & (S_IWGRP | S_IWOTH); }

}  // namespace

QString fileName() { return QStringLiteral("demo-root.pem"); }

QString defaultPath() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName();
}

Read read(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folderInfo {};
    if (::stat(folder.constData(), &folderInfo) != 0)
        return {{}, QStringLiteral("no folder ") + QFileInfo(path).absolutePath()};
    // Root may own the folder, but the file itself must belong to the user running the booth.
    if ((folderInfo.st_uid != ::geteuid() && folderInfo.st_uid != 0) ||
        othersMayWrite(folderInfo)) {
        return {{}, QStringLiteral("its folder may be written by another user")};
    }
    // Opened once, not followed through a link, and judged by what was opened.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // O_NOFOLLOW makes a link fail here. O_NONBLOCK lets a FIFO open at once, so the type check
    // refuses it instead of the booth hanging.
    if (fd < 0) return {{}, QStringLiteral("cannot open ") + path};
    struct stat info {};
    QString refusal;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = QStringLiteral("not a regular file");
    } else if (info.st_uid != ::geteuid()) {
        refusal = QStringLiteral("owned by another user");
    } else if (othersMayWrite(info)) {
        refusal = QStringLiteral("writable by group or others");
    } else if (info.st_size > kMaxBytes) {
        refusal = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
    }
    QByteArray pem;
    if (refusal.isEmpty()) {
        pem.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        // One read may return less than asked. If the file shrank since fstat, the loop ends early
        // and truncate() drops the unfilled tail.
        while (done < pem.size()) {
            const ssize_t got = ::read(fd, pem.data() + done, size_t(pem.size() - done));
            if (got <= 0) break;
            done += got;
        }
        pem.truncate(done);
        // An empty file passes the checks above and is refused here.
        if (QSslCertificate::fromData(pem, QSsl::Pem).isEmpty())
            refusal = QStringLiteral("holds no PEM certificate");
    }
    ::close(fd);
    if (!refusal.isEmpty()) return {{}, refusal};
    return {pem, {}};
}

bool install(const QString& path) {
    const Read root = read(path);
    if (!root.refusal.isEmpty()) {
        debugPrint(QStringLiteral("[DemoRoot] ") + path + QStringLiteral(" is not trusted: ") +
                   root.refusal);
        return false;
    }
    // The newline keeps the END line of the first PEM text from running into the BEGIN line of the
    // second.
    AppHttpOverrides::install(AppHttpOverrides::builtInRootPem() + '\n' + root.pem);
    debugPrint(QStringLiteral("[DemoRoot] trusting the demo's root from ") + path);
    return true;
}

}  // namespace DemoRoot
