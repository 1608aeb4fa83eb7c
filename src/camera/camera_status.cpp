#include "camera/camera_status.h"

#include "camera/camera_adapter.h"

CameraStatus CameraStatus::initializing(CameraType type) {
    CameraStatus status;
    status.state = CameraState::initializing;
    status.type = type;
    return status;
}

CameraStatus CameraStatus::ready(std::shared_ptr<CameraAdapter> adapter) {
    CameraStatus status;
    status.state = CameraState::ready;
    status.type = adapter ? std::optional<CameraType>(adapter->cameraType()) : std::nullopt;
    status.adapter = std::move(adapter);
    return status;
}

CameraStatus CameraStatus::noCamera() {
    CameraStatus status;
    status.state = CameraState::error;
    status.error = noCameraMessage();
    return status;
}

QString CameraStatus::noCameraMessage() {
    return QStringLiteral("未检测到可用相机设备，请检查 USB 连接或系统权限");
}

QString CameraStatus::toString() const { return cameraStatusText(state, type, error); }
