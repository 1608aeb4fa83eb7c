// The app endpoints: catalogue, AI generation, print tasks, printable gallery
// and the update check, with the normalisers of their answers.
#include "api/api_error.h"
#include "api/api_service.h"
#include "api/backend_settings.h"
#include "api/json_values.h"
#include "app/log_service.h"

using JsonValues::hasData;
using JsonValues::isCodeZero;
using JsonValues::member;
using JsonValues::objectMember;
using JsonValues::optionalText;
using JsonValues::textOrNull;

namespace {

// The first candidate whose text form, trimmed, is not empty.
std::optional<QString> firstNonBlank(const Json& item, std::initializer_list<const char*> keys) {
    // Order matters: the first usable key wins. Trimming serves only the test, and the text is
    // returned with its spaces. With "styleImageUrl" blank and "styleImage" set to "a.png", the
    // result is "a.png".
    for (const char* key : keys) {
        const auto text = optionalText(item, key);
        if (text && !text->trimmed().isEmpty()) return text;
    }
    return std::nullopt;
}

// Entries that are not objects are copied unchanged, so length and order stay the same. The result
// is a new array, which lets callers assign it back to the very list they passed in.
Json listFrom(const Json& source, const std::function<Json(const Json&)>& normalize) {
    Json out = Json::array();
    for (const Json& entry : source) out.push_back(entry.is_object() ? normalize(entry) : entry);
    return out;
}

// The pairs fix the result as an object. The JSON library's own braced constructor chooses between
// array and object by looking at the contents. If a key is repeated, the later value wins.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json out = Json::object();
    for (const auto& [key, value] : members) out[key] = value;
    return out;
}

// Request bodies and answers are built outside the coroutines: GCC 12 cannot
// compile braced initialiser lists inside a coroutine body.
namespace Bodies {
// Asks for up to 1000 styles as one page; getAllProductStyles does not request a second one.
Json allStyles() { return object({{"pageNum", 1}, {"pageSize", 1000}}); }
Json models(int gender) { return object({{"gender", gender}}); }
// The ids go out as strings and gender as a number. uploadImageId is passed as Json, so a number
// or a string from an earlier answer ends up as text either way.
Json draw(const Json& uploadImageId, qint64 modelId, int gender, qint64 styleId) {
    return object({{"uploadImageId", jsonKey(jsonTextForm(uploadImageId))},
                   {"modelId", jsonKey(QString::number(modelId))},
                   {"gender", gender},
                   {"styleId", jsonKey(QString::number(styleId))}});
}
Json drawList(const Json& uploadImageId, int gender, const Json& styleId) {
    return object({{"uploadImageId", jsonKey(jsonTextForm(uploadImageId))},
                   {"gender", gender},
                   {"styleId", jsonKey(jsonTextForm(styleId))}});
}
Json mergeResult(qint64 resultId, qint64 styleId, const QString& targetImage) {
    return object({{"resultId", jsonKey(QString::number(resultId))},
                   {"styleId", jsonKey(QString::number(styleId))},
                   {"targetImage", jsonKey(targetImage)}});
}
// styleId is a number in this body, while draw and mergeResult send it as a string. The keys keep
// their order.
Json resultDraw(const QStringList& imageList, qint64 styleId) {
    Json images = Json::array();
    for (const QString& key : imageList) images.push_back(jsonKey(key));
    return object({{"imageList", images}, {"styleId", styleId}});
}
Json cancel(const QString& uploadImageId) { return object({{"uploadImageId", jsonKey(uploadImageId)}}); }
// The error text is added whenever it is present and not empty, whatever the success flag says.
Json printStatus(qint64 printId, bool success, const std::optional<QString>& printError) {
    Json body = object({{"printId", jsonKey(QString::number(printId))}, {"success", success}});
    if (printError && !printError->isEmpty()) body["printError"] = jsonKey(*printError);
    return body;
}
Json printTask(const Json& resultId, const Json& drawId, int printPages) {
    return object({{"resultId", jsonKey(jsonTextForm(resultId))},
                   {"drawId", jsonKey(jsonTextForm(drawId))},
                   {"printPages", printPages}});
}
// Only these three states are asked for, so tasks in another state are not requested for the
// queue.
Json printQueue() {
    return object({{"cursor", ""}, {"printStatusList", Json::array({"PENDING", "PRINTING", "FAILED"})}});
}
Json cursor(const QString& cursor) { return object({{"cursor", jsonKey(cursor)}}); }
Json checkUpdate(const QString& deviceId, int versionCode) {
    return object({{"deviceId", jsonKey(deviceId)}, {"platform", 4}, {"versionCode", versionCode}});
}
}  // namespace Bodies

