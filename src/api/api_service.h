#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "api/admin_records.h"
#include "api/http_client.h"
#include "api/log_masking.h"
#include "api/product_save_request.h"
#include "api/update_info.h"
#include "app/json.h"

class Clock;
class DeviceIdentity;
class LoginGate;
class ModelListCache;
class PreferenceStore;
class QNetworkAccessManager;
class QUrlQuery;

// Everything the service reaches outside itself. Empty or null members
// take the process defaults.
struct ApiServiceDependencies {
    // App and admin backend origins; empty: the deployment settings.
    QString appOrigin;
    QString adminOrigin;
    // Null: the platform's identity (machine id).
    std::shared_ptr<DeviceIdentity> deviceIdentity;
    // Null: PreferenceStore::instance() and PreferenceStore::secrets(),
    // looked up at each use.
    PreferenceStore* preferences = nullptr;
    PreferenceStore* secrets = nullptr;
    // Null: Clock::instance() at each use.
    Clock* clock = nullptr;
    // Null: the service makes and owns its own.
    QNetworkAccessManager* network = nullptr;
    // The build number of the application's version; null: the build's.
    std::function<QString()> buildNumber;
};

// The booth's one client of its backend.
//
// App-backend calls go through post(): the "/api" prefix, the device session
// cookie, request logs with secrets masked and bodies cut, retries on "非法"
// answers and on time-outs (at most four attempts in all), and an automatic
// re-login with the stored access code when the backend reports a lost
// session. No second login for one lost session: a request that meets a
// lost session while a login runs, or after another call renewed the
// session during its attempt, waits for that login and is sent again with
// the new cookie instead of logging in itself; background requests (the
// cloud print poll and report, the print queue's refresh) do not go out
// while a login runs. When logins overlap (the guest types a code during a
// re-login), the latest one's session stays. An answer to a request sent
// before the session was cleared or renewed by a login does not replace
// the session cookie.
//
// A write (an upload, a submit, a cancel, a print-task pull or report, the
// device binding) is not sent again after a receive time-out: the backend
// may have acted on it. No request, read or write, is sent more
// often than these rules say: the HTTP client never lets Qt repeat one.
// They return the backend's envelope ({"code", "message", "data"}) and fail
// with ApiError, whose message is a user text (describeError).
//
// Admin calls do not use post(): they send through httpClient() to
// adminOrigin() + "/gm/...", with adminCookieOptions() (all but the login),
// without retries or re-login. Each catches its failures and returns the
// failure value it names (an envelope with code -1, an AdminResult with
// code -1), except downloadProductImages and submitTenantImageDraw, which
// fail with the error (AdminRefusalError for the backend's refusal). An
// AdminResult keeps the "code" of a refusal (401: not logged in).
//
// The re-login reads the access code from PreferenceStore::secrets() under
// "loginCode". Session cookies live there too ("session_cookie",
// "admin_session_cookie"); "app_device_id" is an ordinary preference.
//
// Everything runs on the UI thread's event loop (first use after the
// QApplication exists); coroutines interleave only where they wait. Endpoint
// operations fail with ApiError("服务器返回了无法识别的数据") when an answer
// is not a JSON object.
class ApiService {
public:
    using Dependencies = ApiServiceDependencies;

    explicit ApiService(Dependencies dependencies = {});
    ~ApiService();
    ApiService(const ApiService&) = delete;
    ApiService& operator=(const ApiService&) = delete;

    // The process-wide instance, made on first use.
    static ApiService& instance();
    // Replaces the instance (tests). No call of the old one may be running.
    static void resetInstance(Dependencies dependencies = {});

    // ---- request core -------------------------------------------------------

    // Whether the backend may see a request twice. A read is sent again
    // after a connection or receive time-out; a write only after a
    // connection time-out (it never left the booth). Either way each attempt
    // reaches the server at most once.
    enum class RequestKind { Read, Write };

    // Who waits for a request. A background request (a periodic poll) does
    // not go out while a device login runs: it waits for the login and is
    // sent with the session the login made.
    enum class Caller { Foreground, Background };

    // POSTs body to the app backend. path is an app path such as
    // "/app/b/auth/login" ("/api" is put in front unless present). Returns the
    // decoded answer (normally the envelope; any other JSON value as it is).
    // Fails with ApiError: "HTTP Error <status>: <body>" for a 2xx status other
    // than 200, describeError's text for a failure of the HTTP client (logged
    // with the transport's own description, e.g. the TLS error).
    // Errors outside the HTTP client pass through unchanged.
    QCoro::Task<Json> post(QString path, RequestBody body, RequestKind kind = RequestKind::Read,
                           Caller caller = Caller::Foreground);

    // The user text of any failure.
    static QString describeError(const std::exception& error);
    static QString describeError(std::exception_ptr error);
    // describeError's text of a request that timed out.
    static QString timeoutText();

    // A usable image address for a text the backend sent, or nothing: strips
    // "Authorization=null" query pieces, puts the app origin in front of a
    // relative path, and refuses an absolute address without a host.
    std::optional<QString> fixUrl(const std::optional<QString>& text) const;

