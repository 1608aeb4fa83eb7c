// WeddingProvider: the single-photo AI pipeline. The captured photo is
// uploaded, rendered in the chosen style, polled for, composited into the
// style's frame and filed; the composite is uploaded in the background.
//
// Every step that waits checks the session counter afterwards: a guest who
// went home meanwhile has a new session, and nothing of the old generation
// may land in it.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_paths.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/time_limit.h"
#include "app/write_failure.h"
#include "frames/image_stitch_service.h"
#include "frames/multi_grid_template.h"
#include "session/generation_result.h"
#include "session/wedding_provider.h"

namespace {

// Used both by runGeneration and by the poll's own answer, so a cancel shows the same text
// whichever of the two notices it first.
const QString kCancelledText = QStringLiteral("Polling cancelled by user.");

// A failure raised the way a plain exception renders: "Exception: " and its
// message.
class PlainException : public std::runtime_error {
public:
    // The prefix is what shownFailure cuts off again. The message goes in as UTF-8, and
    // failureText reads what() back as UTF-8, so Chinese texts survive the trip.
    explicit PlainException(const QString& message)
        : std::runtime_error(("Exception: " + message).toStdString()) {}
};

// The comparison is by number, so 0 and 0.0 both pass. A missing code or the text "0" does not.
bool isCodeZero(const Json& answer) {
    const Json* code = JsonValues::member(answer, "code");
    return code && code->is_number() && *code == 0;
}

// Stricter than isCodeZero: the code must be a JSON integer, so -1.0 does not match -1.
bool isCode(const Json& answer, int value) {
    const Json* code = JsonValues::member(answer, "code");
    return code && code->is_number_integer() && *code == value;
}

// An empty message counts as a missing one, so the guest gets the fallback rather than a blank
// error.
QString messageOr(const Json& answer, const QString& fallback) {
    const std::optional<QString> message = JsonValues::optionalText(answer, "message");
    return message && !message->isEmpty() ? *message : fallback;
}

// Has the shape of a backend answer without "data". The poll can thus report its own endings, and
// runGeneration handles them with the same isCodeZero and messageOr checks as a server error.
Json envelope(int code, const QString& message) {
    Json out = Json::object();
    out["code"] = code;
    out["message"] = jsonKey(message);
    return out;
}

// The text of a failure as the generation shows it.
QString failureText(std::exception_ptr error) {
    // Rethrowing is the way to sort a stored exception by type. ApiError comes first so that its
    // own message() is used and not what().
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The text after the last "Exception:", blank included, else the text.
QString shownFailure(const QString& text) {
    // "FormatException: Invalid number: abc" has its last "Exception:" at 6; the marker is 10
    // characters long, so mid(16) gives " Invalid number: abc" with the leading blank kept.
    const qsizetype at = text.lastIndexOf(QLatin1String("Exception:"));
    return at < 0 ? text : text.mid(at + 10);
}

// An id as the backend wants it: an integer as it is, anything else by
// parsing its text.
qint64 idAsInteger(const Json& record, const char* key) {
    // A missing id becomes the text "null", which fails to parse and throws like any other
    // non-number. The text " 12 " is trimmed and gives 12, while "12.5" throws.
    const Json* value = presentValue(record, key);
    if (value && value->is_number_integer()) return value->get<qint64>();
    const QString text = value ? jsonTextForm(*value) : QStringLiteral("null");
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    if (!ok) throw std::runtime_error(("FormatException: Invalid number: " + text).toStdString());
    return parsed;
}

// Empty when the key has no value, so callers can tell a missing field from an empty text and try
// another key.
std::optional<QString> textOf(const Json& record, const char* key) {
    const Json* value = presentValue(record, key);
    return value ? std::optional<QString>(jsonTextForm(*value)) : std::nullopt;
}

// A render answer's id: a text or a number. Anything else makes the answer
// malformed; it never travels on (to a print task) as its JSON text.
std::optional<QString> idOf(const Json& record, const char* key) {
    // The detail of the malformed id goes to the console; the exception carries a plain text meant
    // for the screen.
    try {
        return JsonValues::optionalId(record, key);
    } catch (const JsonValues::MalformedIdError& e) {
        debugPrint(QStringLiteral("[Generation] ") + QString::fromUtf8(e.what()));
        throw PlainException(QStringLiteral("服务器返回了无法识别的数据"));
    }
}

// The render status code the way the status query reads it: 2 finished, 3
// failed, anything else neither; with its text for the console.
int drawStatusCode(const Json* status) {
    // Accepts three shapes: an object with an integer "code", a bare integer, or a text in any
    // letter case. "finished" and "2" both give 2. A missing status or an unknown text such as "5"
    // gives 0, which keeps the poll going.
    if (!status) return 0;
    if (status->is_object()) {
        const Json* code = presentValue(*status, "code");
        return code && code->is_number_integer() ? code->get<int>() : 0;
    }
    if (status->is_number_integer()) return status->get<int>();
    if (status->is_string()) {
        const QString text = jsonText(status->get<std::string>()).toUpper();
        if (text == QLatin1String("FINISHED") || text == QLatin1String("2")) return 2;
        if (text == QLatin1String("FAILED") || text == QLatin1String("3")) return 3;
    }
    return 0;
}

// Looks into the same object shape as drawStatusCode, but keeps the raw value, so the console
// shows what the server sent even where the code came out as 0.
QString drawStatusText(const Json* status) {
    if (!status) return QStringLiteral("null");
    if (status->is_object()) {
        const Json* code = presentValue(*status, "code");
        return code ? jsonTextForm(*code) : QStringLiteral("null");
    }
    return jsonTextForm(*status);
}

// A layer's bytes through the image file cache. Throws when it cannot be
// fetched or read.
QCoro::Task<QByteArray> fetchLayer(QString url) {
    // The url is taken by value because the coroutine still needs it after the wait, for its error
    // texts, when a caller's temporary may be gone.
    const QString path = co_await NetworkImageCache::instance().getSingleFile(url);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw NetworkImageError("cannot read the cached file of " + url.toStdString());
    // Checked before readAll, so an oversized file is refused without being loaded into memory.
    if (file.size() > NetworkImageCache::kDefaultMaxBytes)
        throw NetworkImageError("the image is too large: " + url.toStdString());
    co_return file.readAll();
}

QRectF slotBox(const TemplateSlot& slot) { return QRectF(slot.x, slot.y, slot.width, slot.height); }

// A one-photo box of no width or height takes the template's size.
QRectF withTemplateSizeWhenEmpty(QRectF box, const MultiGridTemplate& layout) {
    // One zero side replaces both sides, while the position stays: a box at 40,60 sized 0 x 500 in
    // a 1200 x 1800 template becomes 40,60 sized 1200 x 1800.
    if (box.width() == 0 || box.height() == 0) {
        box.setWidth(layout.width);
        box.setHeight(layout.height);
    }
    return box;
}

// The AI box of a style without slots, from its own image keys.
QRectF imageBoxOfStyle(const Json& style) {
    // Missing maps or keys read as 0. A style without "imageSize" therefore yields an empty box,
    // which runGeneration widens to the template's size.
    const Json* location = JsonValues::objectMember(style, "imageLocation");
    const Json* size = JsonValues::objectMember(style, "imageSize");
    auto read = [](const Json* map, const char* key) {
        const Json* value = map ? presentValue(*map, key) : nullptr;
        return value ? parseLooseDouble(*value) : 0.0;
    };
    return QRectF(read(location, "x"), read(location, "y"), read(size, "width"),
                  read(size, "height"));
}

// Matches just the exact box 0,0,200,200. runGeneration takes that box as a QR area nobody placed
// and fetches no code for it.
bool isDefaultQrArea(const TemplateSlot& area) {
    return area.x == 0 && area.y == 0 && area.width == 200 && area.height == 200;
}

// A file in the booth's private temporary folder under a name no one else
// chose, removed again when this goes.
class PrivateTempFile {
public:
    PrivateTempFile(const QString& prefix, const QByteArray& bytes) {
        const QString dir = AppPaths::privateTempDir();
        // Without it the name would start at the root folder.
        if (dir.isEmpty()) throw std::runtime_error("cannot create the private temporary folder");
        // Up to eight names are tried. The loop ends as soon as m_path is set, and an m_path still
        // empty afterwards means no file could be created.
        for (int attempt = 0; attempt < 8 && m_path.isEmpty(); ++attempt) {
            const QString candidate =
                dir + QLatin1Char('/') + prefix + QString::number(Clock::instance().nowMillis()) +
                QLatin1Char('_') + QString::number(QRandomGenerator::system()->generate(), 16) +
                QStringLiteral(".jpg");
            QFile file(candidate);
            // NewOnly makes the open fail when the name already exists, so an existing file is not
            // overwritten; the next round draws a new random part.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) continue;
            m_path = candidate;
            // write() may just fill a buffer, so a full disk can show up as late as flush(). Both
            // must succeed before the path is handed to an upload.
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                // The text is built before close(), which can reset the file's error.
                const QString failure = WriteFailure::message(
                    file, QStringLiteral("cannot write the temporary file ") + candidate);
                file.close();
                throw std::runtime_error(failure.toStdString());
            }
        }
        if (m_path.isEmpty())
            throw std::runtime_error("cannot make a temporary file in " + dir.toStdString());
    }
    // Ties the file's life to the scope: callers keep the object alive across the awaited upload,
    // because the request is given just the path.
    ~PrivateTempFile() {
        if (!m_path.isEmpty()) QFile::remove(m_path);
    }
    // A copy would own the same path, and whichever object went first would delete the file under
    // the other.
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    QString path() const { return m_path; }

private:
    QString m_path;
};

void sayUpload(const QString& text) { debugPrint(QStringLiteral("[BackgroundUpload] ") + text); }
void sayPoll(const QString& text) { debugPrint(QStringLiteral("[Poll] ") + text); }
void sayLocal(const QString& text) { debugPrint(QStringLiteral("[LocalStitch] ") + text); }

}  // namespace

