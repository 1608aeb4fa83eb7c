#include "platform/web_view_module.h"

#include <QCoreApplication>

#include "platform/vendor_library_loader.h"

namespace WebViewModule {
namespace {

using Factory = WebViewControl* (*)();

QString& directoryOverride() {
    static QString folder;
    return folder;
}

}  // namespace

QString directory() {
    const QString& folder = directoryOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void setDirectory(const QString& folder) { directoryOverride() = folder; }

std::unique_ptr<WebViewControl> makeControl(QString* error) {
    // Loaded once; a failed load is tried again with the next web view.
    // Never unloaded: the library is released only with the process.
    static VendorLibrary* module = nullptr;
    if (!module) {
        QString reason;
        std::unique_ptr<VendorLibrary> loaded = VendorLibraryLoader(directory()).load(
            QLatin1String(kFileName), {QLatin1String(kFactorySymbol)}, &reason);
        if (!loaded) {
            if (error) *error = reason;
            return nullptr;
        }
        module = loaded.release();
    }
    const auto factory =
        reinterpret_cast<Factory>(module->function(QLatin1String(kFactorySymbol)));
    std::unique_ptr<WebViewControl> control(factory());
    if (error) *error = control ? QString() : QStringLiteral("the web view could not be made");
    return control;
}

}  // namespace WebViewModule
