/*
 * Loads a log file, or just its tail, into a Result and reports a missing file, a read error or
 * undecodable text through its kind instead of throwing. The steps run in order, and the first
 * failure returns at once.
 */
#include "console/log_file_reader.h"

#include <QFile>
#include <QStringDecoder>

namespace LogFileReader {

Result read(const QString& path, qint64 maxBytes) {
    Result result;
    QFile file(path);
    if (!file.exists()) {
        result.kind = Result::Kind::missing;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.kind = Result::Kind::error;
        result.text = file.errorString();
        return result;
    }
    // The size is taken once and limits the read, so lines appended meanwhile are not included.
    const qint64 size = file.size();
    if (size > maxBytes) {
        result.cut = true;
        // With a 10 MB file and the 8 MB limit, reading starts 2 MB in.
        if (!file.seek(size - maxBytes)) {
            result.kind = Result::Kind::error;
            result.text = file.errorString();
            return result;
        }
    }
    QByteArray bytes = file.read(std::min(size, maxBytes));
    // An empty array can mean an empty file or a failed read; only the error state separates them.
    if (file.error() != QFileDevice::NoError) {
        result.kind = Result::Kind::error;
        result.text = file.errorString();
        return result;
    }
    if (result.cut) {
        // Start at a whole line, never inside a character.
        const qsizetype newline = bytes.indexOf('\n');
        // A tail without a line break holds no whole line, so the text is empty while cut stays
        // true.
        bytes = newline >= 0 ? bytes.mid(newline + 1) : QByteArray();
    }
    // Stateless makes an incomplete character at the end an error instead of keeping it for a
    // further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        result.kind = Result::Kind::error;
        result.text = QStringLiteral("the file is not valid UTF-8 text");
        return result;
    }
    result.text = std::move(text);
    return result;
}

}  // namespace LogFileReader