namespace Answers {
// Stands in for a record the server does not list yet. It has the shape of a running one: code 0,
// with a status code that is neither 2 (finished) nor 3 (failed).
Json notListedYet() { return object({{"code", 0}, {"data", object({{"drawStatus", object({{"code", 1}})}})}}); }
Json running(const Json& item) { return object({{"code", 0}, {"data", item}}); }
// A generation that failed on the server is returned as an answer with code -1, not thrown.
// Exceptions from checkGenerationStatus are for the request itself.
Json failed(const QString& message) { return object({{"code", -1}, {"message", jsonKey(message)}}); }
Json finished(const Json& item, const Json& message) {
    return object({{"code", 0}, {"data", item}, {"message", message}});
}
}  // namespace Answers

}  // namespace

// ---- normalisers --------------------------------------------------------------

Json ApiService::normalizeStyleItem(const Json& item) const {
    // Changes go into the copy while lookups read the original, so what one rule writes cannot
    // affect the next.
    Json out = item;
    struct Rule {
        const char* key;
        std::initializer_list<const char*> candidates;
    };
    // Each rule lists its own key first, so a filled field keeps its value ahead of the
    // alternatives. The others are tried from left to right.
    static const Rule rules[] = {
        {"styleImageUrl", {"styleImageUrl", "styleImage", "imageUrl"}},
        {"backImageUrl", {"backImageUrl", "backImage", "backgroundImage"}},
        {"styleBackImageUrl", {"styleBackImageUrl", "styleBackImage"}},
        {"exampleImageUrl", {"exampleImageUrl", "exampleImage", "example"}},
    };
    // The key is written even when no candidate has text, and then holds null. An item with only
    // "styleImage" gains "styleImageUrl" and keeps "styleImage" as it was.
    for (const auto& rule : rules) out[rule.key] = textOrNull(fixUrl(firstNonBlank(item, rule.candidates)));
    // An imageList that is missing or not a list is left alone. In a list, each object gets a
    // "url" member, null if it had none.
    if (const Json* images = member(item, "imageList"); images && images->is_array()) {
        out["imageList"] = listFrom(*images, [this](const Json& image) {
            Json copy = image;
            copy["url"] = textOrNull(fixUrl(optionalText(image, "url")));
            return copy;
        });
    }
    return out;
}

// Works in place on the answer. An answer without "data", or with data that is neither list nor
// object, is left unchanged.
void ApiService::normalizeStyleListResponse(Json& answer) const {
    if (!answer.is_object()) return;
    const auto it = answer.find("data");
    if (it == answer.end()) return;
    Json& data = *it;
    auto normalize = [this](const Json& item) { return normalizeStyleItem(item); };
    if (data.is_array()) {
        data = listFrom(data, normalize);
    } else if (data.is_object()) {
        // There is no break: if several of these keys hold lists, each one is normalised. The
        // print queue and the printable gallery stop at the first list instead.
        for (const char* key : {"records", "list", "content", "data"}) {
            const auto list = data.find(key);
            if (list != data.end() && list->is_array()) *list = listFrom(*list, normalize);
        }
    }
}

// Edits the item in place and is strict about types. An exception can leave the first field
// already rewritten, so the item should not be used after a throw.
void ApiService::normalizeModelItem(Json& item) const {
    for (const char* key : {"logoImageUrl", "modelImage"}) {
        const Json* value = member(item, key);
        // Missing and null are accepted and become null below. A number, list or object throws,
        // and since getProductModelList does not catch it, one such field fails the whole model
        // list.
        if (value && !value->is_null() && !value->is_string()) {
            throw ApiError(QStringLiteral("服务器返回了无法识别的数据"));
        }
        const std::optional<QString> text =
            value && value->is_string() ? std::optional<QString>(jsonText(value->get<std::string>()))
                                        : std::nullopt;
        item[key] = textOrNull(fixUrl(text));
    }
}

