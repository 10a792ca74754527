// Memory for components: one pool per size class (8-byte steps), in slabs of a few hundred slots,
// so components made one after another sit side by side and a frame step over many walks memory
// in order instead of hopping between objects' strings and lists. Component's own operator new
// and delete come here, so every way of making one (AddComponent, copies, scene loads) shares
// the pools.
//
// Under AddressSanitizer a freed slot is poisoned and never handed out again, and a slab goes
// back to the heap once all its slots are freed, so a use after free is still reported (as a
// use after poison while the slab lives, as a heap use after free afterwards).
#pragma once

#include <cstddef>

namespace engine::pool {

// Sizes above this come from the heap as before. [Limit: bytes]
inline constexpr size_t kMaxPooledBytes = 1024;
// Each slab's size and alignment: a slot's slab is found by masking its address. [Units: bytes]
inline constexpr size_t kSlabBytes = size_t{64} << 10;

void* Allocate(size_t size);
// `size` is what Allocate was given (the deleting destructor passes the dynamic type's size).
void Free(void* p, size_t size) noexcept;

// For tests: the slabs held for `size`'s class (the spare included) and its live slots.
struct ClassStats {
    size_t slabs = 0;
    size_t live = 0;
};
ClassStats Stats(size_t size);
// Whether freed slots are reused (false under AddressSanitizer).
bool ReusesSlots();

}  // namespace engine::pool
