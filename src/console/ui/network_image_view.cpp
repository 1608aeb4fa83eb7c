/*
 * Fetches an image through the file cache, decodes it within limits and paints it into a rounded
 * rectangle. A change of address raises m_request and starts a coroutine, which hands over its
 * image only if the widget still exists and the number has not moved on. State changes go through
 * setState, which repaints and tells listeners, and paintEvent picks the image, the bare ground or
 * a glyph from that state.
 */
#include "console/ui/network_image_view.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "console/ui/console_style.h"

using namespace ConsoleStyle;

NetworkImageView::NetworkImageView(QSize size, QWidget* parent)
    : QWidget(parent), m_size(size), m_ground(kCardRaised), m_emptyGlyph(Icon::event),
      m_brokenGlyph(Icon::imageNotSupported) {
    setFixedSize(size);
}

void NetworkImageView::setGlyphs(char16_t empty, char16_t broken, int size) {
    m_emptyGlyph = empty;
    m_brokenGlyph = broken;
    m_glyphSize = size;
    update();
}

void NetworkImageView::setAddress(const std::optional<QString>& address) {
    const std::optional<QString> wanted = address && !address->trimmed().isEmpty() ? address : std::nullopt;
    // Setting the same address again does nothing, except after a failure, when it starts a new
    // try.
    if (wanted == m_address && m_state != State::failed) return;
    m_address = wanted;
    m_image = QImage();
    // Raised even when the address is cleared, so a load still under way cannot bring the old
    // image back.
    ++m_request;
    if (!m_address) {
        setState(State::empty);
        return;
    }
    load();
}

QImage NetworkImageView::decodeLimited(const QString& path) {
    QImageReader reader(path);
    reader.setAllocationLimit(kMaxAllocationMb);
    const QSize size = reader.size();
    // The size is checked before any pixels are decoded; a file whose size can't be told is
    // refused too. At 4 bytes a pixel, 8192 x 8192 takes exactly 256 MB, so deeper pixels reach
    // the allocation limit first.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

void NetworkImageView::load() {
    setState(State::loading);
    const int request = m_request;
    const QString address = *m_address;
    QPointer<NetworkImageView> self(this);
    // The values are passed as parameters because a coroutine copies those into its frame;
    // captures would be gone with the lambda at the end of this statement.
    [](QPointer<NetworkImageView> self, QString address, int request) -> QCoro::Task<> {
        QString path;
        try {
            path = co_await NetworkImageCache::instance().getSingleFile(address);
        } catch (const std::exception& error) {
            debugPrint(QStringLiteral("[NetworkImageView] ") + address + QStringLiteral(" failed: ") +
                       QString::fromUtf8(error.what()));
        }
        // Must come before any use of self: the widget may have been deleted, or given another
        // address, during the wait.
        if (!self || self->m_request != request) co_return;
        const QImage image = path.isEmpty() ? QImage() : decodeLimited(path);
        self->m_image = image;
        self->setState(image.isNull() ? State::failed : State::loaded);
    }(self, address, request);
}

void NetworkImageView::setState(State state) {
    m_state = state;
    update();
    emit stateChanged(state);
}

void NetworkImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(rect());
    QPainterPath clip;
    clip.addRoundedRect(r, m_radius, m_radius);
    if (m_state == State::loaded && !m_image.isNull()) {
        p.setClipPath(clip);
        const QSizeF source = m_image.size();
        if (m_fit == Fit::cover) {
            // A 400 x 200 image in a 100 x 100 widget becomes 200 x 100 at x = -50, and the clip
            // cuts 50 off each side.
            const QSizeF scaled = source.scaled(r.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target((r.width() - scaled.width()) / 2, (r.height() - scaled.height()) / 2,
                                scaled.width(), scaled.height());
            p.drawImage(target, m_image);
        } else {
            // The same image becomes 100 x 50 at y = 25. The ground is not painted here, so the
            // strips above and below show what lies behind the widget.
            const QSizeF scaled = source.scaled(r.size(), Qt::KeepAspectRatio);
            const QRectF target((r.width() - scaled.width()) / 2, (r.height() - scaled.height()) / 2,
                                scaled.width(), scaled.height());
            p.drawImage(target, m_image);
        }
        return;
    }
    p.fillPath(clip, m_ground);
    if (m_state == State::loading) return;
    p.setPen(kMuted);
    p.setFont(iconFont(m_glyphSize));
    p.drawText(rect(), Qt::AlignCenter, glyph(m_state == State::failed ? m_brokenGlyph : m_emptyGlyph));
}