// Sends the captured photo and stores the id that generateAiPhoto needs. It returns false with
// m_errorMessage set when something failed, and false with no text when the session changed during
// the upload.
QCoro::Task<bool> WeddingProvider::uploadCapturedPhoto() {
    if (!m_photoBytes || m_photoBytes->isEmpty() || !m_selectedStyle) {
        m_errorMessage = QStringLiteral("缺少图片或模板");
        co_return false;
    }
    // The provider may be destroyed during the wait. After each co_await, self must be tested
    // before isStale, which is itself a call on the object.
    QPointer<WeddingProvider> self(this);
    const int token = m_sessionCounter;
    // Photo, style id and gender are copied before the wait, so the request does not depend on
    // members that may change meanwhile.
    const QByteArray photo = *m_photoBytes;
    const QString styleId = textOf(*m_selectedStyle, "styleId").value_or(QString());
    const int gender = m_selectedGender;
    std::optional<QString> failure;
    try {
        Json answer;
        {
            // Gone as soon as the backend has answered, whatever it said.
            const PrivateTempFile capture(QStringLiteral("capture_"), photo);
            answer = co_await ApiService::instance().collectOriginalImage(capture.path(), gender,
                                                                          styleId);
        }
        if (!self || isStale(token)) co_return false;
        const Json* data = JsonValues::objectMember(answer, "data");
        if (!isCodeZero(answer) || !data) {
            m_errorMessage = messageOr(answer, QStringLiteral("上传失败"));
            co_return false;
        }
        // "uploadImageId" is preferred, and "imageId" is read when the first has no value. A blank
        // text counts as no id.
        std::optional<QString> id = textOf(*data, "uploadImageId");
        if (!id) id = textOf(*data, "imageId");
        if (id && id->trimmed().isEmpty()) id.reset();
        // Assigned even when empty, so the id of an earlier photo cannot remain and be rendered by
        // mistake.
        m_uploadImageId = id;
        if (!id) {
            m_errorMessage = QStringLiteral("服务器未返回有效的图片 ID");
            co_return false;
        }
        co_return true;
    } catch (...) {
        // The text is just kept here; the session check after the block decides whether it may be
        // shown.
        failure = failureText(std::current_exception());
    }
    if (!self || isStale(token)) co_return false;
    m_errorMessage = failure;
    co_return false;
}

