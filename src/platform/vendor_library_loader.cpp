#include "platform/vendor_library_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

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
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))) {
        return fail(QStringLiteral("not a library file name: ") + fileName);
    }
    const QString path = pathFor(fileName);
    if (!QFileInfo(path).isFile()) return fail(QStringLiteral("library not found: ") + path);

    // An absolute path: dlopen searches nothing else.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(QStringLiteral("cannot load ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(dlerror()));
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

SerialExecutor& VendorLibraryLoader::executorFor(const QString& fileName) {
    std::lock_guard lock(m_mutex);
    std::unique_ptr<SerialExecutor>& executor = m_executors[fileName];
    if (!executor)
        executor = std::make_unique<SerialExecutor>(QStringLiteral("vendor-") + fileName);
    return *executor;
}
