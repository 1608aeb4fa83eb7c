/*
 * Holds one decoded bitmap for one source: an address, a local file or encoded bytes. The setters
 * store the source and call restart(), which raises m_generation and starts load() or loadFile();
 * both decode in a worker through decodeFor() and pass the result to finishDecode(). After each
 * wait they compare their generation with m_generation, so a result for an older source or size is
 * dropped. A decode needs both a source and a target size, which may arrive in either order.
 * fitted() adapts a held bitmap to the exact box.
 */
#include "app/ui/network_picture.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QBuffer>
#include <QFile>
#include <QFuture>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app/image_limits.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/ui/kiosk_style.h"

namespace {

constexpr int kMaxDecodeMegabytes = 256;

QSize scaledBy(QSize size, double factor) {
    // Each side is rounded and kept at one pixel or more: 4000x3 by 0.1 gives 400x1, not an empty
    // size.
    return {std::max(1, int(std::lround(size.width() * factor))),
            std::max(1, int(std::lround(size.height() * factor)))};
}

// The middle part of size with the shape of target.
QRect middleWithShapeOf(QSize size, QSize target) {
    if (target.isEmpty() || size.isEmpty()) return QRect(QPoint(0, 0), size);
    const double shape = double(target.width()) / target.height();
    int w = size.width();
    int h = size.height();
    // A picture too wide for the shape loses width, otherwise height. For 400x300 and a square
    // target the width becomes 300, and the rectangle starts at x = 50.
    if (double(w) / h > shape) {
        w = std::max(1, int(std::lround(h * shape)));
    } else {
        h = std::max(1, int(std::lround(w / shape)));
    }
    return QRect((size.width() - w) / 2, (size.height() - h) / 2, w, h);
}

QByteArray readCachedFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A file over the cache's size limit counts as unreadable. The empty result makes decodeFor()
    // return a null image, which ends in the failed state.
    if (file.size() > NetworkImageCache::kDefaultMaxBytes) return {};
    return file.readAll();
}

}  // namespace

NetworkPicture::NetworkPicture(PictureFit fit, QObject* parent) : QObject(parent), m_fit(fit) {}

void NetworkPicture::setUrl(const std::optional<QString>& url) {
    std::optional<QString> address = url;
    if (address) *address = address->trimmed();
    if (address && address->isEmpty()) address.reset();
    // The same address is skipped in the failed state too, so setting it again does not retry the
    // fetch; a clear() in between does.
    if (!m_hasBytes && !m_isFile && address == m_url && (m_state != State::none || !address))
        return;
    m_url = address;
    m_isFile = false;
    m_bytes.clear();
    m_hasBytes = false;
    restart(false);
}

void NetworkPicture::setFile(const QString& path) {
    std::optional<QString> file;
    if (!path.trimmed().isEmpty()) file = path;
    // Compares the path, not the contents: a file rewritten under the same path is not read again.
    if (m_isFile && file == m_url && m_state != State::none) return;
    m_url = file;
    m_isFile = file.has_value();
    m_bytes.clear();
    m_hasBytes = false;
    restart(false);
}

void NetworkPicture::setBytes(const QByteArray& bytes) {
    // Compares the buffer's address, not its contents. Copies of a QByteArray share their buffer,
    // so the same photo handed in twice is recognised at no cost, while equal bytes in another
    // buffer are decoded anew. m_bytes keeps the old buffer alive, so its address cannot be reused
    // meanwhile.
    if (m_hasBytes && bytes.constData() == m_bytes.constData() && bytes.size() == m_bytes.size())
        return;
    m_url.reset();
    m_isFile = false;
    m_bytes = bytes;
    m_hasBytes = !bytes.isEmpty();
    restart(false);
}

void NetworkPicture::clear() {
    if (!m_url && !m_hasBytes && m_state == State::none) return;
    m_url.reset();
    m_isFile = false;
    m_bytes.clear();
    m_hasBytes = false;
    restart(false);
}

void NetworkPicture::setTargetSize(QSize devicePixels) {
    // An empty size is ignored, so a view that collapses for a moment keeps its last target and
    // picture.
    if (devicePixels.isEmpty() || devicePixels == m_target) return;
    m_target = devicePixels;
    if (!m_url && !m_hasBytes) return;
    // A smaller box is served by scaling what is held; a larger one needs a
    // new decode unless the held picture is already the stored size.
    const bool covered = m_decodedFor.isValid() && devicePixels.width() <= m_decodedFor.width() &&
                         devicePixels.height() <= m_decodedFor.height();
    // With a picture decoded for 300x200, a box of 200x150 is covered and one of 300x250 is not.
    // While loading, the running decode aims at the old size, so a changed size starts over; after
    // a failure it means another attempt. restart() clears m_decodedFor, so a larger decode still
    // under way is also replaced.
    if (m_state == State::loading || m_state == State::failed || !covered) restart(true);
}

