#pragma once

#include <cstdint>
#include <optional>

#include <QFuture>
#include <QString>
#include <qcoro/qcorotask.h>

#include "printing/status_library_binding.h"

struct DnpStatusRequest {
    QString portName;
    bool preferCv = true;
    bool operator==(const DnpStatusRequest&) const = default;
};

struct DnpStatusReply {
    qint32 code = 0;
    qint32 remainingMedia = 0;
};

// The binding of DNP's printer status library (our own stand-in on Linux,
// libCyStat64.so beside the executable). All nine functions must be present
// for the load to succeed; three of them are never called.
class DnpStatusLibrary : public StatusLibraryBinding {
public:
    static QString libraryFileName();

    explicit DnpStatusLibrary(HardwareService& hardware);

    // Each runs on the library's thread; a port number is negative on failure.
    QCoro::Task<qint32> portInitialize(QString portName);
    QCoro::Task<qint32> cvInitialize(QString portName);
    QCoro::Task<qint32> setCutterMode(qint32 port, quint32 mode);

    // Loads the library (when it is not yet), opens the port in the preferred
    // mode first, then the other, and reads the status and remaining media;
    // nothing when the library does not load or no mode opens the port. A
    // query asked while the same one is pending joins it.
    QFuture<std::optional<DnpStatusReply>> queryStatus(const DnpStatusRequest& request);

private:
    std::optional<DnpStatusRequest> m_pendingRequest;
    QFuture<std::optional<DnpStatusReply>> m_pendingStatus;
};
