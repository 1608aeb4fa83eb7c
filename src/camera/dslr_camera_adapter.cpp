/*
 * Drives a DSLR through WindowsHardware: it opens and releases the session, reads captured
 * pictures from their files and turns Live View JPEGs into preview images. A frame goes from the
 * DslrController's signal into m_liveViewFrame, and from there through liveViewFrameChanged() to
 * each DslrFrameSource, which decodes it. m_initialized gates that path as well as takePicture()
 * and setConfigValue(). A lost session clears it, so initialize() has to succeed again before the
 * camera can be used.
 */
#include "camera/dslr_camera_adapter.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPointer>

#include "app/log_service.h"
#include "camera/camera_preview.h"
#include "camera/dslr_controller.h"
#include "camera/windows_hardware.h"
#include "platform/method_channel.h"
#include "platform/native_camera_channels.h"
#include "platform/windows_hardware_slot.h"

namespace {

// 200 * 1024 * 1024 is 209,715,200 bytes; takePicture() does not read a larger file into memory
// and returns no picture for it.
constexpr qint64 kMaxPictureBytes = 200ll * 1024 * 1024;
// A Live View frame is decoded only up to this many pixels.
constexpr qint64 kMaxFramePixels = 16ll * 1024 * 1024;

// The adapter's Live View JPEGs, decoded as they come; a frame that does
// not decode leaves the previous one on screen.
class DslrFrameSource : public PreviewFrameSource {
public:
    explicit DslrFrameSource(DslrCameraAdapter* adapter) : m_adapter(adapter) {
        connect(adapter, &DslrCameraAdapter::liveViewFrameChanged, this, &DslrFrameSource::decode);
        // Picks up a frame the adapter already holds, so a new preview need not wait for the next
        // signal.
        decode();
    }
    QImage frame() const override { return m_image; }

private:
    void decode() {
        if (!m_adapter) return;
        QByteArray bytes = m_adapter->liveViewFrame();
        // The adapter's frame becomes empty on dispose() or a lost session. The old image is
        // dropped then, and the signal is sent only if there was one.
        if (bytes.isEmpty()) {
            if (!m_image.isNull()) {
                m_image = QImage();
                emit frameChanged();
            }
            return;
        }
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // The size comes from the JPEG header, before any pixels are decoded. A frame of 6000 x
        // 4000 has 24,000,000 pixels, over the limit of 16,777,216, and is skipped. The product is
        // taken in 64 bits so that large dimensions cannot overflow int.
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > kMaxFramePixels) return;
        QImage image = reader.read();
        if (image.isNull()) return;
        m_image = std::move(image);
        emit frameChanged();
    }

    QPointer<DslrCameraAdapter> m_adapter;
    QImage m_image;
};

}  // namespace

DslrCameraAdapter& DslrCameraAdapter::instance() {
    // Created on first use and never deleted, so no destructor runs at process exit. The lambda
    // looks the hardware up at each use instead of storing a reference.
    static DslrCameraAdapter* adapter = new DslrCameraAdapter(
        []() -> WindowsHardware& { return windowsHardware(WindowsHardwareSlot::current()); });
    return *adapter;
}

DslrCameraAdapter::DslrCameraAdapter(HardwareLookup hardware, QObject* parent)
    : CameraAdapter(parent), m_hardware(std::move(hardware)) {}

void DslrCameraAdapter::followFrames() {
    // initialize() comes here on each new start; without the flag a second start would connect
    // again and each frame would be handled twice.
    if (m_following) return;
    m_following = true;
    DslrController* controller = &m_hardware().controller();
    QPointer<DslrController> source(controller);
    connect(controller, &DslrController::liveViewFrameChanged, this, [this, source] {
        if (m_initialized && source) setLiveViewFrame(source->liveViewFrame());
    });
    connect(controller, &DslrController::sessionLost, this, [this] {
        // During a start m_initialized is still false, so the handler has nothing to clear. The
        // loss is noted for initialize() to check once initDslr() returns.
        if (m_initializing) m_lostWhileStarting = true;
        if (!m_initialized) return;
        // Never "ready" on a session that is gone: every later shot would fail.
        logError(QStringLiteral("[DslrCameraAdapter] ❌ 单反会话已丢失（后台线程无响应或已退出）"));
        // The state is cleared before the signals go out, so a listener to lost() can call
        // initialize() and gets a real start instead of an immediate true.
        m_initialized = false;
        setLiveViewFrame({});
        emit changed();
        emit lost();
    });
}

void DslrCameraAdapter::setLiveViewFrame(const QByteArray& frame) {
    if (frame.isEmpty() && m_liveViewFrame.isEmpty()) return;
    // Shares the controller's bytes: a frame is copied only once, by the worker.
    m_liveViewFrame = frame;
    emit liveViewFrameChanged();
}

