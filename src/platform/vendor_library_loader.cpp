/*
 * Opens shared libraries from one fixed folder after checking who may write to them, and resolves
 * the functions the caller names. load() checks the folder, the name, the file and its permissions
 * in that order, then opens the resolved path and looks up each function; the first failure fills
 * the error text and yields null. Refusals also go to a process-wide reporter. executorFor()
 * stands apart: load() does not use it, so callers route their library calls through it
 * themselves.
 */
#include "platform/vendor_library_loader.h"

#include <climits>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/platform_log.h"

namespace {

struct Reporter {
    std::mutex mutex;
    std::function<void(const QString&)> report;
};

// Allocated once and not deleted, so the reporter can still be used while static objects are being
// destroyed.
Reporter& reporter() {
    static Reporter* instance = new Reporter;
    return *instance;
}

void reportRefusal(const QString& line) {
    std::function<void(const QString&)> report;
    {
        // The callback is copied under the lock and called after its release, so a report function
        // that calls setRefusalReporter() does not deadlock.
        Reporter& r = reporter();
        std::lock_guard lock(r.mutex);
        report = r.report;
    }
    if (report) {
        report(line);
    } else {
        qCWarning(lcPlatform).noquote() << line;
    }
}

// The reason when path's mode lets group or others write it.
std::optional<QString> writableByOthers(const QByteArray& path, const char* what) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        return QStringLiteral("cannot read %1 %2")
            .arg(QLatin1String(what), QString::fromLocal8Bit(path));
    }
    // Either write bit is enough: mode 0755 passes, 0775 is refused for its group bit.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("%1 %2 is writable by group or others")
            .arg(QLatin1String(what), QString::fromLocal8Bit(path));
    }
    return std::nullopt;
}

// The file path resolved, or empty when it does not resolve.
QByteArray resolvedPath(const QString& path) {
    char resolved[PATH_MAX];
    // realpath follows symbolic links, so the permission checks and dlopen work on the file itself
    // and not on a link to it.
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) return {};
    return QByteArray(resolved);
}

}  // namespace

VendorLibrary::~VendorLibrary() {
    if (m_handle) dlclose(m_handle);
}

VendorLibraryLoader::VendorLibraryLoader()
    : VendorLibraryLoader(QCoreApplication::applicationDirPath()) {}

VendorLibraryLoader::VendorLibraryLoader(QString directory) : m_directory(std::move(directory)) {}

QString VendorLibraryLoader::pathFor(const QString& fileName) const {
    return QDir(m_directory).absoluteFilePath(fileName);
}

std::unique_ptr<VendorLibrary> VendorLibraryLoader::load(const QString& fileName,
                                                         const QStringList& functions,
                                                         QString* error) const {
    auto fail = [error](const QString& reason) {
        if (error) *error = reason;
        return std::unique_ptr<VendorLibrary>();
    };
    if (m_directory.isEmpty() || !QDir::isAbsolutePath(m_directory)) {
        return fail(QStringLiteral("no application folder to load ") + fileName +
                    QStringLiteral(" from"));
    }
    // Without a slash the name cannot lead out of the folder, as ../other.so would.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))) {
        return fail(QStringLiteral("not a library file name: ") + fileName);
    }
    const QString path = pathFor(fileName);
    if (!QFileInfo(path).isFile()) return fail(QStringLiteral("library not found: ") + path);
    if (const std::optional<QString> refusal = refusalReason(path)) {
        reportRefusal(QStringLiteral("[VendorLibraryLoader] ⚠️ ") + fileName +
                      QStringLiteral(" refused, not loaded: ") + *refusal);
        return fail(*refusal);
    }

    // The file just checked, by its absolute resolved path: dlopen searches
    // nothing else.
    const QByteArray resolved = resolvedPath(path);
    if (resolved.isEmpty()) return fail(QStringLiteral("library not found: ") + path);
    // RTLD_NOW makes an unresolved function fail here instead of in a later call. RTLD_LOCAL keeps
    // the symbols out of other libraries' lookups, so two libraries may export the same function
    // names.
    void* handle = dlopen(resolved.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(QStringLiteral("cannot load ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(dlerror()));
    // The object owns the handle from here on, so a return for a missing function also closes the
    // library.
    std::unique_ptr<VendorLibrary> library(new VendorLibrary(handle, path));
    for (const QString& name : functions) {
        dlerror();
        void* fn = dlsym(handle, name.toLatin1().constData());
        if (!fn)
            return fail(QStringLiteral("function ") + name + QStringLiteral(" missing in ") + path);
        library->m_functions.insert(name, fn);
    }
    if (error) error->clear();
    return library;
}

std::optional<QString> VendorLibraryLoader::refusalReason(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        return QStringLiteral("not an absolute path: ") + path;
    }
    const QByteArray file = resolvedPath(path);
    if (file.isEmpty()) return QStringLiteral("library not found: ") + path;
    struct stat info {};
    if (::stat(file.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return QStringLiteral("not a regular file: ") + path;
    }
    if (auto refusal = writableByOthers(file, "library")) return refusal;
    // For /opt/app/x.so the last slash is at 8 and the folder is /opt/app; for /x.so it is at 0
    // and the folder is the root.
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? file.left(slash) : QByteArray("/");
    return writableByOthers(folder, "folder");
}

void VendorLibraryLoader::setRefusalReporter(std::function<void(const QString&)> report) {
    Reporter& r = reporter();
    std::lock_guard lock(r.mutex);
    r.report = std::move(report);
}

SerialExecutor& VendorLibraryLoader::executorFor(const QString& fileName) {
    std::lock_guard lock(m_mutex);
    // An unseen name gets a null entry, filled just below. The executor sits behind a pointer and
    // is not removed, so the returned reference holds until the loader is destroyed.
    std::unique_ptr<SerialExecutor>& executor = m_executors[fileName];
    if (!executor)
        executor = std::make_unique<SerialExecutor>(QStringLiteral("vendor-") + fileName);
    return *executor;
}
