#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/serial_executor.h"

// A loaded vendor library with the functions asked for. The library stays
// loaded while the object lives.
class VendorLibrary {
public:
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    QString path() const { return m_path; }
    // The resolved function, or null for a name that was not asked for.
    void* function(const QString& name) const { return m_functions.value(name, nullptr); }

private:
    friend class VendorLibraryLoader;
    VendorLibrary(void* handle, QString path) : m_handle(handle), m_path(std::move(path)) {}

    void* m_handle;
    QString m_path;
    QHash<QString, void*> m_functions;
};

// Loads the libraries of ours beside the booth (the printer vendors' status
// libraries, the booth's modules) from one folder only: the application's
// own (never the system's search path, where a planted library of the same
// name could be picked up instead). A file, or a folder, that someone other
// than its owner may write is refused: anyone could have replaced the code.
class VendorLibraryLoader {
public:
    // The application's folder.
    VendorLibraryLoader();
    explicit VendorLibraryLoader(QString directory);
    virtual ~VendorLibraryLoader() = default;

    QString directory() const { return m_directory; }
    // The absolute path a library file name is loaded from.
    QString pathFor(const QString& fileName) const;

    // Opens the library and resolves every function; all or nothing. On
    // failure answers null with the reason in error; a refused file is also
    // reported (see setRefusalReporter).
    virtual std::unique_ptr<VendorLibrary> load(const QString& fileName,
                                                const QStringList& functions, QString* error) const;

    // Why the library at an absolute path must not be loaded, or nothing when
    // it may: it must resolve to a regular file, and neither that file nor
    // its folder may be writable by group or others.
    static std::optional<QString> refusalReason(const QString& path);
    // Where refused loads are reported: the booth's log once it has one
    // (the console until then). Safe from any thread.
    static void setRefusalReporter(std::function<void(const QString&)> report);

    // The one thread that makes every call into that library: the vendors'
    // libraries are not safe to call from two threads at once.
    SerialExecutor& executorFor(const QString& fileName);

private:
    QString m_directory;
    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<SerialExecutor>> m_executors;
};
