#pragma once

#include <functional>

#include <QString>

// The modules beside the booth's executable that hold the code of the heavy
// libraries (OpenCV, CUPS, Qt Multimedia): the login screen needs none of
// them, so the booth starts without loading them and loads each the first
// time it is used. A module is opened by its absolute path in the
// application's folder, once, and never unloaded; every module exports one
// entry function that answers its interface.
namespace BoothModule {

inline constexpr auto kImageEngine = "liblumora_opencv.so";
inline constexpr auto kCupsLayer = "liblumora_cups.so";
inline constexpr auto kCameraPlugin = "liblumora_qtcamera.so";
// The name of the entry function of every module.
inline constexpr auto kEntrySymbol = "lumora_module_entry";

// The folder modules are loaded from: the application's own unless moved
// (tests), before the first module is loaded.
QString directory();
// Moves the folder; modules that failed to load are tried again from there.
void setDirectory(const QString& folder);

// The module's entry, or null when the module is missing or cannot be
// loaded. Loaded once and kept; a failure is reported once (see
// setReporter) and remembered, so a missing module costs nothing on every
// call after the first. Safe from any thread.
void* entry(const char* fileName, QString* error = nullptr);

// Where the failure lines go: the booth's log once it has one (console
// until then).
void setReporter(std::function<void(const QString&)> report);

}  // namespace BoothModule
