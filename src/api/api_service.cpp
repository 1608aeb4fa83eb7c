/*
 * Sends the booth's app-backend requests and settles what follows from an answer: return it,
 * repeat the request, log in again, or throw an ApiError with a text for the screen. post() is the
 * centre: it attaches the session cookie, stores the cookie an answer brings and sorts transport
 * failures from refusals. Calls interleave wherever post() waits and share one session, so the
 * session epoch and the login number tell a late answer from a current one. Around this path stand
 * the process-wide instance, its dependencies, cookie storage, error texts, image addresses and
 * the admin cookie header.
 */
#include "api/api_service.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QUrl>

#include "api/api_error.h"
#include "api/app_http_overrides.h"
#include "api/backend_settings.h"
#include "api/device_identity.h"
#include "api/json_values.h"
#include "api/login_gate.h"
#include "app/clock.h"
#include "app/log_service.h"
#include "app/preference_store.h"

namespace {

std::unique_ptr<ApiService> g_instance;

const QString kNetworkUnavailable = QStringLiteral("当前网络不可用，请检查设备联网设置");
const QString kTimeoutText = QStringLiteral("网络请求超时，请检查联网状态后重试");

// One budget for a whole post() call, whatever the reasons for repeating: the first attempt plus
// three retries makes four.
constexpr int kMaxRetries = 3;

QString requestBodyForLog(const RequestBody& body) {
    if (const auto* json = std::get_if<Json>(&body)) return LogMasking::maskedText(*json);
    if (const auto* form = std::get_if<MultipartForm>(&body)) return form->describeForLog();
    return QString();
}

QString contentTypeForLog(const RequestBody& body) {
    if (std::holds_alternative<Json>(body)) return QStringLiteral("application/json; charset=utf-8");
    if (std::holds_alternative<MultipartForm>(body)) return QStringLiteral("multipart/form-data");
    return QString();
}

// Rethrows the stored exception to get at the object behind the pointer. A null pointer, or a
// thrown value that is not a std::exception, ends in the general text at the bottom.
template <typename Describe>
QString textOfException(std::exception_ptr error, Describe describe) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

}  // namespace

ApiService::ApiService(Dependencies dependencies) : m_deps(std::move(dependencies)) {
    // Normalised once here, since later code simply joins this origin and a path that begins with
    // a slash.
    m_appOrigin = BackendSettings::normalizedOrigin(
        m_deps.appOrigin.isEmpty() ? BackendSettings::appOrigin() : m_deps.appOrigin);
    m_adminOrigin = BackendSettings::normalizedOrigin(
        m_deps.adminOrigin.isEmpty() ? BackendSettings::adminOrigin() : m_deps.adminOrigin);
    if (!m_deps.deviceIdentity) m_deps.deviceIdentity = DeviceIdentity::platform();
    if (m_deps.network) {
        m_http = std::make_unique<HttpClient>(m_deps.network, m_deps.clock);
    } else {
        m_http = std::make_unique<HttpClient>([] { return AppHttpOverrides::createNetworkAccessManager(); },
                                              m_deps.clock);
    }
    m_logins = std::make_shared<LoginGate>();
}

ApiService::~ApiService() = default;

namespace {
// The instance's network objects must go before the application object.
void dropInstanceWithApplication() {
    // One registration is enough: the routine resets whichever instance is current when the
    // application object goes, including one put in by resetInstance(). Without an application
    // object nothing is registered and the flag stays false, so a later creation can still do it.
    static bool registered = false;
    if (registered || !QCoreApplication::instance()) return;
    registered = true;
    qAddPostRoutine([] { g_instance.reset(); });
}
}  // namespace

ApiService& ApiService::instance() {
    if (!g_instance) {
        g_instance = std::make_unique<ApiService>();
        dropInstanceWithApplication();
    }
    return *g_instance;
}

void ApiService::resetInstance(Dependencies dependencies) {
    g_instance = std::make_unique<ApiService>(std::move(dependencies));
    dropInstanceWithApplication();
}

