/*
 * Binds the camera SDK at run time: a shared library is checked, opened and turned into a table of
 * typed function pointers, so nothing here links against it. A caller runs load() first and then
 * calls through fn(), whose pointers are set only while isLoaded() is true. Failures inside load()
 * are thrown as exceptions, caught there and kept as text for lastError().
 */
#include "camera/canon_edsdk.h"

#include <climits>
#include <cstdlib>

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

#include "app/log_service.h"
#include "platform/vendor_library_loader.h"

namespace {

// The cast to Fn is unchecked, so the aliases in namespace eds must match the library's real
// signatures; a wrong one still compiles. A missing symbol leaves slot untouched.
template <typename Fn>
bool lookUp(void* handle, const char* name, Fn& slot, QString& error) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        error = QStringLiteral("missing function ") + QLatin1String(name);
        return false;
    }
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

CanonEdsdk::~CanonEdsdk() { unload(); }

QString CanonEdsdk::defaultLibraryPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libEDSDK.so");
}

std::optional<QString> CanonEdsdk::refusalReason(const QString& path) {
    return VendorLibraryLoader::refusalReason(path);
}

bool CanonEdsdk::load(const QString& libraryPath) {
    if (m_handle) return true;
    try {
        if (const auto refusal = refusalReason(libraryPath))
            throw std::runtime_error(refusal->toStdString());
        char resolved[PATH_MAX];
        if (!::realpath(QFile::encodeName(libraryPath).constData(), resolved)) {
            throw std::runtime_error("library not found");
        }
        // The resolved path is absolute, so dlopen opens that file and does not search the library
        // directories. RTLD_NOW binds undefined functions here, so an unmet one fails load() and
        // not a later capture.
        void* handle = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        Functions fn;
        QString error;
        // The chain stops at the first missing name, so error holds that one: if only EdsGetEvent
        // is absent, lastError() becomes "missing function EdsGetEvent".
        const bool complete =
            lookUp(handle, "EdsInitializeSDK", fn.initializeSDK, error) &&
            lookUp(handle, "EdsTerminateSDK", fn.terminateSDK, error) &&
            lookUp(handle, "EdsGetCameraList", fn.getCameraList, error) &&
            lookUp(handle, "EdsGetChildCount", fn.getChildCount, error) &&
            lookUp(handle, "EdsGetChildAtIndex", fn.getChildAtIndex, error) &&
            lookUp(handle, "EdsOpenSession", fn.openSession, error) &&
            lookUp(handle, "EdsCloseSession", fn.closeSession, error) &&
            lookUp(handle, "EdsRelease", fn.release, error) &&
            lookUp(handle, "EdsSendCommand", fn.sendCommand, error) &&
            lookUp(handle, "EdsSetPropertyData", fn.setPropertyData, error) &&
            lookUp(handle, "EdsGetPropertyData", fn.getPropertyData, error) &&
            lookUp(handle, "EdsCreateMemoryStream", fn.createMemoryStream, error) &&
            lookUp(handle, "EdsCreateEvfImageRef", fn.createEvfImageRef, error) &&
            lookUp(handle, "EdsDownloadEvfImage", fn.downloadEvfImage, error) &&
            lookUp(handle, "EdsGetPointer", fn.getPointer, error) &&
            lookUp(handle, "EdsGetLength", fn.getLength, error) &&
            lookUp(handle, "EdsCreateFileStream", fn.createFileStream, error) &&
            lookUp(handle, "EdsDownload", fn.download, error) &&
            lookUp(handle, "EdsDownloadComplete", fn.downloadComplete, error) &&
            lookUp(handle, "EdsGetDirectoryItemInfo", fn.getDirectoryItemInfo, error) &&
            lookUp(handle, "EdsSetObjectEventHandler", fn.setObjectEventHandler, error) &&
            lookUp(handle, "EdsSetCapacity", fn.setCapacity, error) &&
            lookUp(handle, "EdsGetEvent", fn.getEvent, error);
        if (!complete) {
            ::dlclose(handle);
            throw std::runtime_error(error.toStdString());
        }
        // Published only once complete, so a set handle means that no pointer in m_fn is null.
        m_handle = handle;
        m_fn = fn;
        m_lastError.clear();
        return true;
    } catch (const std::exception& e) {
        m_lastError = QString::fromUtf8(e.what());
        debugPrint(QStringLiteral("[CanonEdsdk] 加载 DLL 库失败: ") + m_lastError);
        return false;
    }
}

void CanonEdsdk::unload() {
    if (!m_handle) return;
    ::dlclose(m_handle);
    // The pointers lead into the closed library and must go together with the handle.
    m_handle = nullptr;
    m_fn = {};
}
