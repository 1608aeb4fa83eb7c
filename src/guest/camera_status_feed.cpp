/*
 * Picks the feed the home screen reads: an installed one while it lives, otherwise a single
 * process-wide wrapper that asks the camera manager afresh on each call and caches nothing.
 */
#include "guest/camera_status_feed.h"

#include <QPointer>

#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"

namespace {
QPointer<CameraStatusFeed>& installed() {
    // QPointer clears itself when the feed is destroyed, so a deleted feed reads as null and
    // current() falls back to the manager's.
    static QPointer<CameraStatusFeed> feed;
    return feed;
}
}  // namespace

CameraStatusFeed& CameraStatusFeed::current() {
    if (installed()) return *installed();
    // Made on first use, kept for the process like the manager itself.
    static CameraManagerFeed* booth = new CameraManagerFeed(CameraManager::instance());
    return *booth;
}

void CameraStatusFeed::setCurrent(CameraStatusFeed* feed) { installed() = feed; }

CameraManagerFeed::CameraManagerFeed(CameraManager& manager, QObject* parent)
    : CameraStatusFeed(parent), m_manager(manager) {
    connect(&m_manager, &CameraManager::statusChanged, this, &CameraStatusFeed::statusChanged);
}

CameraFeedStatus CameraManagerFeed::status() const {
    // One snapshot, so the three fields belong together.
    const CameraStatus status = m_manager.status();
    return {status.state, status.type, status.error};
}

std::optional<QString> CameraManagerFeed::adapterName() const {
    const CameraStatus status = m_manager.status();
    // Empty both without an adapter and when the adapter offers no name.
    return status.adapter ? status.adapter->displayName() : std::nullopt;
}

QCoro::Task<bool> CameraManagerFeed::start() {
    QCoro::Task<bool> starting = m_manager.start();
    const bool ready = co_await starting;
    co_return ready;
}

// Taken by value: the coroutine owns the options, whatever the caller does with its map.
QCoro::Task<bool> CameraManagerFeed::startWithOptions(QVariantMap options) {
    QCoro::Task<bool> starting = m_manager.start(std::move(options));
    const bool ready = co_await starting;
    co_return ready;
}
