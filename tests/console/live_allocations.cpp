/*
 * Counts the blocks from operator new that are still alive, for tests that hunt leaks. The
 * replaced operator new records an address while g_recording is set, and the replaced operator
 * delete takes it out again while g_tracking is set. The table exists only between start() and
 * stop(); without it, record(), forget() and forEach() return at once. A mutex guards the table,
 * while the two flags are atomic so that untracked allocations skip the lock.
 */
#include "live_allocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kCapacity = std::size_t(1) << 20;
constexpr std::uintptr_t kEmpty = 0;
// Marks a freed slot. Resetting it to kEmpty would cut the probe chain and hide blocks stored
// behind it.
constexpr std::uintptr_t kGone = 1;

// An open-addressing set of block addresses, in memory of malloc's own so
// that recording never allocates through operator new.
// Recursive: a visit of forEach may allocate or free.
std::recursive_mutex g_mutex;
std::uintptr_t* g_table = nullptr;
// Counts insertions since start(); forget() does not lower it.
std::size_t g_used = 0;
std::atomic<bool> g_recording{false};
std::atomic<bool> g_tracking{false};
bool g_overflowed = false;

std::size_t slotOf(std::uintptr_t block) {
    // For block 0x10 the shift gives 1, and the product's low 20 bits are 0xA7C15, slot 687125.
    return std::size_t((block >> 4) * 0x9E3779B97F4A7C15ULL) & (kCapacity - 1);
}

void record(void* block) {
    std::lock_guard lock(g_mutex);
    if (!g_table) return;
    // Refuses once 734004 insertions are reached, which leaves empty slots to end every probe.
    if (g_used * 10 > kCapacity * 7) {
        g_overflowed = true;
        return;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = slotOf(key);; i = (i + 1) & (kCapacity - 1)) {
        if (g_table[i] == kEmpty || g_table[i] == kGone) {
            g_table[i] = key;
            ++g_used;
            return;
        }
    }
}

void forget(void* block) {
    std::lock_guard lock(g_mutex);
    if (!g_table) return;
    const auto key = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = slotOf(key);; i = (i + 1) & (kCapacity - 1)) {
        if (g_table[i] == kEmpty) return;
        if (g_table[i] == key) {
            g_table[i] = kGone;
            return;
        }
    }
}

}  // namespace

namespace LiveAllocations {

void start() {
    std::lock_guard lock(g_mutex);
    if (!g_table)
        g_table = static_cast<std::uintptr_t*>(std::calloc(kCapacity, sizeof(std::uintptr_t)));
    g_used = 0;
    g_overflowed = false;
    g_tracking = true;
    g_recording = true;
}

void stop() {
    g_recording = false;
    std::lock_guard lock(g_mutex);
    g_tracking = false;
    std::free(g_table);
    g_table = nullptr;
    g_used = 0;
}

bool overflowed() {
    std::lock_guard lock(g_mutex);
    return g_overflowed;
}

void forEach(const std::function<void(const void* block)>& visit) {
    std::lock_guard lock(g_mutex);
    if (!g_table) return;
    // What the visits themselves allocate is not part of the census.
    const bool recording = g_recording.exchange(false);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        if (g_table[i] != kEmpty && g_table[i] != kGone)
            visit(reinterpret_cast<const void*>(g_table[i]));
    }
    g_recording = recording;
}

}  // namespace LiveAllocations

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    if (g_recording.load(std::memory_order_relaxed)) record(block);
    return block;
}

void operator delete(void* block) noexcept {
    if (!block) return;
    // Forget before freeing: afterwards another thread could be given the same address and lose
    // its new entry.
    if (g_tracking.load(std::memory_order_relaxed)) forget(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