Json ApiService::normalizePrintQueueItem(const Json& item) const {
    Json out = item;
    const Json* viewImage = member(item, "viewImage");
    // A record may lack viewImage or have it as null, but any other non-object value is an error
    // that reaches the caller of the query.
    if (viewImage && !viewImage->is_null() && !viewImage->is_object()) {
        throw ApiError(QStringLiteral("服务器返回了无法识别的数据"));
    }
    const bool hasView = viewImage && viewImage->is_object();
    const auto viewUrl = hasView ? optionalText(*viewImage, "url") : std::nullopt;
    // The address inside viewImage goes before the record's own. The test is for presence, not for
    // content, so the record's imageUrl is used only when viewImage yields no text at all.
    out["imageUrl"] = textOrNull(fixUrl(viewUrl ? viewUrl : optionalText(item, "imageUrl")));
    // Decided separately from the image, so the image address can come from viewImage while the
    // cover comes from the record.
    const auto viewCover = hasView ? optionalText(*viewImage, "coverUrl") : std::nullopt;
    out["coverUrl"] = textOrNull(fixUrl(viewCover ? viewCover : optionalText(item, "coverUrl")));
    return out;
}

Json ApiService::normalizePrintableItem(const Json& item) const {
    // Starts from the queue form, so imageUrl and coverUrl follow the same precedence and a
    // malformed viewImage throws here as well.
    Json out = normalizePrintQueueItem(item);
    out["qrcodeUrl"] = textOrNull(fixUrl(optionalText(item, "qrcodeUrl")));
    const Json* resultId = member(item, "resultId");
    // The ids keep the type the server sent, and a missing one becomes null. Both keys are
    // therefore present in each normalised item.
    out["resultId"] = resultId ? *resultId : Json(nullptr);
    const Json* drawId = member(item, "drawId");
    out["drawId"] = drawId ? *drawId : Json(nullptr);
    return out;
}

// Tries three places in turn: the given key, the url inside viewImage, then the item's own "url".
// An empty text counts as missing at each step, unlike in normalizePrintQueueItem.
std::optional<QString> ApiService::extractImageUrl(const Json& item, const char* key) const {
    if (!item.is_object()) return std::nullopt;
    std::optional<QString> text = optionalText(item, key);
    if (!text || text->isEmpty()) {
        if (const Json* view = objectMember(item, "viewImage")) text = optionalText(*view, "url");
    }
    // A view image without an address still leaves the record's own.
    if (!text || text->isEmpty()) text = optionalText(item, "url");
    return fixUrl(text);
}

// ---- catalogue and AI generation -------------------------------------------------

QCoro::Task<Json> ApiService::getProductStyles() {
    // Sends an empty body and so leaves paging to the server, while getAllProductStyles asks for a
    // large page. In both, an answer with a non-zero code is returned untouched.
    Json answer = co_await postForObject(QStringLiteral("/app/b/product/style/list"), Json::object());
    if (isCodeZero(answer)) normalizeStyleListResponse(answer);
    co_return answer;
}

QCoro::Task<Json> ApiService::getAllProductStyles() {
    Json answer = co_await postForObject(QStringLiteral("/app/b/product/style/list"), Bodies::allStyles());
    if (isCodeZero(answer)) normalizeStyleListResponse(answer);
    co_return answer;
}

QCoro::Task<Json> ApiService::getProductModelList(int gender) {
    Json answer = co_await postForObject(QStringLiteral("/app/b/product/model/list"), Bodies::models(gender));
    if (isCodeZero(answer)) {
        // The loop takes references, so the items change inside the answer that is returned. Data
        // that is not a list stays as it is.
        if (auto data = answer.find("data"); data != answer.end() && data->is_array()) {
            for (Json& item : *data) {
                if (item.is_object()) normalizeModelItem(item);
            }
        }
    }
    co_return answer;
}

QCoro::Task<Json> ApiService::uploadOriginalImage(QString filePath) {
    MultipartForm form;
    // The name sent is fixed and does not depend on the local file, so the local path does not
    // show in the upload.
    form.addFile(QStringLiteral("image"), filePath, QStringLiteral("original.jpg"));
    co_return co_await postForObject(QStringLiteral("/app/b/file/upload/image/original"), form, RequestKind::Write);
}

