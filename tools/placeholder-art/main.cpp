// Draws the booth's placeholder pictures into an assets folder: the support
// QR code, the brand logo, the default home background and the stand-in for
// a photo not taken yet. Run it again after changing a drawing and commit
// the files.
#include <cstdio>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <qrencode.h>

namespace {

// Creates the target's folder when it is missing, so a fresh assets folder works. A quality of -1
// leaves the choice to Qt's image writer.
bool save(const QImage& image, const QString& path, const char* format, int quality = -1) {
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

// A real QR code, so a phone that scans the stand-in reads a sensible text.
QImage supportQr() {
    const QByteArray text = "Lumora Booth - please ask the event staff for help.";
    // Version 0 lets the library pick the smallest symbol that fits the text. The result is null
    // when encoding fails; the size then falls back to 21 and the drawing loop is skipped, which
    // leaves a white square.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    const int modules = code ? code->width : 21;
    // The QR standard asks for an empty margin of four modules on each side, which scanners need
    // to find the code.
    const int quiet = 4;
    const int side = 440;
    // Margins count in the division: 33 modules give 440 / 41, about 10.7 pixels each.
    const double unit = double(side) / (modules + 2 * quiet);
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1C, 0x1B, 0x2E));
    for (int y = 0; code && y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; the higher bits of the byte describe the
            // module's role.
            if (code->data[y * modules + x] & 1) {
                // The extra half pixel makes neighbours overlap, so the fractional unit leaves no
                // light seams between them.
                p.drawRect(QRectF((x + quiet) * unit, (y + quiet) * unit, unit + 0.5, unit + 0.5));
            }
        }
    }
    return image;
}

QImage logo() {
    QImage image(480, 96, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The emblem: a ring with a spark.
    QLinearGradient ring(0, 0, 96, 96);
    ring.setColorAt(0, QColor(0xC0, 0x84, 0xFC));
    ring.setColorAt(1, QColor(0xF4, 0x72, 0xB6));
    // The pen straddles the outline, so the ring covers 5.5 to 90.5 and stays inside the 96 pixel
    // height.
    p.setPen(QPen(QBrush(ring), 9));
    p.drawEllipse(QRectF(10, 10, 76, 76));
    QPainterPath spark;
    // Four curves run from tip to tip with control points close to the centre (48, 48), which
    // pulls the sides inward into a star.
    spark.moveTo(48, 26);
    spark.cubicTo(50, 44, 52, 46, 70, 48);
    spark.cubicTo(52, 50, 50, 52, 48, 70);
    spark.cubicTo(46, 52, 44, 50, 26, 48);
    spark.cubicTo(44, 46, 46, 44, 48, 26);
    p.fillPath(spark, Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(60);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(112, 0, 368, 96), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("LUMORA"));
    return image;
}

// Soft lights on a deep evening gradient: quiet enough for texts on top.
QImage homeBackground() {
    QImage image(1920, 1920, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 1920, 1920);
    sky.setColorAt(0, QColor(0x1E, 0x1B, 0x4B));
    sky.setColorAt(0.5, QColor(0x58, 0x1C, 0x87));
    sky.setColorAt(1, QColor(0x83, 0x18, 0x43));
    p.fillRect(image.rect(), sky);
    // The fixed seed repeats the same lights on each run. Adding or moving a draw from it shifts
    // all the lights after that point.
    QRandomGenerator random(20250301);
    const QColor tones[] = {QColor(0xF4, 0x72, 0xB6), QColor(0xFB, 0xBF, 0x24),
                            QColor(0xC0, 0x84, 0xFC), QColor(0x60, 0xA5, 0xFA)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 70; ++i) {
        const QPointF at(random.bounded(1920), random.bounded(1920));
        // Gives 30 to 199 pixels; the alpha below ends up between 30 and 99.
        const double radius = 30 + random.bounded(170);
        QColor tone = tones[random.bounded(4)];
        tone.setAlpha(30 + random.bounded(70));
        QRadialGradient light(at, radius);
        light.setColorAt(0, tone);
        light.setColorAt(0.7, QColor(tone.red(), tone.green(), tone.blue(), tone.alpha() / 3));
        light.setColorAt(1, Qt::transparent);
        p.setBrush(light);
        p.drawEllipse(at, radius, radius);
    }
    return image;
}

// A person's outline on grey, for a slot whose photo is not taken yet.
QImage photoPlaceholder() {
    QImage image(600, 800, QImage::Format_ARGB32);
    image.fill(QColor(0xE5, 0xE7, 0xEB));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB8, 0xBD, 0xC6));
    p.drawEllipse(QPointF(300, 300), 110, 110);
    QPainterPath body;
    // The shoulders mirror around x = 300 and start and end on the bottom edge, so the closing
    // line is not seen.
    body.moveTo(90, 800);
    body.cubicTo(90, 560, 190, 470, 300, 470);
    body.cubicTo(410, 470, 510, 560, 510, 800);
    body.closeSubpath();
    p.drawPath(body);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QGuiApplication, which reads it when constructed. A platform already set
    // in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because Qt takes its own options out of argc and
    // argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: placeholder-art <assets folder>\n");
        return 2;
    }
    const QString assets = QString::fromLocal8Bit(argv[1]);
    // The chain stops at the first failed save, and the later pictures are then not even drawn.
    const bool ok =
        save(supportQr(), assets + "/images/qcode.jpg", "JPG", 95) &&
        save(logo(), assets + "/logo_vantor_v2.png", "PNG") &&
        save(homeBackground(), assets + "/images/default_home_bg.jpg", "JPG", 85) &&
        save(photoPlaceholder(), assets + "/images/original_photo_placeholder.png", "PNG");
    return ok ? 0 : 1;
}
