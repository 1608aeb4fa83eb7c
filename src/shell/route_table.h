#pragma once

#include <optional>

#include <QList>

#include "app/app_router.h"

inline const QString kInitialLocation = QStringLiteral("/login");

// The booth's 22 routes, in registration order.
QList<RouteDefinition> kioskRoutes();

// "/home": fromLogin is the extra's "fromLogin" being the boolean true;
// showUvcDialog is the query parameter "showUvcDialog" being "true".
struct HomeRouteArgs {
    bool fromLogin = false;
    bool showUvcDialog = false;
};
HomeRouteArgs homeRouteArgs(const RouteState& state);

// "/create_activity": the extra's integer "productId" edits that event;
// null, absent or not an integer creates a new one.
std::optional<qint64> createActivityProductId(const RouteState& state);
