#pragma once

#include <QList>
#include <QString>

class QKeyEvent;

enum class GamepadButton { a };

// A game-pad button has no key of its own on desktop Linux; a pad or remote
// in keyboard mode sends ordinary keys. This map says which keys stand for
// which button. Empty until configured.
class GamepadKeyMap {
public:
    static GamepadKeyMap& instance();

    void setKeys(GamepadButton button, QList<int> keys);
    QList<int> keys(GamepadButton button) const;
    bool matches(GamepadButton button, int key) const;
    bool matches(GamepadButton button, const QKeyEvent* event) const;

    // Keys from a comma-separated list of key names ("F13, Camera"); names
    // that are not one key are skipped.
    static QList<int> parseKeys(const QString& text);

private:
    QList<int> m_buttonA;
};
