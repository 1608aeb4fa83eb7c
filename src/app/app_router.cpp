/*
 * Navigates by path over a stack of screens: go and push parse the location, look up its route,
 * let the route's builder make the screen and show it in the host, while pop uncovers the entry
 * below. Between navigations the last entry of m_stack is the screen on view. Focus is cleared
 * before a screen gets hidden, and locationChanged is emitted last, when stack and host already
 * agree. Entries hold their screens through QPointer, so one destroyed elsewhere reads as null.
 */
#include "app/app_router.h"

#include <QApplication>
#include <QStackedWidget>
#include <QUrl>
#include <QUrlQuery>

#include "app/log_service.h"
#include "app/screen_base.h"

namespace {
// Routers alive, oldest first: the constructor appends and the destructor removes, so current()
// takes the last one and an older router takes over again when a newer one goes.
QList<AppRouter*>& liveRouters() {
    static QList<AppRouter*> routers;
    return routers;
}
}  // namespace

RouteState RouteState::parse(const QString& location, const QVariantMap& extra) {
    RouteState state;
    state.location = location;
    state.extra = extra;
    const QUrl url(location, QUrl::TolerantMode);
    state.path = url.path();
    // An empty path means the root: "?a=1" gives the path "/" with a=1, while location keeps the
    // text as given.
    if (state.path.isEmpty()) state.path = QStringLiteral("/");
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!state.queryParameters.contains(key)) state.queryParameters.insert(key, value);
    }
    return state;
}

AppRouter::AppRouter(QStackedWidget* host, QList<RouteDefinition> routes, QObject* parent)
    : QObject(parent), m_host(host), m_routes(std::move(routes)) {
    liveRouters().append(this);
}

AppRouter::~AppRouter() {
    liveRouters().removeAll(this);
    for (Entry& entry : m_stack) {
        if (entry.screen) entry.screen->release();
    }
}

AppRouter* AppRouter::current() {
    return liveRouters().isEmpty() ? nullptr : liveRouters().constLast();
}

const RouteDefinition* AppRouter::find(const QString& path) const {
    for (const RouteDefinition& route : m_routes) {
        if (route.path == path) return &route;
    }
    return nullptr;
}

bool AppRouter::hasRoute(const QString& path) const { return find(path) != nullptr; }

QStringList AppRouter::paths() const {
    QStringList out;
    for (const RouteDefinition& route : m_routes) out << route.path;
    return out;
}

// Null when the path has no route, the host is gone or the builder returns nothing. Callers must
// check the result before show(), which uses m_host unchecked.
ScreenBase* AppRouter::build(const RouteState& state) {
    const RouteDefinition* route = find(state.path);
    if (!route || !m_host) {
        logWarning(QStringLiteral("[AppRouter] no route for ") + state.location);
        return nullptr;
    }
    ScreenBase* screen = route->builder(state, m_host);
    if (!screen) logWarning(QStringLiteral("[AppRouter] route built nothing: ") + state.path);
    return screen;
}

void AppRouter::clearFocusInside(QWidget* screen) {
    // Hiding a focused widget would hand the focus to whatever comes next in
    // the chain; the next screen decides its own focus instead.
    QWidget* focus = QApplication::focusWidget();
    if (screen && focus && (focus == screen || screen->isAncestorOf(focus))) focus->clearFocus();
}

// A screen uncovered by pop is still in the host, since push leaves the one it covers there; only
// a newly built screen has to be added.
void AppRouter::show(ScreenBase* screen) {
    if (m_host->indexOf(screen) < 0) m_host->addWidget(screen);
    m_host->setCurrentWidget(screen);
}

// Leaves m_stack alone: callers take the entry out first. removeWidget neither deletes the screen
// nor changes its parent, so hiding and deleting it are separate steps.
void AppRouter::close(Entry& entry) {
    if (!entry.screen) return;
    ScreenBase* screen = entry.screen;
    clearFocusInside(screen);
    screen->release();
    if (m_host) m_host->removeWidget(screen);
    screen->hide();
    // The screen may be closing itself from one of its own handlers.
    screen->deleteLater();
}

bool AppRouter::go(const QString& location, const QVariantMap& extra) {
    const RouteState state = RouteState::parse(location, extra);
    if (!find(state.path)) {
        logWarning(QStringLiteral("[AppRouter] no route for ") + location);
        return false;
    }
    // Set aside, not closed, until the new screen is built, so a failed build can put the stack
    // back. The builder runs with an empty stack, and currentScreen() is null for it.
    QList<Entry> old = std::move(m_stack);
    m_stack.clear();
    for (Entry& entry : old) clearFocusInside(entry.screen);
    ScreenBase* screen = build(state);
    if (!screen) {
        m_stack = std::move(old);
        return false;
    }
    m_stack.append(Entry{state, screen, {}});
    show(screen);
    // Closed only once the new screen is current, so the host never switches to another old screen
    // in between.
    for (Entry& entry : old) close(entry);
    emit locationChanged(state.location);
    return true;
}

bool AppRouter::push(const QString& location, const QVariantMap& extra) {
    const RouteState state = RouteState::parse(location, extra);
    if (!find(state.path)) {
        logWarning(QStringLiteral("[AppRouter] no route for ") + location);
        return false;
    }
    if (!m_stack.isEmpty()) {
        Entry& covered = m_stack.last();
        QWidget* focus = QApplication::focusWidget();
        // Recorded before clearFocusInside drops it; pop gives it back.
        if (focus && covered.screen && covered.screen->isAncestorOf(focus)) covered.lastFocus = focus;
        clearFocusInside(covered.screen);
    }
    ScreenBase* screen = build(state);
    if (!screen) return false;
    m_stack.append(Entry{state, screen, {}});
    show(screen);
    emit locationChanged(state.location);
    return true;
}

bool AppRouter::pop() {
    if (m_stack.isEmpty()) return false;
    Entry& top = m_stack.last();
    // The top screen hears of every back request, also when it is alone:
    // a screen that refuses may answer it (the home screen asks whether to
    // leave the booth).
    auto* guard = dynamic_cast<BackGuard*>(top.screen.data());
    const bool allowed = !guard || guard->mayPop();
    if (m_stack.size() < 2) {
        debugPrint(QStringLiteral("[AppRouter] nothing to go back to"));
        return false;
    }
    if (!allowed) return false;
    Entry closing = m_stack.takeLast();
    clearFocusInside(closing.screen);
    Entry& below = m_stack.last();
    // Shown before the top screen is removed, or the host would choose the next widget itself.
    // With "/a" below "/b", pop shows the first, closes the second and emits "/a".
    if (below.screen) show(below.screen);
    close(closing);
    // Back where the user left: the control that had the focus gets it again.
    if (below.lastFocus) below.lastFocus->setFocus(Qt::OtherFocusReason);
    below.lastFocus = nullptr;
    emit locationChanged(below.state.location);
    return true;
}

QString AppRouter::currentPath() const {
    return m_stack.isEmpty() ? QString() : m_stack.constLast().state.path;
}

QString AppRouter::currentLocation() const {
    return m_stack.isEmpty() ? QString() : m_stack.constLast().state.location;
}

ScreenBase* AppRouter::currentScreen() const {
    return m_stack.isEmpty() ? nullptr : m_stack.constLast().screen.data();
}

QList<RouteState> AppRouter::stack() const {
    QList<RouteState> out;
    for (const Entry& entry : m_stack) out << entry.state;
    return out;
}
