// The admin backend: the request helpers, the operator login, the events,
// their archive download and the service products.
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>

#include "api/admin_results.h"
#include "api/api_error.h"
#include "api/api_service.h"
#include "api/event_archive.h"
#include "api/json_values.h"
#include "api/model_list_cache.h"
#include "app/clock.h"
#include "app/log_service.h"

using AdminResults::failed;
using AdminResults::refused;
using JsonValues::failureEnvelope;
using JsonValues::hasData;
using JsonValues::isCodeZero;
using JsonValues::member;
using JsonValues::optionalText;

namespace {

// Starts from an explicit object, so an empty member list gives {} and not null. Members are
// assigned in order, and a repeated key keeps its last value.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json out = Json::object();
    for (const auto& [key, value] : members) out[key] = value;
    return out;
}

// Built outside the coroutines: GCC 12 cannot compile braced initialiser
// lists inside a coroutine body.
namespace Bodies {
// Expects the digest, not the password itself; adminLogin computes it before the call.
Json login(const QString& userName, const QString& digest) {
    return object({{"userName", jsonKey(userName)}, {"password", jsonKey(digest)}});
}
// Asks for the first page only, 50 events, the most recently modified first. queryProductPage
// sends no further request, so events beyond that page show up at most in the total.
Json productPage() {
    return object({{"page", 1}, {"size", 50}, {"orderBy", "gmtModified"}, {"order", "desc"}});
}
// Shared by the detail query and by the delay and cancel actions, which all address an event by
// this one key.
Json product(qint64 productId) { return object({{"productId", productId}}); }
Json serviceProducts() { return object({{"keyword", ""}}); }
}  // namespace Bodies

// Lets the log show how the backend answered without writing the whole answer. A missing code is
// logged as "null".
QString codeText(const Json& answer) {
    const Json* code = member(answer, "code");
    return code ? jsonTextForm(*code) : QStringLiteral("null");
}

// The items of a list answer's data: "content", replaced by "records" when
// that is a list too; or data itself when it is a list.
const Json* pageItems(const Json& data) {
    // The result points into data and owns nothing, so data must outlive it. It is null when no
    // list is found, which readItems accepts.
    if (data.is_array()) return &data;
    const Json* items = nullptr;
    if (const Json* content = member(data, "content"); content && content->is_array())
        items = content;
    // Runs after "content" so that it can overrule it, even with an empty list: {"content": [a],
    // "records": []} gives no items.
    if (const Json* recordList = member(data, "records"); recordList && recordList->is_array())
        items = recordList;
    return items;
}

// Null items give an empty list. A single item that its fromJson refuses throws out of here, so
// the caller gets no list at all, not a shortened one.
template <typename T>
QList<T> readItems(const Json* items) {
    QList<T> out;
    if (!items) return out;
    for (const Json& item : *items) out.append(T::fromJson(item));
    return out;
}

// The event page: the total is "total" or, without one, the number of items.
AdminPage<ProductSummary> readProductPage(const Json& data) {
    AdminPage<ProductSummary> page;
    // A scalar as data is no error; it gives an empty page with total 0.
    if (!data.is_object() && !data.is_array()) return page;
    const Json* items = pageItems(data);
    page.list = readItems<ProductSummary>(items);
    // Set first as the fallback: 50 items with "total": 120 end at 120, and without a usable
    // "total" at 50.
    page.total = page.list.size();
    if (const Json* total = member(data, "total"); total && !total->is_null()) {
        // A null total counts as missing, but a total sent as text or as a real fails the whole
        // page.
        if (!total->is_number_integer()) throw RecordReadError(QStringLiteral("total"));
        page.total = total->get<qint64>();
    }
    return page;
}

// Calls fn only when the received count grew.
ApiService::DownloadProgress increasingOnly(ApiService::DownloadProgress fn) {
    // An empty callback gives an empty one back, so the wrapper never holds a function it cannot
    // call.
    if (!fn) return {};
    // Kept behind a shared pointer because a std::function may be copied: all copies then compare
    // against the same count.
    auto last = std::make_shared<qint64>(0);
    return [fn = std::move(fn), last](qint64 received, qint64 total) {
        // Received counts of 0, 100, 100, 80 and 250 lead to calls for 100 and 250 only. The start
        // value 0 also holds back a first report of nothing received.
        if (received <= *last) return;
        *last = received;
        fn(received, total);
    };
}

}  // namespace

// ---- request helpers -------------------------------------------------------------

