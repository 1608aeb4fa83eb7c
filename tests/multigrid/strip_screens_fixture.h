#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>

#include "../guest/guest_fixture.h"
#include "../guest/road_fixture.h"
#include "app/app_paths.h"
#include "imaging/asset_bundle.h"
#include "imaging/beauty_service.h"
#include "imaging/lut_service.h"
#include "multigrid/multi_grid_provider.h"
#include "support/screenshot.h"

// The review, stitching and result screens in the booth's window, with the
// strip session seeded directly (shots as the camera would store them).
namespace StripScreens {

inline const QString kInvertKey = QStringLiteral("assets/luts/Invert.cube");
inline const QString kUploadPath = QStringLiteral("/api/app/b/file/upload/image/original");
inline const QString kDrawPath = QStringLiteral("/api/app/b/product/image/result/draw/submit");
inline const QString kStylePath = QStringLiteral("/api/app/b/product/image/result/style/submit");
inline const QString kPrintPath = QStringLiteral("/api/app/b/print/task/submit");
inline const QString kCollectPath = QStringLiteral("/api/app/b/print/task/collect/status");

// One filter that inverts every channel exactly.
class InvertAssets : public AssetSource {
public:
    QStringList keys() const override { return {kInvertKey}; }
    std::optional<QByteArray> read(const QString& key) const override {
        if (key == kInvertKey) {
            return QByteArray(
                "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
        }
        return std::nullopt;
    }
};

// A plain colour photo with a darker top-left quarter, as JPEG.
inline QByteArray photo(QColor colour, QSize size = QSize(300, 400)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter(&image).fillRect(QRect(0, 0, size.width() / 2, size.height() / 2), colour.darker(160));
    return Road::encoded(image);
}

inline const QList<QColor>& shotColours() {
    static const QList<QColor> colours{
        QColor(220, 60, 60),  QColor(60, 170, 80),  QColor(60, 90, 220),  QColor(230, 180, 40),
        QColor(160, 70, 200), QColor(40, 190, 200), QColor(240, 120, 40), QColor(120, 120, 120)};
    return colours;
}

// A strip template: slots of 3:4 side by side on a canvas, cut as given.
inline MultiGridTemplate layout(int slotCount, ClipType clip = ClipType::vertical,
                                qint64 styleId = 77) {
    MultiGridTemplate t;
    t.styleId = styleId;
    t.name = QStringLiteral("Strip %1").arg(slotCount);
    t.clipType = clip;
    const int columns = slotCount <= 4 ? slotCount : (slotCount + 1) / 2;
    const int rows = slotCount <= 4 ? 1 : 2;
    t.width = 40 + columns * 320;
    t.height = 40 + rows * 440;
    for (int i = 0; i < slotCount; ++i) {
        const int c = i % columns;
        const int r = i / columns;
        t.gridList.append(TemplateSlot{double(20 + c * 320), double(20 + r * 440), 300, 400, true});
    }
    return t;
}

// Selects the template and puts a shot into each of the first `filled`
// slots; withHd false leaves the full-quality bytes to come.
inline void seedShots(MultiGridProvider& strip, const MultiGridTemplate& t, int filled,
                      bool withHd = true) {
    strip.selectTemplate(t);
    for (int i = 0; i < filled; ++i) {
        const QByteArray bytes = photo(shotColours()[i % shotColours().size()]);
        const QByteArray thumb = photo(shotColours()[i % shotColours().size()], QSize(60, 80));
        strip.addShot(MultiGridPhoto{withHd ? bytes : QByteArray(), thumb});
    }
}

// The booth in landscape with the invert filter loaded and the strip
// backend paths answering.
struct StripBooth {
    explicit StripBooth(const QString& language = QStringLiteral("zh"))
        : booth(language, QSize(1920, 1080)) {
        LutService::instance().setAssetSource(std::make_shared<InvertAssets>());
        QFuture<void> loading = LutService::instance().loadLuts();
        booth.runUntil([&] { return loading.isFinished(); });
        booth.api.backend.handle(kUploadPath, [this](const LoopbackRequest&) {
            ++uploads;
            return LoopbackReply::envelope(
                0, "ok", Json::object({{"key", ("k-" + std::to_string(uploads))}}));
        });
        QImage code(210, 210, QImage::Format_RGB32);
        code.fill(Qt::white);
        QPainter paint(&code);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x)
                if ((x * 7 + y * 13 + x * y) % 3 == 0 ||
                    ((x < 7 || x > 13) && (y < 7 || y > 13) && (x < 7 || y < 7)))
                    paint.fillRect(x * 10, y * 10, 10, 10, Qt::black);
        paint.end();
        booth.api.backend.serveFile(QStringLiteral("/files/share-qr.png"),
                                    Road::encoded(code, "PNG"), "image/png");
        booth.api.backend.script(kDrawPath, {drawReply()});
        booth.api.backend.script(kStylePath, {LoopbackReply::envelope(0, "ok")});
        booth.api.backend.script(
            kPrintPath, {LoopbackReply::envelope(0, "ok", Json::object({{"printId", 12}}))});
        booth.api.backend.script(kCollectPath, {LoopbackReply::envelope(0, "ok")});
    }
    ~StripBooth() {
        LutService::instance().reset();
        BeautyService::setWorkerForTests({});
    }

    // A result id of its own per booth: the printed-result memory lives
    // for the whole test process.
    LoopbackReply drawReply() {
        static int next = 900;
        resultId = QString::number(++next);
        const QString qr = booth.api.backend.origin() + QStringLiteral("/files/share-qr.png");
        return LoopbackReply::envelope(
            0, "ok",
            Json::object({{"resultId", resultId.toStdString()},
                          {"drawId", "d-9"},
                          {"qrcode", Json::object({{"url", qr.toStdString()}})}}));
    }
    // Whether an upload is the strip: a JPEG that is none of the shots.
    bool isStripUpload(const LoopbackRequest& r) {
        const MultipartPart* image = r.part("image");
        return image && image->data.startsWith("\xFF\xD8\xFF") &&
               !strip().finalPhotos().contains(image->data);
    }
    // Strip uploads and photo uploads so far.
    int stripUploads() {
        int n = 0;
        for (const LoopbackRequest& r : booth.api.backend.requestsTo(kUploadPath))
            n += isStripUpload(r) ? 1 : 0;
        return n;
    }
    int photoUploads() { return count(kUploadPath) - stripUploads(); }

    QString invertId() const {
        for (const LutEntryPtr& entry : LutService::instance().luts()) {
            if (entry->path == kInvertKey) return entry->id;
        }
        return {};
    }

    // Opens a route as the flow before it would and lets its first frame run.
    template <typename Screen>
    Screen* open(const QString& path) {
        booth.router().go(path);
        Road::firstFrame();
        return booth.screen<Screen>();
    }

    int count(const QString& path) const { return booth.api.backend.requestCount(path); }
    FakeClock& clock() { return booth.api.clock.clock; }
    MultiGridProvider& strip() { return booth.multiGrid; }
    QString snack() { return booth.overlay().currentSnackBarText(); }
    QString path() { return booth.router().currentPath(); }

    GuestBooth booth;
    int uploads = 0;
    QString resultId;
};

// The strip flow's own files left in the private temporary folder.
inline QStringList stripTempFiles() {
    return QDir(AppPaths::privateTempDir())
        .entryList({QStringLiteral("temp_print_*"), QStringLiteral("original_*"),
                    QStringLiteral("stitched_*")},
                   QDir::Files);
}

}  // namespace StripScreens
