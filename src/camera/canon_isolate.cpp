/*
 * Drives one camera from a worker thread, turning command maps into SDK calls and reply maps. A
 * capture stops Live View, sends the shutter command and polls getEvent(), during which the SDK
 * calls back with the new picture; the callback downloads it to a file and marks m_pending
 * finished, which ends the polling. Live View frames come from a timer on the same thread, so none
 * is sent while a command runs. The SDK and the session are opened on demand and let go once, by
 * "dispose" or releaseOnExit(); one of them must run before destruction, as the destructor closes
 * no session.
 */
#include "camera/canon_isolate.h"

#include <array>
#include <cstring>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "app/log_service.h"

namespace {

// Adds no prefix and no padding: 36103 gives "8D07" and 0 gives "0".
QString hex(quint64 value) { return QString::number(value, 16).toUpper(); }

// The vendor-reserved property and its (value, parameter) writes. Their
// values are not known to us, so the booth writes none of them.
constexpr std::uint32_t kPrivatePropertyId = 0;
struct PrivateWrite {
    std::int32_t value;
    std::int32_t parameter;
};
const std::vector<PrivateWrite> kPrivateWrites{};

// 0x7FFFFFFF clusters of 4096 bytes claim just under 8 TiB free, so the camera does not refuse a
// shot for want of room on the host.
constexpr eds::Capacity kHostCapacity{0x7FFFFFFF, 4096, 1};
// A Live View frame larger than this is not a frame.
constexpr std::uint64_t kMaxFrameBytes = 32ull * 1024 * 1024;

// COM start-up of the worker thread; nothing to do on this platform.
long coInitializeMultithreaded() { return 0; }
void coUninitialize() {}

}  // namespace

CanonIsolate::CanonIsolate(CanonWorkerConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)) {}

CanonIsolate::~CanonIsolate() = default;

void CanonIsolate::start() {
    emit ready();
    coUninitialize();
    const long result = coInitializeMultithreaded();
    // The cast to 32 bits keeps a negative code at eight digits where long has 64 bits; without
    // it, -1 would print as sixteen F's.
    debugPrint(
        QStringLiteral("[CanonIsolate] 后台工作线程 CoInitializeEx MTA 初始化 COM 返回代码: 0x") +
        hex(quint64(quint32(result))));
}

// Runs one command to its end before the thread's event loop can deliver the next. The id goes
// back unchanged so that the sender can match the reply. An unknown command gets no reply, and
// after "dispose" all commands are ignored.
void CanonIsolate::handleCommand(const QVariantMap& message) {
    if (m_closed) return;
    const QString command = message.value(QStringLiteral("command")).toString();
    const QVariant id = message.value(QStringLiteral("id"));
    QVariantMap reply;
    if (command == QLatin1String("initialize")) {
        const bool ok = openSession();
        reply = {{"type", "initializeResult"}, {"success", ok}};
    } else if (command == QLatin1String("isPhysicalConnected")) {
        const bool connected = scanCameras();
        reply = {{"type", "isPhysicalConnectedResult"}, {"connected", connected}};
    } else if (command == QLatin1String("startLiveView")) {
        const bool ok = startLiveView();
        reply = {{"type", "startLiveViewResult"}, {"success", ok}};
    } else if (command == QLatin1String("stopLiveView")) {
        stopLiveView();
        reply = {{"type", "stopLiveViewResult"}};
    } else if (command == QLatin1String("capture")) {
        const std::optional<QString> path = takePicture();
        reply = {{"type", "captureResult"}, {"path", path ? QVariant(*path) : QVariant()}};
    } else if (command == QLatin1String("dispose")) {
        release();
        m_closed = true;
        reply = {{"type", "disposeResult"}};
    } else {
        return;
    }
    reply.insert(QStringLiteral("id"), id);
    emit this->message(reply);
    // Comes after the emit, so the "dispose" reply is on its way before the event loop is told to
    // end.
    if (m_closed) QThread::currentThread()->quit();
}

void CanonIsolate::releaseOnExit() {
    // Returns at once if "dispose" has already released everything.
    release();
    coUninitialize();
    debugPrint(QStringLiteral("[CanonIsolate] 后台 Isolate 退出并卸载 COM 资源"));
}

