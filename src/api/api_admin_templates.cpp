// The admin backend: model and style pages, printer groups, frame templates,
// the file store and the AI frame generator.
#include <QFileInfo>
#include <QUrlQuery>

#include "api/admin_results.h"
#include "api/api_error.h"
#include "api/api_service.h"
#include "api/json_values.h"
#include "api/model_list_cache.h"
#include "app/clock.h"
#include "app/log_service.h"

using JsonValues::failureEnvelope;
using JsonValues::hasData;
using JsonValues::isCodeZero;
using JsonValues::member;
using JsonValues::optionalText;

namespace {

// Bodies::draw sends this with each draw submission; nothing else in these endpoints reads it.
constexpr int kAiWorkflowId = 5486;

// Built outside the coroutines: GCC 12 cannot compile braced initialiser
// lists inside a coroutine body.
namespace Bodies {
// An empty name and an absent category are left out of the body, so they do not filter. A category
// of 0 is still sent, because the optional is tested for presence and not for its value.
Json models(std::optional<int> category, const QString& modelName, int page) {
    Json body = Json::object();
    body["page"] = page;
    body["size"] = 20;
    if (!modelName.isEmpty()) body["modelName"] = jsonKey(modelName);
    if (category) body["category"] = *category;
    return body;
}
// Only filters that are set go into the body. gridType and serviceProductId count as set when
// above 0, the two texts in optionals when present and not empty.
Json styles(const ApiService::StyleQuery& query) {
    Json body = Json::object();
    body["page"] = query.page;
    body["size"] = 20;
    if (!query.styleName.isEmpty()) body["styleName"] = jsonKey(query.styleName);
    if (query.clipType && !query.clipType->isEmpty()) {
        // Clip types arrive as text but go out as a number where the whole text is a base-10
        // integer: "3" is sent as 3, while "3a" fails the conversion and stays the string "3a".
        bool isNumber = false;
        const qint64 number = query.clipType->toLongLong(&isNumber, 10);
        body["clipType"] = isNumber ? Json(number) : Json(jsonKey(*query.clipType));
    }
    if (query.printer && !query.printer->isEmpty()) body["printer"] = jsonKey(*query.printer);
    if (query.gridType && *query.gridType > 0) body["gridType"] = *query.gridType;
    if (query.serviceProductId > 0) body["serviceProductId"] = query.serviceProductId;
    return body;
}
// The source image is the one optional member. Prompt, style and aspect ratio are sent even when
// empty.
Json draw(const QString& aspectRatio, const QString& prompt,
          const std::optional<QString>& sourceImage, const QString& style) {
    Json body = Json::object();
    body["aiWorkflowId"] = kAiWorkflowId;
    body["prompt"] = jsonKey(prompt);
    body["style"] = jsonKey(style);
    body["aspectRatio"] = jsonKey(aspectRatio);
    if (sourceImage && !sourceImage->isEmpty()) body["sourceImage"] = jsonKey(*sourceImage);
    return body;
}
}  // namespace Bodies

namespace Queries {
QUrlQuery drawResult(qint64 id) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    return query;
}
// Asks for ten tasks a page, last modified first; the model and style bodies ask for 20.
QUrlQuery drawPage(int page) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("size"), QStringLiteral("10"));
    query.addQueryItem(QStringLiteral("orderBy"), QStringLiteral("gmt_modified"));
    query.addQueryItem(QStringLiteral("order"), QStringLiteral("desc"));
    return query;
}
}  // namespace Queries

// A model or style page's data: "content", replaced by "records" when that
// is a list too, with "total" (0 when absent); or a bare list and its length.
template <typename T>
AdminPage<T> readPage(const Json& data) {
    // Whatever T::fromJson throws passes through, so one unreadable record fails the whole page.
    // Callers must therefore call this inside their try block.
    AdminPage<T> page;
    const Json* items = nullptr;
    if (data.is_array()) {
        items = &data;
        // A bare list carries no total, so the length of what arrived stands in for it.
        page.total = qint64(data.size());
    } else if (data.is_object()) {
        if (const Json* content = member(data, "content"); content && content->is_array())
            items = content;
        // Looked up after "content" so that it wins when both are lists. If "records" is present
        // but is no list, the content found above is kept.
        if (const Json* recordList = member(data, "records"); recordList && recordList->is_array())
            items = recordList;
        if (const Json* total = member(data, "total"); total && !total->is_null()) {
            // A null or missing total stays 0, but another type is an error: the string "12" and
            // the floating-point 12.0 both throw here.
            if (!total->is_number_integer()) throw RecordReadError(QStringLiteral("total"));
            page.total = total->get<qint64>();
        }
    }
    // Without a list the page stays empty and no error is raised, though total may already be set.
    if (items) {
        for (const Json& item : *items) page.list.append(T::fromJson(item));
    }
    return page;
}

