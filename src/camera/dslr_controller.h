#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

// What the DSLR session needs of the Canon worker's UI side. Implemented by
// CanonCameraController; tests of the USB bus rule stand in for it.
class DslrController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<bool> isPhysicalConnected() = 0;
    virtual QCoro::Task<bool> initialize() = 0;
    virtual QCoro::Task<bool> startLiveView() = 0;
    // The path of the downloaded JPEG, or none.
    virtual QCoro::Task<std::optional<QString>> capture() = 0;
    virtual QCoro::Task<> dispose() = 0;

    // The newest Live View frame (one JPEG); empty while there is none.
    virtual QByteArray liveViewFrame() const = 0;

signals:
    void liveViewFrameChanged();
    // The worker of an open session stopped answering or ended: the session
    // is gone, and a new one needs a new initialize().
    void sessionLost();
};
