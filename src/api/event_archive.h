#pragma once

#include <QString>

// Where downloaded event photo archives go.
namespace EventArchive {

// "LumoraDownloads" in the downloads folder, or in the documents folder when
// there is no downloads folder or the folder cannot be made there. Created
// when missing, owner-only (0700) like the archives in it (0600); throws
// ApiError when neither can be made.
QString folder();

// "活动打包_" + productId + "_规格" + imageType + "_" + millis + ".zip".
QString fileName(qint64 productId, int imageType, qint64 millis);

// The archive is written under this name and renamed when it is complete.
QString partialPath(const QString& path);

}  // namespace EventArchive
