/*
 * Holds the list of keys that stands for each game-pad button and tells whether a key press
 * belongs to one. parseKeys() turns configured text into such a list, which setKeys() stores and
 * matches() searches.
 */
#include "platform/gamepad_key_map.h"

#include <QKeyEvent>
#include <QKeySequence>

GamepadKeyMap& GamepadKeyMap::instance() {
    static GamepadKeyMap map;
    return map;
}

void GamepadKeyMap::setKeys(GamepadButton button, QList<int> keys) {
    switch (button) {
        case GamepadButton::a: m_buttonA = std::move(keys); break;
    }
}

QList<int> GamepadKeyMap::keys(GamepadButton button) const {
    switch (button) {
        case GamepadButton::a: return m_buttonA;
    }
    return {};
}

bool GamepadKeyMap::matches(GamepadButton button, int key) const {
    // Key 0 means no key and matches nothing, even if a list contains it.
    return key != 0 && keys(button).contains(key);
}

bool GamepadKeyMap::matches(GamepadButton button, const QKeyEvent* event) const {
    return event && matches(button, event->key());
}

QList<int> GamepadKeyMap::parseKeys(const QString& text) {
    QList<int> keys;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QKeySequence sequence = QKeySequence::fromString(part.trimmed(), QKeySequence::PortableText);
        // Entries with several keys or a modifier are dropped without failing the rest: "F13,
        // Ctrl+A, F14" gives F13 and F14.
        if (sequence.count() != 1) continue;
        const int key = sequence[0].key();
        if (key != 0 && key != Qt::Key_unknown && sequence[0].keyboardModifiers() == Qt::NoModifier) {
            keys.append(key);
        }
    }
    return keys;
}
