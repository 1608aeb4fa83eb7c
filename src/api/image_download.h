#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

class Clock;
class HttpClient;

// What the first bytes of a file say it is.
enum class ImageSignature {
    jpeg,      // FF D8 FF
    png,       // 89 50 4E 47
    unknown,   // three bytes or more, neither of the above
    tooShort,  // fewer than three bytes: nothing can be told
};
ImageSignature imageSignatureOf(const QByteArray& head);

// A file an image address was fetched into.
struct DownloadedFile {
    QString path;
    qint64 size = 0;
    // The file's first bytes (at most ImageDownloader::kHeadBytes).
    QByteArray head;

    ImageSignature signature() const { return imageSignatureOf(head); }
};

// Fetches images whose addresses the backend hands out (cloud print task
// images, result images) into new files of the booth's private temporary
// folder. It has its own network access manager: no backend session cookie,
// nor any other cookie, goes with these requests. TLS is verified against
// the process's roots (the system's plus the built-in extra root) and is
// never turned off. The answer is streamed to the file, never held whole,
// and refused past its size limit; a download must be done within
// kDeadlineMs and may not stall longer than the HTTP client's receive
// time-out.
class ImageDownloader {
public:
    static constexpr qint64 kMaxBytes = 50LL * 1024 * 1024;
    static constexpr int kHeadBytes = 16;
    static constexpr int kDeadlineMs = 5 * 60 * 1000;

    // clock null: Clock::instance() at each request.
    explicit ImageDownloader(Clock* clock = nullptr);
    ~ImageDownloader();
    ImageDownloader(const ImageDownloader&) = delete;
    ImageDownloader& operator=(const ImageDownloader&) = delete;

    // Creates a new empty file in the private temporary folder, named
    // namePrefix (made safe for a file name) + a unique part + suffix, so
    // that no other file is ever opened or overwritten. Throws ApiError when
    // the folder is missing or no file can be made.
    static QString createFile(const QString& namePrefix, const QString& suffix);

    // Whether url is an https address with a host: the only kind fetched.
    static bool isHttpsAddress(const QUrl& url);

    // Streams url into path (normally a file of createFile) and answers what
    // arrived. On any failure the file is removed and the error thrown:
    // HttpFailure for the transport (a status outside 2xx included), ApiError
    // for an address that is not https (with a log line), an answer larger
    // than maxBytes or a file that cannot be written.
    QCoro::Task<DownloadedFile> download(QUrl url, QString path, qint64 maxBytes = kMaxBytes);

private:
    std::unique_ptr<HttpClient> m_http;
};
