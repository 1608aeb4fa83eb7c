/*
 * Opens modules on demand and remembers each outcome, good or bad, by file name. The first request
 * for a name loads it and looks up its entry function; later ones are answered from the registry.
 * One mutex guards the folder, the reporter and the outcomes, and every public function takes it.
 */
#include "platform/booth_module.h"

#include <map>
#include <mutex>
#include <string>

#include <QCoreApplication>

#include "platform/platform_log.h"
#include "platform/vendor_library_loader.h"

namespace BoothModule {
namespace {

// A null entry marks a failed load, with the reason in error; a loaded module has an empty error.
struct Loaded {
    void* entry = nullptr;
    QString error;
};

struct Registry {
    std::mutex mutex;
    QString folder;
    std::function<void(const QString&)> report;
    // Kept for the life of the process: code from a module may still be
    // running (a coroutine, a worker) whenever anything would unload it.
    std::map<std::string, Loaded> modules;
};

// Allocated and never deleted, so threads or static destructors that still run at exit find it
// intact.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// The caller must hold the mutex.
QString folderLocked(const Registry& r) {
    return r.folder.isEmpty() ? QCoreApplication::applicationDirPath() : r.folder;
}

}  // namespace

QString directory() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return folderLocked(r);
}

void setDirectory(const QString& folder) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.folder = folder;
    // Only failures are forgotten. A module already loaded keeps its entry, even if it came from
    // the former folder.
    for (auto it = r.modules.begin(); it != r.modules.end();) {
        it = it->second.entry ? std::next(it) : r.modules.erase(it);
    }
}

void setReporter(std::function<void(const QString&)> report) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.report = std::move(report);
}

void* entry(const char* fileName, QString* error) {
    Registry& r = registry();
    std::function<void(const QString&)> report;
    QString failure;
    {
        // Held during the load as well, so two threads asking for the same module at once load it
        // only once.
        std::lock_guard lock(r.mutex);
        auto found = r.modules.find(fileName);
        if (found != r.modules.end()) {
            if (error) *error = found->second.error;
            return found->second.entry;
        }
        QString reason;
        std::unique_ptr<VendorLibrary> library =
            VendorLibraryLoader(folderLocked(r))
                .load(QLatin1String(fileName), {QLatin1String(kEntrySymbol)}, &reason);
        Loaded& loaded = r.modules[fileName];
        if (library) {
            // Never unloaded: the handle is released only with the process.
            const VendorLibrary* kept = library.release();
            loaded.entry = kept->function(QLatin1String(kEntrySymbol));
            if (error) error->clear();
            return loaded.entry;
        }
        loaded.error = reason;
        failure = QStringLiteral("[BoothModule] ") + QLatin1String(fileName) +
                  QStringLiteral(" is not available, what needs it fails: ") + reason;
        report = r.report;
        if (error) *error = reason;
    }
    // Called after the lock is released: the mutex is not recursive, so a reporter that asks for a
    // module itself would otherwise deadlock.
    if (report) {
        report(failure);
    } else {
        qCWarning(lcPlatform).noquote() << failure;
    }
    return nullptr;
}

}  // namespace BoothModule
