#pragma once

#include <QString>

// Console only: diagnostic lines that must never reach the log file. It
// holds no state, so the modules beside the booth (the image engine, the
// print layer) link their own copy.
void debugPrint(const QString& message);
