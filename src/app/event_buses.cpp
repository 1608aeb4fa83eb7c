/*
 * Hands events to the listeners of two shared buses. Camera events and texts are queued, so add()
 * and post() return before a listener gets them, while announceEventChange() emits directly.
 */
#include "app/event_buses.h"

#include <QMetaObject>

QString CameraHotplugEvent::toString() const {
    return QStringLiteral("CameraHotplugEvent(cameraType: ") + toText(cameraType) +
           QStringLiteral(", type: ") + toText(type) + QLatin1Char(')');
}

HardwareEventBus& HardwareEventBus::instance() {
    static HardwareEventBus bus;
    return bus;
}

void HardwareEventBus::add(const CameraHotplugEvent& event) {
    // The lambda holds its own copy, since the caller's event may be gone on delivery.
    QMetaObject::invokeMethod(this, [this, event] { emit cameraHotplug(event); }, Qt::QueuedConnection);
}

AppEventBus& AppEventBus::instance() {
    static AppEventBus bus;
    return bus;
}

void AppEventBus::post(const QString& text) {
    QMetaObject::invokeMethod(this, [this, text] { emit message(text); }, Qt::QueuedConnection);
}

void AppEventBus::announceEventChange() { emit eventChanged(); }
