#pragma once

#include <memory>

#include <QString>
#include <QStringList>

// Where the booth's hardware device id comes from. The id is a stable text
// per machine; it may be empty. deviceId() may throw when the platform
// cannot be asked.
class DeviceIdentity {
public:
    virtual ~DeviceIdentity() = default;
    virtual QString deviceId() const = 0;

    // The platform's identity of this machine.
    static std::shared_ptr<DeviceIdentity> platform();
};

// Linux: derived from the machine id (/etc/machine-id, else
// /var/lib/dbus/machine-id). The raw machine id is not sent anywhere; the
// booth uses an id derived from it for this application only, as the
// machine-id documentation asks, which stays stable for the machine.
class MachineIdDeviceIdentity : public DeviceIdentity {
public:
    MachineIdDeviceIdentity();
    // For tests: the files to read, in order.
    explicit MachineIdDeviceIdentity(QStringList paths);

    // Empty when no machine id file exists or it is empty; throws when a
    // file exists but cannot be read.
    QString deviceId() const override;

    // The application-specific id for a raw machine id (32 hexadecimal digits).
    static QString appSpecificId(const QByteArray& machineId);

private:
    QStringList m_paths;
};
