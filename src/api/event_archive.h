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

// The failure when a download holds something other than an archive (an
// HTML page of a proxy, an envelope that says nothing).
inline const QString kNotAnArchiveText = QStringLiteral("服务器返回的内容不是压缩包，未保存文件");
// The failure of a refusal envelope without a readable message; " (code
// <code>)" follows when the code is an integer.
inline const QString kRefusedText = QStringLiteral("服务器拒绝了下载请求");

// Throws ApiError unless the downloaded file at path is a ZIP archive (a
// local file header "PK\3\4" first, or the end record "PK\5\6" of an empty
// archive): an AdminRefusalError with the message and code of the refusal
// envelope ("code" other than 0) the server answered instead, or
// kNotAnArchiveText for anything else.
// Reads at most a small head of the file.
void requireArchive(const QString& path);

}  // namespace EventArchive
