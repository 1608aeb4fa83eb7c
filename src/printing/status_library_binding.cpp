/*
 * Loads a library once and keeps it in a state block that queued calls hold by shared_ptr, so
 * their work can outlast the binding.
 */
#include "printing/status_library_binding.h"

#include <qcoro/qcorofuture.h>

#include "printing/hardware_service.h"

StatusLibraryBinding::StatusLibraryBinding(HardwareService& hardware, QString fileName,
                                           QStringList functions)
    : m_hardware(hardware), m_shared(std::make_shared<Shared>()) {
    m_shared->fileName = std::move(fileName);
    m_shared->functions = std::move(functions);
}

SerialExecutor& StatusLibraryBinding::executor() const {
    VendorLibraryLoader& loader = m_hardware.platform().vendorLibraries();
    // Set before run() queues any work, so loadNow() finds it.
    if (!m_shared->loader) m_shared->loader = &loader;
    return loader.executorFor(m_shared->fileName);
}

QString StatusLibraryBinding::Shared::loadNow() {
    if (library) return {};
    if (!loader) return QStringLiteral("no library loader");
    QString error;
    library = loader->load(fileName, functions, &error);
    // Atomic because isLoaded() may read it from another thread. A failed load leaves it false,
    // and the next load() tries again.
    loaded.store(bool(library));
    return library ? QString() : error;
}

QCoro::Task<QString> StatusLibraryBinding::load() {
    QFuture<QString> work = run([](Shared& shared) { return shared.loadNow(); });
    co_return co_await work;
}
