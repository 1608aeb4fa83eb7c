#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "app/json.h"
#include "session/wedding_provider.h"
#include "support/console_capture.h"

// Sets the fields the generation and history code of the guest flow writes.
struct WeddingProviderTestAccess {
    static void setUploadImageId(WeddingProvider& p, std::optional<QString> id) {
        p.m_uploadImageId = std::move(id);
    }
    static void setCancelled(WeddingProvider& p, bool cancelled) { p.m_isCancelled = cancelled; }
    static void setResultId(WeddingProvider& p, std::optional<QString> id) { p.m_resultId = std::move(id); }
    static void setDrawId(WeddingProvider& p, std::optional<QString> id) { p.m_drawId = std::move(id); }
    static void setQrcodeUrl(WeddingProvider& p, std::optional<QString> url) { p.m_qrcodeUrl = std::move(url); }
    static void setMergeDone(WeddingProvider& p, bool done) { p.m_isMergeDone = done; }
    static void setGenerating(WeddingProvider& p, bool generating, std::optional<QString> step) {
        p.m_isGenerating = generating;
        p.m_generationStep = std::move(step);
    }
    static void setErrorMessage(WeddingProvider& p, std::optional<QString> text) {
        p.m_errorMessage = std::move(text);
    }
    static void fillGeneration(WeddingProvider& p) {
        p.m_uploadImageId = QStringLiteral("upload-1");
        p.m_isGenerating = true;
        p.m_generationStep = QStringLiteral("step_processing");
        p.m_aiImageUrl = QStringLiteral("https://127.0.0.1/ai.jpg");
        p.m_qrcodeUrl = QStringLiteral("https://127.0.0.1/qr.png");
        p.m_resultId = QStringLiteral("r1");
        p.m_drawId = QStringLiteral("d1");
        p.m_errorMessage = QStringLiteral("earlier failure");
        p.m_historyCursor = QStringLiteral("cursor-2");
        p.m_hasMoreHistory = false;
        p.m_beautifiedBytes = QByteArray("beauty");
    }
    static void fillCatalogue(WeddingProvider& p) {
        const Json style = Json::object({{"styleId", 900}, {"gridType", 1}});
        const Json model = Json::object({{"modelId", 700}});
        p.m_styles = {style};
        p.m_models = {model};
        p.m_modelsByGender = {{1, {model}}};
        p.m_selectedStyle = style;
        p.m_selectedModel = model;
    }
    static void cacheModels(WeddingProvider& p, int gender, QList<Json> list) {
        p.storeModels(gender, std::move(list));
    }
    static void setPreviewQualityLevel(WeddingProvider& p, int level) { p.m_previewQualityLevel = level; }
    // A catalogue as the backend would have delivered it, without a request.
    static void setStyles(WeddingProvider& p, QList<Json> styles) {
        p.m_styles = std::move(styles);
        emit p.changed();
    }
    static void setModels(WeddingProvider& p, int gender, QList<Json> models) {
        p.storeModels(gender, models);
        if (gender == p.m_selectedGender) p.m_models = std::move(models);
        emit p.changed();
    }
    static void setApplyCurves(WeddingProvider& p, bool on) { p.m_applyCurves = on; }
};

// A small picture with a different colour in each quarter.
inline QImage quarterImage(int width = 8, int height = 6) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.setPixelColor(x, y, QColor(right ? 220 : 30, bottom ? 200 : 60, right == bottom ? 40 : 180));
        }
    }
    return image;
}

inline QByteArray encodeImage(const QImage& image, const char* format = "JPG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Holds a worker until released. A failing test must not leave it blocked,
// or the process could not end: the gate opens fully when it goes.
class WorkerGate {
public:
    ~WorkerGate() { m_semaphore->release(1000); }
    // What the worker calls; it keeps the semaphore alive on its own.
    std::function<void()> waiter() const {
        return [semaphore = m_semaphore] { semaphore->acquire(); };
    }
    void release() { m_semaphore->release(); }

private:
    std::shared_ptr<QSemaphore> m_semaphore = std::make_shared<QSemaphore>();
};

// Keeps every thread of the global pool (or of the pool given) busy, so
// work handed to it (LUT loads and bakes) waits until release(): a test can
// act while it is surely still running.
class GlobalPoolHold {
public:
    explicit GlobalPoolHold(QThreadPool* pool = QThreadPool::globalInstance())
        : m_count(pool->maxThreadCount()) {
        auto started = std::make_shared<QSemaphore>();
        for (int i = 0; i < m_count; ++i) {
            pool->start([started, held = m_held] {
                started->release();
                held->acquire();
            });
        }
        started->acquire(m_count);
    }
    ~GlobalPoolHold() { release(); }
    void release() {
        if (m_released) return;
        m_released = true;
        m_held->release(m_count);
    }

private:
    int m_count;
    bool m_released = false;
    std::shared_ptr<QSemaphore> m_held = std::make_shared<QSemaphore>();
};

// A task started now and watched until it ends.
struct RunningTask {
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<> watchTask(QCoro::Task<> task, std::shared_ptr<RunningTask> state) {
    try {
        co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

inline std::shared_ptr<RunningTask> startTask(QCoro::Task<> task) {
    auto state = std::make_shared<RunningTask>();
    watchTask(std::move(task), state);
    return state;
}
