/*
 * Pairs each location of the booth with a function that builds its screen, and turns the loosely
 * typed state of a route into the values a screen takes. kioskRoutes() builds no screen itself: it
 * returns paths with factories, and a factory makes its screen only when it is called with a state
 * and a parent widget. Most factories use the parent alone; "/home" and "/create_activity" read
 * the state through the two parsing functions here, and "/admin_webview" passes the whole extra
 * on. Nothing is kept between calls.
 */
#include "shell/route_table.h"

#include "app/log_service.h"
#include "camera/ui/camera_screen.h"
#include "console/ui/admin_web_view_screen.h"
#include "console/ui/ai_frame_generator_screen.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/frame_config_screen.h"
#include "console/ui/logs_screen.h"
#include "console/ui/manage_activity_screen.h"
#include "guest/ui/confirm_screen.h"
#include "guest/ui/generating_screen.h"
#include "guest/ui/history_screen.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/live_camera_screen.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/offline_process_screen.h"
#include "guest/ui/selection_screen.h"
#include "multigrid/ui/multi_grid_camera_screen.h"
#include "multigrid/ui/multi_grid_result_screen.h"
#include "multigrid/ui/multi_grid_review_screen.h"
#include "multigrid/ui/multi_grid_template_screen.h"
#include "multigrid/ui/stitching_screen.h"
#include "printing/ui/print_monitor_screen.h"
#include "printing/ui/print_screen.h"

namespace {

// For a screen whose constructor needs the parent widget alone. Screen cannot be deduced from the
// path, so the caller names it. The route state is dropped here: a screen that needs a value from
// it takes a written-out RouteDefinition instead, as "/home" does.
template <class Screen>
RouteDefinition screen(const QString& path) {
    // Each call makes a new screen, with parent passed on for Qt's parent ownership. The stated
    // return type gives every factory the same base pointer, whatever Screen is.
    return {path, [](const RouteState&, QWidget* parent) -> ScreenBase* { return new Screen(parent); }};
}

}  // namespace

HomeRouteArgs homeRouteArgs(const RouteState& state) {
    HomeRouteArgs args;
    const QVariant fromLogin = state.extra.value(QStringLiteral("fromLogin"));
    // The type is checked before the value because QVariant converts freely: the string "true" or
    // the number 1 would also give true from toBool(), yet both leave fromLogin false. A missing
    // key yields an invalid variant, which fails the type check too.
    args.fromLogin = fromLogin.typeId() == QMetaType::Bool && fromLogin.toBool();
    // Query values are text, compared exactly: "true" sets the flag, while "True", "1" or an
    // absent parameter leaves it false.
    args.showUvcDialog = state.queryParameters.value(QStringLiteral("showUvcDialog")) ==
                         QLatin1String("true");
    return args;
}

std::optional<qint64> createActivityProductId(const RouteState& state) {
    const auto it = state.extra.constFind(QStringLiteral("productId"));
    // Null is tested before the type, since a null variant can still carry an integer type; it
    // would then pass the switch below and come out as product 0.
    if (it == state.extra.cend() || it->isNull()) return std::nullopt;
    // The stored type decides, not whether the value could be converted: an int 42 gives 42, but
    // the string "42" and the double 42.0 both go to the default branch.
    switch (it->typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort: return it->toLongLong();
        // A value of another type is logged and then treated like an absent one, so the screen
        // still opens.
        default:
            logWarning(QStringLiteral("[AppRouter] /create_activity productId is not an integer: ") +
                       it->toString());
            return std::nullopt;
    }
}

QList<RouteDefinition> kioskRoutes() {
    // Every screen of the booth, by route.
    QList<RouteDefinition> routes;
    routes << RouteDefinition{QStringLiteral("/manage_activity"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new ManageActivityScreen(parent);
                              }}
           << RouteDefinition{QStringLiteral("/admin_webview"),
                              [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                  return new AdminWebViewScreen(state.extra, parent);
                              }}
           << RouteDefinition{QStringLiteral("/create_activity"),
                              [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                  // The id is read when the screen is built, so each visit gets
                                  // the one in its own state.
                                  return new CreateActivityScreen(createActivityProductId(state), parent);
                              }}
           << RouteDefinition{QStringLiteral("/login"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new LoginScreen(parent);
                              }}
           << RouteDefinition{QStringLiteral("/home"),
                              [](const RouteState& state, QWidget* parent) -> ScreenBase* {
                                  // Parsed once per screen built; the constructor takes plain
                                  // flags and needs no knowledge of the route's keys.
                                  const HomeRouteArgs args = homeRouteArgs(state);
                                  return new HomeScreen(args.fromLogin, args.showUvcDialog, parent);
                              }}
           << RouteDefinition{QStringLiteral("/camera"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new CameraScreen(parent);
                              }}
           << screen<ConfirmScreen>(QStringLiteral("/confirm"))
           << screen<SelectionScreen>(QStringLiteral("/selection"))
           << screen<GeneratingScreen>(QStringLiteral("/generating"))
           << RouteDefinition{QStringLiteral("/print"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new PrintScreen(parent);
                              }}
           << screen<OfflineProcessScreen>(QStringLiteral("/offline-process"))
           << screen<HistoryScreen>(QStringLiteral("/history"))
           << RouteDefinition{QStringLiteral("/print_monitor"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new PrintMonitorScreen(parent);
                              }}
           << screen<MultiGridTemplateScreen>(QStringLiteral("/multi-grid/templates"))
           << screen<MultiGridCameraScreen>(QStringLiteral("/multi-grid/camera"))
           << screen<MultiGridReviewScreen>(QStringLiteral("/multi-grid/review"))
           << screen<StitchingScreen>(QStringLiteral("/multi-grid/stitching"))
           << screen<MultiGridResultScreen>(QStringLiteral("/multi-grid/result"))
           << RouteDefinition{QStringLiteral("/logs"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* { return new LogsScreen(parent); }}
           << screen<LiveCameraScreen>(QStringLiteral("/live-camera"))
           << RouteDefinition{QStringLiteral("/ai_frame_generator"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new AiFrameGeneratorScreen(parent);
                              }}
           << RouteDefinition{QStringLiteral("/config_frame"),
                              [](const RouteState&, QWidget* parent) -> ScreenBase* {
                                  return new FrameConfigScreen(parent);
                              }};
    return routes;
}
