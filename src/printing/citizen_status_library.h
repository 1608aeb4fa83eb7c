#pragma once

#include <optional>

#include <QFuture>
#include <QString>
#include <qcoro/qcorotask.h>

#include "printing/status_library_binding.h"

struct CitizenStatusRequest {
    // Named in the reply's error text.
    QString libraryFileName;
    QString portName;
    bool operator==(const CitizenStatusRequest&) const = default;
};

struct CitizenStatusReply {
    qint32 code = -1;
    qint32 remainingMedia = -1;
    // Set on failure; both numbers are then -1.
    std::optional<QString> error;
};

// The binding of Citizen's printer status library (our own stand-in on
// Linux, libCZ01Stat64.so beside the executable): four functions, all of
// which must be present.
class CitizenStatusLibrary : public StatusLibraryBinding {
public:
    static QString libraryFileName();

    explicit CitizenStatusLibrary(HardwareService& hardware);

    // On the library's thread; negative on failure.
    QCoro::Task<qint32> portInitialize(QString portName);
    QCoro::Task<qint32> setCutterMode(qint32 port, quint32 mode);

    // Loads the library (when it is not yet), opens the port and reads the
    // status and remaining media. A query asked while the same one is
    // pending joins it.
    QFuture<CitizenStatusReply> queryStatus(const CitizenStatusRequest& request);

private:
    std::optional<CitizenStatusRequest> m_pendingRequest;
    QFuture<CitizenStatusReply> m_pendingStatus;
};
