// Typed ids and the slot table behind them. Every handle in the engine (scene objects and
// components, physics entries, navigation agents, render instances, tweens) is an Id: a slot
// index and the generation the slot had when it was handed out. Index 0 is null, so a
// default Id is empty; removing an entry bumps its slot's generation, so every Id still
// naming it goes stale and is rejected on use. The Tag keeps kinds apart: a physics entry
// id does not convert to an agent id.
//
//   SlotTable<Body, BodyTag> bodies;
//   Id<BodyTag> id = bodies.Add(Body{...});
//   if (Body* b = bodies.Get(id)) ...      // null when id is empty or stale
//   bodies.Remove(id);                      // the slot is reused by a later Add
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/log.h"

namespace engine {

template <typename Tag>
struct Id {
    uint32_t index = 0;  // 0: null
    uint32_t generation = 0;

    explicit operator bool() const { return index != 0; }
    bool operator==(const Id&) const = default;

    // Both halves in one integer, for libraries that carry a single user value.
    uint64_t Bits() const { return (static_cast<uint64_t>(index) << 32) | generation; }
    static Id FromBits(uint64_t bits) {
        return {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
    }
};

template <typename T, typename Tag = T>
class SlotTable {
  public:
    using IdType = Id<Tag>;

    SlotTable() : slots_(1) {}

    // Freed slots are reused last-freed first.
    IdType Add(T value = T{}) {
        uint32_t i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            i = static_cast<uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[i];
        ENGINE_ASSERT(!s.live, "slot {} is on the free list but live", i);
        s.live = true;
        s.value = std::move(value);
        ++count_;
        return {i, s.generation};
    }

    // Resets the value (releasing what it owns); false when id is empty or stale.
    bool Remove(IdType id) {
        if (!Get(id)) return false;
        Slot& s = slots_[id.index];
        s.live = false;
        s.value = T{};
        if (++s.generation == 0) s.generation = 1;  // generation 0 would match a default id's
        free_.push_back(id.index);
        --count_;
        return true;
    }

    T* Get(IdType id) {
        if (id.index == 0 || id.index >= slots_.size()) return nullptr;
        Slot& s = slots_[id.index];
        return s.live && s.generation == id.generation ? &s.value : nullptr;
    }
    const T* Get(IdType id) const { return const_cast<SlotTable*>(this)->Get(id); }
    bool Contains(IdType id) const { return Get(id) != nullptr; }

    // By index, for callers that keep the indices of live slots (a library's user data, a
    // list of members). Indices run from 1 to end() - 1.
    T& operator[](uint32_t index) {
        ENGINE_ASSERT(index < slots_.size(), "slot {} is beyond the table's {}", index, slots_.size());
        return slots_[index].value;
    }
    const T& operator[](uint32_t index) const {
        ENGINE_ASSERT(index < slots_.size(), "slot {} is beyond the table's {}", index, slots_.size());
        return slots_[index].value;
    }
    bool LiveAt(uint32_t index) const { return index != 0 && index < slots_.size() && slots_[index].live; }
    IdType IdAt(uint32_t index) const { return {index, slots_[index].generation}; }
    uint32_t end() const { return static_cast<uint32_t>(slots_.size()); }

    // f(index, value) for every live slot in index order. f may remove the slot it is given.
    template <typename F>
    void ForEach(F&& f) {
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) f(i, slots_[i].value);
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) f(i, slots_[i].value);
    }

    size_t size() const { return count_; }
    void Reserve(size_t n) { slots_.reserve(n + 1); }
    void Clear() {
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) Remove(IdAt(i));
    }

  private:
    struct Slot {
        uint32_t generation = 1;
        bool live = false;
        T value{};
    };
    std::vector<Slot> slots_;  // slot 0 is never handed out
    std::vector<uint32_t> free_;
    size_t count_ = 0;
};

}  // namespace engine
