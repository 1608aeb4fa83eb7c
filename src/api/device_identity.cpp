#include "api/device_identity.h"

#include <stdexcept>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QStringList>

namespace {
// Fixed application key: the same machine always yields the same id for the
// booth, and another application cannot link it to the machine id.
const QByteArray kApplicationKey = QByteArray::fromHex("6c756d6f72612d626f6f74682d646576");
}  // namespace

std::shared_ptr<DeviceIdentity> DeviceIdentity::platform() {
    return std::make_shared<MachineIdDeviceIdentity>();
}

MachineIdDeviceIdentity::MachineIdDeviceIdentity()
    : m_paths{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")} {}

MachineIdDeviceIdentity::MachineIdDeviceIdentity(QStringList paths) : m_paths(std::move(paths)) {}

QString MachineIdDeviceIdentity::deviceId() const {
    for (const QString& path : m_paths) {
        QFile file(path);
        if (!file.exists()) continue;
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(("cannot read " + path + ": " + file.errorString()).toStdString());
        }
        const QByteArray machineId = file.readAll().trimmed();
        if (machineId.isEmpty()) continue;
        return appSpecificId(machineId);
    }
    return QString();
}

QString MachineIdDeviceIdentity::appSpecificId(const QByteArray& machineId) {
    // As systemd's sd_id128_get_machine_app_specific: HMAC-SHA256 keyed with
    // the machine id over the application key, first 16 bytes as a v4 UUID.
    const QByteArray raw = QByteArray::fromHex(machineId);
    const QByteArray key = (machineId.size() == 32 && raw.size() == 16) ? raw : machineId;
    QByteArray digest =
        QMessageAuthenticationCode::hash(kApplicationKey, key, QCryptographicHash::Sha256).left(16);
    digest[6] = char((digest[6] & 0x0F) | 0x40);
    digest[8] = char((digest[8] & 0x3F) | 0x80);
    return QString::fromLatin1(digest.toHex());
}
