#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for one test,
// so documents, data, cache and configuration never touch the real user.
// Drops the cached preference stores so they read the new folder.
class TempHome {
public:
    TempHome();
    ~TempHome();

    QString path() const { return m_dir.path(); }
    QString documents() const;
    QString data() const;
    QString config() const;
    QString cache() const;

    // Writes the booth's settings.json in the configuration folder.
    void writeSettings(const QByteArray& json) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig, m_oldData, m_oldCache;
};

// The environment of a program a test starts, this process's own but with
// HOME, the XDG data, configuration and cache folders and TMPDIR (its "tmp",
// which the caller makes) inside folder.
QProcessEnvironment privateHomeEnvironment(const QString& folder);

// The home of a booth process a test starts: its temporary and runtime
// folders, and settings that put the backend at a closed local port, so
// nothing leaves the machine.
class BoothProcessHome {
public:
    BoothProcessHome();

    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString tmp() const { return m_dir.filePath("tmp"); }
    // privateHomeEnvironment, with the documents and runtime folders inside
    // and the offscreen platform.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
};
