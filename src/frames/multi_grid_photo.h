#pragma once

#include <QByteArray>

// One captured shot of a strip.
struct MultiGridPhoto {
    // The full-quality JPEG; empty until its background encode has finished.
    QByteArray hdBytes;
    // The small JPEG made at capture time, shown until hdBytes arrive.
    QByteArray thumbnailBytes;

    bool operator==(const MultiGridPhoto&) const = default;
};
