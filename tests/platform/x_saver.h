#pragma once

#include <optional>

#include <QString>

// A test's own connection to an X server's screen saver; kept apart from
// the test so that Xlib's macros meet no Qt name.
class XSaver {
public:
    XSaver() = default;
    ~XSaver();
    XSaver(const XSaver&) = delete;
    XSaver& operator=(const XSaver&) = delete;

    // False when the display cannot be opened or has no screen saver extension.
    bool open(const QString& display);
    void close();
    // The saver comes on after this many seconds of idle, blanking.
    void setTimeout(int seconds);
    // Turns the saver off and counts idle from now.
    void reset();
    // Turns the saver on now, as a long idle would.
    void activate();
    // Whether the saver is on; nothing when the server does not say.
    std::optional<bool> isOn();

private:
    void* m_display = nullptr;
};