// Both scanCameras() and openSession() come through here, and whichever runs first does the work.
// A failure leaves the flag false, so the next command tries again; a library that did load stays
// loaded.
bool CanonIsolate::initializeSdk() {
    if (m_sdkInitialized) return true;
    if (!m_sdk.load(m_config.libraryPath)) {
        debugPrint(QStringLiteral("[CanonIsolate] ❌ 关键 DLL (EDSDK.dll) 加载失败，请检查 ") +
                   m_config.libraryPath + QStringLiteral(" 是否已随程序部署、可读且仅属主可写"));
        return false;
    }
    debugPrint(QStringLiteral("[CanonIsolate] ⚙️ 正在执行 edsInitializeSDK..."));
    const eds::Error code = m_sdk.fn().initializeSDK();
    if (code != 0) {
        debugPrint(QStringLiteral("[CanonIsolate] ❌ edsInitializeSDK 失败，错误码: 0x") +
                   hex(code));
        if (code == 1) {
            debugPrint(QStringLiteral(
                "[CanonIsolate] 💡 提示：该错误通常表示驱动未正确安装或已有其他程序占用"));
        }
        return false;
    }
    m_sdkInitialized = true;
    debugPrint(QStringLiteral("[CanonIsolate] ✅ edsInitializeSDK 成功"));
    return true;
}

// A failed SDK call counts as no camera. The list is released again and no session is opened, but
// the SDK stays initialized for the commands that follow.
bool CanonIsolate::scanCameras() {
    // Only an open session proves a camera; a reference alone does not.
    if (m_sessionOpen) return true;
    if (!initializeSdk()) return false;
    eds::Ref list = nullptr;
    bool connected = false;
    debugPrint(QStringLiteral("[CanonIsolate] 🔍 正在执行 edsGetCameraList 扫描物理设备..."));
    const eds::Error code = m_sdk.fn().getCameraList(&list);
    if (code == 0 && list) {
        std::uint32_t count = 0;
        const eds::Error countCode = m_sdk.fn().getChildCount(list, &count);
        if (countCode == 0) {
            debugPrint(QStringLiteral("[CanonIsolate] 🎯 设备扫描完成，在线数量: ") +
                       QString::number(count));
            connected = count != 0;
        } else {
            debugPrint(
                QStringLiteral(
                    "[CanonIsolate] ⚠️ edsGetCameraList 返回异常或列表为空: 0x") +
                hex(countCode));
        }
    } else {
        debugPrint(QStringLiteral(
                       "[CanonIsolate] ⚠️ edsGetCameraList 返回异常或列表为空: 0x") +
                   hex(code));
    }
    releaseRef(list);
    return connected;
}

// m_camera is kept only if the session opens, so on return the reference and m_sessionOpen are
// either both set or both clear.
bool CanonIsolate::openSession() {
    if (m_sessionOpen) return true;
    if (!initializeSdk()) {
        debugPrint(QStringLiteral("[CanonIsolate] 佳能 EDSDK 初始化失败"));
        return false;
    }
    eds::Ref list = nullptr;
    bool opened = false;
    if (m_sdk.fn().getCameraList(&list) == 0 && list) {
        // Starts at zero so that a failed getChildCount() is treated like an empty list below.
        std::uint32_t count = 0;
        if (m_sdk.fn().getChildCount(list, &count) == 0) {
            debugPrint(QStringLiteral("[CanonIsolate] 佳能单反在线数量: ") +
                       QString::number(count) + QStringLiteral(" 台"));
        }
        eds::Ref camera = nullptr;
        // The first camera of the list is always the one used.
        if (count != 0 && m_sdk.fn().getChildAtIndex(list, 0, &camera) == 0 && camera) {
            m_camera = camera;
            enablePrivateProperties();
            debugPrint(QStringLiteral("[CanonIsolate] 正在同步调用 edsOpenSession..."));
            const eds::Error code = m_sdk.fn().openSession(m_camera);
            debugPrint(QStringLiteral("[CanonIsolate] edsOpenSession 同步返回: ") +
                       QString::number(code));
            if (code == 0) {
                m_sessionOpen = true;
                // Pictures go to the host from here on, which is why the camera must also be told
                // how much room the host has. takePicture() sends both settings again before each
                // shot. The event handler gets this object as its context, so the object must
                // outlive the session.
                const std::int32_t saveTo = eds::kSaveToHost;
                m_sdk.fn().setPropertyData(m_camera, eds::kPropSaveTo, 0, sizeof saveTo, &saveTo);
                m_sdk.fn().setCapacity(m_camera, kHostCapacity);
                m_sdk.fn().setObjectEventHandler(m_camera, eds::kObjectEventAll,
                                                 &CanonIsolate::objectEventThunk, this);
                debugPrint(
                    QStringLiteral("[CanonIsolate] ✅ 成功与佳能单反建立 Session 通讯且配置完毕"));
                opened = true;
            } else {
                // Without a session the reference proves nothing and would
                // keep the SDK's camera object alive: let it go.
                releaseRef(m_camera);
            }
        }
    }
    releaseRef(list);
    return opened;
}

