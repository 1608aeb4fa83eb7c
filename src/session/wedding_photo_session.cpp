// WeddingProvider: the photo of the session, its background encodes and LUT
// filtering, the composite, the recent results and the cancel of a generation.
#include <cstring>
#include <exception>
#include <mutex>

#include <QBuffer>
#include <QImageReader>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "api/api_service.h"
#include "app/log_service.h"
#include "imaging/opencv_lut_engine.h"
#include "session/wedding_provider.h"

namespace {

// Keeps the photo of a session and derives the shown and the printed version from it. The capture
// stays unfiltered in m_captureImage and m_captureBytes, while m_displayImage and m_photoBytes
// take the beautified or filtered result. applyLutFilter() picks a source, bakes the filter into
// it, shows it and hands it to encodeFilteredPhoto(), which tries JPEG and then PNG. The filter
// and encode work notes m_sessionCounter before it waits and compares it afterwards, so a result
// for a replaced, cleared or reset session is dropped. The replaceable encoders are shared by the
// whole process behind one mutex.
struct Encoders {
    std::mutex mutex;
    WeddingProvider::JpegEncoder jpeg;
    WeddingProvider::PngEncoder png;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
Encoders& encoders() {
    static Encoders instance;
    return instance;
}

// An encoded photo, turned upright; null when it does not decode.
QImage decodePhoto(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The limit is in megabytes. A picture that needs more memory is refused and comes back null,
    // like one that does not decode. Qt keeps this setting static, so it holds for other image
    // readers in the process too.
    reader.setAllocationLimit(256);
    return reader.read();
}

// Any failure gives an empty array, which encodeFilteredPhoto() reads as a failed fallback.
QByteArray encodePng(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return out;
}

// Hands out a copy made under the lock, so the slow encode runs without holding the mutex and a
// later change of encoder does not touch an encode already under way.
WeddingProvider::JpegEncoder currentJpegEncoder() {
    std::lock_guard lock(encoders().mutex);
    if (encoders().jpeg) return encoders().jpeg;
    return &WeddingProvider::encodeRgbaToJpeg;
}

WeddingProvider::PngEncoder currentPngEncoder() {
    std::lock_guard lock(encoders().mutex);
    if (encoders().png) return encoders().png;
    return &encodePng;
}

// The pixels as RGBA, 4 bytes each, rows top to bottom without padding.
QByteArray rgbaPixels(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull() || rgba.width() < 1 || rgba.height() < 1) return {};
    // Widened before the multiplication, so that the buffer size is not computed in int. A 3 x 2
    // image gives rows of 12 bytes and 24 bytes in all. Copying row by row keeps the result packed
    // whatever stride the QImage uses.
    const qsizetype row = qsizetype(rgba.width()) * 4;
    QByteArray bytes(row * rgba.height(), Qt::Uninitialized);
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(bytes.data() + row * y, rgba.constScanLine(y), size_t(row));
    }
    return bytes;
}

// The keys and types are the contract with encodeRgbaToJpeg(), which refuses a message whose width
// and height are not stored as int.
QVariantMap encoderMessage(const QImage& image, QByteArray pixels) {
    return {{QStringLiteral("width"), image.width()},
            {QStringLiteral("height"), image.height()},
            {QStringLiteral("bytes"), std::move(pixels)}};
}

void printStaleFilter(int expected, int received) {
    debugPrint(QStringLiteral("[WeddingProvider] ⚡ 抛弃过期的滤镜异步编码照片。期待会话: ") +
               QString::number(expected) + QStringLiteral(", 实际收到: ") +
               QString::number(received));
}

}  // namespace

// Passing empty functions brings the built-in encoders back, since the lookups fall back to them
// when nothing is set.
void WeddingProvider::setEncodersForTests(JpegEncoder jpeg, PngEncoder png) {
    std::lock_guard lock(encoders().mutex);
    encoders().jpeg = std::move(jpeg);
    encoders().png = std::move(png);
}

void WeddingProvider::setCapturedPhoto(QByteArray photo, QByteArray thumbnail, QImage image,
                                       int width) {
    // Raised before the new photo is stored, which makes all running work stale. If the counter
    // goes from 4 to 5, a bake that noted 4 is dropped, while an encode for this capture must
    // bring 5.
    ++m_sessionCounter;
    // Both members share one buffer after this, as the two images below share their pixels.
    // applyUnfilteredPhoto() relies on that sharing to see cheaply that nothing was changed.
    m_captureBytes = photo;
    m_photoBytes = std::move(photo);
    m_thumbnailBytes = std::move(thumbnail);
    m_captureImage = image;
    m_displayImage = std::move(image);
    m_photoWidth = width;
    m_beautifiedBytes.reset();
    m_errorMessage.reset();
    m_uploadImageId.reset();
    emit changed();
}

