// The counting operator new behind engine::heap (heap.h), for programs that link it.
#include <cstdlib>
#include <new>

#include "engine/core/heap.h"

namespace {
// Wanted for its side effect: the assignment runs during static initialization, so linking this
// object is enough to make Counted() true.
const bool g_marked = (engine::heap::detail::g_counted = true);
}  // namespace

void* operator new(std::size_t n) {
    engine::heap::CountAllocation();
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards without counting, so an array allocation is counted once, not twice.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    engine::heap::CountAllocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
    engine::heap::CountAllocation();
    // The size below is rounded up: 40 bytes at alignment 32 become (40 + 31) / 32 * 32 = 64.
    const std::size_t al = static_cast<std::size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// malloc and aligned_alloc memory are both released by free, so every delete form can do the same.
// Frees are not counted; the count is a running total, not live blocks.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
