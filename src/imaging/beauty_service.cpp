/*
 * Retouches an encoded picture on a pool thread and falls back to the input when that fails.
 * processImage first waits for its turn in a process-wide queue, so its workers run one at a time,
 * then packs the settings into a map keyed by the constants below and starts the worker. The
 * default worker, runBeautyIsolate, checks the map's entries, builds a job from them and passes it
 * to the image engine. It reports failure by throwing; processImage catches that on the pool
 * thread, logs it and returns the original bytes.
 */
#include "imaging/beauty_service.h"

#include <deque>
#include <mutex>
#include <stdexcept>

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "imaging/face_landmark.h"
#include "imaging/image_engine.h"

const QString BeautyService::kBytes = QStringLiteral("bytes");
const QString BeautyService::kSmooth = QStringLiteral("smooth");
const QString BeautyService::kWhite = QStringLiteral("white");
const QString BeautyService::kEnableSmooth = QStringLiteral("enableSmooth");
const QString BeautyService::kEnableWhite = QStringLiteral("enableWhite");
const QString BeautyService::kEyeEnlarge = QStringLiteral("eyeEnlarge");
const QString BeautyService::kFaceSlim = QStringLiteral("faceSlim");
const QString BeautyService::kEyes = QStringLiteral("eyes");
const QString BeautyService::kJaws = QStringLiteral("jaws");

namespace {

QString kilobytes(qsizetype size) { return QString::number(size / 1024.0, 'f', 2); }

// One request at a time, handed on in arrival order.
class Turns {
public:
    // Returns a finished future when the turn is free, otherwise one that finishes when release
    // reaches it. Each turn acquired must be released once, or everyone behind it waits for good.
    QFuture<void> acquire() {
        std::lock_guard lock(m_mutex);
        if (!m_busy) {
            m_busy = true;
            return QtFuture::makeReadyFuture();
        }
        m_waiting.emplace_back();
        m_waiting.back().start();
        return m_waiting.back().future();
    }

    void release() {
        QPromise<void> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                m_busy = false;
                return;
            }
            // m_busy stays true while the turn passes on, so a request arriving at this moment
            // queues up instead of overtaking. With A running and B and C waiting, A's release
            // wakes B and leaves C at the front.
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Done after the lock is gone: finishing may run a continuation on this thread, and one
        // that calls acquire or release would block on a mutex this thread already holds.
        next.finish();
    }

private:
    std::mutex m_mutex;
    bool m_busy = false;
    std::deque<QPromise<void>> m_waiting;
};

Turns& turns() {
    static Turns instance;
    return instance;
}

// Gives the turn back however the holder's scope ends, by return or by exception. Create it only
// once acquire has finished, and do not copy it, since each copy would release again.
struct TurnHolder {
    ~TurnHolder() { turns().release(); }
};

std::mutex g_workerMutex;
std::function<QByteArray(const QVariantMap&)> g_worker;

// Returns a copy taken under the lock, so the worker runs without the lock and a later replacement
// does not touch one already running.
std::function<QByteArray(const QVariantMap&)> currentWorker() {
    std::lock_guard lock(g_workerMutex);
    if (g_worker) return g_worker;
    return &BeautyService::runBeautyIsolate;
}

// The result refers into the map, so it is valid only while the message lives unchanged.
const QVariant& entry(const QVariantMap& message, const QString& key) {
    const auto it = message.constFind(key);
    if (it == message.constEnd()) {
        throw std::invalid_argument("beauty message lacks \"" + key.toStdString() + "\"");
    }
    return it.value();
}

[[noreturn]] void wrongType(const QString& key) {
    throw std::invalid_argument("beauty message entry \"" + key.toStdString() +
                                "\" has the wrong type");
}

double number(const QVariantMap& message, const QString& key) {
    const QVariant& value = entry(message, key);
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
            return value.toDouble();
        default:
            wrongType(key);
    }
}

bool flag(const QVariantMap& message, const QString& key) {
    const QVariant& value = entry(message, key);
    if (value.typeId() != QMetaType::Bool) wrongType(key);
    return value.toBool();
}

template <typename T>
std::optional<QList<T>> optionalList(const QVariantMap& message, const QString& key) {
    // An absent entry gives nullopt, but a list that is present and empty counts as given;
    // runBeautyIsolate relies on the difference when it decides whether to load the model.
    const auto it = message.constFind(key);
    if (it == message.constEnd()) return std::nullopt;
    if (it->metaType() != QMetaType::fromType<QList<T>>()) wrongType(key);
    return it->value<QList<T>>();
}

// Carries a worker's result or its failure across threads as plain data; bytes stays unset when
// the worker threw.
struct WorkerOutcome {
    std::optional<QByteArray> bytes;
    QString error;
};

}  // namespace

void BeautyService::setWorkerForTests(std::function<QByteArray(const QVariantMap&)> worker) {
    std::lock_guard lock(g_workerMutex);
    g_worker = std::move(worker);
}

