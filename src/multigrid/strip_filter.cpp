/*
 * Bakes a chosen colour filter into a list of photos and falls back to the unfiltered bytes
 * whenever a step fails. entryFor resolves the id to an entry, bake loads that entry's cube and
 * starts one worker for the whole list, and bakeOne handles each photo there. Failures end in
 * warnUnfiltered, not in an exception from bakeOne, so one bad photo does not cost the others
 * their filter.
 */
#include "multigrid/strip_filter.h"

#include <cstring>
#include <string>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "frames/strip_image_codec.h"
#include "imaging/opencv_lut_engine.h"

namespace StripFilter {

namespace {

const QString kTag = QStringLiteral("[StripFilter] ");

// A strip that leaves without the look the guest picked says why, so that
// an operator reading the log can tell.
void warnUnfiltered(const QString& reason) {
    logWarning(kTag + QStringLiteral("滤镜未能应用，拼图使用原图: ") + reason);
}

QString describe(const LutEntry& entry) {
    return entry.name + QStringLiteral(" (") + entry.path + QLatin1Char(')');
}

}  // namespace

LutEntryPtr entryFor(const QString& filterId) {
    if (filterId.isEmpty() || filterId == QLatin1String("original")) return nullptr;
    for (const LutEntryPtr& entry : LutService::instance().luts()) {
        if (entry && entry->id == filterId) return entry;
    }
    warnUnfiltered(QStringLiteral("the filter ") + filterId +
                   QStringLiteral(" is no longer listed"));
    return nullptr;
}

QByteArray bakeOne(const QByteArray& photo, const LutCube& cube) {
    try {
        const QImage decoded = StripImageCodec::decode(photo);
        QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
        LutJob job;
        job.width = rgba.width();
        job.height = rgba.height();
        // Widened before multiplying, since an int would overflow on large pictures: 30000 x 20000
        // x 4 is 2.4 billion bytes.
        job.rgba.resize(qsizetype(job.width) * job.height * 4);
        // Copied row by row, so the tightly packed job buffer does not depend on the stride QImage
        // uses.
        for (int y = 0; y < job.height; ++y) {
            memcpy(job.rgba.data() + qsizetype(y) * job.width * 4, rgba.constScanLine(y),
                   size_t(job.width) * 4);
        }
        job.cube = cube;
        const QByteArray baked = OpenCvLutEngine::runLutJob(job);
        // The copy below reads width * height * 4 bytes from baked; a shorter result would be read
        // past its end.
        if (baked.size() != job.rgba.size()) {
            throw StripImageError("the LUT engine gave " + std::to_string(baked.size()) +
                                  " bytes for " + std::to_string(job.rgba.size()));
        }
        QImage out(job.width, job.height, QImage::Format_RGBA8888);
        for (int y = 0; y < job.height; ++y) {
            memcpy(out.scanLine(y), baked.constData() + qsizetype(y) * job.width * 4,
                   size_t(job.width) * 4);
        }
        const std::optional<QByteArray> jpeg = StripImageCodec::encodeJpeg(out, 95);
        if (!jpeg) throw StripImageError("the JPEG encoder gave no data");
        return *jpeg;
    } catch (...) {
        warnUnfiltered(StripImageCodec::failureText(std::current_exception()));
        return photo;
    }
}

// The cube is awaited first, because the worker needs it complete.
QCoro::Task<QList<QByteArray>> bake(QList<QByteArray> photos, LutEntryPtr entry) {
    if (!entry) co_return photos;
    QFuture<LutCube> loading = LutService::instance().loadCube(entry);
    const LutCube cube = co_await loading;
    if (!cube.isApplicable()) {
        warnUnfiltered(QStringLiteral("the cube of ") + describe(*entry) +
                       QStringLiteral(" could not be read"));
        co_return photos;
    }
    // Photos and cube are captured by value for the worker's use. One result is appended per
    // photo, in order, so the returned list matches the input index by index, even where bakeOne
    // gave a photo back unfiltered.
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