HttpRequest ApiService::adminRequest(QByteArray method, const QString& path, RequestBody body,
                                     const QUrlQuery& query) const {
    HttpRequest request;
    request.method = std::move(method);
    // The path is joined to the origin as plain text, so it has to bring its own leading slash.
    QUrl url(m_adminOrigin + path);
    if (!query.isEmpty()) url.setQuery(query);
    request.url = url;
    request.body = std::move(body);
    // Replaces the request's headers as a whole, so headers of a caller's own must be added after
    // this call. Without cookie options the request goes out with no headers set here.
    if (const auto cookie = adminCookieOptions()) request.headers = *cookie;
    return request;
}

// The common way out for calls that need only the body. Errors from the transport or from
// requireObject pass to the caller as exceptions, but a refusal inside the answer does not:
// callers must test the code themselves. The request is taken by value so that it lives in the
// coroutine across the suspension.
QCoro::Task<Json> ApiService::sendAdmin(HttpRequest request) {
    HttpResponse response = co_await m_http->send(std::move(request));
    Json answer = std::move(response.body);
    requireObject(answer);
    co_return answer;
}

ModelListCache ApiService::modelListCache() const { return ModelListCache(preferences()); }

// ---- operator login ----------------------------------------------------------------

QCoro::Task<Json> ApiService::adminLogin(QString userName, QString password) {
    // Logs the user name only; neither the password nor its digest is written.
    logInfo(QStringLiteral("[API Request] User login: ") + userName);
    // Uses the transport directly and not sendAdmin, because the session cookie is read from the
    // response as a whole, which sendAdmin does not return.
    HttpRequest request = adminRequest("POST", QStringLiteral("/gm/account/login"),
                                       Bodies::login(userName, md5Hex(password)), QUrlQuery());
    // The login carries no Cookie header, and the unsalted digest of the
    // password travels only over verified TLS.
    request.headers.clear();
    // Must stay ahead of the send, since the digest would otherwise already be on its way. The
    // caller gets a failure envelope, the same shape as for a failed request.
    if (!isTlsAddress(request.url)) {
        logError(QStringLiteral(
            "[API Error] User login refused: the admin backend address is not https"));
        co_return failureEnvelope(
            QStringLiteral("服务器地址不安全（需要 HTTPS），无法登录，请检查服务器地址设置"));
    }

    HttpResponse response;
    std::exception_ptr failure;
    try {
        response = co_await m_http->send(std::move(request));
        // Inside the try, so an answer that is no object ends in the same failure envelope as a
        // lost connection.
        requireObject(response.body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] User login failed: ") + errorText(failure));
        co_return failureEnvelope(describeError(failure));
    }
    // A refused login must not end the session that is working now.
    if (isCodeZero(response.body)) {
        // A successful answer without a cookie leaves the stored one as it is, while the account
        // name is stored either way.
        if (const auto cookie = cookieFromResponse(response)) setAdminSessionCookie(*cookie);
        storeAdminAccount(userName);
    }
    // Moved out last, because the checks above still read the response.
    Json answer = std::move(response.body);
    co_return answer;
}

// ---- events -------------------------------------------------------------------------

QCoro::Task<AdminResult<AdminPage<ProductSummary>>> ApiService::queryProductPage() {
    using Result = AdminResult<AdminPage<ProductSummary>>;
    // One body serves both the log line, where it is masked, and the request.
    const Json body = Bodies::productPage();
    Result result;
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("queryProductPage request data: ") + LogMasking::maskedText(body));
        const Json answer = co_await sendAdmin(
            adminRequest("POST", QStringLiteral("/gm/product/queryPage"), body, QUrlQuery()));
        logInfo(QStringLiteral("queryProductPage response code: ") + codeText(answer));
        // hasData has to pass before answer["data"] is used: the operator on a const Json needs
        // the key to exist. Code 0 without data counts as a refusal here, so the result keeps code
        // -1.
        if (isCodeZero(answer) && hasData(answer)) {
            // Set before the page is read. If the reading throws, the failure branch below
            // replaces the whole result, so a success code never leaves with a broken page.
            result.code = 0;
            result.data = readProductPage(answer["data"]);
        } else {
            result = refused<AdminPage<ProductSummary>>(answer, QStringLiteral("查询活动失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] queryProductPage failed: ") + errorText(failure));
        // A failed result has no refusalCode, which lets callers tell a missing or unreadable
        // answer from a refusal that came with a code.
        result = failed<AdminPage<ProductSummary>>(describeError(failure));
    }
    co_return result;
}