// Accepts a null pointer, so the result of member() can be passed in unchecked. A missing or
// non-list value gives an empty list, while a record that fromJson rejects throws.
template <typename T>
QList<T> readList(const Json* items) {
    QList<T> out;
    if (!items || !items->is_array()) return out;
    for (const Json& item : *items) out.append(T::fromJson(item));
    return out;
}

}  // namespace

// ---- models and styles ---------------------------------------------------------------

QCoro::Task<AdminResult<AdminPage<AppModel>>> ApiService::getAppModelList(
    std::optional<int> category, QString modelName, int page) {
    using Result = AdminResult<AdminPage<AppModel>>;
    // A fresh cache entry is answered without a request. Otherwise the server is asked, and if
    // that throws, an expired entry may still supply the page. A refusal by the server does not
    // fall back to the cache.
    const Json body = Bodies::models(category, modelName, page);
    ModelListCache cache = modelListCache();
    // Without a known operator nothing is cached: a page must never be shown
    // to another operator than the one it was fetched for.
    const std::optional<QString> account = adminAccount();
    // The key joins operator, name filter, category and page, so each combination has its own
    // entry.
    const QString key =
        account ? ModelListCache::key(*account, modelName, category, page) : QString();
    std::optional<ModelListCache::Entry> cached = account ? cache.read(key) : std::nullopt;
    // Taken once, before the request: the same moment decides whether the entry is fresh and later
    // stamps the new one, so time spent waiting for the server counts towards the entry's age.
    const qint64 now = clock().nowMillis();

    Result result;
    if (cached && cached->isFreshAt(now)) {
        // Parsing can fail even for a fresh entry, for example when a record no longer reads. The
        // call then goes on to the server as if nothing had been cached.
        bool readable = true;
        try {
            result.data = readPage<AppModel>(cached->data);
            result.code = 0;
        } catch (...) {
            readable = false;
        }
        if (readable) co_return result;
        result = Result();
        // Dropped from the store and from the local copy as well. If only the store were cleared,
        // the failure branch below would try the same unreadable entry again.
        cache.remove(key);
        cached.reset();
    }

    // The handler only stores the exception, and the work on it follows after the block. C++
    // forbids co_await inside a catch handler, so keep any later awaiting step out of it too.
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("getAppModelList requesting with data: ") +
                LogMasking::maskedText(body));
        const Json answer = co_await sendAdmin(adminRequest(
            "POST", QStringLiteral("/gm/template/model/queryPage"), body, QUrlQuery()));
        logInfo(QStringLiteral("getAppModelList response: ") + LogMasking::maskedText(answer));
        if (isCodeZero(answer)) {
            // Code 0 without data is a success with an empty page, and nothing is written to the
            // cache. The check also guards the lookup below, since operator[] on a const Json
            // cannot add a missing key.
            if (hasData(answer)) {
                const Json& data = answer["data"];
                // If the page does not parse, the throw skips the cache write and ends in the
                // failure branch, just as a failed request does.
                result.data = readPage<AppModel>(data);
                // Only a page that reads is kept.
                if (account) cache.write(key, data, now);
            }
            result.code = 0;
        } else {
            // The server did answer, so its refusal is passed on even when an expired entry is at
            // hand.
            result = AdminResults::refused<AdminPage<AppModel>>(answer,
                                                                QStringLiteral("获取模型列表失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString error = errorText(failure);
        logError(QStringLiteral("=== getAppModelList ERROR ===\n") + error);
        logError(QStringLiteral("[API Error] getAppModelList failed: ") + error);
        result = AdminResults::failed<AdminPage<AppModel>>(describeError(failure));
        // Only an expired entry can still be here: a fresh one was either returned or reset above.
        if (cached) {
            try {
                result.data = readPage<AppModel>(cached->data);
                result.code = 0;
                logWarning(
                    QStringLiteral("[ApiService] ⚠️ getAppModelList "
                                   "请求失败，使用本地缓存的模型列表"));
            } catch (...) {
                // The expired entry did not read either. The result is rebuilt from the request's
                // failure, not from this parse error. The entry itself is not removed here.
                result = AdminResults::failed<AdminPage<AppModel>>(describeError(failure));
            }
        }
    }
    co_return result;
}

QCoro::Task<AdminResult<AdminPage<TemplateStyle>>> ApiService::getStyleList(StyleQuery query) {
    using Result = AdminResult<AdminPage<TemplateStyle>>;
    // Follows the same path as the model list but without a cache, so each call reaches the server
    // and a failed request has no page to fall back on.
    const Json body = Bodies::styles(query);
    Result result;
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("getStyleList requesting with data: ") +
                LogMasking::maskedText(body));
        const Json answer = co_await sendAdmin(adminRequest(
            "POST", QStringLiteral("/gm/template/style/queryPage"), body, QUrlQuery()));
        logInfo(QStringLiteral("getStyleList response: ") + LogMasking::maskedText(answer));
        if (isCodeZero(answer)) {
            // Missing data leaves the default, empty page and still counts as success.
            if (hasData(answer)) result.data = readPage<TemplateStyle>(answer["data"]);
            result.code = 0;
        } else {
            result = AdminResults::refused<AdminPage<TemplateStyle>>(
                answer, QStringLiteral("获取相框列表失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The log gets errorText, the caller gets describeError: nothing thrown in the block above
    // leaves this method as an exception.
    if (failure) {
        const QString error = errorText(failure);
        logError(QStringLiteral("=== getStyleList ERROR ===\n") + error);
        logError(QStringLiteral("[API Error] getStyleList failed: ") + error);
        result = AdminResults::failed<AdminPage<TemplateStyle>>(describeError(failure));
    }
    co_return result;
}

QCoro::Task<AdminResult<QList<PrinterGroup>>> ApiService::getPrinterGroupList() {
    using Result = AdminResult<QList<PrinterGroup>>;
    Result result;
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("getPrinterGroupList requesting..."));
        const Json answer = co_await sendAdmin(adminRequest(
            "GET", QStringLiteral("/gm/constant/printer/group"), RequestBody(), QUrlQuery()));
        logInfo(QStringLiteral("getPrinterGroupList response: ") + LogMasking::maskedText(answer));
        if (isCodeZero(answer)) {
            // The groups are expected as a bare list in "data". With code 0, a missing, null or
            // non-list value yields an empty list and still a success.
            result.data = readList<PrinterGroup>(member(answer, "data"));
            result.code = 0;
        } else {
            result = AdminResults::refused<QList<PrinterGroup>>(
                answer, QStringLiteral("获取打印机列表失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] getPrinterGroupList failed: ") + errorText(failure));
        result = AdminResults::failed<QList<PrinterGroup>>(describeError(failure));
    }
    co_return result;
}

// ---- frame templates and files ---------------------------------------------------------

QCoro::Task<Json> ApiService::saveComplexStyle(Json templateObject) {
    // Returns the server's envelope as it came. A refusal is not turned into an error here, so the
    // caller has to check the code.
    Json answer;
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("saveComplexStyle requesting with data: ") +
                LogMasking::maskedText(templateObject));
        answer = co_await sendAdmin(adminRequest(
            "POST", QStringLiteral("/gm/template/style/saveComplex"), templateObject, QUrlQuery()));
        logInfo(QStringLiteral("saveComplexStyle response: ") + LogMasking::maskedText(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString error = errorText(failure);
        logError(QStringLiteral("[API Error] saveComplexStyle failed: ") + error);
        // A thrown error is wrapped in an envelope too, which leaves the caller one shape to
        // handle.
        answer = failureEnvelope(QStringLiteral("请求失败: ") + error);
    }
    co_return answer;
}

QCoro::Task<Json> ApiService::uploadFile(QString filePath, QString dir) {
    Json answer;
    std::exception_ptr failure;
    try {
        // The form is built inside the try block, so an exception from preparing the file also
        // ends as a failure envelope.
        MultipartForm form;
        form.addField(QStringLiteral("dir"), dir);
        // Only the last part of the path is sent as the file name: "/tmp/a/frame.png" becomes
        // "frame.png".
        form.addFile(QStringLiteral("file"), filePath, QFileInfo(filePath).fileName());
        // Kept in a variable because its address is logged first. The request is moved into
        // sendAdmin afterwards and must not be read after that.
        HttpRequest request =
            adminRequest("POST", QStringLiteral("/gm/file/upload"), form, QUrlQuery());
        debugPrint(QStringLiteral("🌐 >>> [uploadFile Request] URL: ") + request.url.toString() +
                   QStringLiteral(" | dir: ") + dir + QStringLiteral(" | filePath: ") + filePath);
        answer = co_await sendAdmin(std::move(request));
        debugPrint(QStringLiteral("🌐 <<< [uploadFile Response] ") + LogMasking::maskedText(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] uploadFile failed: ") + errorText(failure));
        answer = failureEnvelope(describeError(failure));
    }
    co_return answer;
}

// ---- AI frame generator -------------------------------------------------------------------

QCoro::Task<std::optional<qint64>> ApiService::submitTenantImageDraw(
    QString aspectRatio, QString prompt, std::optional<QString> sourceImage, QString style) {
    // Unlike the other calls here, this one throws on failure. The caller has three outcomes to
    // handle: a task id, an empty optional when the server accepted but sent no readable id, and
    // an exception.
    const Json body = Bodies::draw(aspectRatio, prompt, sourceImage, style);
    std::optional<qint64> taskId;
    std::exception_ptr failure;
    try {
        HttpRequest request =
            adminRequest("POST", QStringLiteral("/gm/tenant/image/draw/submit"), body, QUrlQuery());
        debugPrint(QStringLiteral("🚀 >>> [submitTenantImageDraw Request] URL: ") +
                   request.url.toString() + QStringLiteral(" | Payload: ") +
                   LogMasking::maskedText(body));
        const Json answer = co_await sendAdmin(std::move(request));
        debugPrint(QStringLiteral("🚀 <<< [submitTenantImageDraw Response] ") +
                   LogMasking::maskedText(answer));
        if (!isCodeZero(answer)) {
            // Thrown inside the try block so that a refusal takes the same route as a failed
            // request: it is logged below and then rethrown, with the server's message and code
            // attached.
            throw AdminRefusalError(
                optionalText(answer, "message").value_or(QStringLiteral("生图任务提交失败")),
                JsonValues::integerCode(answer));
        }
        const Json* data = member(answer, "data");
        bool ok = false;
        // The id is read by way of its text form. Missing data gives an empty text, which does not
        // convert, so ok stays false and taskId stays empty.
        const qint64 id = (data ? jsonTextForm(*data) : QString()).toLongLong(&ok, 10);
        if (ok) taskId = id;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] submitTenantImageDraw failed: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
    co_return taskId;
}

QCoro::Task<AdminResult<TenantImageDrawTask>> ApiService::pollTenantImageDrawResult(qint64 id) {
    using Result = AdminResult<TenantImageDrawTask>;
    // Asks once per call. Waiting between polls and deciding when to stop are left to the caller.
    Result result;
    std::exception_ptr failure;
    try {
        const Json answer =
            co_await sendAdmin(adminRequest("GET", QStringLiteral("/gm/tenant/image/draw/result"),
                                            RequestBody(), Queries::drawResult(id)));
        // Here code 0 alone is not enough: without data there is no task to return, so that answer
        // is reported as a refusal.
        if (isCodeZero(answer) && hasData(answer)) {
            result.data = TenantImageDrawTask::fromJson(answer["data"]);
            result.code = 0;
        } else {
            result = AdminResults::refused<TenantImageDrawTask>(answer,
                                                                QStringLiteral("查询生图任务失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] pollTenantImageDrawResult failed: ") +
                 errorText(failure));
        result = AdminResults::failed<TenantImageDrawTask>(describeError(failure));
    }
    co_return result;
}

QCoro::Task<AdminResult<TenantImageDrawConfigs>> ApiService::getTenantImageDrawConfigs() {
    using Result = AdminResult<TenantImageDrawConfigs>;
    Result result;
    std::exception_ptr failure;
    try {
        const Json answer = co_await sendAdmin(adminRequest(
            "GET", QStringLiteral("/gm/tenant/image/draw/configs"), RequestBody(), QUrlQuery()));
        // As with polling a task, an answer without data counts as a refusal, not as an empty
        // configuration.
        if (isCodeZero(answer) && hasData(answer)) {
            result.data = TenantImageDrawConfigs::fromJson(answer["data"]);
            result.code = 0;
        } else {
            result = AdminResults::refused<TenantImageDrawConfigs>(
                answer, QStringLiteral("获取生图配置失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] getTenantImageDrawConfigs failed: ") +
                 errorText(failure));
        result = AdminResults::failed<TenantImageDrawConfigs>(describeError(failure));
    }
    co_return result;
}

QCoro::Task<AdminResult<QList<TenantImageDrawTask>>> ApiService::queryTenantImageDrawPage(
    int page) {
    using Result = AdminResult<QList<TenantImageDrawTask>>;
    Result result;
    std::exception_ptr failure;
    try {
        const QUrlQuery query = Queries::drawPage(page);
        const Json answer = co_await sendAdmin(adminRequest(
            "GET", QStringLiteral("/gm/tenant/image/draw/findPage"), RequestBody(), query));
        if (isCodeZero(answer)) {
            // Only the list is returned, without a total. With code 0, data that is no object, or
            // has no "content" list, gives an empty list and a success; "records" is not looked
            // at, unlike in readPage.
            if (const Json* data = JsonValues::objectMember(answer, "data")) {
                result.data = readList<TenantImageDrawTask>(member(*data, "content"));
            }
            result.code = 0;
        } else {
            result = AdminResults::refused<QList<TenantImageDrawTask>>(
                answer, QStringLiteral("获取生图任务列表失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] queryTenantImageDrawPage failed: ") +
                 errorText(failure));
        result = AdminResults::failed<QList<TenantImageDrawTask>>(describeError(failure));
    }
    co_return result;
}
