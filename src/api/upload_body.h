#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QIODevice>

struct MultipartForm;

// A request body that can be read once, front to back, and never rewound.
// Qt's HTTP layer re-sends a request by itself when a connection closes
// before any answer; it needs to rewind the body for that, so a request
// sent from this device (the HTTP client sends every one so, an empty body
// too) reaches the server at most once.
//
// The body is a list of pieces (bytes, or a file streamed from disk); its
// size is fixed when it is built and goes out as Content-Length.
class UploadBody : public QIODevice {
public:
    ~UploadBody() override;

    static std::unique_ptr<UploadBody> fromBytes(QByteArray bytes);
    // A multipart/form-data body: the form's text fields, then its files.
    // Throws ApiError ("文件读取失败: <name>") when a file cannot be opened.
    static std::unique_ptr<UploadBody> multipart(const MultipartForm& form);

    // The value of the Content-Type header (multipart bodies only).
    QByteArray contentType() const { return m_contentType; }
    // The number of bytes the body has in all.
    qint64 totalSize() const { return m_total; }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Piece {
        QByteArray bytes;
        std::unique_ptr<QFile> file;
        qint64 size = 0;
    };

    UploadBody() = default;
    void addBytes(QByteArray bytes);
    void addFile(std::unique_ptr<QFile> file);

    std::vector<Piece> m_pieces;
    std::size_t m_current = 0;
    qint64 m_offsetInPiece = 0;
    qint64 m_total = 0;
    qint64 m_read = 0;
    QByteArray m_contentType;
};
