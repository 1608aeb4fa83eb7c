#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QStackedWidget;
class QWidget;
class ScreenBase;

// A screen (or dialog content) that wants a say before the user goes back
// from it. Returning false keeps it open. It is asked even when nothing lies
// below it; whatever it does in answer it queues, never runs inside mayPop().
class BackGuard {
public:
    virtual ~BackGuard() = default;
    virtual bool mayPop() = 0;
};

// One navigation: the location as given, its path and query parameters,
// and the extra map passed with it.
struct RouteState {
    QString location;
    QString path;
    QMap<QString, QString> queryParameters;
    QVariantMap extra;

    // Splits "/home?showUvcDialog=true" into path and decoded query
    // parameters (the first value of a repeated key wins).
    static RouteState parse(const QString& location, const QVariantMap& extra = {});
};

using RouteBuilder = std::function<ScreenBase*(const RouteState& state, QWidget* parent)>;

struct RouteDefinition {
    QString path;
    RouteBuilder builder;
};

// Navigation by path over a stack of screens shown in a QStackedWidget.
// go replaces the stack, push adds a screen, pop asks the top screen first.
// Closed screens are released at once (their timers and subscriptions stop)
// and deleted on the next event-loop turn.
class AppRouter : public QObject {
    Q_OBJECT
public:
    AppRouter(QStackedWidget* host, QList<RouteDefinition> routes, QObject* parent = nullptr);
    ~AppRouter() override;

    // The router of the running booth (the most recent one alive), or null.
    static AppRouter* current();

    // False (nothing changes) for a path that is not registered.
    bool go(const QString& location, const QVariantMap& extra = {});
    bool push(const QString& location, const QVariantMap& extra = {});
    // False when there is nothing below the top screen or its guard refuses;
    // the guard is asked in both cases.
    bool pop();
    bool canPop() const { return m_stack.size() > 1; }

    QString currentPath() const;
    QString currentLocation() const;
    ScreenBase* currentScreen() const;
    QList<RouteState> stack() const;
    QStringList paths() const;
    bool hasRoute(const QString& path) const;

signals:
    void locationChanged(const QString& location);

private:
    struct Entry {
        RouteState state;
        QPointer<ScreenBase> screen;
        QPointer<QWidget> lastFocus;
    };

    const RouteDefinition* find(const QString& path) const;
    ScreenBase* build(const RouteState& state);
    void show(ScreenBase* screen);
    void close(Entry& entry);
    void clearFocusInside(QWidget* screen);

    QPointer<QStackedWidget> m_host;
    QList<RouteDefinition> m_routes;
    QList<Entry> m_stack;
};

// The router screens navigate with; null while no router exists.
inline AppRouter* appRouter() { return AppRouter::current(); }
