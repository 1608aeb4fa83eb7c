#include "platform/web_view_module.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "platform/vendor_library_loader.h"

// Qt's own, exported by Qt GUI: what Qt::AA_ShareOpenGLContexts makes when
// the application starts.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace WebViewModule {
namespace {

// Qt WebEngine draws through GL contexts shared with Qt's global share
// context. Qt::AA_ShareOpenGLContexts would make that context with the
// application, a GL start-up the login screen never uses and most of the
// first frame's time under X; it is made here instead, before Qt WebEngine
// is loaded, the way Qt WebEngine makes it itself when it comes late.
void makeGlobalShareContext() {
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(qApp)) return;
    auto* context = new QOpenGLContext(qApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Without GL the context stays invalid, as the attribute's would.
    context->create();
    qt_gl_set_global_share_context(context);
}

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
        makeGlobalShareContext();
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
