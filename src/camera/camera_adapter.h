#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/shared_enums.h"

class QWidget;

// A closed range of a camera setting; empty (not adjustable) unless max > min.
struct SettingRange {
    double min = 0.0;
    double max = 0.0;
    bool isEmpty() const { return !(max > min); }
};

// The one handle through which the camera manager and the capture screens
// drive a camera. Adapters are change notifiers (changed()); UI thread only.
class CameraAdapter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraType cameraType() const = 0;

    // 1. The camera is ready. options may be absent. Only the DSLR adapter
    // fails outward (DslrInitException).
    virtual QCoro::Task<bool> initialize(std::optional<QVariantMap> options) = 0;
    // 2.
    virtual QCoro::Task<> dispose() = 0;
    // 3. The encoded picture (JPEG), or none.
    virtual QCoro::Task<std::optional<QByteArray>> takePicture() = 0;
    // 4.–8. Settings; adapters that cannot apply one ignore it.
    virtual QCoro::Task<> setResolution(int width, int height) = 0;
    virtual QCoro::Task<> setExposure(double value) = 0;
    virtual QCoro::Task<> setZoom(double fraction) = 0;
    virtual QCoro::Task<> setConfigValue(QString key, QString value) = 0;
    virtual QCoro::Task<> setFocusPoint(QPointF point) = 0;
    // 9. The live preview, turned clockwise by (quarterTurns & 3) quarter
    // turns and mirrored on request. The caller owns the widget.
    virtual QWidget* buildPreview(bool mirror, int quarterTurns, QWidget* parent = nullptr) = 0;
    // 10. {"width", "height"} of the current resolution, or none.
    virtual std::optional<QSize> currentResolution() const = 0;

    // What the capture screens' settings read of an adapter.
    virtual QStringList configKeys() const { return {}; }
    virtual QMap<QString, QStringList> configChoices() const { return {}; }
    virtual QMap<QString, QString> configValues() const { return {}; }
    // None for adapters without a resolution choice.
    virtual std::optional<QList<QSize>> resolutionList() const { return std::nullopt; }
    virtual double zoomValue() const = 0;
    virtual double maxZoomFactor() const = 0;
    // No adapter reports an adjustable zoom range to the settings.
    virtual SettingRange zoomRange() const { return {1.0, 1.0}; }
    virtual SettingRange exposureRange() const { return {0.0, 0.0}; }
    double minExposure() const { return exposureRange().min; }
    // The size of the frames the preview shows, when the adapter knows it.
    virtual std::optional<QSize> previewPictureSize() const { return std::nullopt; }
    // The DSLR's badge text; none for the others.
    virtual std::optional<QString> displayName() const { return std::nullopt; }

signals:
    void changed();
    // The camera stopped answering after it was ready; the adapter is no
    // longer initialised.
    void lost();
};
