/*
 * Runs one system camera through a plug-in controller, from choosing the camera to previews, zoom
 * and still pictures. initialize() tries presets from the finest down until a controller starts in
 * time; pictures, zoom and the resolution then depend on controllerReady(). Calls overlap at their
 * co_await points, so an operation in progress holds its own shared_ptr to the controller. Starts
 * and pictures also compare m_epoch after waiting, to learn whether dispose() ran meanwhile. A
 * still passes through a temporary file that is read into memory and then deleted.
 */
#include "camera/windows_camera_adapter.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "app/exception_text.h"
#include "app/app_paths.h"
#include "app/log_service.h"
#include "camera/async_latch.h"
#include "camera/camera_preview.h"

namespace {

// A still larger than this is not a photo.
constexpr qint64 kMaxStillBytes = 200ll * 1024 * 1024;

// The controller's preview frames, shown mirrored in their own frame first
// and then turned.
class ControllerFrameSource : public PreviewFrameSource {
public:
    // Without a controller nothing is connected and frame() answers a null image.
    explicit ControllerFrameSource(CameraPluginController* controller) : m_controller(controller) {
        if (m_controller) {
            connect(m_controller, &CameraPluginController::previewFrameChanged, this,
                    &PreviewFrameSource::frameChanged);
        }
    }
    QImage frame() const override { return m_controller ? m_controller->previewFrame() : QImage(); }

private:
    // A QPointer becomes null when the controller is deleted, so a preview that outlives it gets
    // null images instead of reading a dangling pointer. The source does not keep the controller
    // alive.
    QPointer<CameraPluginController> m_controller;
};

// A file for one still in the private temporary folder, made exclusively.
std::optional<QString> makeStillFile() {
    if (!AppPaths::hasPrivateTempDir()) return std::nullopt;
    // Counts on across attempts and calls, so two stills in the same millisecond still get
    // different names, such as one ending in _1.jpg and the next in _2.jpg.
    static quint64 sequence = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = QDir(AppPaths::privateTempDir())
                                 .filePath(QStringLiteral("webcam_%1_%2.jpg")
                                               .arg(QDateTime::currentMSecsSinceEpoch())
                                               .arg(++sequence));
        QFile file(path);
        // NewOnly makes the open fail if the name exists, so a file already there is not
        // overwritten; the next attempt uses a higher number, and after 16 failures the answer is
        // none.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // The QFile closes as it goes out of scope and leaves an empty file that reserves the
            // name for the plug-in to write to. From here the caller has to remove it.
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace

WindowsCameraAdapter::WindowsCameraAdapter(CameraPlugin& plugin, QObject* parent)
    : CameraAdapter(parent), m_plugin(plugin) {}

WindowsCameraAdapter::~WindowsCameraAdapter() {
    // Dropped without a dispose (a failed probe, the process ending): the
    // controller is let go; its own release needs no waiting here.
    if (m_controller) m_controller->dispose();
}

// A non-null m_controller is not enough: initialize() stores it before its start has finished.
// m_initialized is set only after a start that succeeded within the limit.
bool WindowsCameraAdapter::controllerReady() const {
    return m_initialized && m_controller && m_controller->isInitialized();
}

QCoro::Task<bool> WindowsCameraAdapter::initialize(std::optional<QVariantMap> options) {
    try {
        // A repeated initialize() lets go of the earlier controller before a new one is made.
        if (m_initialized) co_await dispose();
        const QList<CameraDescription> cameras = co_await m_plugin.availableCameras();
        debugPrint(QStringLiteral("[WindowsCameraAdapter] 正在枚举系统相机，发现数量: ") +
                   QString::number(cameras.size()));
        for (int i = 0; i < cameras.size(); ++i) {
            debugPrint(QStringLiteral("  - 相机[%1]: %2, 方向: %3")
                           .arg(i)
                           .arg(cameras[i].name, toText(cameras[i].lensDirection)));
        }
        if (cameras.isEmpty()) {
            debugPrint(QStringLiteral("[WindowsCameraAdapter] ❌ 未发现任何系统相机"));
            co_return false;
        }
        CameraDescription selected = cameras.first();
        // Only a real bool counts. A missing key or a string such as "true" keeps the first
        // camera, and so does a request for a front camera when none is listed.
        const QVariant isFront = options ? options->value(QStringLiteral("isFront")) : QVariant();
        if (isFront.typeId() == QMetaType::Bool && isFront.toBool()) {
            for (const CameraDescription& camera : cameras) {
                if (camera.lensDirection == CameraLensDirection::front) {
                    selected = camera;
                    break;
                }
            }
        }
        m_selected = selected;
        // Read after the dispose at the top, which therefore does not count as an interruption; a
        // dispose from here on does.
        const quint64 epoch = m_epoch;
        QString lastError;
        // Tried from the highest resolution down, and the first success ends the loop. Each start
        // may take up to kLimitMs, so three time-outs add up to 3 x 5000 ms = 15 s, besides the
        // disposals between them.
        for (const ResolutionPreset preset :
             {ResolutionPreset::veryHigh, ResolutionPreset::high, ResolutionPreset::medium}) {
            debugPrint(QStringLiteral("[WindowsCameraAdapter] 🔄 正在尝试初始化配置: preset=") +
                       toText(preset) + QStringLiteral(", format=null ..."));
            std::shared_ptr<CameraPluginController> controller =
                m_plugin.createController(selected, preset, false);
            // Stored before the start is awaited, so that a dispose() during the wait finds this
            // controller and can release it.
            m_controller = controller;
            // The start task keeps its controller alive however late it ends.
            auto start = [](std::shared_ptr<CameraPluginController> c) -> QCoro::Task<> {
                co_await c->initialize();
            };
            QCoro::Task<TimedOutcome<LatchDone>> racing = raceWithin(start(controller), kLimitMs);
            const TimedOutcome<LatchDone> outcome = co_await racing;
            // m_selected alone would miss a dispose() followed by another initialize(), which
            // fills it again; the epoch still differs then.
            if (!m_selected || epoch != m_epoch) {
                // A dispose ran meanwhile.
                if (m_controller == controller) m_controller.reset();
                co_await controller->dispose();
                co_return false;
            }
            if (outcome.ok()) {
                const QSizeF size = controller->previewSize().value_or(QSizeF());
                debugPrint(QStringLiteral("[WindowsCameraAdapter] ✅ 相机初始化成功: preset=") +
                           toText(preset));
                debugPrint(QStringLiteral(
                               "[WindowsCameraAdapter]   - 实际生效的分辨率 (previewSize): %1x%2")
                               .arg(size.width())
                               .arg(size.height()));
                // An unknown size is QSizeF(), which is -1 x -1, so the height test logs 0 instead
                // of a meaningless ratio. 1920x1080 gives about 1.78.
                debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 纵横比 (aspectRatio): %1")
                               .arg(size.height() > 0 ? size.width() / size.height() : 0.0));
                // Set before changed() is emitted, so that a listener which asks during the signal
                // already finds the adapter ready.
                m_initialized = true;
                emit changed();
                co_return true;
            }
            lastError = outcome.timedOut
                            ? QStringLiteral("Camera initialization timed out at ") + toText(preset)
                            : exceptionText(outcome.error);
            debugPrint(QStringLiteral("[WindowsCameraAdapter] ⚠️ 尝试以 preset=") +
                       toText(preset) + QStringLiteral(" 初始化失败: ") + lastError);
            // Dropped before the wait below, so that no other call picks up the failed controller
            // while it is being disposed of.
            if (m_controller == controller) m_controller.reset();
            co_await controller->dispose();
        }
        debugPrint(
            QStringLiteral("[WindowsCameraAdapter] ❌ 所有相机初始化尝试均告失败。最后错误: ") +
            lastError);
        co_return false;
    } catch (const std::exception& e) {
        // Standard exceptions from outside the race, such as a failed camera listing, end here as
        // false, so the caller sees them as an ordinary failed start.
        debugPrint(QStringLiteral("[WindowsCameraAdapter] 初始化主入口发生异常: ") +
                   QString::fromUtf8(e.what()) + QStringLiteral("\n[堆栈信息]\n(none)"));
        co_return false;
    }
}

QCoro::Task<> WindowsCameraAdapter::dispose() {
    // All state is reset before the signal and the wait: listeners find the adapter not ready, and
    // starts or pictures that resume later see a changed epoch.
    ++m_epoch;
    m_initialized = false;
    m_selected.reset();
    // The move empties the member at once, so a second dispose() finds nothing to release, while
    // the local pointer keeps the controller alive until its own dispose has ended.
    std::shared_ptr<CameraPluginController> old = std::move(m_controller);
    emit changed();
    if (old) co_await old->dispose();
}

QCoro::Task<std::optional<QByteArray>> WindowsCameraAdapter::takePicture() {
    QElapsedTimer total;
    total.start();
    if (!controllerReady()) {
        debugPrint(QStringLiteral(
            "[WindowsCameraAdapter] 📸 拍照失败: 适配器未就绪或控制器为空"));
        co_return std::nullopt;
    }
    // Ours for the whole picture, whatever a dispose does meanwhile.
    const std::shared_ptr<CameraPluginController> controller = m_controller;
    const quint64 epoch = m_epoch;
    const QSizeF size = controller->previewSize().value_or(QSizeF());
    debugPrint(QStringLiteral(
        "[WindowsCameraAdapter] ================== 📸 启动拍照诊断 =================="));
    debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 当前预设 (preset): ") +
               toText(controller->preset()));
    debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 拍照尺寸 (previewSize): %1x%2")
                   .arg(size.width())
                   .arg(size.height()));
    debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 纵横比 (aspectRatio): %1")
                   .arg(size.height() > 0 ? size.width() / size.height() : 0.0));
    std::optional<QByteArray> bytes;
    std::optional<QString> path;
    if (m_selected) {
        // Without a file no picture is attempted, and the function answers none after the closing
        // log line.
        path = makeStillFile();
        if (!path) {
            logError(
                QStringLiteral("[WindowsCameraAdapter] cannot create a still file in the private "
                               "temporary folder; no picture"));
        }
    }
    if (path) {
        debugPrint(QStringLiteral("[WindowsCameraAdapter] 📸 正在调用 takePicture()..."));
        QElapsedTimer step;
        step.start();
        const QString target = *path;
        // The controller and file name are parameters, not captures, because a coroutine keeps
        // copies of its parameters in its own frame. Captures would belong to the lambda object,
        // which can be gone while a shot that ran past the limit is still going on.
        auto shoot = [](std::shared_ptr<CameraPluginController> c, QString file) -> QCoro::Task<> {
            QCoro::Task<> shooting = c->takePicture(file);
            co_await shooting;
        };
        // A still that lands after the limit is nobody's: remove it then.
        std::function<void(const TimedOutcome<LatchDone>&)> removeLate =
            [target](const TimedOutcome<LatchDone>&) { QFile::remove(target); };
        QCoro::Task<TimedOutcome<LatchDone>> racing =
            raceWithin(shoot(controller, target), kLimitMs, removeLate);
        const TimedOutcome<LatchDone> outcome = co_await racing;
        if (outcome.ok()) {
            debugPrint(QStringLiteral("[WindowsCameraAdapter] ✅ takePicture() 成功，耗时: %1 ms")
                           .arg(step.elapsed()));
            // After a dispose the file is not read at all, but it is still removed below.
            if (m_selected && epoch == m_epoch) {
                step.restart();
                QFile file(target);
                // The size is tested before reading, so an oversized file never gets into memory.
                // The limit is 200 x 1024 x 1024 = 209715200 bytes: a file of exactly that size
                // passes, one byte more is treated like an unreadable file and leaves bytes empty.
                if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxStillBytes) {
                    bytes = file.readAll();
                    debugPrint(
                        QStringLiteral(
                            "[WindowsCameraAdapter] ✅ 读取图像文件成功，大小: %1 字节，耗时: %2 ms")
                            .arg(bytes->size())
                            .arg(step.elapsed()));
                } else {
                    debugPrint(
                        QStringLiteral("[WindowsCameraAdapter] ⚠️ 拍照失败: cannot read ") +
                        target);
                }
            }
        } else {
            const QString error = outcome.timedOut ? QStringLiteral("takePicture timed out")
                                                   : exceptionText(outcome.error);
            debugPrint(QStringLiteral("[WindowsCameraAdapter] ⚠️ 拍照失败: ") + error);
            // Rethrowing is how the type behind an exception_ptr is recovered; a plug-in error
            // adds its code and description to the log. After a time-out there may be no
            // exception, and rethrowing a null pointer is undefined, hence the test. Other types
            // are swallowed, as their text is logged already.
            try {
                if (outcome.error) std::rethrow_exception(outcome.error);
            } catch (const CameraPluginError& e) {
                debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 错误码 (code): ") + e.code());
                debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 错误信息 (description): ") +
                           e.description());
            } catch (...) {
            }
            debugPrint(QStringLiteral("[WindowsCameraAdapter]   - 异常堆栈:\n(none)"));
        }
        // The guest's photo does not stay on disk once it has been read.
        QFile::remove(target);
    }
    debugPrint(QStringLiteral("[WindowsCameraAdapter] ================== 📸 拍照诊断结束 "
                              "(总耗时: %1 ms) ==================")
                   .arg(total.elapsed()));
    if (!m_selected || epoch != m_epoch) co_return std::nullopt;
    // Still empty if the file could not be made, the shot failed or timed out, or the file could
    // not be read.
    co_return bytes;
}

