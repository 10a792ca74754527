#include "component_pool.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "engine/core/object.h"

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_POOL_ASAN 1
#endif
#endif
#ifdef ENGINE_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace engine::pool {
namespace {

#ifdef ENGINE_POOL_ASAN
constexpr bool kReuse = false;
#else
constexpr bool kReuse = true;
#endif

// Slot sizes step by 8 bytes. Slots of a multiple of 16 sit on 16-byte boundaries (slabs and the
// header are 64-aligned), and only those hold types that need 16: a type's size is a multiple of
// its alignment, so one that needs 16 never lands in an in-between class.
constexpr size_t kGrain = 8;
constexpr size_t kClasses = kMaxPooledBytes / kGrain;
constexpr size_t kHeaderBytes = 64;  // a cache line, so 64-byte slots start on one

// The head of each slab. Slots follow it: never-used ones from `unused` on, freed ones chained
// through their first word.
struct Slab {
    Slab* prev;  // in its class's list of slabs with room
    Slab* next;
    void* freed;
    char* unused;
    char* end;
    uint32_t live;
    bool hasRoom;
};
static_assert(sizeof(Slab) <= kHeaderBytes);

struct SizeClass {
    Slab* room = nullptr;   // slabs with a free slot; new components go into the first
    Slab* spare = nullptr;  // one empty slab kept back, so one component made and freed over and
                            // over does not take a slab from the heap each time
    size_t slabs = 0;
    size_t live = 0;
};

struct Pools {
    std::mutex mutex;
    SizeClass classes[kClasses];
};

// Never destroyed: components outlive static destructors in some programs (a world held in a
// static), and their memory must still have a pool to go back to.
Pools& P() {
    static Pools* p = new Pools;
    return *p;
}

size_t ClassOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }
size_t SlotBytes(size_t cls) { return (cls + 1) * kGrain; }

Slab* SlabOf(void* p) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kSlabBytes} - 1));
}

void Reset(Slab* s, size_t slot) {
    s->prev = s->next = nullptr;
    s->freed = nullptr;
    s->unused = reinterpret_cast<char*>(s) + kHeaderBytes;
    s->end = s->unused + (kSlabBytes - kHeaderBytes) / slot * slot;
    s->live = 0;
    s->hasRoom = false;
    POOL_POISON(s->unused, kSlabBytes - kHeaderBytes);
}

void LinkRoom(SizeClass& c, Slab* s) {
    s->hasRoom = true;
    s->prev = nullptr;
    s->next = c.room;
    if (c.room) c.room->prev = s;
    c.room = s;
}

void UnlinkRoom(SizeClass& c, Slab* s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        c.room = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
    s->hasRoom = false;
}

void ReleaseSlab(SizeClass& c, Slab* s) {
    POOL_UNPOISON(s, kSlabBytes);
    --c.slabs;
    ::operator delete (s, std::align_val_t{kSlabBytes});
}

}  // namespace

void* Allocate(size_t size) {
    if (size == 0 || size > kMaxPooledBytes) return ::operator new(size);
    const size_t cls = ClassOf(size);
    const size_t slot = SlotBytes(cls);
    std::lock_guard lock(P().mutex);
    SizeClass& c = P().classes[cls];
    Slab* s = c.room;
    if (!s) {
        if (c.spare) {
            s = c.spare;
            c.spare = nullptr;
        } else {
            s = static_cast<Slab*>(::operator new (kSlabBytes, std::align_val_t{kSlabBytes}));
            ++c.slabs;
        }
        Reset(s, slot);
        LinkRoom(c, s);
    }
    void* p;
    if (s->freed) {
        p = s->freed;
        POOL_UNPOISON(p, slot);
        s->freed = *static_cast<void**>(p);
    } else {
        p = s->unused;
        s->unused += slot;
        POOL_UNPOISON(p, slot);
    }
    ++s->live;
    ++c.live;
    if (!s->freed && s->unused == s->end) UnlinkRoom(c, s);
    return p;
}

void Free(void* p, size_t size) noexcept {
    if (!p) return;
    if (size == 0 || size > kMaxPooledBytes) {
        ::operator delete(p);
        return;
    }
    const size_t cls = ClassOf(size);
    const size_t slot = SlotBytes(cls);
    std::lock_guard lock(P().mutex);
    SizeClass& c = P().classes[cls];
    Slab* s = SlabOf(p);
    --s->live;
    --c.live;
    if (s->live == 0) {
        if (s->hasRoom) UnlinkRoom(c, s);
        if (kReuse && !c.spare)
            c.spare = s;
        else
            ReleaseSlab(c, s);
        return;
    }
    if (kReuse) {
        *static_cast<void**>(p) = s->freed;
        s->freed = p;
        if (!s->hasRoom) LinkRoom(c, s);
    }
    POOL_POISON(p, slot);
}

ClassStats Stats(size_t size) {
    if (size == 0 || size > kMaxPooledBytes) return {};
    std::lock_guard lock(P().mutex);
    const SizeClass& c = P().classes[ClassOf(size)];
    return {c.slabs, c.live};
}

bool ReusesSlots() { return kReuse; }

}  // namespace engine::pool

namespace engine {

void* Component::operator new(size_t size) { return pool::Allocate(size); }
void Component::operator delete(void* p, size_t size) noexcept { pool::Free(p, size); }

}  // namespace engine
