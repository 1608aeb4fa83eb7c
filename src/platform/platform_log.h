#pragma once

#include <QLoggingCategory>

// Console-only diagnostics of the platform layer; never the log file.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