// Only logs the request: the resolution comes from the preset that initialize() settled on.
QCoro::Task<> WindowsCameraAdapter::setResolution(int width, int height) {
    Q_UNUSED(width);
    Q_UNUSED(height);
    debugPrint(
        QStringLiteral("[WindowsCameraAdapter] ⚠️ Windows 平台下已锁定使用 1920x1080 "
                       "分辨率，忽略切换请求"));
    co_return;
}

QCoro::Task<> WindowsCameraAdapter::setExposure(double) { co_return; }

QCoro::Task<> WindowsCameraAdapter::setZoom(double fraction) {
    if (!controllerReady()) co_return;
    // A copy of its own, because a dispose() during any of the three waits below empties
    // m_controller.
    const std::shared_ptr<CameraPluginController> controller = m_controller;
    try {
        const double maximum = co_await controller->maxZoomLevel();
        const double minimum = co_await controller->minZoomLevel();
        // Maps the fraction linearly onto the camera's range: with a minimum of 1 and a maximum of
        // 5, 0.25 gives 1 + 4 x 0.25 = 2. The formula expects 0..1 and does not limit the value
        // itself.
        co_await controller->setZoomLevel(minimum + (maximum - minimum) * fraction);
    } catch (...) {
        // A zoom the camera refuses changes nothing.
    }
}

