#pragma once

#include <functional>

// The blocks that operator new handed out while a census ran and that are
// still alive. For a leak a test cannot see otherwise (a layout item that
// nothing deletes): objects of one polymorphic type are told apart by their
// first word, the type's virtual table. Linking this into a test program
// replaces its global operator new and delete.
namespace LiveAllocations {

// Starts recording every allocation made from now on, in any thread.
void start();
// Stops and forgets everything recorded.
void stop();
// Whether more was allocated than the census can hold (its results are
// then incomplete).
bool overflowed();
// Calls visit for every recorded block still alive.
void forEach(const std::function<void(const void* block)>& visit);
// The first word of a polymorphic object: its virtual table.
inline const void* vtableOf(const void* object) { return *static_cast<const void* const*>(object); }

}  // namespace LiveAllocations
