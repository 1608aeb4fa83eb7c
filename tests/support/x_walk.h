#pragma once
// Helpers for walks on a real X display (xvfb-run with openbox): keys sent
// through the X server as a USB keypad's would be, focus moved by arrows
// towards a widget, and the demo backend started as its own process.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>
#include <functional>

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

inline bool xKey(const QString& name) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}) == 0;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return sent;
}

inline QPoint centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Moves the focus to target (or into it) with the arrow keys, one key at a
// time towards it.
inline bool arrowTo(QWidget* target) {
    for (int step = 0; step < 40; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == target || (focus && target->isAncestorOf(focus))) return true;
        QString key = QStringLiteral("Down");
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

// The demo backend as its own process on a free port of 127.0.0.1.
struct DemoProcess {
    bool start(const QString& program, const QString& stateDir, const QString& code) {
        process.setProgram(program);
        process.setArguments({QStringLiteral("--state-dir"), stateDir, QStringLiteral("--code"), code});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForStarted(10000)) return false;
        static const QRegularExpression listening(QStringLiteral("Listening: (\\S+)"));
        static const QRegularExpression ca(QStringLiteral("CA certificate: ([^\\n]+)"));
        const bool announced = waitFor(
            [&] {
                output += QString::fromUtf8(process.readAll());
                const auto l = listening.match(output);
                const auto c = ca.match(output);
                if (l.hasMatch() && c.hasMatch()) {
                    origin = l.captured(1);
                    QFile file(c.captured(1).trimmed());
                    if (file.open(QIODevice::ReadOnly)) caPem = file.readAll();
                    return true;
                }
                return process.state() == QProcess::NotRunning;
            },
            30000);
        return announced && !origin.isEmpty() && !caPem.isEmpty();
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
    QByteArray caPem;
};

}  // namespace xwalk
