#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "api/api_service.h"
#include "api/device_identity.h"
#include "app/clock.h"
#include "app/preference_store.h"

// An answer that is all there at once: the status, a JSON content type and
// the body, delivered on the next turn of the event loop as a socket would.
class FuzzReply : public QNetworkReply {
public:
    FuzzReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
              int status, QByteArray body, QObject* parent)
        : QNetworkReply(parent), m_body(std::move(body)) {
        setOperation(operation);
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        setHeader(QNetworkRequest::ContentLengthHeader, qint64(m_body.size()));
        QTimer::singleShot(0, this, [this] { deliver(); });
    }

    void abort() override {
        if (isFinished()) return;
        setError(OperationCanceledError, QStringLiteral("aborted"));
        finish();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return m_body.size() - m_offset + QNetworkReply::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min(maxSize, qint64(m_body.size()) - m_offset);
        if (count <= 0) return isFinished() ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    void deliver() {
        if (isFinished()) return;
        emit metaDataChanged();
        emit readyRead();
        emit downloadProgress(m_body.size(), m_body.size());
        finish();
    }
    void finish() {
        setFinished(true);
        emit finished();
    }

    QByteArray m_body;
    qint64 m_offset = 0;
};

// Every request the service sends gets the same answer.
class FuzzNetwork : public QNetworkAccessManager {
public:
    int status = 200;
    QByteArray body;
    int requests = 0;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice*) override {
        ++requests;
        return new FuzzReply(operation, request, status, body, this);
    }
};

// A clock whose short waits (the retry pauses) end at once and whose long
// ones (the connection, receive and request time-outs) never end, so an
// input costs no waiting and never meets a time-out that the answer did
// not cause. Its time stands still.
class FuzzClock : public Clock {
public:
    static constexpr int kNeverMs = 10000;
    static constexpr qint64 kNowMicros = 1740830400LL * 1000 * 1000;  // 2025-03-01 12:00 UTC

    qint64 nowMicros() const override { return kNowMicros; }
    qint64 monotonicMicros() const override { return kNowMicros; }
    ClockTimer* createTimer(QObject* parent) override { return new Timer(parent); }

private:
    class Timer : public ClockTimer {
    public:
        explicit Timer(QObject* parent) : ClockTimer(parent) {
            m_timer.setSingleShot(true);
            QObject::connect(&m_timer, &QTimer::timeout, this, [this] { emit timeout(); });
        }
        void start(int ms) override {
            m_interval = ms;
            m_timer.stop();
            m_waiting = ms >= kNeverMs;
            if (!m_waiting) m_timer.start(0);
        }
        void stop() override {
            m_waiting = false;
            m_timer.stop();
        }
        bool isActive() const override { return m_waiting || m_timer.isActive(); }

    private:
        QTimer m_timer;
        bool m_waiting = false;
    };
};

class FixedIdentity : public DeviceIdentity {
public:
    static inline const QString kId = QStringLiteral("fuzz-device");
    QString deviceId() const override { return kId; }
};

// An API service over in-memory stores and the fuzz network.
struct FuzzApi {
    PreferenceStore preferences{PreferenceStore::InMemory{}, QByteArray()};
    PreferenceStore secrets{PreferenceStore::InMemory{}, QByteArray()};
    FuzzNetwork network;
    FuzzClock clock;
    std::unique_ptr<ApiService> api;

    FuzzApi() {
        ApiService::Dependencies deps;
        deps.appOrigin = QStringLiteral("https://api.fuzz.example");
        deps.adminOrigin = QStringLiteral("https://admin.fuzz.example");
        deps.deviceIdentity = std::make_shared<FixedIdentity>();
        deps.preferences = &preferences;
        deps.secrets = &secrets;
        deps.clock = &clock;
        deps.network = &network;
        deps.buildNumber = [] { return QStringLiteral("1"); };
        api = std::make_unique<ApiService>(deps);
    }
};
