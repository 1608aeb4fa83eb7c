/*
 * Controls a tethered Canon camera and, separately, watches a hot folder for pictures that arrive
 * as files. WindowsHardware checks the connection before opening a session, holds the print poller
 * back while it shoots, and hands a picture's path to both the caller and the capturedPath
 * listeners. releaseDslr() closes that stream of paths and initDslr() opens it again.
 * PtpEventWatcher keeps its folder source across stop() and start() while the configured folder
 * stays the same, because the source remembers which pictures it took.
 */
#include "camera/windows_hardware.h"

#include <QDir>
#include <QFileInfo>

#include "app/clock.h"
#include "app/deployment_settings.h"
#include "app/log_service.h"
#include "app/print_poller_gate.h"
#include "app/shared_enums.h"
#include "camera/canon_camera_controller.h"
#include "camera/dslr_controller.h"
#include "camera/photo_file_check.h"
#include "platform/gallery_channel.h"
#include "platform/hot_folder_source.h"
#include "platform/windows_hardware_slot.h"

namespace {
const char kDslrInitMessage[] =
    "无法与佳能物理单反建立会话通讯。请检查 USB 连接，并确保镜头处于自动对焦档且反光板状态正常。";
// Together they bound the wait for the USB bus: 20 x 200 ms = 4 s.
constexpr int kBusWaits = 20;
constexpr int kBusWaitMs = 200;
}  // namespace

DslrInitException::DslrInitException()
    : std::runtime_error(dslrInitExceptionText(QStringLiteral("SERVICE_ERROR"),
                                               QString::fromUtf8(kDslrInitMessage))
                             .toStdString()) {}

QString DslrInitException::message() const { return QString::fromUtf8(kDslrInitMessage); }

// what() holds the full text with its error code as UTF-8, since toStdString() writes UTF-8;
// message() gives the bare sentence.
QString DslrInitException::toString() const { return QString::fromUtf8(what()); }

WindowsHardware::WindowsHardware(DslrController& controller, GateLookup gate, QObject* parent)
    : QObject(parent), m_controller(controller), m_gate(std::move(gate)) {
    // The lookup is kept, not its result, so a gate registered after construction is still found
    // at the next capture.
    if (!m_gate) m_gate = [] { return PrintPollerGate::instance(); };
}

QCoro::Task<bool> WindowsHardware::checkDslrConnected() {
    logInfo(QStringLiteral("[WindowsHardware] 🔍 正在执行原生单反设备物理连接自检..."));
    const bool connected = co_await m_controller.isPhysicalConnected();
    logInfo(QStringLiteral("[WindowsHardware] 原生单反物理自检状态: ") +
            (connected ? QStringLiteral("在线") : QStringLiteral("离线")));
    co_return connected;
}

// Has three outcomes: true once live view has been started, false if no camera is connected, and a
// DslrInitException, thrown to whoever awaits the task, if a connected camera gives no session.
QCoro::Task<bool> WindowsHardware::initDslr() {
    if (m_closed) {
        logInfo(
            QStringLiteral("[WindowsHardware] ♻️ 检测到旧 Stream "
                           "已关闭，正在重建单反图片直传通道..."));
        m_closed = false;
    }
    logInfo(QStringLiteral(
        "[WindowsHardware] ⚙️ 正在使用原生 Canon SDK 初始化单反控制会话..."));
    const bool connected = co_await checkDslrConnected();
    if (!connected) {
        logWarning(QStringLiteral(
            "[WindowsHardware] ⚠️ 未探测到佳能物理单反连接，跳过初始化"));
        co_return false;
    }
    const bool opened = co_await m_controller.initialize();
    if (opened) {
        logInfo(QStringLiteral(
            "[WindowsHardware] ✅ 原生单反 Session 建立成功！启动 Live View 传输..."));
        co_await m_controller.startLiveView();
        co_return true;
    }
    logError(QStringLiteral("[WindowsHardware] ❌ 原生单反会话建立失败"));
    // The worker started for the failed session goes too: it would keep the
    // SDK and the camera's reference for the rest of the run.
    co_await m_controller.dispose();
    throw DslrInitException();
}

QCoro::Task<std::optional<QString>> WindowsHardware::captureDslr() {
    logInfo(QStringLiteral("[WindowsHardware] 📸 正在通过原生单反触发拍照流程..."));
    // Declared outside the try so that the catch branch can release it too.
    PollerPauseHold hold;
    try {
        PrintPollerGate* gate = m_gate();
        if (gate) {
            // The pause is requested before the loop below, which then waits for a printer call
            // already under way.
            hold = gate->holdPause();
        } else {
            logWarning(QStringLiteral(
                "[WindowsHardware] no print poller registered; the USB bus is not guarded"));
        }
        // After the last wait the shot goes ahead even if the printer is still busy, so a stuck
        // printer call delays a picture but does not block it.
        for (int i = 0; i < kBusWaits && gate && gate->isProcessing(); ++i) {
            logWarning(QStringLiteral(
                "[WindowsHardware] 警告：检测到打印机底层调用正在占用 USB 总线，排队等待..."));
            co_await Clock::instance().sleep(kBusWaitMs);
            // Looked up again because the gate may have changed or gone during the sleep; a null
            // gate ends the loop.
            gate = m_gate();
        }
        const std::optional<QString> path = co_await m_controller.capture();
        if (!path) {
            logError(QStringLiteral("[WindowsHardware] ❌ 原生单反拍照返回空路径"));
            hold.release();
            co_return std::nullopt;
        }
        logInfo(QStringLiteral("[WindowsHardware] ✅ 原生单反照片捕捉成功: ") + *path);
        // releaseDslr() may have run during the capture. The caller still gets the path, but no
        // capturedPath follows capturedPathsClosed.
        if (m_closed) {
            logWarning(
                QStringLiteral("[WindowsHardware] ⚠️ Stream 已关闭，跳过 add event"));
        } else {
            emit capturedPath(*path);
        }
        hold.release();
        co_return path;
    } catch (const std::exception& e) {
        logError(QStringLiteral("[WindowsHardware] 💥 原生拍照流程异常: ") +
                 QString::fromUtf8(e.what()));
        hold.release();
        co_return std::nullopt;
    }
}

