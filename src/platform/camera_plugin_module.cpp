// The booth's default camera plug-in: the Qt Multimedia one from its module,
// loaded the first time it is asked for anything.
#include <QString>

#include "platform/booth_module.h"
#include "platform/camera_plugin.h"

namespace {

CameraPlugin* g_plugin = nullptr;

// The module's plug-in; null when the module is missing (logged once).
CameraPlugin* modulePlugin(QString* error) {
    using Entry = void* (*)();
    const auto entry =
        reinterpret_cast<Entry>(BoothModule::entry(BoothModule::kCameraPlugin, error));
    return entry ? static_cast<CameraPlugin*>(entry()) : nullptr;
}

class ModuleCameraPlugin : public CameraPlugin {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override {
        CameraPlugin* plugin = modulePlugin(nullptr);
        if (!plugin) co_return QList<CameraDescription>{};
        co_return co_await plugin->availableCameras();
    }

    std::shared_ptr<CameraPluginController> createController(const CameraDescription& camera,
                                                             ResolutionPreset preset,
                                                             bool enableAudio) override {
        QString error;
        CameraPlugin* plugin = modulePlugin(&error);
        if (!plugin) throw CameraPluginError(QStringLiteral("CameraModuleMissing"), error);
        return plugin->createController(camera, preset, enableAudio);
    }
};

}  // namespace

CameraPlugin& CameraPlugin::instance() {
    if (g_plugin) return *g_plugin;
    static ModuleCameraPlugin plugin;
    return plugin;
}

void CameraPlugin::setInstance(CameraPlugin* plugin) { g_plugin = plugin; }
