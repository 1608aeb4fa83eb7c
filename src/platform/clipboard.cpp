/*
 * Hands out one clipboard for the whole program: the replacement given to setInstance while that
 * object lives, otherwise the system's, made on first use.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {
QPointer<Clipboard> g_override;
}  // namespace

Clipboard& Clipboard::instance() {
    if (g_override) return *g_override;
    static QPointer<SystemClipboard> system;
    // qApp owns it as parent, and the QPointer turns null when it is destroyed, so a later call
    // makes a new one.
    if (!system) system = new SystemClipboard(qApp);
    return *system;
}

void Clipboard::setInstance(Clipboard* clipboard) { g_override = clipboard; }

QCoro::Task<> SystemClipboard::setText(QString text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    co_return;
}
