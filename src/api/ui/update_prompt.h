#pragma once

#include "api/update_info.h"

class DialogRoute;
class OverlayHost;

// Opens the update announcement as a modal dialog on host and returns at
// once. The dialog itself decides whether a barrier tap or the back action
// closes it (never for a forced update).
DialogRoute* showUpdateDialog(OverlayHost* host, const UpdateInfo& info);
