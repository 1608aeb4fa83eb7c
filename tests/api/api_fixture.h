#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QFile>
#include <QTest>
#include <functional>
#include <QString>

#include "api/api_service.h"
#include "api/app_http_overrides.h"
#include "api/device_identity.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/preference_store.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/network_test_loop.h"
#include "support/temp_home.h"

// A device identity a test controls: an id, an empty id, or a failure.
class FixedDeviceIdentity : public DeviceIdentity {
public:
    explicit FixedDeviceIdentity(std::optional<QString> id) : m_id(std::move(id)) {}
    QString deviceId() const override {
        if (!m_id) throw std::runtime_error("device information unavailable");
        return *m_id;
    }

private:
    std::optional<QString> m_id;
};

// One test's world: a temporary home with its log file, a fake clock, the
// fake backend trusted through the throw-away CA, and a fresh ApiService
// pointed at it.
class ApiFixture {
public:
    explicit ApiFixture(std::optional<QString> deviceId = QStringLiteral("TEST-DEVICE-1"),
                        ThrowawayCa::Server certificate = ThrowawayCa::Server::Loopback)
        : backend(certificate), loop(clock.clock, [this] { return backend.stallCount(); }) {
        // The loop lets fake time pass a network time-out only after the
        // server stalled; the image downloads' stall timer is one too, so a
        // download slowed by a busy machine is not taken for a stalled one.
        NetworkImageCache::instance().setStallTimeoutMs(HttpClient::kReceiveTimeoutMs);
        LogService::instance().init();
        AppHttpOverrides::install(FakeBackend::caPem());
        started = backend.start();
        identity = std::make_shared<FixedDeviceIdentity>(std::move(deviceId));
        resetApi(backend.origin());
    }

    ~ApiFixture() {
        const QString leaks = secretsInLog();
        if (!leaks.isEmpty()) QTest::qFail(qPrintable("secrets in the log file: " + leaks), __FILE__, __LINE__);
        ApiServiceDependencies idle;
        idle.appOrigin = QStringLiteral("https://127.0.0.1:9");
        idle.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        ApiService::resetInstance(std::move(idle));
        NetworkImageCache::instance().setStallTimeoutMs(NetworkImageCache::kDefaultStallTimeoutMs);
    }

    // A new ApiService (as after a restart) for an app origin; the admin
    // origin is the fake backend's unless named.
    ApiService& resetApi(const QString& appOrigin, std::function<QString()> buildNumber = {},
                         const QString& adminOrigin = QString()) {
        ApiServiceDependencies deps;
        deps.appOrigin = appOrigin;
        deps.adminOrigin = adminOrigin.isEmpty() ? backend.adminOrigin() : adminOrigin;
        deps.deviceIdentity = identity;
        deps.buildNumber = std::move(buildNumber);
        ApiService::resetInstance(std::move(deps));
        return api();
    }

    ApiService& api() { return ApiService::instance(); }

    template <typename T>
    NetworkTestLoop::Outcome<T> run(QCoro::Task<T> task) {
        return loop.run(std::move(task));
    }
    NetworkTestLoop::Outcome<bool> run(QCoro::Task<> task) { return loop.run(std::move(task)); }

    QString logText() const {
        QFile file(LogService::instance().logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Cookie values that went either way, and password values of request
    // bodies (JSON at any depth, multipart fields) that appear in the log.
    QString secretsInLog() const {
        QStringList secrets;
        auto cookieValues = [&secrets](const QByteArray& header) {
            for (const QByteArray& piece : header.split(';')) {
                const QByteArray pair = piece.trimmed();
                const qsizetype equals = pair.indexOf('=');
                if (equals > 0 && pair.size() - equals > 4) secrets << QString::fromUtf8(pair.mid(equals + 1));
            }
        };
        std::function<void(const Json&)> passwords = [&](const Json& value) {
            if (!value.is_object() && !value.is_array()) return;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (value.is_object() && QString::fromStdString(it.key()).contains("password", Qt::CaseInsensitive)) {
                    const QString text = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
                    if (text.size() >= 4) secrets << text;
                }
                passwords(*it);
            }
        };
        for (const LoopbackRequest& request : backend.requests()) {
            cookieValues(request.header("Cookie"));
            passwords(request.json);
            for (const auto& part : request.parts) {
                if (part.name.contains("password", Qt::CaseInsensitive) && part.data.size() >= 4) {
                    secrets << QString::fromUtf8(part.data);
                }
            }
        }
        for (const QByteArray& cookie : backend.sentCookies()) cookieValues(cookie.split(';').value(0));
        const QString log = logText();
        QStringList leaks;
        for (const QString& secret : secrets) {
            if (log.contains(secret)) leaks << secret;
        }
        return leaks.join(", ");
    }

    // The delays the code asked for, without the network time-outs.
    QList<int> waits() const {
        QList<int> result;
        for (int ms : clock.clock.requestedDelays()) {
            if (ms != HttpClient::kConnectTimeoutMs && ms != HttpClient::kReceiveTimeoutMs &&
                ms != HttpClient::kDeadlineMs) {
                result << ms;
            }
        }
        return result;
    }

    TempHome home;
    ScopedFakeClock clock;
    FakeBackend backend;
    NetworkTestLoop loop;
    std::shared_ptr<FixedDeviceIdentity> identity;
    bool started = false;
};

// JSON as its compact text: compares values, types and key order.
inline QString jsonDump(const Json& value) { return QString::fromStdString(value.dump()); }

inline QByteArray cookieHeaderOf(const LoopbackRequest& request) { return request.header("Cookie"); }
