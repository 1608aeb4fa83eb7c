#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>

// A freedesktop screen saver on a test's bus that counts inhibitions.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
public slots:
    uint Inhibit(const QString& application, const QString& reason);
};

// A session-like bus of our own for one test; no address when dbus-daemon
// is not installed.
struct PrivateBus {
    PrivateBus();
    ~PrivateBus();
    // The test's own connection to it.
    QDBusConnection connect();
    // Serves saver on the bus as org.freedesktop.ScreenSaver.
    bool serve(ScreenSaver& saver);

    QProcess process;
    QString address;
};
