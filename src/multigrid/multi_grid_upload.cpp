// MultiGridProvider: the upload of the strip's photos, the result submit,
// the QR code in the strip, the strip upload and the cloud print task.
#include <exception>
#include <stdexcept>
#include <vector>

#include <QDir>
#include <QFile>
#include <QPointer>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_paths.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/atomic_file.h"
#include "frames/image_stitch_service.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/strip_answers.h"
#include "printing/print_chain.h"

namespace {

const QString kTag = QStringLiteral("[MultiGridProvider] ");

void say(const QString& text) { debugPrint(kTag + text); }

QString describe(std::exception_ptr error) { return ApiService::describeError(error); }

// A name in dir that no other file holds: stem + ext, else stem_2 + ext, ...
// Other flows write to the same folder with the same time-stamped names.
QString freeName(const QString& dir, const QString& stem, const QString& ext) {
    QString name = stem + ext;
    // When original_1700_0.jpg exists the next tries are original_1700_0_2.jpg and
    // original_1700_0_3.jpg. The name is only looked up, not reserved, so callers write the file
    // straight away, with no suspension in between.
    for (int n = 2; QFile::exists(dir + QLatin1Char('/') + name); ++n) {
        name = stem + QLatin1Char('_') + QString::number(n) + ext;
    }
    return name;
}

// Uploads a written file and removes it on every way out.
QCoro::Task<Json> uploadAndRemove(QString path) {
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await ApiService::instance().uploadOriginalImage(path);
    } catch (...) {
        // Held instead of passed on at once, so that the removal below runs after a success and a
        // failure alike; the caller still gets the original exception.
        failure = std::current_exception();
    }
    QFile::remove(path);
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

// The QR area of a template when the code is to be embedded: it has
// geometry and is not the configuration screen's untouched default.
std::optional<TemplateSlot> qrArea(const MultiGridTemplate& layout) {
    if (!layout.extConfig || !layout.extConfig->wxQrcode) return std::nullopt;
    const TemplateSlot& area = *layout.extConfig->wxQrcode;
    if (!area.hasGeometry) return std::nullopt;
    // All four values must match to count as the default: 200 by 200 at 0,0 gives no area, while
    // the same size at 10,0 is used.
    if (area.x == 0 && area.y == 0 && area.width == 200 && area.height == 200) return std::nullopt;
    return area;
}

// Built outside the coroutines: GCC 12 mishandles braced lists in them.
StitchLayer qrLayer(const QByteArray& bytes, const TemplateSlot& area) {
    return StitchLayer{bytes, area.x, area.y, area.width, area.height};
}

}  // namespace

QString MultiGridProvider::getTempDirPath() { return AppPaths::privateTempDir(); }

QString MultiGridProvider::writeTempFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    // An empty folder would turn the path into /name, at the root of the file system.
    if (dir.isEmpty()) throw std::runtime_error("no folder for temporary files");
    const QString path = dir + QLatin1Char('/') + name;
    const AtomicFile::Result written = AtomicFile::write(path, bytes);
    if (!written) {
        // A full disk is reported with the writer's own text alone; other errors are given the
        // path they concern.
        throw std::runtime_error(
            (written.noSpace ? written.error : "cannot write " + path + ": " + written.error).toStdString());
    }
    return path;
}

void MultiGridProvider::setUploadStage(const QString& text) {
    m_uploadStatusText = text;
    emit changed();
}

quint64 MultiGridProvider::beginRun() {
    // Raising the counter makes the token of every earlier run stale, so a suspended older run
    // cannot write into this one.
    const quint64 run = ++m_uploadRun;
    m_isUploading = true;
    m_errorMessage.reset();
    m_uploadStatusText = QStringLiteral("准备上传...");
    emit changed();
    return run;
}

// Call it only for a run that is still current. A superseded run would clear the flag and stage
// text that now belong to its successor.
bool MultiGridProvider::endRun(bool value) {
    m_isUploading = false;
    m_uploadStatusText.reset();
    emit changed();
    return value;
}