PreferenceStore& ApiService::preferences() const {
    return m_deps.preferences ? *m_deps.preferences : PreferenceStore::instance();
}

PreferenceStore& ApiService::secrets() const {
    return m_deps.secrets ? *m_deps.secrets : PreferenceStore::secrets();
}

Clock& ApiService::clock() const { return m_deps.clock ? *m_deps.clock : Clock::instance(); }

QString ApiService::nowMillisText() const { return QString::number(clock().nowMillis()); }

// For endpoints that read members of the answer: post() also returns arrays, texts or null as they
// are, and this turns those into an ApiError.
void ApiService::requireObject(const Json& answer) {
    if (!answer.is_object()) throw ApiError(QStringLiteral("服务器返回了无法识别的数据"));
}

QCoro::Task<Json> ApiService::postForObject(QString path, RequestBody body, RequestKind kind, Caller caller) {
    Json answer = co_await post(std::move(path), std::move(body), kind, caller);
    requireObject(answer);
    co_return answer;
}

std::optional<QString> ApiService::cookieFromResponse(const HttpResponse& response) {
    const QList<QByteArray> values = response.headerValues("set-cookie");
    if (values.isEmpty()) return std::nullopt;
    QStringList pieces;
    for (const QByteArray& value : values) {
        // Attributes after the first semicolon are not sent back to a server. "a=1; Path=/" and
        // "b=2; HttpOnly" together become "a=1; b=2".
        const qsizetype semicolon = value.indexOf(';');
        pieces << QString::fromUtf8(semicolon < 0 ? value : value.left(semicolon)).trimmed();
    }
    return pieces.join(QStringLiteral("; "));
}

void ApiService::storeSessionCookie(const QString& cookie) {
    // Memory comes first, so a failed write to the store costs only the restore after a restart,
    // not the running session.
    m_sessionCookie = cookie;
    if (!secrets().setString(QStringLiteral("session_cookie"), cookie)) {
        logWarning(QStringLiteral("[ApiService] ⚠️ 会话 Cookie 未能保存到本地，本次运行内仍然有效"));
    }
}

void ApiService::setAdminSessionCookie(const QString& cookie) {
    m_adminSessionCookie = cookie;
    if (!secrets().setString(QStringLiteral("admin_session_cookie"), cookie)) {
        logWarning(QStringLiteral("[ApiService] ⚠️ 后台运维管理凭证未能保存到本地，本次运行内仍然有效"));
    }
}

