#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include "api/api_fixture.h"
#include "app/json_text.h"
#include "guest/live_camera_provider.h"
#include "support/json_helpers.h"
#include "support/picture_bytes.h"

// Two JSON values equal as parsed objects (key order ignored).
#define LIVE_COMPARE_JSON(actual, expected)                                    \
    LUMORA_COMPARE_JSON(nlohmann::json::parse(dumpJson(actual).toStdString()), \
                        nlohmann::json::parse(dumpJson(expected).toStdString()))

// A reply from a JSON text and an HTTP status.
inline LoopbackReply replyOf(const QByteArray& body, int status = 200) {
    return LoopbackReply::json(parseJsonBytes(body), status);
}

// The backend paths of the live camera's upload and print.
namespace LiveApi {
inline const QString kUpload = QStringLiteral("/api/app/b/file/upload/image/original");
inline const QString kDraw = QStringLiteral("/api/app/b/product/image/result/draw/submit");
inline const QString kMerge = QStringLiteral("/api/app/b/product/image/result/style/submit");
inline const QString kPrint = QStringLiteral("/api/app/b/print/task/submit");

// A photo upload, draw registration and merge that all succeed.
inline void scriptUploadOk(FakeBackend& backend,
                           const Json& drawData = Json::object({{"resultId", 41},
                                                                {"drawId", "d1"}})) {
    backend.script(kUpload,
                   {LoopbackReply::envelope(0, "ok", Json::object({{"key", "oss/k1.jpg"}}))});
    backend.script(kDraw, {LoopbackReply::envelope(0, "ok", drawData)});
    backend.script(kMerge, {LoopbackReply::envelope(0, "ok")});
}
}  // namespace LiveApi

// A JPEG (or PNG) of a colour written to path; returns path.
inline QString writePhoto(const QString& path, QSize size = QSize(120, 80),
                          Qt::GlobalColor color = Qt::darkCyan, const char* format = "JPG") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    image.save(path, format, 90);
    return path;
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// The stored list of the current event, as JSON.
inline Json storedList() {
    const std::optional<QString> text =
        PreferenceStore::instance().getString(LiveCameraProvider::photoListKey());
    return text ? parseJsonBytes(text->toUtf8()) : Json();
}