QCoro::Task<bool> MultiGridProvider::uploadAndSubmit() {
    // The flag is set by beginRun() before anything suspends, so a second call during a run ends
    // here and does not upload twice.
    if (m_isUploading) co_return true;
    if (m_resultId && m_synced) co_return true;
    if (!m_selectedTemplate) co_return false;
    QPointer<MultiGridProvider> self(this);

    // A result id is present only after the photo stage succeeded and until the shots change,
    // which makes it the mark for resuming at the strip.
    if (m_resultId) {
        // The photos are on the backend already: only the strip stage, once
        // there is a strip.
        if (!m_resultBytes) co_return true;
        const quint64 run = beginRun();
        const std::optional<bool> strip = co_await stripStage(run, getTempDirPath());
        // No value means the run lost its place or the provider is gone. endRun() is skipped,
        // because whoever ended the run has already reset or taken over the state.
        if (!self || !strip) co_return false;
        co_return endRun(*strip);
    }

    // Checked before beginRun(), so a call without photos does not show an upload starting.
    if (finalPhotos().isEmpty()) {
        m_errorMessage = QStringLiteral("没有可上传的照片");
        emit changed();
        co_return false;
    }
    const quint64 run = beginRun();
    const QString dir = getTempDirPath();
    const std::optional<bool> submitted = co_await submitPhotos(run, dir);
    if (!self || !submitted) co_return false;
    // Without a submitted result there is no id to attach the strip to, so the strip stage is not
    // entered.
    if (!*submitted) co_return endRun(false);
    const std::optional<bool> strip = co_await stripStage(run, dir);
    if (!self || !strip) co_return false;
    co_return endRun(*strip);
}

QCoro::Task<std::optional<bool>> MultiGridProvider::stripStage(quint64 run, QString dir) {
    QPointer<MultiGridProvider> self(this);
    // A strip stitched again meanwhile replaces the one this stage began
    // with; a few rounds at most, so a loop of restitches cannot hold it.
    constexpr int kRounds = 3;
    std::optional<bool> strip;
    for (int round = 0; round < kRounds; ++round) {
        // Taken before the stage begins. If it is 5 here and setStitchResult() raises it to 6
        // during the upload, the comparison below fails and another round sends the new strip.
        // Embedding the QR code does not raise it, so that change causes no extra round.
        const quint64 generation = m_stripGeneration;
        auto stage = finishStrip(run, dir, generation);
        strip = co_await stage;
        if (!self || !strip) co_return std::nullopt;
        if (generation == m_stripGeneration) break;
        say(QStringLiteral("拼图已更新，重新上传合成图"));
    }
    co_return strip;
}

QCoro::Task<std::optional<QString>> MultiGridProvider::uploadShotAt(int index) {
    if (!m_isUploading) co_return std::nullopt;
    // The index counts final photos, not slots. submitPhotos() starts its calls in one go without
    // suspending, so they see the same list.
    const QList<QByteArray> photos = finalPhotos();
    if (index < 0 || index >= photos.size()) co_return std::nullopt;
    const QString dir = getTempDirPath();
    // The name is chosen and the file written before the first suspension. Uploads started in the
    // same millisecond differ by index, and a file left by another flow is avoided by freeName().
    const QString path = writeTempFile(
        dir,
        freeName(dir, QStringLiteral("original_%1_%2").arg(Clock::instance().nowMillis()).arg(index),
                 QStringLiteral(".jpg")),
        photos[index]);
    say(QStringLiteral("正在上传图片 [%1/%2]...").arg(index + 1).arg(photos.size()));
    const Json answer = co_await uploadAndRemove(path);
    // Also guards the next line, which dereferences the data entry. A refusal gives no key rather
    // than an exception, and submitPhotos() reports it as a failed photo.
    if (!JsonValues::isCodeZero(answer) || !JsonValues::hasData(answer)) co_return std::nullopt;
    co_return JsonValues::optionalText(*presentValue(answer, "data"), "key");
}