// With the table empty the loop body does not run, and both log lines report 0.
void CanonIsolate::enablePrivateProperties() {
    const QString count = QString::number(kPrivateWrites.size());
    debugPrint(QStringLiteral("[CanonIsolate] ⚙️ 正在按照官方 SDK 规范连续激活 ") +
               count + QStringLiteral(" 项私有高级属性..."));
    for (const PrivateWrite& write : kPrivateWrites) {
        const std::int32_t value = write.value;
        m_sdk.fn().setPropertyData(m_camera, kPrivatePropertyId, write.parameter, sizeof value,
                                   &value);
    }
    debugPrint(QStringLiteral("[CanonIsolate] ✅ ") + count +
               QStringLiteral(" 项高级私有属性使能成功！"));
}

// m_liveViewOn is set only after the camera accepts the output device, because pumpLiveViewFrame()
// trusts that flag. A refusal leaves the timer stopped.
bool CanonIsolate::startLiveView() {
    if (!m_camera || !m_sessionOpen) return false;
    if (m_frameTimer) m_frameTimer->stop();
    const std::int32_t device = eds::kEvfOutputToPc;
    const eds::Error code =
        m_sdk.fn().setPropertyData(m_camera, eds::kPropEvfOutputDevice, 0, sizeof device, &device);
    if (code != 0) return false;
    m_liveViewOn = true;
    startFrameTimer();
    debugPrint(QStringLiteral("[CanonIsolate] Live View 传输已启动 (Timer 激活)"));
    return true;
}

void CanonIsolate::startFrameTimer() {
    // Created on first use, on the worker thread, since a QTimer must be started and stopped on
    // the thread it belongs to. Later starts reuse it; a second connect would pump two frames per
    // tick.
    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setTimerType(Qt::PreciseTimer);
        connect(m_frameTimer, &QTimer::timeout, this, &CanonIsolate::pumpLiveViewFrame);
    }
    m_frameTimer->start(m_config.timings.frameIntervalMs);
}

// May be called with Live View already off: nothing is then sent to the camera. The flag is
// cleared whatever the camera answers.
void CanonIsolate::stopLiveView() {
    if (m_frameTimer) m_frameTimer->stop();
    if (m_liveViewOn && m_camera) {
        const std::int32_t device = eds::kEvfOutputOff;
        m_sdk.fn().setPropertyData(m_camera, eds::kPropEvfOutputDevice, 0, sizeof device, &device);
        m_liveViewOn = false;
        debugPrint(QStringLiteral("[CanonIsolate] Live View 传输已注销挂起"));
    }
}

