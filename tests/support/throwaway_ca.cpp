/*
 * Makes a small certification authority by running openssl in one folder, and reads the results
 * back through Qt. The constructor settles the folder and keeps the files there if they are
 * usable; otherwise generate makes the CA first and then signs one certificate per server with it.
 * Certificates and keys are read from disk at each call, not cached. A failed step leaves its text
 * in m_error, so callers ask isValid before they use the rest.
 */
#include "support/throwaway_ca.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened reads as empty, which the callers turn into a null certificate or
// key; filesUsable relies on this to notice missing files.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString baseName(ThrowawayCa::Server server) {
    return server == ThrowawayCa::Server::Loopback ? QStringLiteral("server") : QStringLiteral("otherhost");
}

}  // namespace

// An empty directory means a temporary folder that is deleted with this object. validDays counts
// only when new files are made, not for files that are reused.
ThrowawayCa::ThrowawayCa(const QString& directory, int validDays) : m_directory(directory) {
    if (m_directory.isEmpty()) {
        m_ownedDir = std::make_unique<QTemporaryDir>();
        m_directory = m_ownedDir->path();
    }
    QDir().mkpath(m_directory);
    // Closed to others before generate writes any private key into it.
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!filesUsable()) generate(validDays);
}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the full type
// to delete it.
ThrowawayCa::~ThrowawayCa() = default;

ThrowawayCa& ThrowawayCa::forTests() {
    // Two days, because filesUsable wants a full day left, which a one-day certificate no longer
    // has moments after it is made.
    static ThrowawayCa ca(QString(), 2);
    return ca;
}

QString ThrowawayCa::caPath() const { return m_directory + QStringLiteral("/ca.pem"); }

QByteArray ThrowawayCa::caPem() const { return readFile(caPath()); }

QSslCertificate ThrowawayCa::caCertificate() const {
    const auto list = QSslCertificate::fromData(caPem(), QSsl::Pem);
    return list.isEmpty() ? QSslCertificate() : list.first();
}

QSslCertificate ThrowawayCa::certificate(Server server) const {
    const auto list = QSslCertificate::fromData(readFile(m_directory + '/' + baseName(server) + ".pem"), QSsl::Pem);
    return list.isEmpty() ? QSslCertificate() : list.first();
}

QSslKey ThrowawayCa::key(Server server) const {
    // The algorithm must match the elliptic curve keys that generate asks for, or the key comes
    // back null.
    return QSslKey(readFile(m_directory + '/' + baseName(server) + ".key"), QSsl::Ec, QSsl::Pem);
}

bool ThrowawayCa::filesUsable() const {
    // The margin keeps a certificate from expiring during a run: one with 20 hours left is
    // refused, one with 30 hours is kept.
    const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(1);
    for (Server server : {Server::Loopback, Server::OtherHost}) {
        const QSslCertificate cert = certificate(server);
        // One bad file is enough to have the whole set made again, since a new CA would not match
        // certificates signed by the old one.
        if (cert.isNull() || cert.expiryDate() < soon || key(server).isNull()) return false;
    }
    const QSslCertificate ca = caCertificate();
    return !ca.isNull() && ca.expiryDate() >= soon;
}

bool ThrowawayCa::run(const QStringList& arguments) {
    QProcess process;
    // Lets the arguments use bare file names such as ca.pem.
    process.setWorkingDirectory(m_directory);
    process.start(QStringLiteral("openssl"), arguments);
    // Also true when openssl could not be started, so a machine without it ends up with an error
    // text, not a crash.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2")
                      .arg(arguments.value(0), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

void ThrowawayCa::generate(int validDays) {
    m_error.clear();
    const QString days = QString::number(validDays);
    // The option -nodes leaves the keys unencrypted: openssl then asks for no passphrase, and key
    // can read them without one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!run(QStringList{"req", "-x509"} + ecKey +
             QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", days, "-subj",
                         "/CN=Lumora Booth throw-away CA", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) {
        return;
    }
    const struct {
        Server server;
        const char* subject;
        const char* altName;
    } servers[] = {{Server::Loopback, "/CN=127.0.0.1", "IP:127.0.0.1"},
                   {Server::OtherHost, "/CN=other-host.invalid", "DNS:other-host.invalid"}};
    for (const auto& entry : servers) {
        const QString name = baseName(entry.server);
        // The extensions go to the signing step in a file, because openssl x509 does not take them
        // over from the request by default.
        QFile ext(m_directory + '/' + name + ".ext");
        if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("cannot write ") + ext.fileName();
            return;
        }
        ext.write(QByteArray("subjectAltName=") + entry.altName +
                  "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
        // Closed before openssl runs, so that it reads the complete file.
        ext.close();
        if (!run(QStringList{"req"} + ecKey +
                 QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", entry.subject})) {
            return;
        }
        // Needs ca.pem and ca.key from the first step. -CAcreateserial makes the serial number
        // file when there is none yet.
        if (!run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", name + ".pem", "-days", days, "-extfile", name + ".ext"})) {
            return;
        }
    }
    // These names repeat what baseName returns, so a further server needs its key added here.
    for (const char* keyFile : {"ca.key", "server.key", "otherhost.key"}) {
        QFile::setPermissions(m_directory + '/' + keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // An exit code of 0 does not show that Qt can load the files, so they are read back once.
    if (!filesUsable()) m_error = QStringLiteral("openssl made certificates that Qt cannot read");
}