QCoro::Task<Json> ApiService::collectOriginalImage(QString filePath, int gender, QString styleId) {
    MultipartForm form;
    form.addField(QStringLiteral("gender"), qint64(gender));
    form.addField(QStringLiteral("styleId"), styleId);
    // As in uploadOriginalImage, a fixed name replaces the local one. Gender and style travel as
    // form fields beside the picture.
    form.addFile(QStringLiteral("image"), filePath, QStringLiteral("capture.jpg"));
    co_return co_await postForObject(QStringLiteral("/app/b/product/image/collect/original"), form,
                                     RequestKind::Write);
}

QCoro::Task<Json> ApiService::submitDraw(Json uploadImageId, qint64 modelId, int gender, qint64 styleId) {
    // Marked as a write, as are the other calls here that upload, submit, cancel or report.
    co_return co_await postForObject(QStringLiteral("/app/b/product/image/draw/submit"),
                                     Bodies::draw(uploadImageId, modelId, gender, styleId), RequestKind::Write);
}

// Asks the server once and sorts the answer into four outcomes: the server's own refusal or answer
// without data, still running, failed, or finished with its addresses filled in. Repeating the
// call is up to the caller.
QCoro::Task<Json> ApiService::checkGenerationStatus(Json uploadImageId, int gender, QString wantedResultId,
                                                    Json styleId) {
    std::exception_ptr failure;
    Json result;
    try {
        Json answer = co_await postForObject(QStringLiteral("/app/b/product/image/result/draw/list"),
                                    Bodies::drawList(uploadImageId, gender, styleId));
        // Passed on unchanged, so the caller sees the server's own code and message.
        if (!isCodeZero(answer) || !hasData(answer)) co_return answer;

        const Json& data = answer["data"];
        // Filled with copies of the records. item points into this array later on, so it must not
        // be changed or go out of scope while item is in use.
        Json candidates = Json::array();
        if (data.is_array()) {
            candidates = data;
        } else if (data.is_object()) {
            bool found = false;
            for (const char* key : {"records", "list", "content"}) {
                if (const Json* list = member(data, key); list && list->is_array()) {
                    candidates = *list;
                    // Set even when the list is empty. An empty list therefore means "not listed
                    // yet", and the wrapper object is not mistaken for a record.
                    found = true;
                    break;
                }
            }
            // An object without any of these lists is taken to be the record itself.
            if (!found) candidates.push_back(data);
        }

        const Json* item = nullptr;
        for (const Json& candidate : candidates) {
            if (!candidate.is_object()) continue;
            // Ids are compared as text, so a numeric 42 matches the wanted "42". A missing key
            // gives an empty optional, which does not equal any wanted id. The first match wins.
            if (optionalText(candidate, "resultId") == wantedResultId ||
                optionalText(candidate, "id") == wantedResultId) {
                item = &candidate;
                break;
            }
        }
        // A record that is absent is reported as running, not as an error, so a caller that polls
        // goes on asking.
        if (!item) co_return Answers::notListedYet();

        // Running is the default on purpose of safety for polling: a missing status, an unknown
        // code or an unexpected type leaves it so, and only an explicit 2 or 3, or its name, ends
        // the wait.
        enum class State { Running, Finished, Failed } state = State::Running;
        const Json* drawStatus = member(*item, "drawStatus");
        if (drawStatus) {
            // The status may come in three forms: an object such as {"code": 2}, a string such as
            // "FINISHED" or "2", or a bare integer 2. All three examples lead to Finished.
            if (drawStatus->is_object()) {
                const Json* code = member(*drawStatus, "code");
                if (code && code->is_number() && *code == 2) state = State::Finished;
                if (code && code->is_number() && *code == 3) state = State::Failed;
            } else if (drawStatus->is_string()) {
                const QString text = jsonText(drawStatus->get<std::string>());
                // Upper-casing accepts "finished" as well. Spaces are not trimmed, so " 2" matches
                // nothing and counts as running.
                if (text.toUpper() == QLatin1String("FINISHED") || text == QLatin1String("2")) state = State::Finished;
                if (text.toUpper() == QLatin1String("FAILED") || text == QLatin1String("3")) state = State::Failed;
            } else if (drawStatus->is_number_integer()) {
                if (*drawStatus == 2) state = State::Finished;
                if (*drawStatus == 3) state = State::Failed;
            }
        }

        // The record is handed on as the server sent it; addresses are filled in only once it has
        // finished.
        if (state == State::Running) co_return Answers::running(*item);
        if (state == State::Failed) {
            std::optional<QString> message;
            // drawStatus cannot be null here, because Failed is set only inside the check for it.
            // Just the object form can carry a reason, "msg" before "message"; the string and
            // integer forms get the default text.
            if (drawStatus->is_object()) {
                message = optionalText(*drawStatus, "msg");
                if (!message) message = optionalText(*drawStatus, "message");
            }
            co_return Answers::failed(message.value_or(QStringLiteral("Generation failed on server.")));
        }

        // A copy, so that the lookups below still read the server's values and not the ones just
        // written.
        Json finished = *item;
        finished["imageUrl"] = textOrNull(extractImageUrl(*item, "imageUrl"));
        const Json* target = objectMember(*item, "targetImage");
        // When targetImage is an object with a "url", that value is copied as it is, even null,
        // without passing through fixUrl. Otherwise extractImageUrl is asked, which reads
        // targetImage as text and then tries its fallbacks.
        finished["targetImage"] = target && target->contains("url") ? (*target)["url"]
                                                                    : textOrNull(extractImageUrl(*item, "targetImage"));
        const Json* qrcode = objectMember(*item, "qrcode");
        // Same choice as for the target image: the url inside a "qrcode" object first, then the
        // lookup under "qrcodeUrl".
        finished["qrcodeUrl"] = qrcode && qrcode->contains("url") ? (*qrcode)["url"]
                                                                  : textOrNull(extractImageUrl(*item, "qrcodeUrl"));
        const Json* message = member(answer, "message");
        result = Answers::finished(finished, message ? *message : Json(nullptr));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only an exception or the finished case gets past the try block; the other outcomes returned
    // from inside it. The error is logged and rethrown for the caller to handle.
    if (failure) {
        logError(QStringLiteral("[API ERROR] checkGenerationStatus failed: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<Json> ApiService::submitMergeResult(qint64 resultId, qint64 styleId, QString targetImage) {
    co_return co_await postForObject(QStringLiteral("/app/b/product/image/result/style/submit"),
                                     Bodies::mergeResult(resultId, styleId, targetImage), RequestKind::Write);
}

QCoro::Task<Json> ApiService::submitResultDraw(QStringList imageList, qint64 styleId) {
    co_return co_await postForObject(QStringLiteral("/app/b/product/image/result/draw/submit"),
                                     Bodies::resultDraw(imageList, styleId), RequestKind::Write);
}

QCoro::Task<Json> ApiService::cancelGeneration(Json uploadImageId) {
    const QString endpoint = QStringLiteral("/app/b/product/image/cancel");
    // Converted once, so the id in the log is the same text that goes into the request.
    const QString id = jsonTextForm(uploadImageId);
    logInfo(QStringLiteral("[API REQUEST] Initializing cancel request for endpoint: ") + endpoint +
            QStringLiteral(" with uploadImageId: ") + id);
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await postForObject(endpoint, Bodies::cancel(id), RequestKind::Write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API ERROR] Cancel request ") + endpoint + QStringLiteral(" failed: ") +
                 errorText(failure));
        // Logged here, but the caller still has to handle it: a failed cancel does not come back
        // as an answer.
        std::rethrow_exception(failure);
    }
    // Reached whenever an answer arrived. Its code is not checked here, so the caller must look at
    // it before treating the generation as cancelled.
    logInfo(QStringLiteral("[API RESPONSE] Cancel request ") + endpoint + QStringLiteral(" success: ") +
            LogMasking::maskedText(answer));
    co_return answer;
}

// ---- print tasks and printable gallery ---------------------------------------------

// The cloud print poll, its reports and the print queue's refresh run on
// timers beside whatever the guest does: they wait for a running login.

QCoro::Task<Json> ApiService::pullPrintTask() {
    // A pull claims the task: it is a write.
    co_return co_await postForObject(QStringLiteral("/app/b/print/task/pull"), Json::object(), RequestKind::Write,
                                     Caller::Background);
}

// One of the background calls, so it waits for a running login. The result comes back as the
// server sent it, without a check of its code.
QCoro::Task<Json> ApiService::reportPrintTaskStatus(qint64 printId, bool success, std::optional<QString> printError) {
    co_return co_await postForObject(QStringLiteral("/app/b/print/task/collect/status"),
                                     Bodies::printStatus(printId, success, printError), RequestKind::Write,
                                     Caller::Background);
}

QCoro::Task<Json> ApiService::submitPrintTask(Json resultId, Json drawId, int printPages) {
    // Names no Caller, unlike the pull, the report and the queue refresh, so it is not sent as a
    // background call.
    co_return co_await postForObject(QStringLiteral("/app/b/print/task/submit"),
                                     Bodies::printTask(resultId, drawId, printPages), RequestKind::Write);
}

QCoro::Task<Json> ApiService::queryPrintTasks() {
    Json answer = co_await postForObject(QStringLiteral("/app/b/print/task/query/cursor"), Bodies::printQueue(),
                                         RequestKind::Read, Caller::Background);
    if (isCodeZero(answer) && hasData(answer)) {
        Json& data = answer["data"];
        // The normaliser throws on a malformed viewImage and nothing here catches it, so one bad
        // record fails the whole refresh.
        auto normalize = [this](const Json& item) { return normalizePrintQueueItem(item); };
        if (data.is_array()) {
            data = listFrom(data, normalize);
        } else if (data.is_object()) {
            // Only the first of these keys that holds a list is normalised, "content" before the
            // others. An empty list also ends the search.
            for (const char* key : {"content", "records", "list"}) {
                const auto list = data.find(key);
                if (list != data.end() && list->is_array()) {
                    *list = listFrom(*list, normalize);
                    break;
                }
            }
        }
    }
    co_return answer;
}

QCoro::Task<Json> ApiService::getPrintableImages(QString cursor) {
    Json answer = co_await postForObject(QStringLiteral("/app/b/product/image/printable/cursor"), Bodies::cursor(cursor));
    if (isCodeZero(answer) && hasData(answer)) {
        Json& data = answer["data"];
        // Adds the QR code address and both ids to what the print queue's items get.
        auto normalize = [this](const Json& item) { return normalizePrintableItem(item); };
        if (data.is_object()) {
            for (const char* key : {"content", "records", "list"}) {
                const auto list = data.find(key);
                if (list != data.end() && list->is_array()) {
                    *list = listFrom(*list, normalize);
                    break;
                }
            }
        } else if (data.is_array()) {
            // A bare list is wrapped so that callers find the items under "content" in this case
            // too. The new object is complete before it replaces data, so reading the old list
            // while building it is fine.
            data = object({{"content", listFrom(data, normalize)}});
        }
    }
    co_return answer;
}

// ---- update check -----------------------------------------------------------------

int ApiService::localVersion() const {
    // A build number function supplied through the dependencies goes first; the settings are asked
    // only when none is set.
    const QString buildNumber = m_deps.buildNumber ? m_deps.buildNumber() : BackendSettings::buildNumber();
    return UpdateInfo::parseVersionNumber(buildNumber);
}

// A failure inside the try block is logged and comes back as an empty optional, the same value as
// for "no newer version". The caller cannot tell the two apart and need not catch a failed
// request.
QCoro::Task<std::optional<UpdateInfo>> ApiService::checkUpdate() {
    std::exception_ptr failure;
    std::optional<UpdateInfo> update;
    try {
        // Read inside the try block, so an exception from finding the local version is also
        // handled as a failed check.
        const int local = localVersion();
        const Json body = Bodies::checkUpdate(m_deviceId.value_or(QString()), local);
        logInfo(QStringLiteral("[ApiService] Checking for updates: ") + LogMasking::maskedText(body));
        const Json answer = co_await post(QStringLiteral("/app/b/help/checkUpdate"), body);
        if (isCodeZero(answer) && hasData(answer)) {
            const Json& data = answer["data"];
            logInfo(QStringLiteral("[ApiService] Update data from server: ") + LogMasking::maskedText(data));
            const UpdateInfo info = UpdateInfo::fromJson(data);
            // Strictly newer only: with local version 12, a server version of 12 or 11 gives no
            // update, while 13 does.
            if (local < info.versionCode) {
                logInfo(QStringLiteral("[ApiService] New version available: ") + info.versionName +
                        QStringLiteral(" (%1)").arg(info.versionCode));
                update = info;
            } else {
                logInfo(QStringLiteral("[ApiService] App is up to date."));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[ApiService] Check update failed: ") + errorText(failure));
        co_return std::nullopt;
    }
    co_return update;
}
