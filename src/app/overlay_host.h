#pragma once

#include <functional>

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QRect>
#include <QString>
#include <QVariant>

class ClockTimer;
class OverlayEntry;
class QLabel;
class QWidget;

struct DialogOptions {
    // Tapping the barrier outside the dialog closes it.
    bool barrierDismissible = true;
    QColor barrierColor = QColor(0, 0, 0, 138);
    // Read by screen readers for the barrier.
    QString barrierLabel;
    // The back action (Escape, the remote's back key): returns whether the
    // dialog closes. Unset: it closes.
    std::function<bool()> onBack;
    // The content covers the whole host instead of being centred at its
    // size hint (a dialog that draws its own backdrop).
    bool fillHost = false;
    // The content stands at the host's right edge, as high as the host, at
    // its size hint's width (a side drawer), instead of being centred.
    bool rightEdge = false;
    // Places the content while it opens (progress 0 to 1) and closes (1 to
    // 0), given where it rests when open; unset: it fades in and out.
    std::function<void(QWidget* content, const QRect& resting, double progress)> transition;
};

// The look of a snack bar: its ground, and whether it floats above the
// bottom edge with rounded corners.
enum class SnackBarTone {
    neutral,      // the theme's inverse surface
    success,      // green
    error,        // red: failures and refusals
    warning,      // orange
    info,         // blue, floating
    lockWarning,  // deep orange, floating: a locked setting was touched
};
Q_DECLARE_METATYPE(SnackBarTone)

// One dialog shown by an OverlayHost.
class DialogRoute : public QObject {
    Q_OBJECT
public:
    QWidget* content() const;
    bool isOpen() const { return m_open; }
    void close(const QVariant& result = {});
    // A suspended dialog stays open but is hidden, together with every dialog
    // below it, and takes neither the focus nor the back key: a screen pushed
    // from it lies above it until it is resumed.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }

signals:
    void closed(const QVariant& result);

private:
    friend class OverlayHost;
    DialogRoute(class OverlayHost* host, OverlayEntry* entry);
    QPointer<class OverlayHost> m_host;
    QPointer<OverlayEntry> m_entry;
    bool m_open = true;
    bool m_suspended = false;
};

// The layer above the screens of a window where dialogs and snack bars
// live: full-screen always-on-top windows hide native dialogs. Dialogs stack
// (the newest on top, each with its barrier), take the keyboard focus while
// they are on top, fade in and out in 300 ms through the booth's clock, and
// give the focus back when they close. Snack bars show one at a time at the
// bottom, above every dialog and its barrier, stepping aside from the
// controls of the top dialog (of the screen while none is open), from the
// widgets marked to stay in sight and, where there is room, from the texts.
class OverlayHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 300;
    static constexpr int kDefaultSnackBarMs = 4000;

    explicit OverlayHost(QWidget* host);
    ~OverlayHost() override;

    QWidget* hostWidget() const { return m_host; }

    // Shows content (owned from now on) as a dialog.
    DialogRoute* showDialog(QWidget* content, DialogOptions options = {});
    QList<DialogRoute*> dialogs() const;
    // The top dialog that is not suspended or below a suspended one; null
    // when there is none.
    DialogRoute* topDialog() const;
    // The open route that shows content, or null.
    static DialogRoute* routeOf(const QWidget* content);
    // A dialog is still fading in or out (closed ones included).
    bool isTransitioning() const;
    // The widget keyboard focus should stay inside while a dialog is open.
    QWidget* focusScope() const;
    // The back action on the top dialog; false when no dialog is open.
    bool handleBack();

    // Queues a snack bar; one shows at a time, each for its duration.
    void showSnackBar(const QString& text, int durationMs = kDefaultSnackBarMs,
                      SnackBarTone tone = SnackBarTone::neutral);
    QString currentSnackBarText() const;
    SnackBarTone currentSnackBarTone() const { return m_snackBarTone; }
    // Ends the shown snack bar now (a note that news made stale); the next
    // queued one shows at once, for its whole duration.
    void hideCurrentSnackBar();
    // Where the shown bar lies in the host; empty when none is shown.
    QRect currentSnackBarGeometry() const;
    // Marks a widget whose whole area a snack bar should leave in sight
    // where it can (a preview being edited), before any text where the
    // screen leaves no room for both. Labels' texts, and the cards of the
    // booth's own around a single control (a history card and its Reprint
    // button), are kept in sight without it.
    static void keepClearOfSnackBars(QWidget* widget, bool keepClear = true);
    // The same for a part of the widget (what it draws of a picture), in
    // its own coordinates; an empty area: none of it.
    static void keepClearOfSnackBars(QWidget* widget, const QRect& area);

    // Registers this host as the root one that rootNavigatorKey returns.
    void makeRoot();

signals:
    void dialogsChanged();
    // Every showSnackBar call, when it is made.
    void snackBarRequested(const QString& text, SnackBarTone tone);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DialogRoute;
    friend class OverlayEntry;
    void closeRoute(DialogRoute* route, const QVariant& result);
    void layoutOverlays();
    void showNextSnackBar();
    // The bar at the bottom, centred, or where it covers no control.
    void placeSnackBar();
    void recheckSnackBar();
    // What a bar keeps clear of: the controls; with them the marked
    // widgets; with both the texts and cards as well.
    enum class SnackBarClearance { controls, marked, everything };
    QList<QRect> snackBarObstacles(SnackBarClearance clearance) const;
    void applySuspension();
    // The bar back above a dialog just raised, placed for it.
    void keepSnackBarOnTop();

    QPointer<QWidget> m_host;
    QList<DialogRoute*> m_routes;
    QList<QPointer<OverlayEntry>> m_entries;
    QPointer<QLabel> m_snackBar;
    QPointer<ClockTimer> m_snackBarTimer;
    struct QueuedSnackBar {
        QString text;
        int durationMs;
        SnackBarTone tone;
    };
    QQueue<QueuedSnackBar> m_snackBarQueue;
    SnackBarTone m_snackBarTone = SnackBarTone::neutral;
    // What the shown bar found a place clear of.
    SnackBarClearance m_snackBarClearance = SnackBarClearance::controls;
};

// Where code outside the screens (the device watch, the update check) shows
// its dialogs: the root overlay host, or null while none exists.
class RootNavigatorKey : public QObject {
    Q_OBJECT
public:
    OverlayHost* currentContext() const { return m_host; }

signals:
    void contextChanged(OverlayHost* host);

private:
    friend class OverlayHost;
    void set(OverlayHost* host);
    QPointer<OverlayHost> m_host;
};

RootNavigatorKey& rootNavigatorKey();
