/*
 * Hands two start-up steps to the services that do them, one started in the background, one
 * awaited.
 */
#include "shell/startup_steps.h"

#include <qcoro/qcorofuture.h>

#include "api/app_http_overrides.h"
#include "imaging/lut_service.h"

namespace StartupSteps {

void installHttpOverrides() { AppHttpOverrides::installInBackground(); }

QCoro::Task<> loadLuts() { co_await LutService::instance().loadLuts(); }

}  // namespace StartupSteps