QCoro::Task<> WindowsHardware::focusDslr() {
    logInfo(QStringLiteral("[WindowsHardware] 原生单反触发对焦 (TakePicture 默认会强制自动合焦)"));
    co_return;
}

void WindowsHardware::releaseDslr() {
    // The closing signal goes out once per open stream, however often this is called.
    if (!m_closed) {
        m_closed = true;
        emit capturedPathsClosed();
    }
    // Not awaited, as this is a plain function: QCoro starts the task at the call, and the release
    // may finish after this returns.
    m_controller.dispose();
    logInfo(QStringLiteral("[WindowsHardware] 原生单反控制器已优雅销毁释放"));
}

WindowsHardware& windowsHardware(WindowsHardwareSlot& slot) {
    std::shared_ptr<QObject> held = slot.get();
    // An empty slot or an object of another type leads to a new instance. The slot owns it, so the
    // returned reference is valid only while the object stays there.
    if (auto* existing = qobject_cast<WindowsHardware*>(held.get())) return *existing;
    auto made = std::make_shared<WindowsHardware>(CanonCameraController::instance());
    slot.set(made);
    return *made;
}

PtpEventWatcher& PtpEventWatcher::instance() {
    // Never deleted, so it does not take part in destruction at process exit.
    static PtpEventWatcher* watcher = new PtpEventWatcher;
    return *watcher;
}

QString PtpEventWatcher::configuredHotFolder() {
    return DeploymentSettings::instance().text("liveCameraHotFolder", HotFolderSource::defaultFolder());
}

QString PtpEventWatcher::hotFolder() const {
    return m_source && m_source->isRunning() ? m_source->folder() : QString();
}

QCoro::Task<> PtpEventWatcher::start() {
    if (m_running) co_return;
    m_running = true;
    debugPrint(QStringLiteral("[PtpEventWatcher] 开始监听即影即有图片传入..."));
    // Made absolute and cleaned so that differently written settings compare equal as text below:
    // "C:/a/../b/" becomes "C:/b".
    const QString folder = QDir::cleanPath(QDir(configuredHotFolder()).absolutePath());
    const QString gallery = QDir::cleanPath(GalleryNativeSide::galleryFolder());
    // canonicalFilePath() resolves links but answers an empty string for a path that does not
    // exist. Without the isEmpty() test two different missing folders would count as the same.
    const auto same = [](const QString& a, const QString& b) {
        const QString ca = QFileInfo(a).canonicalFilePath();
        const QString cb = QFileInfo(b).canonicalFilePath();
        return a == b || (!ca.isEmpty() && ca == cb);
    };
    // The gallery copies would come back as new photos, for ever.
    if (same(folder, gallery)) {
        logWarning(QStringLiteral("[PtpEventWatcher] the hot folder is the gallery folder, not watched: ") + folder);
        co_return;
    }
    // The same folder keeps its source, which remembers the pictures it
    // took: one replaced under its name while the page was closed is new.
    if (m_source && m_source->folder() == folder) {
        if (!m_source->start(m_known)) {
            logWarning(QStringLiteral("[PtpEventWatcher] the hot folder cannot be watched: ") + folder);
        }
        co_return;
    }
    // Later: it may be the one whose listener started this.
    if (m_source) m_source->deleteLater();
    m_source = nullptr;
    auto* source = new HotFolderSource(
        folder,
        [](int ms, QObject* context, std::function<void()> fn) {
            Clock::instance().singleShot(ms, context, std::move(fn));
        },
        this);
    // A picture is taken only once it decodes to its end: a writer that
    // paused leaves a cut file, which waits until it changes.
    source->setVerifier([](const QString& path) {
        std::optional<QString> refusal = PhotoFileCheck::refusalReason(path);
        if (refusal) {
            logWarning(QStringLiteral("[PtpEventWatcher] ⚠️ not a whole picture yet, taken "
                                      "once it decodes: ") +
                       path + QStringLiteral(": ") + *refusal);
        }
        return refusal;
    });
    // Connected before start(), so that a picture reported during the start is not lost.
    connect(source, &HotFolderSource::photoPath, this, &PtpEventWatcher::photoPath);
    m_source = source;
    if (!source->start(m_known)) {
        logWarning(QStringLiteral("[PtpEventWatcher] the hot folder cannot be watched: ") + folder);
    }
}

void PtpEventWatcher::stop() {
    m_running = false;
    // Stopped but not deleted, so that the next start() on the same folder can go on with what it
    // remembers.
    if (m_source) m_source->stop();
    debugPrint(QStringLiteral("[PtpEventWatcher] 停止监听"));
}
