#pragma once
// Qt's virtual keyboard as the X walks see it: its own window, apart from
// the kiosk window, and its keys, QML items read through their properties
// (positions summed up the item tree), in screen pixels.
#include <QGuiApplication>
#include <QInputMethod>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWindow>

#include "platform/on_screen_keyboard.h"
#include "support/x_walk.h"

namespace KeyboardPanel {

// The panel's window, shown or not.
inline QWindow* window() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (QByteArray(window->metaObject()->className()).contains("InputView")) return window;
    }
    return nullptr;
}

inline QRect keyRect(QObject* key) {
    QPointF topLeft;
    for (QObject* item = key; item && item->property("x").isValid();
         item = item->property("parent").value<QObject*>()) {
        topLeft += QPointF(item->property("x").toDouble(), item->property("y").toDouble());
    }
    const QPointF origin = window() ? QPointF(window()->position()) : QPointF();
    return QRectF(origin + topLeft,
                  QSizeF(key->property("width").toDouble(), key->property("height").toDouble()))
        .toAlignedRect();
}

// The keys shown now; none while the panel is not shown.
inline QList<QObject*> shownKeys() {
    QList<QObject*> keys;
    QWindow* panel = window();
    if (!panel || !panel->isVisible()) return keys;
    for (QObject* object : panel->findChildren<QObject*>()) {
        if (object->property("keyType").isValid() && object->property("key").isValid() &&
            object->property("visible").toBool())
            keys << object;
    }
    return keys;
}

// The shown key that types text, or that sends the Qt key code.
inline QObject* findKey(const QString& text, int code = 0) {
    for (QObject* key : shownKeys()) {
        if (code ? key->property("key").toInt() == code : key->property("text").toString() == text)
            return key;
    }
    return nullptr;
}

// The middle of that key; null while it is not shown.
inline QPoint keyCentre(const QString& text, int code = 0) {
    QObject* key = findKey(text, code);
    return key ? keyRect(key).center() : QPoint();
}

// Whether the panel is up and has stopped moving in.
inline bool settled() {
    if (!QGuiApplication::inputMethod()->isVisible() ||
        OnScreenKeyboard::instance().bottomInset() <= 0)
        return false;
    const QPoint first = keyCentre(QStringLiteral("a"));
    xwalk::settle(150);
    return !first.isNull() && keyCentre(QStringLiteral("a")) == first;
}

}  // namespace KeyboardPanel