// Fills in the encoded bytes of a capture that was set with its image only. Both the printed and
// the unfiltered bytes are written, and the display image is left alone because it already shows
// the capture.
void WeddingProvider::applyEncodedPhoto(QByteArray bytes, int token) {
    if (token != m_sessionCounter) {
        debugPrint(QStringLiteral("[WeddingProvider] ⚡ 抛弃过期的异步编码照片。期待会话: ") +
                   QString::number(m_sessionCounter) + QStringLiteral(", 实际收到: ") +
                   QString::number(token));
        return;
    }
    // A capture is encoded once. The confirm screen's PNG may have stood in
    // for a JPEG that came late, and the photo been filtered since: the late
    // one must not put the unfiltered photo back.
    if (m_captureBytes && !m_captureBytes->isEmpty()) {
        debugPrint(QStringLiteral("[WeddingProvider] ⚡ 抛弃迟到的编码照片，本次拍摄已有编码。会话: ") +
                   QString::number(token));
        return;
    }
    m_captureBytes = bytes;
    m_photoBytes = std::move(bytes);
    emit changed();
}

void WeddingProvider::clearPhotos() {
    ++m_sessionCounter;
    m_photoBytes.reset();
    m_captureBytes.reset();
    m_captureImage = QImage();
    m_thumbnailBytes.reset();
    m_displayImage = QImage();
    m_photoWidth.reset();
    m_beautifiedBytes.reset();
    m_uploadImageId.reset();
    m_errorMessage.reset();
    emit changed();
}

// Clears the choices and results of the session but leaves the capture, the display image, the
// thumbnail and the recent results. clearPhotos() is the one that drops the pictures. Raising the
// counter also makes a running bake or encode stale.
void WeddingProvider::resetSession() {
    ++m_sessionCounter;
    m_beautifiedBytes.reset();
    m_uploadImageId.reset();
    m_errorMessage.reset();
    m_selectedStyle.reset();
    m_selectedModel.reset();
    m_stitchedBytes.reset();
    m_aiImageUrl.reset();
    m_generationStep.reset();
    m_qrcodeUrl.reset();
    m_resultId.reset();
    m_drawId.reset();
    m_isGenerating = false;
    m_isMergeDone = false;
    m_historyCursor.clear();
    m_hasMoreHistory = true;
    emit changed();
}

void WeddingProvider::setOfflineMode(bool offline) {
    if (offline == m_isOfflineMode) return;
    m_isOfflineMode = offline;
    emit changed();
}

// The result alone is not enough: with the switch off or a zero-length result, the callers fall
// back to the capture.
bool WeddingProvider::usesBeautifiedPhoto() const {
    return m_beauty.isBeautyEnabled && m_beautifiedBytes && !m_beautifiedBytes->isEmpty();
}

