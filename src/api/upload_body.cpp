/*
 * Builds a request body as an ordered list of pieces and streams it once from front to back. The
 * factories append the pieces, add each size to the total and then open the device for reading.
 * Reads move a cursor, made of a piece index and an offset, across memory and files alike.
 */
#include "api/upload_body.h"

#include <algorithm>

#include <QFileInfo>
#include <QRandomGenerator>

#include "api/api_error.h"
#include "api/http_client.h"

namespace {

QByteArray quotedParameter(const QString& value) {
    QString escaped = value;
    // Backslashes go first, or those added for the quotes would be doubled. Line breaks are
    // dropped because they would end the header line early.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.remove(QLatin1Char('\r'));
    escaped.remove(QLatin1Char('\n'));
    return '"' + escaped.toUtf8() + '"';
}

// Token characters only, so it needs no quotes in the header.
QByteArray newBoundary() {
    QByteArray random(16, '\0');
    // Four 32-bit values fill the 16 bytes, which become 32 hex digits.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
    return "----LumoraFormBoundary" + random.toHex();
}

}  // namespace

UploadBody::~UploadBody() = default;

void UploadBody::addBytes(QByteArray bytes) {
    if (bytes.isEmpty()) return;
    Piece piece;
    // The size is taken before the move empties the array.
    piece.size = bytes.size();
    piece.bytes = std::move(bytes);
    m_total += piece.size;
    m_pieces.push_back(std::move(piece));
}

void UploadBody::addFile(std::unique_ptr<QFile> file) {
    Piece piece;
    // The size at this moment is what the total counts; a file that grows later is still read only
    // up to it.
    piece.size = file->size();
    piece.file = std::move(file);
    m_total += piece.size;
    m_pieces.push_back(std::move(piece));
}

std::unique_ptr<UploadBody> UploadBody::fromBytes(QByteArray bytes) {
    std::unique_ptr<UploadBody> body(new UploadBody);
    body->addBytes(std::move(bytes));
    body->open(QIODevice::ReadOnly);
    return body;
}

std::unique_ptr<UploadBody> UploadBody::multipart(const MultipartForm& form) {
    std::unique_ptr<UploadBody> body(new UploadBody);
    const QByteArray boundary = newBoundary();
    const QByteArray delimiter = "--" + boundary + "\r\n";
    for (const auto& field : form.fields) {
        body->addBytes(delimiter + "Content-Disposition: form-data; name=" + quotedParameter(field.name) +
                       "\r\n\r\n" + field.value.toUtf8() + "\r\n");
    }
    for (const auto& file : form.files) {
        auto device = std::make_unique<QFile>(file.filePath);
        // Each file is opened while the body is built, so an unreadable one fails before anything
        // is sent.
        if (!device->open(QIODevice::ReadOnly)) {
            throw ApiError(QStringLiteral("文件读取失败: ") + QFileInfo(file.filePath).fileName());
        }
        body->addBytes(delimiter + "Content-Disposition: form-data; name=" + quotedParameter(file.name) +
                       "; filename=" + quotedParameter(file.fileName) + "\r\nContent-Type: " +
                       MultipartForm::contentTypeFor(file.fileName).toUtf8() + "\r\n\r\n");
        body->addFile(std::move(device));
        // This line break belongs to the delimiter that follows, not to the file's content.
        body->addBytes("\r\n");
    }
    body->addBytes("--" + boundary + "--\r\n");
    body->m_contentType = "multipart/form-data; boundary=" + boundary;
    body->open(QIODevice::ReadOnly);
    return body;
}

// Bytes that QIODevice has buffered already count in m_read, though the caller has not had them
// yet, so they are added back. With 100 in all, 60 read and 10 of them buffered, 50 are available.
qint64 UploadBody::bytesAvailable() const { return (m_total - m_read) + QIODevice::bytesAvailable(); }

bool UploadBody::atEnd() const { return m_read >= m_total && QIODevice::bytesAvailable() == 0; }

qint64 UploadBody::readData(char* data, qint64 maxSize) {
    qint64 done = 0;
    // One call may span pieces: with pieces of 10 and 5 bytes and room for 12, it takes 10 and
    // then 2, and the next call goes on at offset 2.
    while (done < maxSize && m_current < m_pieces.size()) {
        Piece& piece = m_pieces[m_current];
        const qint64 wanted = std::min(maxSize - done, piece.size - m_offsetInPiece);
        qint64 got = 0;
        if (piece.file) {
            got = piece.file->read(data + done, wanted);
            // A file that shrank since the body was built would send less
            // than the announced length: fail instead.
            if (got <= 0 && wanted > 0) return done > 0 ? done : -1;
        } else {
            std::copy_n(piece.bytes.constData() + m_offsetInPiece, wanted, data + done);
            got = wanted;
        }
        done += got;
        m_offsetInPiece += got;
        // An empty file passes through here too: nothing was wanted from it, so reading 0 bytes is
        // no error and the cursor moves on.
        if (m_offsetInPiece >= piece.size) {
            if (piece.file) piece.file->close();
            ++m_current;
            m_offsetInPiece = 0;
        }
    }
    m_read += done;
    return done;
}
