#pragma once

#include <memory>
#include <utility>

#include <QObject>

// Where the hardware platform object keeps the camera side's DSLR session
// (WindowsHardware), the one on the USB bus the session shares with the
// photo printers. Type-erased, so that neither the printing code nor the
// camera code depends on the other: the platform object owns the slot, the
// camera side makes the session in it on first use and casts it back.
// UI thread only.
class WindowsHardwareSlot {
public:
    WindowsHardwareSlot() = default;
    ~WindowsHardwareSlot();
    WindowsHardwareSlot(const WindowsHardwareSlot&) = delete;
    WindowsHardwareSlot& operator=(const WindowsHardwareSlot&) = delete;

    std::shared_ptr<QObject> get() const { return m_object; }
    void set(std::shared_ptr<QObject> object) { m_object = std::move(object); }

    // The slot of the booth's hardware platform, registered when that
    // platform is set at start-up. Before then, throws std::logic_error
    // ("HardwareService platform is not set", the hardware service's own
    // words for the same state).
    static WindowsHardwareSlot& current();
    // Registers the booth's slot; the registration ends with that slot.
    static void setCurrent(WindowsHardwareSlot* slot);

private:
    std::shared_ptr<QObject> m_object;
};