QVariantMap BeautyService::buildMessage(const QByteArray& bytes, bool enableSmooth,
                                        bool enableWhite, double eyeEnlarge, double faceSlim,
                                        double smooth, double white) {
    // Eyes and jaws are not among the entries, so for a message built here runBeautyIsolate loads
    // the face model.
    return {{kBytes, bytes},
            {kSmooth, smooth},
            {kWhite, white},
            {kEnableSmooth, enableSmooth},
            {kEnableWhite, enableWhite},
            {kEyeEnlarge, eyeEnlarge},
            {kFaceSlim, faceSlim}};
}

QCoro::Task<QByteArray> BeautyService::processImage(QByteArray bytes, bool enableSmooth,
                                                    bool enableWhite, double eyeEnlarge,
                                                    double faceSlim, double smooth, double white) {
    co_await turns().acquire();
    // Declared after the wait, so the turn is held from here until the coroutine's body ends, the
    // worker's run included.
    const TurnHolder holder;

    debugPrint(QStringLiteral("[BeautyService] 📥 收到美颜请求，输入大小: ") +
               kilobytes(bytes.size()) + QStringLiteral(" KB"));
    // A switched-off effect is logged as its neutral value, 0 for smoothing and 1 for whitening.
    // The message still carries the number passed in, together with the flag.
    debugPrint(
        QStringLiteral("[BeautyService] ⚙️ 参数: 磨皮=%1, 美白=%2, 瘦脸=%3, 大眼=%4")
            .arg(enableSmooth ? smooth : 0.0)
            .arg(enableWhite ? white : 1.0)
            .arg(faceSlim)
            .arg(eyeEnlarge));

    const QVariantMap message =
        buildMessage(bytes, enableSmooth, enableWhite, eyeEnlarge, faceSlim, smooth, white);
    // Picked after the turn has come, so a worker replaced while this request was queued is the
    // one used.
    const auto worker = currentWorker();
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    QFuture<WorkerOutcome> work = QtConcurrent::run([message, worker]() {
        WorkerOutcome result;
        // Exceptions are turned into data here. Left to escape, they would be rethrown from the
        // co_await and skip the fallback to the input bytes.
        try {
            result.bytes = worker(message);
        } catch (const std::exception& e) {
            result.error = QString::fromUtf8(e.what());
        } catch (...) {
            result.error = QStringLiteral("unknown error");
        }
        return result;
    });
    const WorkerOutcome outcome = co_await work;

    if (!outcome.error.isEmpty()) {
        debugPrint(QStringLiteral("[BeautyService] ❌ processImage 渲染管道发生异常: ") +
                   outcome.error);
        debugPrint(QStringLiteral("[BeautyService] 堆栈: BeautyService::runBeautyIsolate"));
    }
    debugPrint(QStringLiteral("[BeautyService] 📤 输出大小: ") +
               (outcome.bytes ? kilobytes(outcome.bytes->size()) + QStringLiteral(" KB")
                              : QStringLiteral("null")));
    // After a failure the caller gets its own input back, so the result alone does not tell
    // whether the picture was processed.
    co_return outcome.bytes ? *outcome.bytes : bytes;
}

QByteArray BeautyService::runBeautyIsolate(const QVariantMap& message) {
    // The entries are all checked before the engine is touched, so a malformed message throws
    // std::invalid_argument without starting any image work.
    const QVariant& bytesEntry = entry(message, kBytes);
    if (bytesEntry.typeId() != QMetaType::QByteArray) wrongType(kBytes);
    const QByteArray bytes = bytesEntry.toByteArray();
    const double smooth = number(message, kSmooth);
    const double white = number(message, kWhite);
    const bool enableSmooth = flag(message, kEnableSmooth);
    const bool enableWhite = flag(message, kEnableWhite);
    const double eyeEnlarge = number(message, kEyeEnlarge);
    const double faceSlim = number(message, kFaceSlim);
    const auto givenEyes = optionalList<EyeDescriptor>(message, kEyes);
    const auto givenJaws = optionalList<FaceSlimField>(message, kJaws);

    BeautyJob job{bytes,      enableSmooth, enableWhite, smooth,    white,
                  eyeEnlarge, faceSlim,     givenEyes,   givenJaws, {}};
    // The model is read only when the worker has to find the faces itself.
    if (!givenEyes || !givenJaws) job.model = FaceLandmark::modelBytes();
    ImageEngine* engine = ImageEngine::get();
    if (!engine) throw std::runtime_error("the image engine is not available");
    QString error;
    std::optional<QByteArray> encoded = engine->beautify(job, &error);
    // An error text wins even if bytes came back with it. Its wording reaches the log through the
    // catch in processImage.
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    // No error and no bytes means there is no new picture, and the input is returned unchanged.
    return encoded ? *encoded : bytes;
}
