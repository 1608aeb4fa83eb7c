/*
 * Fetches a picture over https into a file and reports its path, size and first bytes. A caller
 * normally reserves an empty file with createFile, hands the path to download, and then judges the
 * picture type from the returned head through imageSignatureOf. Each failure path of download
 * removes the file before it throws, so a path is worth using only after the task has completed.
 */
#include "api/image_download.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>

#include "api/api_error.h"
#include "api/app_http_overrides.h"
#include "api/http_client.h"
#include "app/app_paths.h"
#include "app/log_service.h"
#include "app/write_failure.h"

namespace {

// Attempts at a unique name before giving up: a clash means another file of
// that name exists, which must never be opened.
constexpr int kNameAttempts = 16;

// Joins 96 random bits from the system generator as base 36 text, so the part holds only digits
// and lower-case letters, 20 characters at most.
QString uniquePart() {
    QRandomGenerator* random = QRandomGenerator::system();
    return QString::number(random->generate64(), 36) + QString::number(random->generate(), 36);
}

}  // namespace

// The length test must come before the first byte is read, because at() needs an index within the
// array. The three bytes FF D8 FF are enough for jpeg, while 89 50 4E without a fourth byte gives
// unknown.
ImageSignature imageSignatureOf(const QByteArray& head) {
    const auto byte = [&head](int i) { return quint8(head.at(i)); };
    if (head.size() < 3) return ImageSignature::tooShort;
    if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return ImageSignature::jpeg;
    if (head.size() >= 4 && byte(0) == 0x89 && byte(1) == 0x50 && byte(2) == 0x4E &&
        byte(3) == 0x47)
        return ImageSignature::png;
    return ImageSignature::unknown;
}

ImageDownloader::ImageDownloader(Clock* clock)
    : m_http(std::make_unique<HttpClient>([] { return AppHttpOverrides::createNetworkAccessManager(); }, clock)) {}

// Defined here because the header only forward-declares HttpClient, and the unique_ptr needs the
// complete type to delete it.
ImageDownloader::~ImageDownloader() = default;

QString ImageDownloader::createFile(const QString& namePrefix, const QString& suffix) {
    const QString dir = AppPaths::privateTempDir();
    if (dir.isEmpty()) throw ApiError(QStringLiteral("无法创建临时文件夹"));
    const QString prefix = AppPaths::sanitizeFileName(namePrefix, QStringLiteral("download_"));
    // The suffix keeps its dot, which the name rule would strip.
    const bool dotted = suffix.startsWith(QLatin1Char('.'));
    // ".jpg" is split into the dot and "jpg", and only "jpg" goes through the name rule. An empty
    // suffix gives no ending at all.
    const QString ending =
        suffix.isEmpty()
            ? QString()
            : (dotted ? QStringLiteral(".") : QString()) +
                  AppPaths::sanitizeFileName(suffix.mid(dotted ? 1 : 0), QStringLiteral("bin"));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path = dir + QLatin1Char('/') + prefix + uniquePart() + ending;
        QFile file(path);
        // O_EXCL: an existing file (or a link planted in its place) is never opened.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Only the owner may read or write the file. It stays behind empty, which reserves the
            // name until download fills it.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return path;
        }
        // When the open failed and no such file exists, the cause is not a name clash, so another
        // name would not help and the loop ends at once.
        if (!file.exists()) {
            throw ApiError(WriteFailure::message(file, QStringLiteral("文件写入失败")) +
                           QStringLiteral(": ") + prefix + ending);
        }
    }
    throw ApiError(QStringLiteral("文件写入失败: ") + prefix + ending);
}

bool ImageDownloader::isHttpsAddress(const QUrl& url) {
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") &&
           !url.host().isEmpty();
}

// url and path are taken by value so that they live in the coroutine frame and stay valid across
// the co_await.
QCoro::Task<DownloadedFile> ImageDownloader::download(QUrl url, QString path, qint64 maxBytes) {
    // Without TLS anyone on the way could swap the picture that is printed.
    if (!isHttpsAddress(url)) {
        QFile::remove(path);
        logWarning(QStringLiteral("[ImageDownloader] ⚠️ not an https picture address, not "
                                  "downloaded: ") +
                   url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
        throw ApiError(QStringLiteral("图片地址不是 https，已拒绝下载"));
    }
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.downloadPath = path;
    request.maxDownloadBytes = maxBytes;
    request.deadlineMs = kDeadlineMs;
    // The try covers both the call and the wait, so a partly written file is removed whichever of
    // them throws. The request holds its own copy of path, which is why path is still usable after
    // the move.
    try {
        auto sent = m_http->send(std::move(request));
        co_await std::move(sent);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    DownloadedFile downloaded;
    downloaded.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QFile::remove(path);
        throw ApiError(QStringLiteral("文件读取失败: ") + QFileInfo(path).fileName());
    }
    downloaded.size = file.size();
    // A file shorter than kHeadBytes gives a shorter head, and below three bytes its signature is
    // tooShort.
    downloaded.head = file.read(kHeadBytes);
    co_return downloaded;
}
