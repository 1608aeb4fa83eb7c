/*
 * Drives an X server's own screen saver over one Xlib connection, kept in m_display between calls.
 * A successful open has to come first, since the saver calls pass the handle to Xlib unchecked.
 * Each change ends in XSync, so the server has processed it on return.
 */
#include "x_saver.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {
Display* display(void* handle) { return static_cast<Display*>(handle); }
}  // namespace

XSaver::~XSaver() { close(); }

void XSaver::close() {
    // The null check and the reset below let the destructor follow an earlier close without
    // closing twice.
    if (m_display) XCloseDisplay(display(m_display));
    m_display = nullptr;
}

bool XSaver::open(const QString& name) {
    Display* opened = XOpenDisplay(name.toLocal8Bit().constData());
    if (!opened) return false;
    int event = 0;
    int error = 0;
    if (!XScreenSaverQueryExtension(opened, &event, &error)) {
        XCloseDisplay(opened);
        return false;
    }
    m_display = opened;
    return true;
}

void XSaver::setTimeout(int seconds) {
    XSetScreenSaver(display(m_display), seconds, 0, PreferBlanking, AllowExposures);
    XSync(display(m_display), False);
}

void XSaver::reset() {
    XForceScreenSaver(display(m_display), ScreenSaverReset);
    XSync(display(m_display), False);
}

void XSaver::activate() {
    XForceScreenSaver(display(m_display), ScreenSaverActive);
    XSync(display(m_display), False);
}

std::optional<bool> XSaver::isOn() {
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(display(m_display), DefaultRootWindow(display(m_display)), &info))
        return std::nullopt;
    return info.state == ScreenSaverOn;
}
