/*
 * Asks BoothModule for the engine's entry function and caches the pointer it returns; a failed
 * lookup caches nothing, so the next call asks again.
 */
#include "imaging/image_engine.h"

#include <atomic>

#include "platform/booth_module.h"

ImageEngine* ImageEngine::get() {
    static std::atomic<ImageEngine*> loaded{nullptr};
    if (ImageEngine* engine = loaded.load(std::memory_order_acquire)) return engine;
    using Entry = void* (*)();
    const auto entry = reinterpret_cast<Entry>(BoothModule::entry(BoothModule::kImageEngine));
    if (!entry) return nullptr;
    auto* engine = static_cast<ImageEngine*>(entry());
    loaded.store(engine, std::memory_order_release);
    return engine;
}
