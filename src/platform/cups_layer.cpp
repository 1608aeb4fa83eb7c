/*
 * Fetches the print layer through the module's entry function and keeps the pointer for later
 * calls. A failed lookup is not kept, so the next call asks BoothModule again.
 */
#include "platform/cups_layer.h"

#include <atomic>

#include "platform/booth_module.h"

CupsLayer* CupsLayer::get() {
    static std::atomic<CupsLayer*> loaded{nullptr};
    if (CupsLayer* layer = loaded.load(std::memory_order_acquire)) return layer;
    using Entry = void* (*)();
    const auto entry = reinterpret_cast<Entry>(BoothModule::entry(BoothModule::kCupsLayer));
    if (!entry) return nullptr;
    auto* layer = static_cast<CupsLayer*>(entry());
    // Pairs with the acquire load above: a thread that sees the pointer also sees the finished
    // object.
    loaded.store(layer, std::memory_order_release);
    return layer;
}
