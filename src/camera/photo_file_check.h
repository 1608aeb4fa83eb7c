#pragma once

#include <optional>

#include <QString>

// Whether a picture file from outside (a live camera photo) is whole: it
// decodes to its end without an error, and its stored size is within the
// booth's decoded-area limit (so a small file that unpacks to gigabytes is
// refused before any pixel is made). A JPEG is decoded by libturbojpeg at its
// smallest scale, which still reads every byte of its data, so a cut file or
// one that only starts like a JPEG fails; other formats by Qt. Safe in any
// thread.
namespace PhotoFileCheck {

// Larger files are refused unread.
inline constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// Why the file is refused, or nothing when it decodes. A file found whole
// is remembered by its path, size and time of change, so asking again about
// it, unchanged, decodes nothing.
std::optional<QString> refusalReason(const QString& path);

}  // namespace PhotoFileCheck