bool ApiService::isTlsAddress(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QCoro::Task<Json> ApiService::post(QString path, RequestBody body, RequestKind kind, Caller caller) {
    // "/app/b/auth/login" becomes "/api/app/b/auth/login", while a path that already starts with
    // "/api" stays as it is.
    const QString fullPath = path.startsWith(QLatin1String("/api")) ? path : QStringLiteral("/api") + path;
    const QUrl url(m_appOrigin + fullPath);
    const bool isLoginPath = path.contains(QLatin1String("/auth/login"));
    // Held by the call: a waiter outlives a reset of the service.
    const std::shared_ptr<LoginGate> logins = m_logins;
    // A login's own number: login() counts it just before it calls this.
    const quint64 loginNumber = m_loginNumber;
    int retries = 0;

    // Each pass is one attempt. The wait for a running login sits inside the loop so that a
    // background request's retries are held back as well as its first attempt.
    for (;;) {
        // The login about to answer replaces the session this would carry.
        if (caller == Caller::Background && !isLoginPath && logins->isRunning()) {
            logInfo(QStringLiteral("[ApiService] ⏳ 正在登录，等待登录完成后再发送: POST ") + fullPath);
            co_await LoginGate::untilIdle(logins);
        }
        // The session as this attempt finds it. After the wait for the answer, both are compared
        // with the members to see whether another call changed the session meanwhile.
        const std::optional<QString> startingCookie = m_sessionCookie;
        const quint64 startingEpoch = m_sessionEpoch;
        // Built afresh in each pass: send() takes the request over, and a retry must carry the
        // cookie of that moment. The body is copied for the same reason.
        HttpRequest request;
        request.url = url;
        request.body = body;
        LogMasking::HeaderList headersForLog{{"Content-Type", contentTypeForLog(body).toUtf8()}};
        if (!isLoginPath && m_sessionCookie && !m_sessionCookie->isEmpty()) {
            request.headers.append({"Cookie", m_sessionCookie->toUtf8()});
            // The empty value lets the log show that a cookie went along without handing its
            // content to the logger.
            headersForLog.append({"Cookie", QByteArray()});
        }
        logInfo(QStringLiteral("[API Request] POST ") + fullPath + QStringLiteral("\n  Headers: ") +
                LogMasking::headersText(headersForLog) + QStringLiteral("\n  Data: ") +
                requestBodyForLog(body));

        // Carries the failure out of the catch block, because C++ does not allow co_await inside a
        // handler and the retry below has to wait.
        std::optional<HttpFailure> failure;
        HttpResponse response;
        try {
            response = co_await m_http->send(std::move(request));
        } catch (const HttpFailure& error) {
            failure = error;
        }
        if (failure) {
            // A write whose answer did not come may have been carried out:
            // sending it again could print twice or claim a second task.
            const bool retryable = failure->kind() == HttpFailure::Kind::ConnectionTimeout ||
                                   (failure->kind() == HttpFailure::Kind::ReceiveTimeout &&
                                    kind == RequestKind::Read);
            // With three retries used up, a time-out falls through to the throw below; until then
            // the pause is a flat second.
            if (retryable && retries < kMaxRetries) {
                ++retries;
                logWarning(QStringLiteral("[ApiService] 🔌 网络超时，稍后重试 (#%1)...").arg(retries));
                co_await clock().sleep(1000);
                continue;
            }
            const QString text = describeError(*failure);
            // The screen's text hides the cause; the log keeps it.
            logError(QStringLiteral("[API Error] POST ") + fullPath + QStringLiteral(" failed: ") + text +
                     QStringLiteral(" [") + HttpFailure::kindName(failure->kind()) + QStringLiteral(": ") +
                     LogMasking::cutForLog(failure->detail()) + QLatin1Char(']'));
            const ApiError::Reach reach = failure->neverSent()     ? ApiError::Reach::notSent
                                          : failure->hasResponse() ? ApiError::Reach::answered
                                                                   : ApiError::Reach::unanswered;
            throw ApiError(text, failure->isTimeout(), reach, failure->status());
        }

        logDebug(QStringLiteral("[API Response] %1").arg(response.status));

        // Whether another call stored a session while this attempt was out;
        // a cookie of this answer itself does not count (a lost-session
        // answer may hand out a fresh session that is not logged in).
        const bool renewedMeanwhile = m_sessionCookie != startingCookie || m_sessionEpoch != startingEpoch;
        if (const auto cookie = cookieFromResponse(response)) {
            // Only the login started last may set the session. If login 1 answers after login 2
            // was started, its number no longer matches and its cookie is dropped.
            if (isLoginPath && loginNumber == m_loginNumber) {
                storeSessionCookie(*cookie);
                // Moving the epoch on makes answers to requests sent under the old session fail
                // the comparison below, so they cannot overwrite the new cookie.
                ++m_sessionEpoch;
            } else if (isLoginPath) {
                // The guest typed a code while a re-login ran: the session
                // of the login asked for last is the one that stays.
                logInfo(QStringLiteral("[ApiService] 🔄 已有更新的登录请求，忽略本次登录返回的 Cookie"));
            } else if (m_sessionEpoch == startingEpoch) {
                // The epoch stays put here: a refreshed cookie continues the same session, so
                // other requests still out may refresh it too.
                storeSessionCookie(*cookie);
            } else {
                // Sent before the session was cleared or a login renewed it:
                // its cookie belongs to the session before.
                logInfo(QStringLiteral("[ApiService] 🔄 会话已在本次请求期间更新，忽略旧会话返回的 Cookie: POST ") +
                        fullPath);
            }
        }

        // Comes after the cookie handling, so a cookie sent with such an answer, say a 201, is
        // still taken over. It is thrown at once, without a retry.
        if (response.status != 200) {
            throw ApiError(QStringLiteral("HTTP Error %1: %2")
                               .arg(response.status)
                               .arg(LogMasking::maskedText(response.body)),
                           false, ApiError::Reach::answered, response.status);
        }
        const Json& answer = response.body;
        if (!answer.is_object()) co_return answer;
        const Json* code = JsonValues::member(answer, "code");
        // Only a numeric zero counts as success. A missing code, or "0" as text, goes on to the
        // message checks below.
        if (code && code->is_number() && *code == 0) co_return answer;

        const QString message = JsonValues::optionalText(answer, "message").value_or(QString());

        if (message.contains(QStringLiteral("非法")) && retries < kMaxRetries) {
            ++retries;
            // The cookie alone decides the pause, and one set by this very answer counts as a
            // change. Unchanged, the waits grow with the counter, which has already been raised:
            // 1000, 2000, then 3000 ms.
            if (m_sessionCookie == startingCookie) {
                logWarning(QStringLiteral("[ApiService] ⚠️ 非法请求且 Cookie 未变，可能后端同步延迟，等待 %1ms 后重试 (#%2)...")
                               .arg(retries * 1000)
                               .arg(retries));
                co_await clock().sleep(retries * 1000);
            } else {
                logInfo(QStringLiteral("[ApiService] 🔄 检测到非法请求响应，但 Cookie 本次请求期间已被并发更新，立即重试 (#%1)...")
                            .arg(retries));
            }
            continue;
        }

        // Either the wording or a numeric code 401 marks a lost session, so a message without a
        // code is enough.
        const bool sessionLost = message.contains(QStringLiteral("未登录")) ||
                                 message.contains(QStringLiteral("登录失效")) ||
                                 (code && code->is_number() && *code == 401);
        // A login must not trigger another login, since the re-login below comes back through
        // post(). With the retries spent, the caller gets the backend's last refusal as a normal
        // return value, not as an exception.
        if (!sessionLost || isLoginPath || retries >= kMaxRetries) co_return answer;

        // One login at a time: a login that runs, or one that renewed the
        // session while this attempt was out, stands for this call's own.
        if (logins->isRunning()) {
            ++retries;
            logInfo(QStringLiteral("[ApiService] 🔄 检测到登录失效 (") + message +
                    QStringLiteral(")，正在登录中，等待登录完成后重试 (#%1)...").arg(retries));
            co_await LoginGate::untilIdle(logins);
            continue;
        }
        // Uses the comparison made before this answer's own cookie was stored. Otherwise a fresh
        // but not logged-in cookie would pass for a renewal and the login would be skipped.
        if (renewedMeanwhile) {
            ++retries;
            logInfo(QStringLiteral("[ApiService] 🔄 检测到登录失效 (") + message +
                    QStringLiteral(")，但 Cookie 本次请求期间已被并发更新，立即重试 (#%1)...").arg(retries));
            continue;
        }

        logWarning(QStringLiteral("[ApiService] ⚠️ 检测到登录失效 (") + message +
                   QStringLiteral(")，尝试使用本地保存的授权码重新登录 (#%1)...").arg(retries + 1));
        const std::optional<QString> accessCode = secrets().stringOrDrop(QStringLiteral("loginCode"));
        // Without a stored code nobody can be logged in here, so the lost-session answer itself
        // goes back to the caller.
        if (!accessCode || accessCode->isEmpty()) {
            logWarning(QStringLiteral("[ApiService] ⚠️ 本地无 loginCode，无法自动重登录。"));
            co_return answer;
        }
        Json relogin;
        std::exception_ptr reloginError;
        try {
            relogin = co_await login(*accessCode);
        } catch (...) {
            // A failed re-login does not replace the result: the caller receives the answer to its
            // own request, and the login's error goes only to the log.
            reloginError = std::current_exception();
        }
        if (reloginError) {
            logError(QStringLiteral("[ApiService] ❌ 自动重登录异常: ") + errorText(reloginError));
            co_return answer;
        }
        const Json* reloginCode = JsonValues::member(relogin, "code");
        if (!(reloginCode && reloginCode->is_number() && *reloginCode == 0)) {
            logError(QStringLiteral("[ApiService] ❌ 自动重登录失败: ") +
                     JsonValues::optionalText(relogin, "message").value_or(QString()));
            co_return answer;
        }
        logInfo(QStringLiteral("[ApiService] ✅ 自动重新登录成功，立即重试原请求..."));
        // Counted like any other retry, so a backend that keeps reporting a lost session after
        // good logins cannot keep the loop going.
        ++retries;
    }
}

// The order matters: time-outs and connection trouble get fixed texts before the backend's own
// message is looked for. A failure with status 502 and no message ends as "网络访问异常 (502)".
QString ApiService::describeError(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const HttpFailure*>(&error)) {
        if (failure->isTimeout()) return kTimeoutText;
        if (failure->kind() == HttpFailure::Kind::ConnectionError) return kNetworkUnavailable;
        if (failure->cause() == HttpFailure::Cause::Socket) return kNetworkUnavailable;
        if (failure->hasResponse()) {
            if (const auto message = JsonValues::optionalText(failure->responseBody(), "message")) {
                return *message;
            }
        }
        return QStringLiteral("网络访问异常 (") +
               (failure->status() ? QString::number(*failure->status()) : QStringLiteral("未连接")) +
               QLatin1Char(')');
    }
    const QString text = errorText(error);
    // Errors that are not an HttpFailure can be told only by their text; "connectionError" is the
    // name kindName() gives that kind.
    if (text.contains(QLatin1String("SocketException")) || text.contains(QLatin1String("Failed host lookup")) ||
        text.contains(QLatin1String("connectionError"))) {
        return kNetworkUnavailable;
    }
    return text;
}