void NetworkPicture::restart(bool sameSource) {
    // Raised even when no new decode follows. A running worker is not stopped, and the old number
    // is what makes its result be dropped.
    ++m_generation;
    m_decodedFor = QSize();
    m_busy = false;
    if (!sameSource) m_image = QImage();
    if (!m_url && !m_hasBytes) {
        m_image = QImage();
        setState(State::none);
        return;
    }
    if (m_target.isEmpty()) {
        // Nothing to decode for until the view has a size.
        m_image = QImage();
        setState(State::loading);
        return;
    }
    // A picture being replaced by a larger decode of the same source stays
    // shown meanwhile.
    if (m_image.isNull()) setState(State::loading);
    else emit changed();
    m_busy = true;
    if (m_isFile) {
        loadFile(m_generation, *m_url, m_target);
        return;
    }
    load(m_generation, m_url, m_bytes, m_target);
}

void NetworkPicture::setState(State state) {
    if (state == m_state && state != State::loaded) return;
    m_state = state;
    emit changed();
}

QCoro::Task<> NetworkPicture::settled() {
    QPointer<NetworkPicture> self(this);
    // m_busy covers a larger decode of a picture already shown, when the state stays loaded. The
    // loop tests again after each signal because changed() also announces steps in between, such
    // as the start of loading.
    while (self && (m_busy || m_state == State::loading)) {
        // A loading picture without a target never settles on its own.
        if (!m_busy && m_target.isEmpty()) co_return;
        co_await qCoro(this, &NetworkPicture::changed);
    }
}

QCoro::Task<QImage> fetchCachedPicture(QString url) {
    QString path;
    try {
        auto fetch = NetworkImageCache::instance().getSingleFile(url);
        path = co_await fetch;
    } catch (const std::exception&) {
        co_return QImage();
    }
    // Decoded here after the fetch, at the stored size and without a worker, unlike
    // NetworkPicture::load().
    co_return path.isEmpty() ? QImage() : KioskStyle::loadImageFile(path);
}