QCoro::Task<AdminResult<ProductDetail>> ApiService::getProductDetail(qint64 productId) {
    const Json body = Bodies::product(productId);
    AdminResult<ProductDetail> result;
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("getProductDetail request data: ") + LogMasking::maskedText(body));
        const Json answer = co_await sendAdmin(
            adminRequest("POST", QStringLiteral("/gm/product/detail"), body, QUrlQuery()));
        logInfo(QStringLiteral("getProductDetail response code: ") + codeText(answer));
        if (isCodeZero(answer) && hasData(answer)) {
            // A malformed field throws here and ends in the failure branch: the caller gets a
            // message and no half-filled detail.
            result.data = ProductDetail::fromJson(answer["data"]);
            result.code = 0;
        } else {
            result = refused<ProductDetail>(answer, QStringLiteral("查询活动详情失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] getProductDetail failed: ") + errorText(failure));
        result = failed<ProductDetail>(describeError(failure));
    }
    co_return result;
}

// Returns the backend's answer as it came, refusals included, so the caller tests the code itself.
// Exceptions become a failure envelope, and no exception from building the body or sending it
// reaches the caller.
QCoro::Task<Json> ApiService::saveProduct(ProductSaveRequest request) {
    Json answer;
    std::exception_ptr failure;
    try {
        answer = co_await sendAdmin(adminRequest("POST", QStringLiteral("/gm/product/save"),
                                                 request.toJson(), QUrlQuery()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] saveProduct failed: ") + errorText(failure));
        answer = failureEnvelope(describeError(failure));
    }
    co_return answer;
}

namespace {
// Holds pointers to string literals, which live as long as the program, so copies are cheap and
// stay valid. refusedText is UTF-8 and is decoded as such; name and path are plain ASCII and read
// as Latin-1.
struct ProductAction {
    const char* name;
    const char* path;
    const char* refusedText;
};
const ProductAction kDelay{"delayProduct", "/gm/product/delay", "活动延时失败"};
const ProductAction kCancel{"cancelProduct", "/gm/product/cancel", "取消活动失败"};

// The shared course of delay and cancel: log, send, judge the answer, turn exceptions into a
// failed result. The action and send are taken by value, so the coroutine keeps its own copies
// while it is suspended.
QCoro::Task<AdminResult<bool>> runProductAction(
    ProductAction action, qint64 productId, std::function<QCoro::Task<Json>(const Json&)> send) {
    const QString name = QString::fromLatin1(action.name);
    const Json body = Bodies::product(productId);
    AdminResult<bool> result;
    std::exception_ptr failure;
    try {
        logInfo(name + QStringLiteral(" request data: ") + LogMasking::maskedText(body));
        const Json answer = co_await send(body);
        logInfo(name + QStringLiteral(" response: ") + LogMasking::maskedText(answer));
        if (isCodeZero(answer)) {
            const Json* data = member(answer, "data");
            result.code = 0;
            // True only for a JSON true. {"code": 0, "data": 1} and a missing data both give ok()
            // with data false, so ok() alone does not say that the backend confirmed the action.
            result.data = data && data->is_boolean() && data->get<bool>();
        } else {
            result = refused<bool>(answer, QString::fromUtf8(action.refusedText));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] ") + name + QStringLiteral(" failed: ") +
                 ApiService::errorText(failure));
        result = failed<bool>(ApiService::describeError(failure));
    }
    co_return result;
}
}  // namespace

QCoro::Task<AdminResult<bool>> ApiService::delayProduct(qint64 productId) {
    // The lambda captures this, so the service must stay alive until the action has finished.
    // Awaiting here, in place of handing the task on, keeps this coroutine in the chain until
    // then.
    co_return co_await runProductAction(kDelay, productId, [this](const Json& body) {
        return sendAdmin(adminRequest("POST", QString::fromLatin1(kDelay.path), body, QUrlQuery()));
    });
}

QCoro::Task<AdminResult<bool>> ApiService::cancelProduct(qint64 productId) {
    co_return co_await runProductAction(kCancel, productId, [this](const Json& body) {
        return sendAdmin(
            adminRequest("POST", QString::fromLatin1(kCancel.path), body, QUrlQuery()));
    });
}

// ---- archive download -----------------------------------------------------------------

