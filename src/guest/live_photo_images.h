#pragma once

#include <QImage>
#include <QString>

// Decoding of live camera photos for the page: the preview at a width of
// 1200 pixels, strip thumbnails at 150, each scaled inside the decoder (a
// 24 MP JPEG never becomes a full-size bitmap), the source within the
// booth's decoded-area limit. A null image when the file cannot be decoded.
namespace LivePhotoImages {

inline constexpr int kPreviewWidth = 1200;
inline constexpr int kThumbnailWidth = 150;

// Never scaled up: a narrower photo keeps its own width.
QImage decodeAtWidth(const QString& path, int width);

}  // namespace LivePhotoImages
