/*
 * Makes the plain-text labels and fonts the guest screens draw with, and turns assets, files and
 * byte blocks into pictures. The three loaders differ in what they check before decoding, then
 * share one reader that caps the decoded size. Callers get no error text, just a null QImage to
 * test for.
 */
#include "guest/ui/guest_style.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>

#include "app/app_theme.h"

namespace GuestStyle {

QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    setLabelColour(label, colour);
    return label;
}

void setLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

namespace {
// Pictures are refused beyond these, like any malformed input.
constexpr qint64 kMaxFileBytes = 32LL * 1024 * 1024;
// Measured on the decoded pixels, not the file: at 4 bytes a pixel, 8000 x 8000 takes about 244 MB
// and passes, 9000 x 9000 about 309 MB and fails.
constexpr int kMaxDecodeMegabytes = 256;

QImage readWithLimits(QIODevice* device) {
    QImageReader reader(device);
    // Applies the orientation stored in the picture, so a photo taken sideways comes out upright.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kMaxDecodeMegabytes);
    return reader.read();
}
}  // namespace

QFont iconFont(int pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    return f;
}

QFont font(double pixelSize, int weight) {
    // Qt wants a pixel size above 0; 0.4 would round to 0 and is raised to 1.
    return AppTheme::font(qMax(1, qRound(pixelSize)), weight);
}

QFont monoFont(double pixelSize, int weight) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QImage loadAsset(const QString& key) {
    QFile file(QStringLiteral(":/") + key);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return readWithLimits(&file);
}

QImage loadImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return {};
    return readWithLimits(&file);
}

QImage decodeImageBytes(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxFileBytes) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readWithLimits(&buffer);
}

}  // namespace GuestStyle