QCoro::Task<> WeddingProvider::applyLutFilter(LutEntryPtr lut, bool applyCurves) {
    if (!lut && !applyCurves) co_return;
    QPointer<WeddingProvider> self(this);
    // A bake that outlives its session must not land in the next guest's.
    const int token = m_sessionCounter;
    try {
        // Kept so that the display can go back to this picture if the baked one cannot be encoded.
        const QImage before = m_displayImage;
        // Always from the unfiltered photo: a second confirmation (after a
        // detour to the selection) must not bake the filter onto its own bake.
        QImage source;
        QByteArray encoded;
        // The beautified photo comes first and exists only as encoded bytes, so it has to be
        // decoded. The in-memory capture comes next because it saves a decode, and the encoded
        // capture is the last resort.
        if (usesBeautifiedPhoto()) {
            encoded = *m_beautifiedBytes;
        } else if (!m_captureImage.isNull()) {
            source = m_captureImage;
        } else if (m_captureBytes && !m_captureBytes->isEmpty()) {
            encoded = *m_captureBytes;
        } else {
            co_return;
        }
        if (source.isNull()) {
            QFuture<QImage> decoding = QtConcurrent::run(&decodePhoto, encoded);
            source = co_await decoding;
            if (!self) co_return;
            if (source.isNull()) throw std::runtime_error("the photo could not be decoded");
        }
        std::optional<LutCube> cube;
        if (lut) {
            QFuture<LutCube> loading = LutService::instance().loadCube(lut);
            cube = co_await loading;
            if (!self) co_return;
        }
        // Without a curve table the curve stage is skipped: a table of zeros
        // would turn the photo white.
        std::optional<QList<float>> curves;
        if (applyCurves) curves = LutService::instance().curveTable();
        if (!cube && !curves) co_return;

        QFuture<QImage> bake = OpenCvLutEngine::applyToImage(curves, cube, source);
        QImage baked = co_await bake;
        if (!self) co_return;
        // One check after the last wait of the bake is enough, because nothing has been written to
        // the session up to here.
        if (token != m_sessionCounter) {
            printStaleFilter(m_sessionCounter, token);
            co_return;
        }
        if (baked.isNull()) co_return;
        m_displayImage = baked;
        // Lets go of the source before the encode, so that a picture decoded just for this bake
        // does not stay in memory meanwhile.
        source = QImage();
        // The filtered picture is shown before its encode is done. Until encodeFilteredPhoto()
        // returns, m_photoBytes still holds the earlier bytes.
        emit changed();

        QCoro::Task<FilteredEncodeOutcome> encoding = encodeFilteredPhoto(baked, token);
        const FilteredEncodeOutcome outcome = co_await encoding;
        if (!self) co_return;
        if (outcome == FilteredEncodeOutcome::failed) {
            // What is shown must be what is printed: take the filter back.
            restoreDisplayImage(baked, before);
            throw PhotoEncodeError("滤镜照片编码失败，请重试");
        }
    } catch (...) {
        debugPrint(QStringLiteral("Error applying LUT filter: ") +
                   ApiService::errorText(std::current_exception()));
        // Passed on so that the awaiting caller learns of the failure. A stale session ends with a
        // plain return instead, as there is no photo left to report on.
        throw;
    }
}

QCoro::Task<> WeddingProvider::applyUnfilteredPhoto() {
    QPointer<WeddingProvider> self(this);
    const int token = m_sessionCounter;
    if (usesBeautifiedPhoto()) {
        const QByteArray beautified = *m_beautifiedBytes;
        QFuture<QImage> decoding = QtConcurrent::run(&decodePhoto, beautified);
        const QImage picture = co_await decoding;
        if (!self || token != m_sessionCounter) co_return;
        m_photoBytes = beautified;
        if (!picture.isNull()) m_displayImage = picture;
        emit changed();
        co_return;
    }
    if (!m_captureBytes || m_captureBytes->isEmpty()) co_return;
    // Compares buffers, not contents. Equal bytes in another buffer count as changed, which costs
    // no more than a repeated assignment and signal. Likewise cacheKey() tells whether both images
    // share the same pixels.
    const bool sameBytes = m_photoBytes && m_photoBytes->constData() == m_captureBytes->constData() &&
                           m_photoBytes->size() == m_captureBytes->size();
    const bool samePicture = m_captureImage.isNull() ||
                             m_displayImage.cacheKey() == m_captureImage.cacheKey();
    if (sameBytes && samePicture) co_return;
    m_photoBytes = m_captureBytes;
    if (!m_captureImage.isNull()) m_displayImage = m_captureImage;
    emit changed();
}

// Takes back only its own bake. If a new capture replaced the display during the encode, the cache
// keys differ and the newer picture stays.
void WeddingProvider::restoreDisplayImage(const QImage& baked, const QImage& before) {
    if (m_displayImage.cacheKey() != baked.cacheKey()) return;
    m_displayImage = before;
    emit changed();
}

