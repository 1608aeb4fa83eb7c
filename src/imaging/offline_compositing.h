#pragma once

#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QRect>
#include <QString>
#include <QVariantMap>

// Composes the guest's photo into a style's frame without the AI backend:
// a light grey canvas, the photo cropped to the slot's aspect ratio and
// scaled into it, then the frame and the back image over it, optionally
// doubled side by side (clip code 2) or one above the other (3).
namespace OfflineCompositing {

// The message's keys.
inline const QString kUserImage = QStringLiteral("userImage");        // QByteArray, encoded
inline const QString kFramePath = QStringLiteral("framePath");        // QString, optional
inline const QString kBackPath = QStringLiteral("backPath");          // QString, optional
inline const QString kTargetWidth = QStringLiteral("targetWidth");    // int, canvas width
inline const QString kTargetHeight = QStringLiteral("targetHeight");  // int, canvas height
inline const QString kPhotoX = QStringLiteral("photoX");              // int, slot left
inline const QString kPhotoY = QStringLiteral("photoY");              // int, slot top
inline const QString kPhotoW = QStringLiteral("photoW");              // int, slot width
inline const QString kPhotoH = QStringLiteral("photoH");              // int, slot height
inline const QString kClipCode = QStringLiteral("clipCode");          // int, optional (0)

// The centred window of a width x height photo that has the slot's aspect
// ratio; its left or top edge rounds towards the origin.
QRect cropWindow(int width, int height, int slotWidth, int slotHeight);

// The worker entry, synchronous: the finished JPEG (quality 90), or nothing
// when the photo does not decode, an entry is missing or has the wrong type,
// the canvas (doubled for a clip) passes the decoded-area limit, the slot
// lies outside the canvas, the photo cannot be scaled into it, or the canvas
// cannot be made or encoded: a composite is never returned without its
// photo. Only the part of the slot on the canvas is scaled, so a slot larger
// than the frame costs no more than the canvas. Every picture read (photo,
// frame, back image) is bounded by the decoded-area limit. A frame or back
// image that cannot be read is logged and left out.
std::optional<QByteArray> processOfflineImageIsolate(const QVariantMap& message);

// The same in a one-shot background worker.
QFuture<std::optional<QByteArray>> processOfflineImage(const QVariantMap& message);

}  // namespace OfflineCompositing
