/*
 * Keeps one process-wide pointer to the registered slot; the slot's destructor clears it, so
 * current() throws afterwards instead of returning a dangling reference.
 */
#include "platform/windows_hardware_slot.h"

#include <stdexcept>

namespace {

WindowsHardwareSlot* s_current = nullptr;

}  // namespace

WindowsHardwareSlot::~WindowsHardwareSlot() {
    if (s_current == this) s_current = nullptr;
}

WindowsHardwareSlot& WindowsHardwareSlot::current() {
    if (!s_current) throw std::logic_error("HardwareService platform is not set");
    return *s_current;
}

void WindowsHardwareSlot::setCurrent(WindowsHardwareSlot* slot) { s_current = slot; }