void CanonIsolate::pumpLiveViewFrame() {
    if (!m_liveViewOn || !m_camera) {
        if (m_frameTimer) m_frameTimer->stop();
        return;
    }
    const CanonEdsdk::Functions& fn = m_sdk.fn();
    // Lets the SDK deliver events between captures. A picture that arrives here finds no
    // m_pending, so its download is deleted.
    fn.getEvent();
    eds::Ref stream = nullptr;
    eds::Ref image = nullptr;
    void* data = nullptr;
    std::uint64_t length = 0;
    // Each step needs the result of the one before, and the chain stops at the first failure. A
    // failed tick sends no frame, and the next one starts again with fresh references. The length
    // must lie between 1 and 33554432 bytes.
    if (fn.createMemoryStream(0, &stream) == 0 && stream &&
        fn.createEvfImageRef(stream, &image) == 0 && image &&
        fn.downloadEvfImage(m_camera, image) == 0 && fn.getPointer(stream, &data) == 0 && data &&
        fn.getLength(stream, &length) == 0 && length >= 1 && length <= kMaxFrameBytes) {
        // The one copy of a frame: out of the SDK's buffer into bytes that
        // travel to the UI thread shared, never copied again.
        const QByteArray bytes(static_cast<const char*>(data), qsizetype(length));
        emit message({{"type", "liveViewFrame"}, {"bytes", bytes}});
    }
    // The frame data belongs to the stream, so it had to be copied before this point. The image
    // was made from the stream and goes first; either may still be null.
    releaseRef(image);
    releaseRef(stream);
}

// Blocks the whole worker thread: no timer tick and no other command runs meanwhile. Zero or a
// negative value returns at once.
void CanonIsolate::waitMs(int ms) {
    if (ms > 0) QThread::msleep(ulong(ms));
}

void CanonIsolate::drainEvents() {
    // A picture delivered late by an earlier attempt, or taken with the
    // camera's own button, arrives here with no capture armed and is thrown
    // away, so it can never become this guest's photo.
    for (int i = 0; i < m_config.timings.drainCount; ++i) {
        // onObjectEvent() raises m_eventsSeen during getEvent(), so an unchanged count means that
        // nothing was waiting. If two late events come one per call, the third call leaves the
        // count alone and ends the loop, provided drainCount allows three.
        const int before = m_eventsSeen;
        m_sdk.fn().getEvent();
        if (m_eventsSeen == before) break;
    }
}