QCoro::Task<bool> DslrCameraAdapter::initialize(std::optional<QVariantMap> options) {
    Q_UNUSED(options);
    // A call during a running start does not wait for it: false here does not mean that the start
    // failed.
    if (m_initializing) co_return false;
    if (m_initialized) co_return true;
    m_initializing = true;
    m_lostWhileStarting = false;
    followFrames();
    bool ok = false;
    try {
        ok = co_await m_hardware().initDslr();
    } catch (...) {
        // Without this reset an exception would leave the flag set, and each later start would be
        // refused at the top.
        m_initializing = false;
        throw;
    }
    if (ok && m_lostWhileStarting) {
        // The session opened, then its worker hung starting Live View.
        logError(QStringLiteral("[DslrCameraAdapter] ❌ 单反会话在启动 Live View 时丢失"));
        m_hardware().releaseDslr();
        ok = false;
    }
    if (!ok) {
        m_initializing = false;
        co_return false;
    }
    m_initialized = true;
    m_displayName = QStringLiteral("Windows DSLR (Canon SDK Native)");
    logInfo(QStringLiteral("[DslrCameraAdapter] Windows 原生单反初始化成功，当前状态: Ready"));
    // Frames signalled during initDslr() were ignored because m_initialized was still false, so
    // the controller's current one is fetched here.
    setLiveViewFrame(m_hardware().controller().liveViewFrame());
    if (!m_liveViewFrame.isEmpty()) {
        logInfo(QStringLiteral("[DslrCameraAdapter] 已同步初始 Windows 预览帧 (") +
                QString::number(m_liveViewFrame.size()) + QStringLiteral(" 字节)"));
    }
    m_initializing = false;
    emit changed();
    co_return true;
}

QCoro::Task<> DslrCameraAdapter::dispose() {
    // Cleared first, so that a frame arriving during the release is not stored again after the
    // preview has been emptied.
    m_initialized = false;
    setLiveViewFrame({});
    m_hardware().releaseDslr();
    emit changed();
    co_return;
}

QCoro::Task<std::optional<QByteArray>> DslrCameraAdapter::takePicture() {
    if (!m_initialized) co_return std::nullopt;
    const std::optional<QString> path = co_await m_hardware().captureDslr();
    if (!path) co_return std::nullopt;
    std::optional<QByteArray> bytes;
    QFile file(*path);
    if (file.exists() && file.open(QIODevice::ReadOnly) && file.size() <= kMaxPictureBytes) {
        bytes = file.readAll();
        logInfo(QStringLiteral("[DslrCameraAdapter] Windows 图片读取成功，大小: ") +
                QString::number(bytes->size()));
    }
    // Closed before the removal, because Windows does not delete a file that QFile still holds
    // open.
    file.close();
    // Read once: the guest's photo does not stay in the temporary folder.
    QFile::remove(*path);
    co_return bytes;
}

QCoro::Task<> DslrCameraAdapter::setResolution(int, int) { co_return; }

QCoro::Task<> DslrCameraAdapter::setExposure(double) { co_return; }

QCoro::Task<> DslrCameraAdapter::setZoom(double) { co_return; }

QCoro::Task<> DslrCameraAdapter::setConfigValue(QString key, QString value) {
    if (!m_initialized) co_return;
    // m_configValues holds only values read back over the channel, so the call is skipped when the
    // last value reported for this key is already the wanted one.
    if (m_configValues.contains(key) && m_configValues.value(key) == value) {
        debugPrint(QStringLiteral("[DslrCameraAdapter] 配置 ") + key + QStringLiteral(" 已是 ") +
                   value + QStringLiteral("，推过设置"));
        co_return;
    }
    QVariantMap setArguments;
    setArguments.insert("key", key);
    setArguments.insert("value", value);
    QVariantMap getArguments;
    getArguments.insert("key", key);
    try {
        MethodChannel& channel = dslrCameraChannel();
        QCoro::Task<QVariant> setting =
            channel.invokeMethod(QStringLiteral("setConfigValue"), setArguments);
        co_await setting;
        // The value is read back instead of assumed, since the camera may settle on another one.
        // An answer that is not a string leaves the stored value as it was.
        QCoro::Task<QVariant> reading =
            channel.invokeMethod(QStringLiteral("getConfigValue"), getArguments);
        const QVariant now = co_await reading;
        if (now.typeId() == QMetaType::QString) m_configValues.insert(key, now.toString());
        emit changed();
    } catch (const std::exception& e) {
        // Logged and not rethrown, so restoreSettings() goes on with the next key after one has
        // failed.
        debugPrint(QStringLiteral("[DslrCameraAdapter] 设置 ") + key + QStringLiteral(" 失败: ") +
                   QString::fromUtf8(e.what()));
    }
}

// The point is not used: focusDslr() takes no position.
QCoro::Task<> DslrCameraAdapter::setFocusPoint(QPointF) { co_await m_hardware().focusDslr(); }

QWidget* DslrCameraAdapter::buildPreview(bool mirror, int quarterTurns, QWidget* parent) {
    PreviewSpec spec;
    // Each preview gets a frame source of its own, which refers to the adapter only through a
    // QPointer and so does not keep it alive.
    spec.source = std::make_shared<DslrFrameSource>(this);
    spec.mirror = mirror;
    spec.quarterTurns = quarterTurns & 3;
    spec.placeholderText = QStringLiteral("DSLR 预览加载中...");
    return CameraPreviewFactory::build(spec, parent);
}

void DslrCameraAdapter::setConfigOptionsForTesting(QStringList keys,
                                                   QMap<QString, QStringList> choices) {
    m_configKeys = std::move(keys);
    m_configChoices = std::move(choices);
    emit changed();
}
