#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "camera/canon_edsdk.h"
#include "camera/canon_worker_config.h"

class QTimer;

// The Canon SDK worker: lives on its own thread and owns the SDK there for
// as long as a DSLR is in use. Every SDK call, and the SDK's object-event
// callback, happens on that thread. It serves the commands of
// CanonCameraController one at a time ({"command", "id"} maps) and answers
// through message(): one reply per known command, and Live View frames
// ({"type": "liveViewFrame", "bytes"}) in between. Its lines go to the
// console only.
class CanonIsolate : public QObject {
    Q_OBJECT
public:
    explicit CanonIsolate(CanonWorkerConfig config, QObject* parent = nullptr);
    ~CanonIsolate() override;

public slots:
    // On the worker thread, once: the handshake and the COM start-up.
    void start();
    void handleCommand(const QVariantMap& message);
    // On the worker thread when it ends for whatever reason: the session
    // and the SDK are let go even without a "dispose".
    void releaseOnExit();

signals:
    // The handshake: the worker takes commands from now on.
    void ready();
    void message(const QVariantMap& message);

private:
    struct PendingCapture {
        bool shutterSent = false;
        bool finished = false;
        std::optional<QString> path;
    };

    bool initializeSdk();
    bool scanCameras();
    bool openSession();
    void enablePrivateProperties();
    bool startLiveView();
    void stopLiveView();
    void startFrameTimer();
    void pumpLiveViewFrame();
    std::optional<QString> takePicture();
    void drainEvents();
    void sendPictureCommands();
    void waitMs(int ms);
    static eds::Error LUMORA_EDS_CALL objectEventThunk(std::uint32_t event, eds::Ref item,
                                                       void* context);
    void onObjectEvent(std::uint32_t event, eds::Ref item);
    void downloadImage(eds::Ref item);
    std::optional<QString> createDownloadFile();
    void finishPending(std::optional<QString> path);
    void releaseRef(eds::Ref& ref);
    void release();

    CanonWorkerConfig m_config;
    CanonEdsdk m_sdk;
    eds::Ref m_camera = nullptr;
    bool m_sessionOpen = false;
    bool m_liveViewOn = false;
    bool m_sdkInitialized = false;
    bool m_closed = false;
    bool m_released = false;
    QTimer* m_frameTimer = nullptr;
    std::optional<PendingCapture> m_pending;
    int m_eventsSeen = 0;
    quint64 m_downloadSequence = 0;
};
