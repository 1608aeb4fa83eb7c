/*
 * Builds a ZIP archive in memory from name and data pairs, without compressing. One pass over the
 * entries writes the local headers and data into one buffer and the matching directory records
 * into another; the directory then goes at the end, closed by the end record. The entry count and
 * name lengths land in 16-bit fields, so both must stay within 65535.
 */
#include "support/zip_archive.h"

#include <array>

QByteArray zipArchive(const QList<std::pair<QString, QByteArray>>& entries) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    const auto crc32 = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : data) c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    const auto le16 = [](QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto le32 = [&](QByteArray& out, quint32 v) {
        le16(out, quint16(v & 0xFFFF));
        le16(out, quint16(v >> 16));
    };
    QByteArray zip;
    QByteArray directory;
    for (const auto& [name, data] : entries) {
        const QByteArray fileName = name.toUtf8();
        const quint32 crc = crc32(data);
        // Taken before the header is appended, so the directory points at the header's first byte;
        // the first entry gets 0.
        const quint32 offset = quint32(zip.size());
        // Both records share most fields in the same order, so one body writes them; the central
        // branches add what only the directory carries.
        for (QByteArray* out : {&zip, &directory}) {
            const bool central = out == &directory;
            le32(*out, central ? 0x02014b50 : 0x04034b50);
            if (central) le16(*out, 20);
            le16(*out, 20);
            le16(*out, 0x0800);  // names in UTF-8
            le16(*out, 0);       // stored
            le16(*out, 0);
            le16(*out, 0x5A21);  // 2025-01-01
            le32(*out, crc);
            le32(*out, quint32(data.size()));
            le32(*out, quint32(data.size()));
            le16(*out, quint16(fileName.size()));
            le16(*out, 0);
            if (central) {
                le16(*out, 0);
                le16(*out, 0);
                le16(*out, 0);
                le32(*out, 0);
                le32(*out, offset);
            }
            out->append(fileName);
        }
        zip.append(data);
    }
    // Must be read before the append, which moves the end of zip past the directory's start.
    const quint32 directoryOffset = quint32(zip.size());
    zip.append(directory);
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, quint16(entries.size()));
    le16(zip, quint16(entries.size()));
    le32(zip, quint32(directory.size()));
    le32(zip, directoryOffset);
    le16(zip, 0);
    return zip;
}
