#pragma once

#include <optional>

#include <QMap>
#include <QPointF>
#include <QString>
#include <QVariant>

class MethodChannel;

// The booth's own native camera plug-ins, in process on this platform.
//
// "com.lumora/dslr_camera": "setConfigValue" {"key", "value"} and
// "getConfigValue" {"key"} → the value now in force (or null). The native
// side keeps a key → value map; it is where a real plug-in would talk to the
// camera body.
class DslrCameraNativeSide {
public:
    QVariant handle(const QString& method, const QVariant& arguments);
    QMap<QString, QString> values() const { return m_values; }
    void clear() { m_values.clear(); }

private:
    QMap<QString, QString> m_values;
};

// "com.lumora/uvc_camera": "setFocusPoint" {"x", "y"} (0..1 across the
// preview). Keeps the last point.
class UvcCameraNativeSide {
public:
    QVariant handle(const QString& method, const QVariant& arguments);
    std::optional<QPointF> lastFocusPoint() const { return m_focus; }

private:
    std::optional<QPointF> m_focus;
};

// The channels, with their in-process native sides installed on first use.
MethodChannel& dslrCameraChannel();
MethodChannel& uvcCameraChannel();
DslrCameraNativeSide& dslrCameraNativeSide();
UvcCameraNativeSide& uvcCameraNativeSide();
// Puts the in-process native side back on a channel (after a test removed it).
void installNativeCameraSides();
