// The log viewer's reader over a log file of any content, whole and with
// its last part only (the cut of a file above the size limit).
#include <QStringDecoder>

#include "console/log_file_reader.h"
#include "fuzz_files.h"
#include "fuzz_support.h"

namespace {

// The decoder drops a byte order mark at the start of what it decodes.
QByteArray withoutBom(const QByteArray& bytes) {
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the limit, so the cut meets every kind of byte.
    const qint64 limit = qint64(data[0]) * 4 + 1;
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);
    const QString path = fuzzScratchFolder().filePath(QStringLiteral("lumora.log"));
    placeFile(path, bytes);

    const LogFileReader::Result whole = LogFileReader::read(path);
    FUZZ_CHECK(!whole.cut);
    if (whole.kind == LogFileReader::Result::Kind::text) {
        FUZZ_CHECK(whole.text.toUtf8() == withoutBom(bytes));
    } else {
        FUZZ_CHECK(whole.kind == LogFileReader::Result::Kind::error);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes);
        FUZZ_CHECK(decoder.hasError());
    }

    const LogFileReader::Result last = LogFileReader::read(path, limit);
    FUZZ_CHECK(last.cut == (bytes.size() > limit));
    if (last.kind == LogFileReader::Result::Kind::text) {
        // Whole lines of the file's end, never more than the limit.
        const QByteArray shown = last.text.toUtf8();
        FUZZ_CHECK(shown.size() <= limit);
        FUZZ_CHECK(bytes.endsWith(shown));
        if (last.cut && !shown.isEmpty()) {
            const QByteArray read = bytes.right(limit);
            const qsizetype newline = read.indexOf('\n');
            FUZZ_CHECK(newline >= 0 && withoutBom(read.mid(newline + 1)) == shown);
        }
    }
    return 0;
}
