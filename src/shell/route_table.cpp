#include "shell/route_table.h"

#include "app/log_service.h"
#include "app/placeholder_screen.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/login_screen.h"
#include "printing/ui/print_monitor_screen.h"
#include "printing/ui/print_screen.h"

namespace {

RouteDefinition placeholder(const QString& path) {
    return {path, [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                return new PlaceholderScreen(state.path, {}, parent);
            }};
}

}  // namespace

HomeRouteArgs homeRouteArgs(const RouteState& state) {
    HomeRouteArgs args;
    const QVariant fromLogin = state.extra.value(QStringLiteral("fromLogin"));
    args.fromLogin = fromLogin.typeId() == QMetaType::Bool && fromLogin.toBool();
    args.showUvcDialog = state.queryParameters.value(QStringLiteral("showUvcDialog")) ==
                         QLatin1String("true");
    return args;
}

std::optional<qint64> createActivityProductId(const RouteState& state) {
    const auto it = state.extra.constFind(QStringLiteral("productId"));
    if (it == state.extra.cend() || it->isNull()) return std::nullopt;
    switch (it->typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort: return it->toLongLong();
        default:
            logWarning(QStringLiteral("[AppRouter] /create_activity productId is not an integer: ") +
                       it->toString());
            return std::nullopt;
    }
}

QList<RouteDefinition> kioskRoutes() {
    // Each route shows a placeholder until the issue that builds its screen
    // replaces the builder here.
    QList<RouteDefinition> routes;
    routes << placeholder(QStringLiteral("/manage_activity"))
           << placeholder(QStringLiteral("/admin_webview"))
           << RouteDefinition{QStringLiteral("/create_activity"),
                              [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                  const auto productId = createActivityProductId(state);
                                  return new PlaceholderScreen(
                                      state.path,
                                      {{QStringLiteral("productId"),
                                        productId ? QVariant(*productId) : QVariant()}},
                                      parent);
                              }}
           << RouteDefinition{QStringLiteral("/login"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new LoginScreen(parent);
                              }}
           << RouteDefinition{QStringLiteral("/home"),
                              [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                  const HomeRouteArgs args = homeRouteArgs(state);
                                  return new HomeScreen(args.fromLogin, args.showUvcDialog, parent);
                              }}
           << placeholder(QStringLiteral("/camera")) << placeholder(QStringLiteral("/confirm"))
           << placeholder(QStringLiteral("/selection"))
           << placeholder(QStringLiteral("/generating"))
           << RouteDefinition{QStringLiteral("/print"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new PrintScreen(parent);
                              }}
           << placeholder(QStringLiteral("/offline-process"))
           << placeholder(QStringLiteral("/history"))
           << RouteDefinition{QStringLiteral("/print_monitor"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new PrintMonitorScreen(parent);
                              }}
           << placeholder(QStringLiteral("/multi-grid/templates"))
           << placeholder(QStringLiteral("/multi-grid/camera"))
           << placeholder(QStringLiteral("/multi-grid/review"))
           << placeholder(QStringLiteral("/multi-grid/stitching"))
           << placeholder(QStringLiteral("/multi-grid/result"))
           << placeholder(QStringLiteral("/logs")) << placeholder(QStringLiteral("/live-camera"))
           << placeholder(QStringLiteral("/ai_frame_generator"))
           << placeholder(QStringLiteral("/config_frame"));
    return routes;
}
