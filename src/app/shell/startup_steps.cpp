#include "app/shell/startup_steps.h"

#include "app/log_service.h"

namespace StartupSteps {

void installHttpOverrides() {
    // Stand-in until the backend client: AppHttpOverrides::install().
    debugPrint(QStringLiteral("[Startup] HTTP overrides are not installed yet"));
}

QCoro::Task<> loadLuts() {
    // Stand-in until image processing: co_await LutService::instance().loadLuts().
    debugPrint(QStringLiteral("[Startup] LUT filters are not loaded yet"));
    co_return;
}

}  // namespace StartupSteps
