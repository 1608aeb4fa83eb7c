/*
 * Builds the camera status records and the texts that go with them. Each builder starts from the
 * default "off" record and sets just the fields its state needs, so the others stay empty.
 */
#include "camera/camera_status.h"

#include "app/app_localizations.h"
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
    // The type is read before the adapter is moved from below; a null adapter gives a ready status
    // without a type.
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

CameraStatus CameraStatus::lost() {
    CameraStatus status;
    status.state = CameraState::error;
    status.error = lostMessage();
    return status;
}

QString CameraStatus::lostMessage() { return QStringLiteral("相机无响应，连接已断开"); }

QString CameraStatus::shownError(const QString& error, const AppLocalizations* l10n) {
    // The lost camera is recognised by its exact text, so errors have to carry lostMessage()
    // unaltered to be translated here.
    if (error == lostMessage())
        return AppLocalizations::pick(l10n, "相机无响应，连接已断开",
                                      "The camera stopped responding and was disconnected");
    return error;
}

QString CameraStatus::toString() const { return cameraStatusText(state, type, error); }