// The arguments are taken by value because the coroutine outlives the call: its frame needs its
// own copies while the setters change m_url and m_bytes.
QCoro::Task<> NetworkPicture::load(int generation, std::optional<QString> url, QByteArray bytes,
                                   QSize target) {
    QPointer<NetworkPicture> self(this);
    QImage decoded;
    try {
        if (url) {
            QCoro::Task<QString> fetching = NetworkImageCache::instance().getSingleFile(*url);
            const QString path = co_await fetching;
            // Checked before the decode as well, so a fetch that was overtaken costs no worker
            // time. The test of self must come first, since m_generation belongs to an object that
            // may be gone.
            if (!self || generation != m_generation) co_return;
            const PictureFit fit = m_fit;
            // The worker gets copies and never touches this object, which may be destroyed while
            // it runs.
            QFuture<QImage> decoding = QtConcurrent::run([path, target, fit] {
                return decodeFor(readCachedFile(path), target, fit);
            });
            decoded = co_await decoding;
        } else {
            QFuture<QImage> decoding = QtConcurrent::run(&NetworkPicture::decodeFor, bytes, target, m_fit);
            decoded = co_await decoding;
        }
    } catch (const std::exception& e) {
        // An error leaves decoded null, so for the current generation finishDecode() below turns
        // it into the failed state.
        if (self && generation == m_generation) {
            debugPrint(QStringLiteral("[NetworkPicture] ") + url.value_or(QStringLiteral("photo")) +
                       QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    if (!self || generation != m_generation) co_return;
    finishDecode(std::move(decoded), target);
}

void NetworkPicture::finishDecode(QImage decoded, QSize target) {
    // Cleared before changed() goes out, because settled() reads it when that signal wakes it.
    m_busy = false;
    if (decoded.isNull()) {
        m_image = QImage();
        setState(State::failed);
        return;
    }
    m_image = decoded;
    // A picture stored smaller than the box is held whole: no larger box
    // needs another decode.
    const bool whole = m_fit == PictureFit::contain
                           ? decoded.width() + 1 < target.width() && decoded.height() + 1 < target.height()
                           : decoded.width() + 1 < target.width() || decoded.height() + 1 < target.height();
    // The huge size makes setTargetSize() treat any usual box as covered. For contain, a 200x100
    // picture in a 400x300 box is smaller on both sides and counts as whole; 400x300 decoded to
    // 200x150 for a 200x200 box fills the width, so only the target is recorded. The extra pixel
    // allows for rounding.
    m_decodedFor = whole ? QSize(1 << 20, 1 << 20) : target;
    m_state = State::loaded;
    emit changed();
}

QCoro::Task<> NetworkPicture::loadFile(int generation, QString path, QSize target) {
    QPointer<NetworkPicture> self(this);
    const PictureFit fit = m_fit;
    QFuture<QImage> decoding = QtConcurrent::run(
        [path, target, fit] { return decodeFor(readCachedFile(path), target, fit); });
    QImage decoded = co_await decoding;
    if (!self || generation != m_generation) co_return;
    finishDecode(std::move(decoded), target);
}

QSize NetworkPicture::decodeSize(QSize stored, QSize target, PictureFit fit) {
    if (stored.isEmpty() || target.isEmpty()) return stored;
    const double sx = double(target.width()) / stored.width();
    const double sy = double(target.height()) / stored.height();
    switch (fit) {
        case PictureFit::cover: {
            // The larger factor makes both sides reach the box: 4000x3000 for 400x400 gives
            // 533x400. The overflow is still part of this size; decodeFor() cuts it.
            const double s = std::max(sx, sy);
            return s >= 1 ? stored : scaledBy(stored, s);
        }
        case PictureFit::contain: {
            // The smaller factor keeps both sides inside: 4000x3000 for 400x400 gives 400x300.
            const double s = std::min(sx, sy);
            return s >= 1 ? stored : scaledBy(stored, s);
        }
        case PictureFit::fill:
            // Each side is limited by itself, so the picture's shape may change here.
            return {std::min(stored.width(), target.width()),
                    std::min(stored.height(), target.height())};
    }
    return stored;
}

QImage NetworkPicture::decodeFor(const QByteArray& bytes, QSize target, PictureFit fit) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kMaxDecodeMegabytes);
    QSize stored = reader.size();
    if (!stored.isValid() || !ImageLimits::fitsDecodedArea(stored)) return {};
    // size() tells the size before turning. The flag for 270 degrees contains the bit for 90, so
    // this test catches both quarter turns, and a 4000x3000 file is then measured against the
    // target as 3000x4000.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (turned) stored.transpose();
    QSize scaled = decodeSize(stored, target, fit);
    if (scaled != stored) {
        // The reader scales before it turns the picture upright.
        QSize request = scaled;
        if (turned) request.transpose();
        reader.setScaledSize(request);
    }
    if (fit == PictureFit::cover && !turned) {
        // Cut while decoding: the part left out is never copied.
        const QRect middle = middleWithShapeOf(scaled, target);
        if (middle.size() != scaled) {
            // The clip rectangle is counted in pixels of the scaled picture, so that size is named
            // even when it equals the stored one.
            if (scaled == stored) reader.setScaledSize(scaled);
            reader.setScaledClipRect(middle);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (fit == PictureFit::cover) {
        // Turned pictures get their cut here, once they are upright. For those clipped by the
        // reader, this takes off at most what still differs from the target's shape.
        const QRect middle = middleWithShapeOf(image.size(), target);
        if (middle.size() != image.size()) image = image.copy(middle);
    }
    return image;
}

QImage NetworkPicture::fitted(const QImage& picture, QSize devicePixels, PictureFit fit) {
    if (picture.isNull() || devicePixels.isEmpty()) return {};
    // Within a pixel of the box: drawn as it is, no second copy.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    switch (fit) {
        case PictureFit::cover: {
            if (near(picture.width(), devicePixels.width()) &&
                near(picture.height(), devicePixels.height()))
                return picture;
            // Cut to the box's shape first, so the scaling below, which ignores the aspect ratio,
            // does not distort the picture.
            const QRect middle = middleWithShapeOf(picture.size(), devicePixels);
            const QImage cut = middle.size() == picture.size() ? picture : picture.copy(middle);
            if (cut.size() == devicePixels) return cut;
            return cut.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        case PictureFit::contain: {
            const bool inside = picture.width() <= devicePixels.width() + 1 &&
                                picture.height() <= devicePixels.height() + 1;
            // One side touching the box is enough when neither sticks out by more than a pixel:
            // 200x150 in a 200x200 box is returned as it is.
            if (inside && (near(picture.width(), devicePixels.width()) ||
                           near(picture.height(), devicePixels.height())))
                return picture;
            const QSize size = picture.size().scaled(devicePixels, Qt::KeepAspectRatio);
            return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        case PictureFit::fill:
            if (near(picture.width(), devicePixels.width()) &&
                near(picture.height(), devicePixels.height()))
                return picture;
            return picture.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return picture;
}