QCoro::Task<std::optional<bool>> MultiGridProvider::submitPhotos(quint64 run, QString dir) {
    QPointer<MultiGridProvider> self(this);
    std::optional<QString> failure;
    try {
        setUploadStage(QStringLiteral("正在上传资源..."));
        const qsizetype count = finalPhotos().size();
        // All at once; the keys are taken in photo order.
        std::vector<QCoro::Task<std::optional<QString>>> uploads;
        // QCoro tasks start running when they are created, so this loop launches the uploads and
        // the next one merely collects their results.
        for (int i = 0; i < count; ++i) uploads.push_back(uploadShotAt(i));
        QStringList keys;
        std::exception_ptr uploadError;
        for (auto& upload : uploads) {
            try {
                // A missing key is kept as an empty entry so that positions still match the
                // photos. For three photos with no key for the second, the list is "a", "", "c",
                // and the check below reports index 1.
                keys.append((co_await upload).value_or(QString()));
            } catch (...) {
                // Only the first error is kept, and the loop goes on so that every started upload
                // has ended before the run does.
                if (!uploadError) uploadError = std::current_exception();
            }
        }
        // Tested before the error is rethrown: a run that was replaced must not leave its failure
        // in the newer session's message.
        if (!self || !isCurrent(run)) co_return std::nullopt;
        if (uploadError) std::rethrow_exception(uploadError);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i].isEmpty()) {
                m_errorMessage = QStringLiteral("部分图片上传失败");
                say(QStringLiteral("❌ ") + *m_errorMessage + QStringLiteral(" at index ") + QString::number(i));
                co_return false;
            }
        }
        say(QStringLiteral("所有图片上传完成，收集到 ") + QString::number(keys.size()) + QStringLiteral(" 个 Key"));

        setUploadStage(QStringLiteral("正在生成二维码..."));
        // The template can be dereferenced because reset(), which removes it, also ends the run,
        // and isCurrent() has been checked since the last suspension.
        const Json answer = co_await ApiService::instance().submitResultDraw(keys, m_selectedTemplate->styleId);
        if (!self || !isCurrent(run)) co_return std::nullopt;
        if (!JsonValues::isCodeZero(answer) || !JsonValues::hasData(answer)) {
            m_errorMessage = StripAnswers::envelopeMessage(answer, QStringLiteral("提交生成结果失败"));
            say(QStringLiteral("❌ ") + *m_errorMessage);
            co_return false;
        }
        const Json& data = StripAnswers::dataMap(answer);
        // Held in a local until the ids have been read, so an answer with a malformed id leaves no
        // QR address behind.
        std::optional<QString> qrCodeUrl;
        if (const Json* qrcode = presentValue(data, "qrcode")) {
            if (!qrcode->is_object()) throw StripAnswerError("服务器返回了无法识别的数据");
            qrCodeUrl = ApiService::instance().fixUrl(JsonValues::optionalText(*qrcode, "url"));
        }
        try {
            m_resultId = JsonValues::optionalId(data, "resultId");
            m_drawId = JsonValues::optionalId(data, "drawId");
        } catch (const JsonValues::MalformedIdError& e) {
            // The first id may already be stored when the second one throws. Left in place, it
            // would make the next uploadAndSubmit() skip the photos as if they had been submitted.
            m_resultId.reset();
            m_drawId.reset();
            say(QString::fromUtf8(e.what()));
            throw StripAnswerError("服务器返回了无法识别的数据");
        }
        m_qrCodeUrl = qrCodeUrl;
        auto text = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); };
        debugPrint(QStringLiteral("✅ [SUCCESS] 提交生图结果成功 | resultId: ") + text(m_resultId) +
                   QStringLiteral(" | drawId: ") + text(m_drawId) + QStringLiteral(" | 二维码: ") + text(m_qrCodeUrl));
        emit changed();
        co_return true;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // The exception may have come out of a co_await, so the provider and the run are checked again
    // before any member is written.
    if (!self || !isCurrent(run)) co_return std::nullopt;
    m_errorMessage = QStringLiteral("上传出错: ") + *failure;
    say(QStringLiteral("❌ 异常: ") + *failure);
    co_return false;
}

