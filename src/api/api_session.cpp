// Device identity, device login, binding and the two sessions.
#include <QCryptographicHash>
#include <QUrl>

#include "api/api_error.h"
#include "api/api_service.h"
#include "api/device_identity.h"
#include "api/json_values.h"
#include "api/login_gate.h"
#include "api/model_list_cache.h"
#include "app/log_service.h"
#include "app/preference_store.h"

namespace {
const QString kDeviceIdKey = QStringLiteral("app_device_id");
const QString kSessionCookieKey = QStringLiteral("session_cookie");
const QString kAdminCookieKey = QStringLiteral("admin_session_cookie");
const QString kLastAuthKey = QStringLiteral("last_auth_timestamp");
const QString kAdminAccountKey = QStringLiteral("admin_session_account");

std::optional<QString> nonEmpty(std::optional<QString> text) {
    if (text && text->isEmpty()) return std::nullopt;
    return text;
}
}  // namespace

QCoro::Task<> ApiService::init() {
    // Each secret on its own: a damaged entry is dropped (with a log line)
    // and must not keep the device id from being read.
    m_sessionCookie = secrets().stringOrDrop(kSessionCookieKey);
    m_adminSessionCookie = secrets().stringOrDrop(kAdminCookieKey);

    QString hardwareId;
    try {
        hardwareId = m_deps.deviceIdentity->deviceId();
    } catch (const std::exception& error) {
        logError(QStringLiteral("[ApiService] Failed to get hardware device id: ") + errorText(error));
        m_deviceId.reset();
        co_return;
    }
    m_deviceId = hardwareId;
    logInfo(QStringLiteral("[ApiService] Windows Hardware Device ID: ") + hardwareId);
    if (!hardwareId.isEmpty()) {
        preferences().setString(kDeviceIdKey, hardwareId);
        co_return;
    }
    if (const auto stored = nonEmpty(preferences().stringOrDrop(kDeviceIdKey))) {
        m_deviceId = *stored;
        co_return;
    }
    m_deviceId = QStringLiteral("windows-") + nowMillisText();
    preferences().setString(kDeviceIdKey, *m_deviceId);
}

QCoro::Task<Json> ApiService::login(QString accessCode) {
    QString deviceId;
    if (m_deviceId && !m_deviceId->isEmpty()) {
        deviceId = *m_deviceId;
        preferences().setString(kDeviceIdKey, deviceId);
    } else if (const auto stored = nonEmpty(preferences().stringOrDrop(kDeviceIdKey))) {
        deviceId = *stored;
    } else {
        deviceId = QStringLiteral("android-client-") + nowMillisText();
        preferences().setString(kDeviceIdKey, deviceId);
    }

    // The code travels as a number: leading zeros are not sent, and a code
    // that is not a decimal integer is sent as 0.
    bool ok = false;
    const qlonglong number = accessCode.toLongLong(&ok, 10);
    Json body = Json::object();
    body["deviceId"] = jsonKey(deviceId);
    body["password"] = ok ? number : 0;

    // Requests that meet a lost session meanwhile wait for this login; the
    // request core keeps its cookie only while no later login has started
    // (post() takes the login's number as it starts).
    const LoginGate::Hold running(m_logins);
    ++m_loginNumber;
    co_return co_await post(QStringLiteral("/app/b/auth/login"), body);
}

QCoro::Task<> ApiService::clearSession() {
    // Answers to requests sent before this no longer set the session.
    ++m_sessionEpoch;
    m_sessionCookie.reset();
    secrets().remove(kSessionCookieKey);
    co_return;
}

QString ApiService::md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QCoro::Task<Json> ApiService::bindDevice(QString accountName, QString password) {
    const QString deviceId = m_deviceId.value_or(QString()).trimmed();
    if (deviceId.isEmpty()) {
        logError(QStringLiteral("[API Error] bindDevice verification failed: deviceId is null or empty"));
        co_return JsonValues::failureEnvelope(QStringLiteral("设备唯一标识(deviceId)验证失败：不能为空，请获取有效设备ID后再试"));
    }
    // The backend wants an unsalted digest of the operator password: it must
    // never travel without verified TLS.
    if (!isTlsAddress(QUrl(m_appOrigin))) {
        logError(QStringLiteral("[API Error] bindDevice refused: the backend address is not https"));
        co_return JsonValues::failureEnvelope(QStringLiteral("服务器地址不安全（需要 HTTPS），无法绑定设备，请检查服务器地址设置"));
    }

    Json body = Json::object();
    body["userName"] = jsonKey(accountName.trimmed());
    body["password"] = jsonKey(md5Hex(password.trimmed()));
    body["deviceId"] = jsonKey(deviceId);
    logInfo(QStringLiteral("[Debug] Binding Account: ") + accountName + QStringLiteral(", DeviceID: ") + deviceId);
    logInfo(QStringLiteral("[API Request] Binding device payload: ") + LogMasking::maskedText(body));

    Json answer;
    std::exception_ptr failure;
    try {
        // The backend binds on receipt: not sent again after a receive time-out.
        answer = co_await post(QStringLiteral("/app/b/device/bind"), body, RequestKind::Write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[API Error] Device bind failed: ") + errorText(failure));
        co_return JsonValues::failureEnvelope(describeError(failure));
    }
    co_return answer;
}

QCoro::Task<bool> ApiService::loadAdminSession() {
    m_adminSessionCookie = secrets().stringOrDrop(kAdminCookieKey);
    if (!m_adminSessionCookie || m_adminSessionCookie->isEmpty()) co_return false;
    logInfo(QStringLiteral("[ApiService] ✅ 成功加载后台运维管理凭证 Cookie"));
    co_return true;
}

QCoro::Task<> ApiService::clearAdminSession() {
    m_adminSessionCookie.reset();
    secrets().remove(kAdminCookieKey);
    // The console keeps the admin login time among the ordinary preferences;
    // remove it wherever it lies.
    preferences().remove(kLastAuthKey);
    secrets().remove(kLastAuthKey);
    secrets().remove(kAdminAccountKey);
    // The model pages belong to the operator who leaves.
    modelListCache().clear();
    logWarning(QStringLiteral("[ApiService] ⚠️ 后台运维管理凭证已失效并清理"));
    co_return;
}

std::optional<QString> ApiService::adminAccount() const {
    try {
        const auto account = secrets().getString(kAdminAccountKey);
        if (account && !account->isEmpty()) return account;
    } catch (const PreferenceTypeError&) {
    }
    return std::nullopt;
}

void ApiService::storeAdminAccount(const QString& account) {
    if (!secrets().setString(kAdminAccountKey, account)) {
        logWarning(QStringLiteral("[ApiService] ⚠️ 后台运维账号未能保存到本地"));
    }
}