QCoro::Task<QString> ApiService::downloadProductImages(qint64 productId, int imageType,
                                                       DownloadProgress onProgress) {
    // Both paths are declared outside the try because the failure branch needs partPath to delete
    // what was written.
    QString path;
    QString partPath;
    std::exception_ptr failure;
    try {
        // The clock's reading goes into the file name, and the partial path is derived from the
        // final one.
        path = EventArchive::folder() + QLatin1Char('/') +
               EventArchive::fileName(productId, imageType, clock().nowMillis());
        partPath = EventArchive::partialPath(path);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("productId"), QString::number(productId));
        query.addQueryItem(QStringLiteral("imageType"), QString::number(imageType));
        HttpRequest request =
            adminRequest("GET", QStringLiteral("/gm/product/image/download"), RequestBody(), query);
        // The body is streamed to the partial file, so the final name appears only after the
        // checks below have passed.
        request.downloadPath = partPath;
        request.onProgress = increasingOnly(std::move(onProgress));
        logInfo(QStringLiteral("[ApiService] 开始私有鉴权流式下载打包文件: ") + m_adminOrigin +
                QStringLiteral("/gm/product/image/download | Params: ") + query.toString() +
                QStringLiteral(" -> Save: ") + path);

        const HttpResponse response = co_await m_http->send(std::move(request));
        // A length the answer announced and the file did not reach means
        // the archive is cut short, whatever the transport said.
        const QList<QByteArray> lengths = response.headerValues("content-length");
        // Content-Length counts the bytes as sent. With a content encoding the stored file may
        // have another size, so the lengths are compared only for identity or when no encoding is
        // named.
        const QList<QByteArray> encodings = response.headerValues("content-encoding");
        const bool identity = encodings.isEmpty() || encodings.first().trimmed().compare(
                                                         "identity", Qt::CaseInsensitive) == 0;
        if (!lengths.isEmpty() && identity) {
            bool ok = false;
            const qint64 announced = lengths.first().trimmed().toLongLong(&ok);
            // With 1000 bytes announced and 900 stored the download fails here. A length that is
            // not a number is ignored.
            if (ok && QFileInfo(partPath).size() != announced) {
                throw ApiError(QStringLiteral("下载不完整: ") + QFileInfo(path).fileName());
            }
        }
        // A refusal or a proxy's page can come with status 200: only an
        // archive is kept under the ".zip" name.
        EventArchive::requireArchive(partPath);
        // QFile::rename does not overwrite, so an existing file has to go first. This comes after
        // the archive check, so a bad download leaves the existing file alone.
        if (QFile::exists(path)) QFile::remove(path);
        if (!QFile::rename(partPath, path)) {
            throw ApiError(QStringLiteral("文件写入失败: ") + QFileInfo(path).fileName());
        }
        logInfo(QStringLiteral("[ApiService] 成功下载压缩包至本地: ") + path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An empty partPath means the failure came before any file was named. Removing a file that
        // was never created just returns false.
        if (!partPath.isEmpty()) QFile::remove(partPath);
        logError(QStringLiteral("[API Error] downloadProductImages 流式下载失败: ") +
                 errorText(failure));
        std::optional<ApiError> error;
        try {
            // Rethrown to sort the failure by type. The specific handlers must stay ahead of
            // std::exception, which would otherwise take their cases.
            std::rethrow_exception(failure);
        } catch (const AdminRefusalError&) {
            throw;  // keeps the backend's code
        } catch (const HttpFailure& httpFailure) {
            // With a response the message holds the status and the masked body, as in "HTTP 502:
            // ..."; without one only the error's own text is left to give.
            if (httpFailure.hasResponse()) {
                error.emplace(QStringLiteral("HTTP %1: %2")
                                  .arg(*httpFailure.status())
                                  .arg(LogMasking::maskedText(httpFailure.responseBody())));
            } else {
                error.emplace(errorText(httpFailure));
            }
        } catch (const std::exception& other) {
            error.emplace(errorText(other));
        } catch (...) {
            error.emplace(QStringLiteral("未知错误"));
        }
        // Unlike the calls that return an AdminResult, this one reports by throwing. Each handler
        // that does not rethrow has filled error, so it holds a value here.
        throw *error;
    }
    co_return path;
}

// ---- service products --------------------------------------------------------------------

QCoro::Task<AdminResult<QList<ServiceProduct>>> ApiService::getServiceProductList() {
    using Result = AdminResult<QList<ServiceProduct>>;
    Result result;
    std::exception_ptr failure;
    try {
        const Json answer = co_await sendAdmin(
            adminRequest("POST", QStringLiteral("/gm/service/product/select/list"),
                         Bodies::serviceProducts(), QUrlQuery()));
        if (isCodeZero(answer)) {
            // Code 0 without data is a success with an empty list here, whereas queryProductPage
            // treats it as a refusal. The same holds for data without a list, since readItems
            // accepts null.
            if (hasData(answer)) result.data = readItems<ServiceProduct>(pageItems(answer["data"]));
            // Set after the items are read, so an item that throws leads to the failed result
            // below.
            result.code = 0;
        } else {
            result = refused<QList<ServiceProduct>>(answer, QStringLiteral("获取产品列表失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] getServiceProductList failed: ") + errorText(failure));
        result = failed<QList<ServiceProduct>>(describeError(failure));
    }
    co_return result;
}
