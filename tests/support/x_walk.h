#pragma once
// Helpers for walks on a real X display (a private Xvfb with openbox): keys sent
// through the X server as a USB keypad's would be, focus moved by arrows
// towards a widget, and the demo backend started as its own process.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>
#include <iterator>

#include "api/app_http_overrides.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

namespace xwalk {

inline bool waitFor(const std::function<bool()>& predicate, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for ms: a key's X events reach the booth a moment
// after xdotool returns, and a drawer or dialog may still be moving.
inline void settle(int ms) { QTest::qWait(ms); }

inline bool xKey(const QString& name) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}) == 0;
    settle(60);
    return sent;
}

// Text typed key by key through the X server.
inline bool xType(const QString& text) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                         text}) == 0;
    settle(100);
    return sent;
}

inline QPoint centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// xdotool with the booth's event loop running meanwhile: what it sends
// reaches the booth as it is sent, with its pauses, not all at once when
// xdotool has ended.
inline bool xdotoolLive(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    if (!xdotool.waitForStarted(10000)) return false;
    if (!waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 30000)) return false;
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// A tap of the X pointer on the middle of widget: the press and, 60 ms
// later, the release, the booth running meanwhile as under a finger.
inline bool xClick(const QWidget* widget) {
    const QPoint at = centre(widget);
    const bool sent =
        xdotoolLive({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                     QStringLiteral("0.06"), QStringLiteral("mouseup"), QStringLiteral("1")});
    settle(60);
    return sent;
}

// A drag of the X pointer with its first button, from and to screen points,
// in steps, as a touch screen that reports a mouse sends a finger's drag.
inline bool xDrag(QPoint from, QPoint to, int steps = 6) {
    const auto xdotool = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    };
    const auto point = [](QPoint at) {
        return QStringList{QString::number(at.x()), QString::number(at.y())};
    };
    if (!xdotool(QStringList{QStringLiteral("mousemove")} + point(from))) return false;
    settle(60);
    if (!xdotool({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
    for (int step = 1; step <= steps; ++step) {
        settle(30);
        if (!xdotool(QStringList{QStringLiteral("mousemove")} +
                     point(from + (to - from) * step / steps)))
            return false;
    }
    settle(30);
    const bool released = xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    settle(60);
    return released;
}

// A finger's tap at a screen point as a touch screen that reports a mouse
// sends it: the press, jitters moves of a pixel or two around it, and the
// release holdMs after the press. The booth runs its event loop meanwhile,
// so what the press sets off (a focus change, the keyboard closing) happens
// before the moves and the release arrive, as under a real finger.
inline bool xTouchTap(QPoint at, int holdMs, int jitters = 20) {
    // Each step one or two pixels from the one before, all within 2 of the
    // press: far below any drag distance.
    static const QPoint kJitter[] = {{1, 0},  {1, 1},   {2, 1},   {1, 2},  {0, 1},  {-1, 1},
                                     {-1, 0}, {-2, -1}, {-1, -2}, {0, -1}, {1, -1}, {0, 0}};
    const auto point = [](QPoint p) {
        return QStringList{QString::number(p.x()), QString::number(p.y())};
    };
    const QString pause = QString::number(holdMs / 1000.0 / (jitters + 1), 'f', 4);
    QStringList arguments = QStringList{QStringLiteral("mousemove")} + point(at);
    arguments << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousedown")
              << QStringLiteral("1");
    for (int step = 0; step < jitters; ++step) {
        arguments << QStringLiteral("sleep") << pause << QStringLiteral("mousemove");
        arguments << point(at + kJitter[step % std::size(kJitter)]);
    }
    arguments << QStringLiteral("sleep") << pause << QStringLiteral("mouseup")
              << QStringLiteral("1");
    const bool sent = xdotoolLive(arguments);
    settle(60);
    return sent;
}

inline bool xTouchTap(const QWidget* widget, int holdMs, int jitters = 20) {
    return xTouchTap(centre(widget), holdMs, jitters);
}

// Moves the focus to target (or into it) with the arrow keys, one key at a
// time towards it; preferred is the first key while nothing has the focus.
inline bool arrowTo(QWidget* target, const QString& preferred = QStringLiteral("Down")) {
    for (int step = 0; step < 40; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == target || (focus && target->isAncestorOf(focus))) return true;
        QString key = preferred;
        if (focus) {
            const QPoint delta = centre(target) - centre(focus);
            if (std::abs(delta.y()) > std::max(target->height(), focus->height()) / 2) {
                key = delta.y() > 0 ? QStringLiteral("Down") : QStringLiteral("Up");
            } else {
                key = delta.x() > 0 ? QStringLiteral("Right") : QStringLiteral("Left");
            }
        }
        if (!xKey(key)) return false;
        waitFor([&] { return QApplication::focusWidget() != focus; }, 2000);
    }
    QWidget* focus = QApplication::focusWidget();
    return focus == target || (focus && target->isAncestorOf(focus));
}

// Starts the booth as main does and waits until its window is active and
// full screen. caPem, when given (the demo's or the fake backend's CA), is
// installed as the extra root before the booth starts, in place of the one
// the build embeds, so no request of the walk ever trusts the build's root.
// The window, or null when it did not come up.
inline KioskApp* startBooth(BoothStartup& booth, const QByteArray& caPem = {}) {
    if (!caPem.isEmpty()) AppHttpOverrides::install(caPem);
    booth.run();
    if (!waitFor([&] { return booth.isStarted(); }, 30000)) return nullptr;
    KioskApp* window = booth.window();
    if (!window || !QTest::qWaitForWindowActive(window, 10000)) return nullptr;
    if (!waitFor([&] { return window->width() == window->screen()->size().width(); }, 30000)) return nullptr;
    return window;
}

// The demo backend as its own process on a free port of 127.0.0.1, with
// what it prints at start: its origin, its CA and the demo operator's
// password.
struct DemoProcess {
    bool start(const QString& program, const QString& stateDir, const QString& code) {
        process.setProgram(program);
        process.setArguments({QStringLiteral("--state-dir"), stateDir, QStringLiteral("--code"), code});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForStarted(10000)) return false;
        static const QRegularExpression listening(QStringLiteral("Listening: (\\S+)"));
        static const QRegularExpression ca(QStringLiteral("CA certificate: ([^\\n]+)"));
        static const QRegularExpression demoOperator(QStringLiteral("Demo operator: [^\\n]* / (\\S+)\\n"));
        // The operator line comes last; its end means every line is whole.
        const bool announced = waitFor(
            [&] {
                output += QString::fromUtf8(process.readAll());
                const auto l = listening.match(output);
                const auto c = ca.match(output);
                const auto o = demoOperator.match(output);
                if (l.hasMatch() && c.hasMatch() && o.hasMatch()) {
                    origin = l.captured(1);
                    operatorPassword = o.captured(1);
                    QFile file(c.captured(1).trimmed());
                    if (file.open(QIODevice::ReadOnly)) caPem = file.readAll();
                    return true;
                }
                return process.state() == QProcess::NotRunning;
            },
            30000);
        return announced && !origin.isEmpty() && !caPem.isEmpty();
    }
    // The booth's settings.json for this backend, app and admin origin alike.
    QByteArray settings() const {
        return QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})").arg(origin).toUtf8();
    }
    ~DemoProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(2000);
    }
    QProcess process;
    QString output;
    QString origin;
    QString operatorPassword;
    QByteArray caPem;
};

}  // namespace xwalk
