#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include <QFuture>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "platform/vendor_library_loader.h"

class HardwareService;

// The part the DNP and Citizen status library bindings share: the library
// is loaded from the application's folder only, kept only when every
// function resolved, and every call into it (the load included) runs on the
// library's own thread, never on the UI thread and never two at once.
class StatusLibraryBinding {
public:
    StatusLibraryBinding(HardwareService& hardware, QString fileName, QStringList functions);
    virtual ~StatusLibraryBinding() = default;

    QString fileName() const { return m_shared->fileName; }
    bool isLoaded() const { return m_shared->loaded.load(); }

    // Loads the library when it is not loaded yet; answers the reason it
    // could not be (empty when it is loaded).
    QCoro::Task<QString> load();

protected:
    struct Shared {
        QString fileName;
        QStringList functions;
        const VendorLibraryLoader* loader = nullptr;
        std::unique_ptr<VendorLibrary> library;
        std::atomic<bool> loaded{false};

        // On the library's thread only.
        QString loadNow();
        template <typename Fn>
        Fn function(const char* name) const {
            return reinterpret_cast<Fn>(library->function(QString::fromLatin1(name)));
        }
    };

    // Runs fn(shared) on the library's thread.
    template <typename Fn>
    auto run(Fn fn) -> QFuture<std::invoke_result_t<Fn, Shared&>> {
        return executor().run([shared = m_shared, fn = std::move(fn)]() { return fn(*shared); });
    }

    SerialExecutor& executor() const;

    HardwareService& m_hardware;
    std::shared_ptr<Shared> m_shared;
};