QCoro::Task<FilteredEncodeOutcome> WeddingProvider::encodeFilteredPhoto(QImage image, int token) {
    QPointer<WeddingProvider> self(this);
    QString failure = QStringLiteral("后台处理返回空数据");
    QByteArray pixels = rgbaPixels(image);
    if (pixels.isEmpty()) {
        failure = QStringLiteral("the image has no pixels");
    } else {
        const QVariantMap message = encoderMessage(image, std::move(pixels));
        const JpegEncoder encoder = currentJpegEncoder();
        // The job gets its own copies of the message and the encoder and never touches the
        // provider, which may be destroyed while it runs.
        QFuture<std::optional<QByteArray>> work =
            QtConcurrent::run([message, encoder]() -> std::optional<QByteArray> {
                try {
                    return encoder(message);
                } catch (...) {
                    return std::nullopt;
                }
            });
        const std::optional<QByteArray> jpeg = co_await work;
        if (!self) co_return FilteredEncodeOutcome::stale;
        if (jpeg && !jpeg->isEmpty()) {
            if (token != m_sessionCounter) {
                printStaleFilter(m_sessionCounter, token);
                co_return FilteredEncodeOutcome::stale;
            }
            m_photoBytes = *jpeg;
            emit changed();
            co_return FilteredEncodeOutcome::applied;
        }
    }

    debugPrint(QStringLiteral("[WeddingProvider] Failed to encode filtered image in background: ") +
               failure + QStringLiteral(". Fallback to PNG."));
    const QByteArray png = currentPngEncoder()(image);
    // A failed PNG for a session that is over counts as stale, not failed. Otherwise
    // applyLutFilter() would throw an error about a photo that has already been replaced.
    const bool current = token == m_sessionCounter;
    if (png.isEmpty()) {
        debugPrint(QStringLiteral("[WeddingProvider] Fallback PNG encoding also failed: ") +
                   QStringLiteral("the PNG encoder gave no data"));
        co_return current ? FilteredEncodeOutcome::failed : FilteredEncodeOutcome::stale;
    }
    if (!current) co_return FilteredEncodeOutcome::stale;
    m_photoBytes = png;
    emit changed();
    co_return FilteredEncodeOutcome::applied;
}

std::optional<QByteArray> WeddingProvider::encodeRgbaToJpeg(const QVariantMap& message) {
    const QVariant width = message.value(QStringLiteral("width"));
    const QVariant height = message.value(QStringLiteral("height"));
    const QVariant bytes = message.value(QStringLiteral("bytes"));
    if (width.typeId() != QMetaType::Int || height.typeId() != QMetaType::Int ||
        bytes.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    const int w = width.toInt();
    const int h = height.toInt();
    const QByteArray pixels = bytes.toByteArray();
    // Computed in 64 bits: 40000 x 30000 x 4 is 4800000000, more than an int holds. Too few bytes
    // are refused because the image below would read past the end. Extra bytes are ignored.
    if (w < 1 || h < 1 || qint64(pixels.size()) < qint64(w) * h * 4) return std::nullopt;

    // Wraps the pixels without copying them, so the local array must live until save() has
    // returned. The stride is given explicitly because the rows are packed.
    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), w, h, qsizetype(w) * 4,
                      QImage::Format_RGBA8888);
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !view.save(&buffer, "JPG", kFilteredJpegQuality) ||
        out.isEmpty()) {
        return std::nullopt;
    }
    return out;
}

void WeddingProvider::setStitchedResult(QByteArray bytes) {
    m_stitchedBytes = std::move(bytes);
    m_isMergeDone = true;
    emit changed();
}

// The newest record goes first and the tail is cut beyond kMaxRecentResults. Pages appended by
// loadPrintableHistory() count towards this limit as well.
void WeddingProvider::addRecentResult(Json record) {
    m_recentResults.prepend(std::move(record));
    if (m_recentResults.size() > kMaxRecentResults) {
        m_recentResults = m_recentResults.mid(0, kMaxRecentResults);
    }
    emit changed();
}

// Throws on anything but an object, so callers can edit the copy by key. loadPrintableHistory()
// uses this to strip isLocal without changing the answer.
Json WeddingProvider::copyRecord(const Json& item) {
    if (!item.is_object()) {
        throw RecordFormatError(std::string("a history item must be a map, not ") +
                                item.type_name());
    }
    Json copy = Json::object();
    for (const auto& [key, value] : item.items()) copy[key] = value;
    return copy;
}

// Does nothing without an upload id. A failed backend call is logged and not passed on, and
// m_isCancelled stays set even then.
QCoro::Task<> WeddingProvider::cancelGeneration() {
    if (!m_uploadImageId) co_return;
    // Set before the first wait: a caller that resets the session right
    // after still cancels this upload.
    m_isCancelled = true;
    const Json uploadId(jsonKey(*m_uploadImageId));
    try {
        co_await ApiService::instance().cancelGeneration(uploadId);
    } catch (...) {
        debugPrint(QStringLiteral("Error calling cancel API: ") +
                   ApiService::errorText(std::current_exception()));
    }
}
