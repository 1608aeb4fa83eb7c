#pragma once

#include <memory>

#include <QString>

#include "platform/web_view_control.h"

// The web view on Qt WebEngine lives in a module of its own
// (liblumora_webengine.so beside the executable), loaded the first time a
// web view is made and kept loaded from then on: Qt WebEngine cannot be
// unloaded once it has started.
namespace WebViewModule {

inline constexpr auto kFileName = "liblumora_webengine.so";
inline constexpr auto kFactorySymbol = "lumora_make_web_view_control";

// A new control from the module, or null with the reason in error (the
// module missing, not loadable, or unable to make a control).
std::unique_ptr<WebViewControl> makeControl(QString* error = nullptr);

// The folder the module is loaded from: the application's own unless a test
// moved it (before the first control is made).
QString directory();
void setDirectory(const QString& directory);

}  // namespace WebViewModule
