#pragma once

#include <functional>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

// Saves a generated frame picture into the documents folder. The picture
// is fetched into a new file of the booth's private temporary folder (no
// cookie goes with it, TLS verified, refused past kMaxBytes, refused when
// the bytes are no PNG or JPEG picture), copied to the documents folder
// under a name no other file has, and the temporary file removed.
namespace FrameImageDownload {

constexpr qint64 kMaxBytes = 50LL * 1024 * 1024;

// Only https addresses with a host are fetched; another is refused with a
// log line.
bool isAllowedAddress(const QUrl& url);

// Fetches url into a new file of the private temporary folder and returns
// its path; throws ApiError or HttpFailure (and leaves no file) on failure.
// Unset, the cloud print queue's image downloader.
using Fetch = std::function<QCoro::Task<QString>(QUrl url)>;
Fetch defaultFetch();

// "ai_frame_<ms>.png" in the documents folder; "ai_frame_<ms>_2.png" … when
// that name is taken.
QString documentsTarget(qint64 nowMs);

// The whole road; returns the saved file's path. Throws ApiError with the
// reason to show.
QCoro::Task<QString> saveToDocuments(QUrl url, qint64 nowMs, Fetch fetch);

}  // namespace FrameImageDownload
