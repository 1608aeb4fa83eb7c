#include "multigrid/strip_filter.h"

#include <cstring>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "imaging/opencv_lut_engine.h"
#include "multigrid/strip_image_codec.h"

namespace StripFilter {

LutEntryPtr entryFor(const QString& filterId) {
    if (filterId.isEmpty() || filterId == QLatin1String("original")) return nullptr;
    for (const LutEntryPtr& entry : LutService::instance().luts()) {
        if (entry && entry->id == filterId) return entry;
    }
    return nullptr;
}

QByteArray bakeOne(const QByteArray& photo, const LutCube& cube) {
    try {
        const QImage decoded = StripImageCodec::decode(photo);
        QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
        LutJob job;
        job.width = rgba.width();
        job.height = rgba.height();
        job.rgba.resize(qsizetype(job.width) * job.height * 4);
        for (int y = 0; y < job.height; ++y) {
            memcpy(job.rgba.data() + qsizetype(y) * job.width * 4, rgba.constScanLine(y),
                   size_t(job.width) * 4);
        }
        job.cube = cube;
        const QByteArray baked = OpenCvLutEngine::runLutJob(job);
        if (baked.size() != job.rgba.size()) return photo;
        QImage out(job.width, job.height, QImage::Format_RGBA8888);
        for (int y = 0; y < job.height; ++y) {
            memcpy(out.scanLine(y), baked.constData() + qsizetype(y) * job.width * 4,
                   size_t(job.width) * 4);
        }
        const std::optional<QByteArray> jpeg = StripImageCodec::encodeJpeg(out, 95);
        return jpeg ? *jpeg : photo;
    } catch (...) {
        debugPrint(QStringLiteral("[StripFilter] 滤镜未能应用: ") +
                   StripImageCodec::failureText(std::current_exception()));
        return photo;
    }
}

QCoro::Task<QList<QByteArray>> bake(QList<QByteArray> photos, LutEntryPtr entry) {
    if (!entry) co_return photos;
    QFuture<LutCube> loading = LutService::instance().loadCube(entry);
    const LutCube cube = co_await loading;
    if (!cube.isApplicable()) co_return photos;
    QFuture<QList<QByteArray>> work = QtConcurrent::run([photos, cube] {
        QList<QByteArray> baked;
        baked.reserve(photos.size());
        for (const QByteArray& photo : photos) baked.append(bakeOne(photo, cube));
        return baked;
    });
    QList<QByteArray> baked = co_await work;
    co_return baked;
}

}  // namespace StripFilter