    // The Cookie header of admin calls; nothing without an admin session.
    std::optional<LogMasking::HeaderList> adminCookieOptions() const;

    // ---- device identity and sessions --------------------------------------

    // Restores both session cookies and settles the device id. A failure of
    // the device information is logged and leaves the id absent.
    QCoro::Task<> init();
    // Logs the device in with an event access code; returns the answer as it
    // stands ("code" 0 with the authorisation record under "data"). When
    // logins overlap, the session of the one asked for last stays, whichever
    // answer comes first.
    QCoro::Task<Json> login(QString accessCode);
    // Forgets the device session cookie.
    QCoro::Task<> clearSession();
    // Binds the device to an operator account. Never fails: failures come
    // back as {"code": -1, "message": text}. The password is sent only as its
    // MD5 digest and only over verified TLS.
    QCoro::Task<Json> bindDevice(QString accountName, QString password);
    // Lower-case hexadecimal MD5 of the text's UTF-8 bytes.
    static QString md5Hex(const QString& text);
    // Whether an admin session cookie could be restored.
    QCoro::Task<bool> loadAdminSession();
    // Forgets the admin session.
    QCoro::Task<> clearAdminSession();

    // ---- catalogue and AI generation ----------------------------------------

    QCoro::Task<Json> getProductStyles();
    QCoro::Task<Json> getAllProductStyles();
    QCoro::Task<Json> getProductModelList(int gender);
    QCoro::Task<Json> uploadOriginalImage(QString filePath);
    QCoro::Task<Json> collectOriginalImage(QString filePath, int gender, QString styleId);
    QCoro::Task<Json> submitDraw(Json uploadImageId, qint64 modelId, int gender, qint64 styleId);
    // One poll of a render job. Answers {"code": 0, "data": {"drawStatus":
    // {"code": 1}}} while the result is not listed, {"code": 0, "data": item}
    // while it runs, {"code": 0, "data": item, "message": ...} when finished
    // (addresses normalised), {"code": -1, "message": text} when it failed, or
    // the backend's own answer when that was not code 0 with data.
    QCoro::Task<Json> checkGenerationStatus(Json uploadImageId, int gender, QString wantedResultId,
                                            Json styleId);
    QCoro::Task<Json> submitMergeResult(qint64 resultId, qint64 styleId, QString targetImage);
    QCoro::Task<Json> submitResultDraw(QStringList imageList, qint64 styleId);
    QCoro::Task<Json> cancelGeneration(Json uploadImageId);

    // ---- print tasks and printable gallery -----------------------------------

    QCoro::Task<Json> pullPrintTask();
    QCoro::Task<Json> reportPrintTaskStatus(qint64 printId, bool success,
                                            std::optional<QString> printError = std::nullopt);
    QCoro::Task<Json> submitPrintTask(Json resultId, Json drawId, int printPages);
    QCoro::Task<Json> queryPrintTasks();
    QCoro::Task<Json> getPrintableImages(QString cursor);

    // ---- admin: operator login and events ------------------------------------

    // Logs the operator in ({"userName", "password": MD5 digest}); returns the
    // answer as it stands. Only an answer with code 0 replaces the admin
    // session cookie (when it sets one) and the operator account. The
    // password and its digest are never logged or stored, and are sent only
    // to an https admin origin.
    QCoro::Task<Json> adminLogin(QString userName, QString password);
    // The operator's 50 most recently modified events.
    QCoro::Task<AdminResult<AdminPage<ProductSummary>>> queryProductPage();
    QCoro::Task<AdminResult<ProductDetail>> getProductDetail(qint64 productId);
    // Creates or edits an event; the answer as it stands.
    QCoro::Task<Json> saveProduct(ProductSaveRequest request);
    // data: whether the backend answered true.
    QCoro::Task<AdminResult<bool>> delayProduct(qint64 productId);
    QCoro::Task<AdminResult<bool>> cancelProduct(qint64 productId);

    // Bytes received so far and the total (-1 when unknown); received only grows.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    // Streams an event's photo archive into the archive folder and returns
    // the file's path. The file appears only when the answer was complete
    // and is a ZIP archive; nothing is left behind on a failure. Fails with
    // ApiError: "HTTP <status>: <body>" for a refusal by status, an
    // AdminRefusalError for a refusal envelope (EventArchive::requireArchive),
    // the failure's text otherwise.
    QCoro::Task<QString> downloadProductImages(qint64 productId, int imageType, DownloadProgress onProgress = {});
    QCoro::Task<AdminResult<QList<ServiceProduct>>> getServiceProductList();

    // ---- admin: models, styles, files and AI frames ---------------------------

    // A page of 20 models. Pages are cached per operator; a cached page
    // younger than a day is served without asking, an older one only when
    // the request fails (not when it is refused).
    QCoro::Task<AdminResult<AdminPage<AppModel>>> getAppModelList(std::optional<int> category,
                                                                  QString modelName, int page);