QString ApiService::timeoutText() { return kTimeoutText; }

QString ApiService::describeError(std::exception_ptr error) {
    return textOfException(error, [](const std::exception& e) { return describeError(e); });
}

QString ApiService::errorText(const std::exception& error) {
    QString text;
    if (const auto* apiError = dynamic_cast<const ApiError*>(&error)) {
        text = apiError->message();
    } else {
        // what() is read as UTF-8, matching toStdString(), which encodes that way.
        text = QString::fromUtf8(error.what());
    }
    // The prefix is exactly 11 characters long, colon and space included.
    if (text.startsWith(QLatin1String("Exception: "))) text.remove(0, 11);
    return text;
}

QString ApiService::errorText(std::exception_ptr error) {
    return textOfException(error, [](const std::exception& e) { return errorText(e); });
}

std::optional<QString> ApiService::fixUrl(const std::optional<QString>& text) const {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    QString url = *text;
    url.replace(QLatin1String("&Authorization=null"), QString());
    // Must run before the next replacement. "/a.png?Authorization=null&w=2" becomes "/a.png?w=2"
    // here; with the order swapped the question mark would go too and leave "/a.png&w=2".
    url.replace(QLatin1String("?Authorization=null&"), QLatin1String("?"));
    url.replace(QLatin1String("?Authorization=null"), QString());
    if (!url.startsWith(QLatin1String("http"))) {
        // Exactly one slash joins the two parts: both "img/a.png" and "/img/a.png" give the origin
        // followed by "/img/a.png".
        return m_appOrigin + (url.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + url;
    }
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<LogMasking::HeaderList> ApiService::adminCookieOptions() const {
    // An empty cookie counts as no session, so callers get nothing instead of a blank Cookie
    // header.
    if (!m_adminSessionCookie || m_adminSessionCookie->isEmpty()) return std::nullopt;
    return LogMasking::HeaderList{{"Cookie", m_adminSessionCookie->toUtf8()}};
}
