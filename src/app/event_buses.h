#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "app/shared_enums.h"

struct CameraHotplugEvent {
    CameraType cameraType = CameraType::uvc;
    HotplugEventType type = HotplugEventType::connected;

    QString toString() const;
};
Q_DECLARE_METATYPE(CameraHotplugEvent)

// Broadcast of camera attach and detach events. Delivery goes through the
// event loop to whoever listens when the event is delivered; nothing is kept
// for later listeners.
class HardwareEventBus : public QObject {
    Q_OBJECT
public:
    static HardwareEventBus& instance();
    void add(const CameraHotplugEvent& event);

signals:
    void cameraHotplug(const CameraHotplugEvent& event);
};

// Broadcast of texts (print failures and time-outs), delivered like the
// hardware bus, and of the event change.
class AppEventBus : public QObject {
    Q_OBJECT
public:
    static AppEventBus& instance();
    void post(const QString& text);
    // A new access code starts another event. Delivered within the call, to
    // every listener in the order they joined: whatever holds the previous
    // event's records has dropped them before the caller goes on. UI thread.
    void announceEventChange();

signals:
    void message(const QString& text);
    void eventChanged();
};