    struct StyleQuery {
        // Sent as a number when it is a decimal integer.
        std::optional<QString> clipType;
        std::optional<int> gridType;
        int page = 1;
        std::optional<QString> printer;
        qint64 serviceProductId = 0;
        QString styleName;
    };
    // A page of 20 frame styles; keys without a value are left out.
    QCoro::Task<AdminResult<AdminPage<TemplateStyle>>> getStyleList(StyleQuery query);
    QCoro::Task<AdminResult<QList<PrinterGroup>>> getPrinterGroupList();
    // Saves a frame template as it stands; the answer as it stands.
    QCoro::Task<Json> saveComplexStyle(Json templateObject);
    // Stores a file in the admin file store under dir ("OTHER",
    // "PRODUCT_IMAGE"); the answer's "data" has "key" or "url".
    QCoro::Task<Json> uploadFile(QString filePath, QString dir);
    // Starts an AI frame generation and returns its task id (nothing when the
    // answer's data is not a decimal integer). Fails with AdminRefusalError
    // with the backend's message and code when refused, or with the HTTP
    // client's failure (show it through describeError).
    QCoro::Task<std::optional<qint64>> submitTenantImageDraw(QString aspectRatio, QString prompt,
                                                             std::optional<QString> sourceImage, QString style);
    // Succeeds only with code 0 and data.
    QCoro::Task<AdminResult<TenantImageDrawTask>> pollTenantImageDrawResult(qint64 id);
    QCoro::Task<AdminResult<TenantImageDrawConfigs>> getTenantImageDrawConfigs();
    // The generator's task history, 10 a page, newest first.
    QCoro::Task<AdminResult<QList<TenantImageDrawTask>>> queryTenantImageDrawPage(int page);

    // ---- update check ---------------------------------------------------------

    // The newer build, or nothing when there is none or the check failed.
    // Never fails.
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate();

    // ---- normalisers (public for the other record readers) --------------------

    void normalizeStyleListResponse(Json& answer) const;
    Json normalizeStyleItem(const Json& item) const;
    // Throws ApiError when "logoImageUrl" or "modelImage" is not a text.
    void normalizeModelItem(Json& item) const;
    // Throw ApiError when "viewImage" is present but not an object.
    Json normalizePrintQueueItem(const Json& item) const;
    Json normalizePrintableItem(const Json& item) const;
    // The guest flow's image address under key of a render result.
    std::optional<QString> extractImageUrl(const Json& item, const char* key) const;

    // ---- state and seams --------------------------------------------------------

    std::optional<QString> sessionCookie() const { return m_sessionCookie; }
    std::optional<QString> adminSessionCookie() const { return m_adminSessionCookie; }
    std::optional<QString> deviceId() const { return m_deviceId; }
    QString appOrigin() const { return m_appOrigin; }
    QString adminOrigin() const { return m_adminOrigin; }
    // The shared HTTP client (15 s connect and receive time-outs).
    HttpClient& httpClient() { return *m_http; }

    // The cookie an answer's Set-Cookie headers make: each value cut before
    // its first ";", joined with "; ". Nothing without such headers.
    static std::optional<QString> cookieFromResponse(const HttpResponse& response);
    // Keeps an admin session cookie and writes it under "admin_session_cookie"
    // (the admin login uses it).
    void setAdminSessionCookie(const QString& cookie);
    // The account of the last successful admin login, kept with the admin
    // session; nothing without one.
    std::optional<QString> adminAccount() const;
    // Whether an address goes over TLS (https with a host): operator password
    // digests are sent only to such addresses.
    static bool isTlsAddress(const QUrl& url);

    // The text of an error for a log line ("Exception: " removed).
    static QString errorText(const std::exception& error);
    static QString errorText(std::exception_ptr error);

private:
    PreferenceStore& preferences() const;
    PreferenceStore& secrets() const;
    Clock& clock() const;
    QString nowMillisText() const;
    int localVersion() const;
    void storeSessionCookie(const QString& cookie);
    void storeAdminAccount(const QString& account);
    // Throws ApiError when an endpoint's answer is not a JSON object.
    static void requireObject(const Json& answer);
    // post() for endpoints whose answer must be an object.
    QCoro::Task<Json> postForObject(QString path, RequestBody body, RequestKind kind = RequestKind::Read,
                                    Caller caller = Caller::Foreground);
    // An admin request to adminOrigin() + path, with the admin cookie.
    HttpRequest adminRequest(QByteArray method, const QString& path, RequestBody body, const QUrlQuery& query) const;
    // Sends an admin request; its answer must be a JSON object.
    QCoro::Task<Json> sendAdmin(HttpRequest request);
    ModelListCache modelListCache() const;

    Dependencies m_deps;
    QString m_appOrigin;
    QString m_adminOrigin;
    std::unique_ptr<HttpClient> m_http;
    std::shared_ptr<LoginGate> m_logins;
    // Moves on each time the session is cleared or a login answer sets it:
    // an answer to a request sent before that belongs to the session before.
    quint64 m_sessionEpoch = 0;
    // Counts the logins started; only the latest one's answer sets the session.
    quint64 m_loginNumber = 0;
    std::optional<QString> m_sessionCookie;
    std::optional<QString> m_adminSessionCookie;
    std::optional<QString> m_deviceId;
};