// Wraps runGeneration: it sets the flags the screen follows, turns exceptions into m_errorMessage
// and clears the flags at the end. Offline there is nothing to render, so it succeeds at once.
// Otherwise uploadCapturedPhoto must have stored an id first.
QCoro::Task<bool> WeddingProvider::generateAiPhoto() {
    if (m_isOfflineMode) co_return true;
    if (!m_uploadImageId || !m_selectedModel || !m_selectedStyle) {
        m_errorMessage = QStringLiteral("缺少生成所需的参数");
        co_return false;
    }
    QPointer<WeddingProvider> self(this);
    const int token = m_sessionCounter;
    // Numbers the runs so that an old one cannot clear the flags of a newer one. If run 4 is still
    // waiting when run 5 starts, run 4 later finds 4 != 5 and leaves m_isGenerating set.
    const int run = ++m_generationRun;
    m_isGenerating = true;
    m_generationStep.reset();
    m_stitchedBytes.reset();
    m_errorMessage.reset();
    // Only here: a cancel asked for later, before the poll, still counts.
    m_isCancelled = false;
    emit changed();

    // Empty means the session ended, false that the generation failed with m_errorMessage set,
    // true that the composite is ready.
    std::optional<bool> result;
    std::optional<QString> failure;
    try {
        result = co_await runGeneration(token);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // Just a destroyed provider leaves here. A stale session must still reach the flag reset
    // below, or m_isGenerating could stay set after this run.
    if (!self) co_return false;
    // A session that moved on gets no error text of this generation.
    const bool stale = isStale(token);
    if (failure && !stale) {
        debugPrint(QStringLiteral("[Generation Error] ") + *failure);
        m_errorMessage = shownFailure(*failure);
        result = false;
    }
    // The final step, on every way out; a newer generation that started
    // meanwhile keeps its own flags.
    if (run == m_generationRun) {
        m_isGenerating = false;
        m_generationStep.reset();
        m_isCancelled = false;
        emit changed();
    }
    if (stale || !result) co_return false;
    co_return *result;
}

// Submits the render, polls for it, fetches the layers and stitches them. Expected failures set
// m_errorMessage and return false, an ended session returns nullopt, and exceptions are left to
// generateAiPhoto. Each wait is followed by a session check before members are touched again.
QCoro::Task<std::optional<bool>> WeddingProvider::runGeneration(int token) {
    QPointer<WeddingProvider> self(this);
    // Style, model, upload id and gender are copied so that the whole run works on one selection,
    // even if the members change during a wait.
    const Json style = *m_selectedStyle;
    const Json model = *m_selectedModel;
    const QString uploadId = *m_uploadImageId;
    const int gender = m_selectedGender;

    m_generationStep = generationStepKey(GenerationStep::designing);
    emit changed();
    // Both ids are parsed before anything is sent, so a malformed one ends the run without a
    // render being started.
    const qint64 modelId = idAsInteger(model, "modelId");
    const qint64 styleId = idAsInteger(style, "styleId");

    // The render's whole wait counts from here.
    const qint64 submittedMs = Clock::instance().monotonicMillis();
    const Json draw = co_await ApiService::instance().submitDraw(Json(jsonKey(uploadId)), modelId,
                                                                 gender, styleId);
    if (!self || isStale(token)) co_return std::nullopt;
    const Json* drawData = presentValue(draw, "data");
    if (!isCodeZero(draw) || !drawData) {
        m_errorMessage = messageOr(draw, QStringLiteral("提交失败"));
        co_return false;
    }
    // Data that is not an object gives an empty id, which ends in the same exception as a missing
    // one. There would be nothing to poll for.
    const QString resultId =
        drawData->is_object() ? idOf(*drawData, "resultId").value_or(QString()) : QString();
    m_resultId = resultId;
    if (resultId.isEmpty()) throw PlainException(QStringLiteral("服务器未返回结果 ID"));
    // Catches a cancel asked for while the submit was under way, before any polling starts.
    if (m_isCancelled) {
        m_errorMessage = kCancelledText;
        co_return false;
    }

    m_generationStep = generationStepKey(GenerationStep::processing);
    emit changed();
    // The submit uses up part of the render's time: if it took 20000 ms, the poll gets
    // kRenderWaitMs - 20000. The result is held at 0, so a very slow submit makes the poll time
    // out without a status request.
    const qint64 waitedMs = Clock::instance().monotonicMillis() - submittedMs;
    const Json poll = co_await pollGenerationResult(
        gender, textOf(style, "styleId").value_or(QString()), resultId, uploadId,
        int(std::max<qint64>(0, kRenderWaitMs - waitedMs)));
    if (!self || isStale(token)) co_return std::nullopt;
    // The poll's own endings carry no "data", so a timeout or cancel stops here and its message
    // becomes the error text.
    const Json* data = presentValue(poll, "data");
    if (!isCodeZero(poll) || !data) {
        m_errorMessage = messageOr(poll, QStringLiteral("轮询失败"));
        co_return false;
    }

    ApiService& api = ApiService::instance();
    std::optional<QString> aiUrl = api.extractImageUrl(*data, "targetImage");
    if (!aiUrl || aiUrl->isEmpty()) aiUrl = api.extractImageUrl(*data, "imageUrl");
    m_aiImageUrl = aiUrl.value_or(QString());
    m_qrcodeUrl = api.extractImageUrl(*data, "qrcodeUrl").value_or(QString());
    // The id from the submit stays in place when the finished answer does not repeat it.
    if (const auto id = idOf(*data, "resultId")) m_resultId = *id;
    std::optional<QString> drawId = idOf(*data, "drawId");
    if (!drawId) drawId = idOf(*data, "id");
    m_drawId = drawId;
    if (m_aiImageUrl->isEmpty()) {
        m_errorMessage = QStringLiteral("无法从服务器响应中提取目标图片");
        co_return false;
    }
    if (m_isCancelled) {
        m_errorMessage = kCancelledText;
        co_return false;
    }

    m_generationStep = generationStepKey(GenerationStep::compositing);
    emit changed();
    const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
    const QString aiImageUrl = *m_aiImageUrl;
    const QString qrcodeUrl = *m_qrcodeUrl;
    const std::optional<QByteArray> photo = m_photoBytes;

    AiPhotoStitchRequest request;
    request.clipType = layout.clipType;
    request.frameWidth = layout.width;
    request.frameHeight = layout.height;
    // Not wrapped in a try like the other layers: without the AI image there is no composite, so a
    // failed fetch ends the generation.
    request.aiImage = co_await fetchLayer(aiImageUrl);
    if (!self || isStale(token)) co_return std::nullopt;

    if (layout.backImageUrl && !layout.backImageUrl->isEmpty()) {
        // An optional layer. If it cannot be fetched, the failure is logged and the composite is
        // made without it.
        try {
            request.topLayer = co_await fetchLayer(*layout.backImageUrl);
        } catch (const std::exception& e) {
            sayLocal(QStringLiteral("Failed to get backImageUrl ") + QString::fromUtf8(e.what()));
        }
        // Stands after the catch, because the session may have changed during a failed fetch just
        // as during a good one.
        if (!self || isStale(token)) co_return std::nullopt;
    }
    if (layout.styleImageUrl && !layout.styleImageUrl->isEmpty()) {
        try {
            request.frame = co_await fetchLayer(*layout.styleImageUrl);
        } catch (const std::exception& e) {
            sayLocal(QStringLiteral("Failed to get styleImageUrl ") + QString::fromUtf8(e.what()));
        }
        if (!self || isStale(token)) co_return std::nullopt;
    }
    // Fetched one after another, so request.decorations keeps the order of imageList. A layer is
    // appended once its bytes have arrived, so a failed one leaves no empty entry.
    for (const TemplateDecoration& decoration : layout.imageList) {
        if (!decoration.url || decoration.url->isEmpty()) continue;
        try {
            StitchLayer layer;
            layer.bytes = co_await fetchLayer(*decoration.url);
            layer.x = decoration.x;
            layer.y = decoration.y;
            layer.width = decoration.width;
            layer.height = decoration.height;
            request.decorations.append(layer);
        } catch (const std::exception& e) {
            sayLocal(QStringLiteral("Failed to load decorative layer ") +
                     QString::fromUtf8(e.what()));
        }
        if (!self || isStale(token)) co_return std::nullopt;
    }
    const std::optional<TemplateSlot> qrArea =
        layout.extConfig ? layout.extConfig->wxQrcode : std::nullopt;
    if (qrArea) {
        request.qrBox = slotBox(*qrArea);
        // The code is fetched when the area has its own geometry, is not the default box and the
        // server gave an address. The box itself is passed on either way.
        if (qrArea->hasGeometry && !isDefaultQrArea(*qrArea) && !qrcodeUrl.isEmpty()) {
            try {
                request.qrImage = co_await fetchLayer(qrcodeUrl);
            } catch (const std::exception& e) {
                sayLocal(QStringLiteral("Failed to load qr code ") + QString::fromUtf8(e.what()));
            }
            if (!self || isStale(token)) co_return std::nullopt;
        }
    }
    // With two or more slots, the first holds the guest's own photo and the second the AI image;
    // further slots are not filled here. A single slot belongs to the AI image, and the guest's
    // photo is then left out.
    if (layout.gridList.size() >= 2) {
        request.aiBox = slotBox(layout.gridList[1]);
        request.photo = photo;
        request.photoBox = slotBox(layout.gridList[0]);
    } else if (layout.gridList.size() == 1) {
        request.aiBox = withTemplateSizeWhenEmpty(slotBox(layout.gridList[0]), layout);
    } else {
        request.aiBox = withTemplateSizeWhenEmpty(imageBoxOfStyle(style), layout);
    }
    // The last point where a cancel counts. One asked for during the stitching no longer stops the
    // run.
    if (m_isCancelled) {
        m_errorMessage = kCancelledText;
        co_return false;
    }

    const std::optional<StitchedImage> composite =
        co_await ImageStitchService::stitchAiPhoto(std::move(request));
    if (!self || isStale(token)) co_return std::nullopt;
    if (!composite || !composite->jpeg) {
        m_errorMessage = QStringLiteral("拼图失败，无法生成合成图");
        co_return false;
    }
    // The PNG is shown and printed here; the backend keeps the JPEG.
    m_stitchedBytes = composite->png;
    emit changed();
    // Not awaited, so the guest sees the composite without waiting for the network. The upload
    // reports back through m_isMergeDone and the console.
    backgroundUploadStitched(*composite->jpeg, layout.styleId, m_resultId.value_or(QString()));
    // Must follow the assignment of m_stitchedBytes, since it files nothing without them.
    recordGenerationResult();
    co_return true;
}

// Asks for the render's status until it is finished, failed, cancelled or out of time, and returns
// either the server's answer or an envelope with code -1. A failed status request just uses up an
// attempt.
QCoro::Task<Json> WeddingProvider::pollGenerationResult(int gender, QString styleId,
                                                        QString targetResultId,
                                                        QString uploadImageId, int waitLimitMs) {
    QPointer<WeddingProvider> self(this);
    const int token = m_sessionCounter;
    sayPoll(QStringLiteral("Starting unified poll for targetResultId: ") + targetResultId +
            QStringLiteral(" with uploadImageId: ") + uploadImageId);
    // Each status request may be re-sent and take minutes: the wait as a
    // whole has its own end.
    const qint64 deadlineMs = Clock::instance().monotonicMillis() + waitLimitMs;
    const auto leftMs = [deadlineMs] {
        return std::max<qint64>(0, deadlineMs - Clock::instance().monotonicMillis());
    };
    const auto timedOut = [&] {
        sayPoll(QStringLiteral("The render wait of %1 s has passed.").arg(kRenderWaitMs / 1000));
        return envelope(-1, ApiService::timeoutText());
    };
    for (int attempt = 0; attempt < kMaxPollAttempts; ++attempt) {
        if (m_isCancelled) co_return envelope(-1, kCancelledText);
        const int pauseMs = attempt == 0 ? kFirstPollDelayMs : kPollDelayMs;
        // Decided before sleeping. With a pause of 3000 ms and 1200 ms left, the poll sleeps 1200
        // ms and then times out, as no time remains for a request.
        const bool last = leftMs() <= pauseMs;
        co_await Clock::instance().sleep(int(std::min<qint64>(pauseMs, leftMs())));
        // The session this poll belongs to is over: stop without a trace.
        if (!self || isStale(token))
            co_return envelope(-1, QStringLiteral("The photo session has ended."));
        // Checked again after the pause, so a cancel made during it saves a further status
        // request.
        if (m_isCancelled) co_return envelope(-1, kCancelledText);
        if (last) co_return timedOut();

        sayPoll(QStringLiteral("Checking attempt ") + QString::number(attempt) +
                QStringLiteral(" for targetResultId: ") + targetResultId + QStringLiteral("..."));
        Json answer;
        std::optional<QString> failure;
        // The request gets just the time that is left, so a slow one cannot carry the poll past
        // its deadline. The value may be read once timedOut and error have been ruled out.
        TimeLimited<Json> checked = co_await withTimeLimit(
            ApiService::instance().checkGenerationStatus(Json(jsonKey(uploadImageId)), gender,
                                                         targetResultId, Json(jsonKey(styleId))),
            int(leftMs()));
        if (!self || isStale(token))
            co_return envelope(-1, QStringLiteral("The photo session has ended."));
        if (checked.timedOut) co_return timedOut();
        if (checked.error) {
            failure = failureText(checked.error);
        } else {
            answer = std::move(*checked.value);
        }
        if (failure) {
            sayPoll(QStringLiteral("Warning on attempt ") + QString::number(attempt) +
                    QStringLiteral(": ") + *failure);
            continue;
        }
        const Json* data = JsonValues::objectMember(answer, "data");
        if (isCodeZero(answer) && data) {
            const std::optional<QString> qr =
                ApiService::instance().extractImageUrl(*data, "qrcodeUrl");
            // The QR address can arrive before the image is finished and is published at once. The
            // comparison avoids a changed() signal on each attempt that repeats the same address.
            if (qr && !qr->isEmpty() && qr != m_qrcodeUrl) {
                m_qrcodeUrl = qr;
                emit changed();
            }
            const Json* status = presentValue(*data, "drawStatus");
            const int code = drawStatusCode(status);
            if (code == 2) {
                sayPoll(QStringLiteral("Success! Result received."));
                co_return answer;
            }
            if (code == 3) {
                sayPoll(QStringLiteral("Server reported failure: ") + messageOr(answer, QString()));
                co_return answer;
            }
            sayPoll(QStringLiteral("Still processing (status: ") + drawStatusText(status) +
                    QStringLiteral("), continue..."));
            continue;
        }
        // Code -1 is the server's final word. Other error codes, or code 0 without usable data,
        // lead to the next attempt.
        if (isCode(answer, -1)) co_return answer;
    }
    sayPoll(QStringLiteral("Reached max retries."));
    // Reached when the attempts run out before the deadline does.
    co_return envelope(-1, QStringLiteral("Generation timed out."));
}

// Files the finished composite with its ids among the recent results. It runs straight after the
// stitching, with no wait between, so the members it reads belong to the same generation.
void WeddingProvider::recordGenerationResult() {
    if (!m_stitchedBytes) return;
    GenerationResult record;
    record.stitchedBytes = m_stitchedBytes;
    record.qrcodeUrl = m_qrcodeUrl;
    record.resultId = m_resultId;
    record.drawId = m_drawId;
    record.timestamp = Clock::instance().nowMillis();
    addRecentResult(record.toJson());
}

// Uploads the JPEG, then submits the key it got back together with the result and style ids. A
// change of guest does not stop it, so the old guest's picture still reaches the backend; just the
// m_isMergeDone flag is held back.
QCoro::Task<> WeddingProvider::backgroundUploadStitched(QByteArray jpeg, qint64 styleId,
                                                        QString resultId) {
    QPointer<WeddingProvider> self(this);
    // runGeneration calls this right after its own session check, so the token taken here belongs
    // to the session that made the composite.
    const int token = m_sessionCounter;
    sayUpload(QStringLiteral("Starting upload in background for resultId: ") + resultId);
    std::optional<QString> failure;
    try {
        Json answer;
        {
            const PrivateTempFile file(QStringLiteral("stitched_"), jpeg);
            answer = co_await ApiService::instance().uploadOriginalImage(file.path());
        }
        const Json* data = JsonValues::objectMember(answer, "data");
        if (isCodeZero(answer) && data) {
            const QString key = textOf(*data, "key").value_or(QString());
            if (key.isEmpty()) co_return;
            bool numeric = false;
            // The merge call wants a number, while the id is carried as text. A text such as "abc"
            // throws into the catch below and ends up in the console.
            const qint64 id = resultId.trimmed().toLongLong(&numeric);
            if (!numeric)
                throw std::runtime_error(
                    ("FormatException: Invalid number: " + resultId).toStdString());
            const Json merge = co_await ApiService::instance().submitMergeResult(id, styleId, key);
            if (isCodeZero(merge)) {
                sayUpload(QStringLiteral("✅ Background upload and merge successful."));
                // Only the guest it belongs to may print on it.
                if (self && !isStale(token) && m_resultId == resultId) {
                    // Set after the result id was compared too: the same guest may have started
                    // another generation meanwhile, and a late merge of the first must not mark
                    // the second as done.
                    m_isMergeDone = true;
                    emit changed();
                }
            } else {
                sayUpload(QStringLiteral("⚠️ submitMergeResult returning error: ") +
                          messageOr(merge, QString()));
            }
        } else {
            sayUpload(QStringLiteral("❌ Upload failed: ") + messageOr(answer, QString()));
        }
    } catch (...) {
        // Nobody awaits this task, so an exception leaving it would reach no handler. It is kept
        // as text and logged instead.
        failure = failureText(std::current_exception());
    }
    if (failure) sayUpload(QStringLiteral("❌ Error during background upload: ") + *failure);
}