// Blocks until the capture finishes, the polls run out or the shutter command fails. A path comes
// back only for a picture fully downloaded; a failed download gives the same empty answer as a
// timeout.
std::optional<QString> CanonIsolate::takePicture() {
    if (!m_camera || !m_sessionOpen) return std::nullopt;
    stopLiveView();
    waitMs(m_config.timings.settleAfterLiveViewStopMs);
    std::optional<QString> answer;
    const char* restartFailure = "[CanonIsolate] 拍照后恢复 LiveView 异常: ";
    try {
        const CanonEdsdk::Functions& fn = m_sdk.fn();
        const std::int32_t saveTo = eds::kSaveToHost;
        fn.setPropertyData(m_camera, eds::kPropSaveTo, 0, sizeof saveTo, &saveTo);
        fn.setCapacity(m_camera, kHostCapacity);
        drainEvents();
        // Armed after the draining and before the shutter. Any earlier, a late picture would be
        // claimed as this one; any later, an event raised while sendCommand() is still running
        // would go unclaimed.
        m_pending = PendingCapture();
        debugPrint(QStringLiteral("[CanonIsolate] 📸 后台工作线程释放快门..."));
        m_pending->shutterSent = true;
        eds::Error code = fn.sendCommand(m_camera, eds::kCommandTakePicture, 0);
        if (code == eds::kErrTakePictureCardNg || code == eds::kErrTakePictureAfNg) {
            debugPrint(code == eds::kErrTakePictureCardNg
                           ? QStringLiteral("[CanonIsolate] ⚠️ 触发 36103 Card NG (机身无卡). "
                                            "启动物理仿真快门机制...")
                           : QStringLiteral("[CanonIsolate] ⚠️ 对焦失败 (AF NG). "
                                            "尝试模拟物理快门强制成片..."));
            // Imitates a finger on the button: halfway, fully down, released. Only the full press
            // sets code, and the release is sent even if that press failed, so the button is not
            // left held down.
            fn.sendCommand(m_camera, eds::kCommandPressShutter, eds::kShutterHalfway);
            waitMs(m_config.timings.halfPressMs);
            code = fn.sendCommand(m_camera, eds::kCommandPressShutter, eds::kShutterCompletely);
            waitMs(m_config.timings.fullPressMs);
            fn.sendCommand(m_camera, eds::kCommandPressShutter, eds::kShutterOff);
        }
        // The two refusal codes still lead to polling, because the arrival of a picture decides
        // the outcome and not the command's result.
        if (code == 0 || code == eds::kErrTakePictureAfNg || code == eds::kErrTakePictureCardNg) {
            // Waits about pollCount times pollIntervalMs at most, plus the download, which runs
            // inside getEvent(). For instance, 100 polls of 50 ms would give five seconds. The
            // check after getEvent() saves one last sleep.
            for (int i = 0; i < m_config.timings.pollCount && m_pending && !m_pending->finished;
                 ++i) {
                fn.getEvent();
                if (m_pending->finished) break;
                waitMs(m_config.timings.pollIntervalMs);
            }
            if (m_pending && m_pending->finished) answer = m_pending->path;
        } else {
            debugPrint(QStringLiteral("[CanonIsolate] ❌ 发送快门命令失败, 代码: ") +
                       QString::number(code));
            restartFailure = "[CanonIsolate] 失败后恢复 LiveView 异常: ";
        }
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[CanonIsolate] 快门控制捕获异常: ") +
                   QString::fromUtf8(e.what()));
        restartFailure = "[CanonIsolate] 快门异常后恢复 LiveView 异常: ";
        answer.reset();
    }
    // Disarms the capture: a picture that comes after the polls ran out is downloaded as unclaimed
    // and deleted.
    m_pending.reset();
    // Live View comes back after the reply has gone out.
    const QString failureLine = QString::fromUtf8(restartFailure);
    // Queued, so it runs only after handleCommand() has returned. A "dispose" already waiting in
    // the queue is handled first, hence the check of m_closed. Live View is started here whether
    // or not it was on before the capture.
    QMetaObject::invokeMethod(
        this,
        [this, failureLine] {
            try {
                if (!m_closed) startLiveView();
            } catch (const std::exception& e) {
                debugPrint(failureLine + QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
    return answer;
}

// The SDK takes a plain function pointer, so this static method leads back to the object through
// the context that openSession() registered.
eds::Error LUMORA_EDS_CALL CanonIsolate::objectEventThunk(std::uint32_t event, eds::Ref item,
                                                          void* context) {
    auto* self = static_cast<CanonIsolate*>(context);
    if (self) self->onObjectEvent(event, item);
    return 0;
}

void CanonIsolate::onObjectEvent(std::uint32_t event, eds::Ref item) {
    ++m_eventsSeen;
    debugPrint(QStringLiteral("[CanonBG-Event] 接收到单反对象事件: 0x") + hex(event));
    if ((event == eds::kObjectEventDirItemCreated ||
         event == eds::kObjectEventDirItemRequestTransfer) &&
        item) {
        debugPrint(QStringLiteral("[CanonBG-Event] 🎯 检测到成片生成或传输请求 (Event: 0x") +
                   hex(event) + QStringLiteral(")，启动后台高速下载..."));
        downloadImage(item);
    }
    // The event's reference belongs to us now, whatever the event.
    releaseRef(item);
}

// Each attempt raises the sequence number, so two tries within the same millisecond still get
// different names. NewOnly makes open() fail on an existing name. The result is empty when no
// folder is set or all 16 attempts fail; otherwise an empty file is left for the SDK to fill.
std::optional<QString> CanonIsolate::createDownloadFile() {
    if (m_config.downloadDir.isEmpty()) return std::nullopt;
    // Created exclusively before the SDK gets the path, so nothing else can
    // sit at that name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = QDir(m_config.downloadDir)
                                 .filePath(QStringLiteral("canon_%1_%2.jpg")
                                               .arg(QDateTime::currentMSecsSinceEpoch())
                                               .arg(++m_downloadSequence));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Narrowed to the owner while the file is still empty, before any picture data reaches
            // it.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.close();
            return path;
        }
    }
    return std::nullopt;
}

// The first outcome wins. Calls with no capture armed, or after it has finished, change nothing,
// so a second event for one shot cannot replace its path.
void CanonIsolate::finishPending(std::optional<QString> path) {
    if (m_pending && m_pending->shutterSent && !m_pending->finished) {
        m_pending->finished = true;
        m_pending->path = std::move(path);
    }
}

void CanonIsolate::downloadImage(eds::Ref item) {
    const CanonEdsdk::Functions& fn = m_sdk.fn();
    eds::Ref stream = nullptr;
    std::optional<QString> path;
    // Decides whether the file is kept. If one shot raises both the created and the transfer
    // event, the first is claimed; the second finds the capture finished, and its copy is deleted.
    const bool claimed = m_pending && m_pending->shutterSent && !m_pending->finished;
    try {
        std::array<unsigned char, eds::kDirectoryItemInfoSize> info{};
        eds::Error code = fn.getDirectoryItemInfo(item, info.data());
        if (code == 0) {
            std::uint64_t size = 0;
            // The size is taken from the first eight bytes of the info block, in host byte order.
            // It is copied out because a byte array need not be aligned for a 64-bit read.
            std::memcpy(&size, info.data(), sizeof size);
            debugPrint(QStringLiteral("[CanonBG-Event] 原图大小确认为: ") + QString::number(size) +
                       QStringLiteral(" 字节"));
            path = createDownloadFile();
            if (!path) {
                logError(
                    QStringLiteral("[CanonIsolate] cannot create a download file in the private "
                                   "temporary folder; picture dropped"));
                finishPending(std::nullopt);
                return;
            }
            const QByteArray utf8 = path->toUtf8();
            code = fn.createFileStream(utf8.constData(), eds::kFileCreateAlways,
                                       eds::kAccessReadWrite, &stream);
            // Success without a stream is turned into a failure, so download() is not handed a
            // null reference.
            if (code == 0 && !stream) code = 0xFFFFFFFF;
            if (code == 0) code = fn.download(item, size, stream);
            if (code == 0) code = fn.downloadComplete(item);
        }
        // Released before the file is removed or handed on, since the SDK writes the file through
        // this stream. It also nulls the variable, so the catch block cannot release it twice.
        releaseRef(stream);
        if (code != 0) {
            debugPrint(QStringLiteral("[CanonBG-Event] ❌ 下载原图失败，代码: ") +
                       QString::number(code));
            if (path) QFile::remove(*path);
            // Ends the waiting capture now, without a path, instead of letting takePicture() use
            // up its remaining polls.
            finishPending(std::nullopt);
            return;
        }
        debugPrint(QStringLiteral("[CanonBG-Event] ✅ 原图高速下载落地完成: ") + *path);
        if (claimed) {
            finishPending(path);
        } else {
            // Nobody waits for this picture: a guest's photo is not left on disk.
            debugPrint(
                QStringLiteral(
                    "[CanonBG-Event] 🗑️ 无等待中的拍照，删除未认领的下载: ") +
                *path);
            QFile::remove(*path);
        }
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[CanonBG-Event] 💥 原图下载底层异常: ") +
                   QString::fromUtf8(e.what()));
        releaseRef(stream);
        if (path) QFile::remove(*path);
        finishPending(std::nullopt);
    }
}

// Takes the caller's variable by reference and nulls it, so a repeated call does nothing and no
// reference is released twice.
void CanonIsolate::releaseRef(eds::Ref& ref) {
    if (ref && m_sdk.isLoaded()) m_sdk.fn().release(ref);
    ref = nullptr;
}

// The order matters: switching Live View off and closing the session need the camera reference,
// and releasing that reference needs a running SDK, so terminateSDK() comes last. m_released lets
// both "dispose" and the thread's exit call this, with only the first doing the work.
void CanonIsolate::release() {
    if (m_released) return;
    m_released = true;
    stopLiveView();
    if (m_camera) {
        if (m_sessionOpen) m_sdk.fn().closeSession(m_camera);
        releaseRef(m_camera);
        m_sessionOpen = false;
    }
    if (m_sdkInitialized) {
        m_sdk.fn().terminateSDK();
        m_sdkInitialized = false;
    }
    // Deleted here, on the thread the timer belongs to, and nulled because stopLiveView() and
    // pumpLiveViewFrame() test the pointer.
    delete m_frameTimer;
    m_frameTimer = nullptr;
    debugPrint(QStringLiteral("[CanonIsolate] 后台 SDK 会话与 C 级资源已安全释放"));
}
