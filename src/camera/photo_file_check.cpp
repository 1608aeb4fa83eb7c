#include "camera/photo_file_check.h"

#include <deque>
#include <mutex>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "app/image_limits.h"
#include "camera/jpeg_codec.h"

namespace PhotoFileCheck {

namespace {

struct Stamp {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const Stamp&) const = default;
};

// The last files found whole: a photo is checked where it arrives and again
// where it is listed.
class WholeFiles {
public:
    bool contains(const Stamp& stamp) {
        std::lock_guard lock(m_mutex);
        for (const Stamp& known : m_stamps) {
            if (known == stamp) return true;
        }
        return false;
    }
    void insert(const Stamp& stamp) {
        std::lock_guard lock(m_mutex);
        m_stamps.push_back(stamp);
        while (m_stamps.size() > kKept) m_stamps.pop_front();
    }

private:
    static constexpr size_t kKept = 64;
    std::mutex m_mutex;
    std::deque<Stamp> m_stamps;
};

WholeFiles& wholeFiles() {
    static WholeFiles* files = new WholeFiles;
    return *files;
}

std::optional<Stamp> stampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return Stamp{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString tooLarge(const QSize& size) {
    return QStringLiteral("the picture is too large to decode (%1x%2)")
        .arg(size.width())
        .arg(size.height());
}

std::optional<QString> jpegRefusal(const QByteArray& bytes) {
    QString error;
    const std::optional<QSize> size = JpegCodec::readSize(bytes, &error);
    if (!size) return QStringLiteral("not a JPEG that decodes: ") + error;
    if (!ImageLimits::fitsDecodedArea(*size)) return tooLarge(*size);
    // The smallest scale reads the whole stream but makes a small bitmap.
    if (JpegCodec::decode(bytes, JpegCodec::scaleAtLeast(0), &error).isNull())
        return QStringLiteral("the JPEG does not decode to its end: ") + error;
    return std::nullopt;
}

std::optional<QString> otherRefusal(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read the picture");
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QStringLiteral("not a picture that decodes: ") + reader.errorString();
    if (!ImageLimits::fitsDecodedArea(size)) return tooLarge(size);
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)) + 1);
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("the picture does not decode to its end: ") + reader.errorString();
    // A GIF declares its first frame and decodes to its screen: the limit
    // was checked against a size the picture does not have.
    if (image.size() != size)
        return QStringLiteral("the picture decodes to %1x%2, not the %3x%4 it declares")
            .arg(image.width())
            .arg(image.height())
            .arg(size.width())
            .arg(size.height());
    return std::nullopt;
}

}  // namespace

std::optional<QString> refusalReason(const QString& path) {
    const std::optional<Stamp> before = stampOf(path);
    if (!before) return QStringLiteral("not a file: ") + path;
    if (wholeFiles().contains(*before)) return std::nullopt;
    if (before->size <= 0) return QStringLiteral("the file is empty");
    if (before->size > kMaxFileBytes)
        return QStringLiteral("the file is larger than %1 bytes").arg(kMaxFileBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read: ") + file.errorString();
    // One byte more than the file held shows it grew. QIODevice::read()
    // allocates all it may read first: at the limit it made a 256 MB buffer
    // for every photo.
    const QByteArray bytes = file.read(before->size + 1);
    if (bytes.size() > kMaxFileBytes)
        return QStringLiteral("the file is larger than %1 bytes").arg(kMaxFileBytes);
    const std::optional<QString> refusal =
        JpegCodec::looksLikeJpeg(bytes) ? jpegRefusal(bytes) : otherRefusal(bytes);
    if (refusal) return refusal;
    // Only what was read counts as whole: a file written meanwhile is
    // checked again next time.
    if (stampOf(path) == before && bytes.size() == before->size) wholeFiles().insert(*before);
    return std::nullopt;
}

}  // namespace PhotoFileCheck