QCoro::Task<> MultiGridProvider::embedQrCode(quint64 run) {
    QPointer<MultiGridProvider> self(this);
    const std::optional<TemplateSlot> area = m_selectedTemplate ? qrArea(*m_selectedTemplate) : std::nullopt;
    // Without an address, an area or a strip there is nothing to embed; the strip stays as it is
    // and finishStrip() carries on with it.
    if (!m_qrCodeUrl || m_qrCodeUrl->isEmpty() || !area || !m_resultBytes) co_return;
    try {
        setUploadStage(QStringLiteral("正在嵌入二维码..."));
        const QString file = co_await NetworkImageCache::instance().getSingleFile(*m_qrCodeUrl);
        // The run may have ended during the download, and the strip may have been cleared, which
        // the base chosen below relies on.
        if (!self || !isCurrent(run) || !m_resultBytes) co_return;
        QFile qrFile(file);
        if (!qrFile.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the cached QR image");
        QList<StitchLayer> layers;
        layers.append(qrLayer(qrFile.readAll(), *area));
        if (m_decorationLayers && !m_decorationLayers->isEmpty()) {
            say(QStringLiteral("二次复合：追加 ") + QString::number(m_decorationLayers->size()) +
                QStringLiteral(" 层装饰图"));
            layers.append(*m_decorationLayers);
        }
        // Over the plain strip, so the decorations stay on top of the code
        // and are not drawn twice.
        const QByteArray base = m_stitchedBytes ? *m_stitchedBytes : *m_resultBytes;
        const std::optional<StitchedImage> composite =
            co_await ImageStitchService::overlayMultipleLayers(base, m_selectedTemplate->clipType, layers);
        if (!self) co_return;
        // A composite without JPEG is refused as well. Taking only its PNG would leave the shown
        // strip and the uploaded one different.
        if (!composite || !composite->jpeg || !isCurrent(run)) {
            say(QStringLiteral("⚠️ 二次复合返回 null 或状态已重置"));
            co_return;
        }
        m_resultBytes = composite->png;
        m_resultJpeg = composite->jpeg;
        emit changed();
        debugPrint(QStringLiteral("✅ [SUCCESS] 二次复合完成（二维码 + 装饰图置顶）"));
    } catch (const std::exception& e) {
        // Swallowed here, so finishStrip() still uploads the strip without the code.
        say(QStringLiteral("⚠️ 二维码嵌入失败（不影响核心流程）: ") + QString::fromUtf8(e.what()));
    }
}

void MultiGridProvider::stripNotAccepted(const QString& reason) {
    // The strip stays for printing; the message says why it is not synced.
    m_errorMessage = QStringLiteral("拼图上传失败: ") + reason;
    emit changed();
}

QCoro::Task<std::optional<bool>> MultiGridProvider::finishStrip(quint64 run, QString dir, quint64 generation) {
    QPointer<MultiGridProvider> self(this);
    if (isCurrent(run)) co_await embedQrCode(run);
    // Embedding can suspend, so the run is checked before the fields are read. From here on no
    // value means a superseded run, false means the strip or its result is missing or replaced,
    // and true means the stage was reached, even if the backend refused.
    if (!self || !isCurrent(run)) co_return std::nullopt;
    if (!m_resultBytes || !m_resultId) co_return false;
    if (!m_resultJpeg) {
        // The upload takes JPEG files only; the PNG is never sent in its place.
        say(QStringLiteral("⚠️ 合成图没有 JPEG，无法上传"));
        stripNotAccepted(QStringLiteral("合成图没有 JPEG"));
        co_return true;
    }
    // Kept by value: a new stitch may clear the fields while this run waits.
    const QString resultId = *m_resultId;
    const qint64 styleId = m_selectedTemplate->styleId;
    // The style submit takes the result as a number; another id could only
    // be sent as 0, a result that is not this strip's.
    bool numeric = false;
    const qint64 resultNumber = resultId.toLongLong(&numeric);
    // "12345" passes as 12345, while "a12" sets the flag to false and ends the stage with a
    // message before anything is uploaded.
    if (!numeric) {
        const QString message = QStringLiteral("结果编号无效: ") + resultId;
        say(QStringLiteral("⚠️ 提交拼图结果失败: ") + message);
        stripNotAccepted(message);
        co_return true;
    }

    std::optional<QString> failure;
    try {
        setUploadStage(QStringLiteral("正在上传合成图..."));
        const QString path = writeTempFile(
            dir, freeName(dir, QStringLiteral("stitched_%1").arg(Clock::instance().nowMillis()), QStringLiteral(".jpg")),
            *m_resultJpeg);
        say(QStringLiteral("正在上传拼接合成图..."));
        const Json upload = co_await uploadAndRemove(path);
        if (!self || !isCurrent(run)) co_return std::nullopt;
        // The id read at the start is compared by value: if the result has changed, this file
        // belongs to another set of shots.
        if (m_resultId != resultId) co_return false;
        // A newer strip is uploaded in its place; this key is not submitted.
        if (generation != m_stripGeneration) co_return true;
        if (!JsonValues::isCodeZero(upload) || !JsonValues::hasData(upload)) {
            const QString message = StripAnswers::messageForLog(upload);
            say(QStringLiteral("⚠️ 合成图上传失败: ") + message);
            stripNotAccepted(message);
            co_return true;
        }
        const std::optional<QString> key = JsonValues::optionalText(*presentValue(upload, "data"), "key");
        if (!key || key->isEmpty()) {
            say(QStringLiteral("⚠️ 合成图上传成功但未返回 Key"));
            stripNotAccepted(QStringLiteral("服务器未返回文件 Key"));
            co_return true;
        }
        debugPrint(QStringLiteral("✅ [SUCCESS] 拼接合成图上传成功 | Key: ") + *key);
        setUploadStage(QStringLiteral("正在提交拼图结果..."));
        const Json answer = co_await ApiService::instance().submitMergeResult(resultNumber, styleId, *key);
        if (!self || !isCurrent(run)) co_return std::nullopt;
        if (m_resultId != resultId) co_return false;
        // The backend holds the previous strip: the newer one still goes up.
        if (generation != m_stripGeneration) co_return true;
        if (JsonValues::isCodeZero(answer)) {
            // Raised only after the backend has accepted the current strip, since this flag
            // together with the result id makes uploadAndSubmit() treat all work as finished.
            m_synced = true;
            emit changed();
            debugPrint(QStringLiteral("✅ [SUCCESS] 提交拼图结果全部完成！"));
        } else {
            const QString message = StripAnswers::messageForLog(answer);
            say(QStringLiteral("⚠️ 提交拼图结果失败: ") + message);
            stripNotAccepted(message);
        }
        co_return true;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self || !isCurrent(run)) co_return std::nullopt;
    say(QStringLiteral("⚠️ 阶段三异常（不影响二维码）: ") + *failure);
    stripNotAccepted(*failure);
    co_return true;
}

QCoro::Task<bool> MultiGridProvider::submitPrintTask(int copies) {
    if (!m_resultId) co_return false;
    QPointer<MultiGridProvider> self(this);
    // Compared after the submit returns. A reset raises m_session, and a late answer must not mark
    // the next guest's strip as printed.
    const quint64 session = m_session;
    m_isSubmittingPrint = true;
    m_errorMessage.reset();
    emit changed();

    // The one cloud submit: the strip is kept as handed over on purpose, so
    // that this booth's own queue prints it when it pulls it.
    const CloudSubmit submit = co_await PrintChain::submitToCloud(
        QStringLiteral("[MultiGridProvider] "), *m_resultId, m_drawId.value_or(QString()), copies);
    std::optional<QString> failure;
    if (submit.error) failure = describe(submit.error);
    const Json& answer = submit.answer;
    // A session that ended meanwhile keeps nothing of it.
    if (!self || session != m_session) co_return false;
    bool sent = false;
    try {
        // Thrown so that a transport failure takes the same path as an unreadable answer and gets
        // the same message prefix below.
        if (failure) throw std::runtime_error(failure->toStdString());
        if (JsonValues::isCodeZero(answer)) {
            m_printSent = true;
            // Set before the id is read: the backend has accepted the task by then, so an
            // exception while reading the id adds a message but still returns true.
            sent = true;
            if (const Json* data = presentValue(answer, "data")) {
                std::optional<QString> id = JsonValues::optionalText(*data, "printId");
                // The id is taken from "printId" and, when that is absent, from "id". An accepted
                // answer without data still counts as sent.
                m_printId = id ? id : JsonValues::optionalText(*data, "id");
            }
            say(QStringLiteral("提交打印任务成功，暂存 printId: ") + m_printId.value_or(QStringLiteral("null")));
        } else {
            m_errorMessage = StripAnswers::envelopeMessage(answer, QStringLiteral("提交打印失败"));
        }
    } catch (const std::exception& e) {
        m_errorMessage = QStringLiteral("打印出错: ") + QString::fromUtf8(e.what());
    }
    // Lowered on success and failure alike. The early return for an ended session skips it,
    // because clearSessionResult() has already done so.
    m_isSubmittingPrint = false;
    emit changed();
    co_return sent;
}
