#include "support/private_session_bus.h"

#include <QStandardPaths>

namespace {
const QString kConnectionName = QStringLiteral("lumora-test");
}

uint ScreenSaver::Inhibit(const QString& application, const QString& reason) {
    calls << application + "|" + reason;
    return 7;
}

PrivateBus::PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) return;
    process.start(daemon, {"--session", "--nofork", "--print-address"});
    if (!process.waitForReadyRead(5000)) return;
    // The daemon prints its address as one line on standard output; the newline must go or it
    // would become part of the address.
    address = QString::fromUtf8(process.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    // Qt keeps connections by name for the whole process, so without this the next bus would be
    // handed the old connection.
    QDBusConnection::disconnectFromBus(kConnectionName);
    process.kill();
    process.waitForFinished();
}

QDBusConnection PrivateBus::connect() {
    return QDBusConnection::connectToBus(address, kConnectionName);
}

bool PrivateBus::serve(ScreenSaver& saver) {
    QDBusConnection connection = connect();
    return connection.isConnected() &&
           connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
           connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                     QDBusConnection::ExportAllSlots);
}
