#pragma once

#include <memory>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

class QTemporaryDir;

// A certification authority made with the openssl command for one test run
// (or one demo folder), with server certificates for 127.0.0.1 and for a
// host name that is not 127.0.0.1. Private keys stay in its folder (mode
// 0600) and are never committed.
class ThrowawayCa {
public:
    enum class Server { Loopback, OtherHost };

    // Uses the files in directory when they are there and valid for at least
    // another day; otherwise makes new ones there.
    explicit ThrowawayCa(const QString& directory, int validDays = 30);
    ~ThrowawayCa();

    // One CA for the whole test process, in a temporary folder.
    static ThrowawayCa& forTests();

    bool isValid() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }

    QString directory() const { return m_directory; }
    QString caPath() const;
    QByteArray caPem() const;
    QSslCertificate caCertificate() const;

    QSslCertificate certificate(Server server) const;
    QSslKey key(Server server) const;

private:
    bool filesUsable() const;
    void generate(int validDays);
    bool run(const QStringList& arguments);

    QString m_directory;
    QString m_error;
    std::unique_ptr<QTemporaryDir> m_ownedDir;
};