QCoro::Task<> WindowsCameraAdapter::setConfigValue(QString, QString) { co_return; }

QCoro::Task<> WindowsCameraAdapter::setFocusPoint(QPointF) {
    debugPrint(QStringLiteral("[WindowsCameraAdapter] 暂不支持坐标对焦"));
    co_return;
}

QWidget* WindowsCameraAdapter::buildPreview(bool mirror, int quarterTurns, QWidget* parent) {
    PreviewSpec spec;
    spec.mirror = mirror;
    // Keeps the turn within 0..3, also for negative values: 4 becomes 0, 5 becomes 1 and -1
    // becomes 3.
    spec.quarterTurns = quarterTurns & 3;
    // A preview built before the controller is ready gets no frame source.
    if (controllerReady()) {
        spec.source = std::make_shared<ControllerFrameSource>(m_controller.get());
    }
    spec.busy = true;  // a progress ring until frames come
    return CameraPreviewFactory::build(spec, parent);
}

std::optional<QSize> WindowsCameraAdapter::currentResolution() const {
    if (!controllerReady()) return std::nullopt;
    const std::optional<QSizeF> size = m_controller->previewSize();
    // Even a ready controller may not know its size yet; that is passed on as none rather than as
    // a zero size.
    if (!size) return std::nullopt;
    return QSize(int(size->width()), int(size->height()));
}

std::optional<QSize> WindowsCameraAdapter::previewPictureSize() const {
    return currentResolution();
}
