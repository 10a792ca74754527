// Slot arrays behind the render module's handles: {index, generation}, index 0 is
// null, a handle goes stale when its slot is freed. Tag types keep handle kinds apart.
#pragma once

#include <cstdint>
#include <vector>

namespace engine::render {

template <typename Tag>
struct Id {
    uint32_t index = 0;
    uint32_t generation = 0;
    explicit operator bool() const { return index != 0; }
    bool operator==(const Id&) const = default;
};

template <typename T, typename Tag>
class Slots {
  public:
    using Handle = Id<Tag>;

    Handle Add(T value) {
        uint32_t i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
        } else {
            i = uint32_t(slots_.size());
            slots_.emplace_back();
        }
        slots_[i].live = true;
        slots_[i].value = std::move(value);
        ++count_;
        return {i, slots_[i].generation};
    }
    bool Remove(Handle h) {
        if (!Get(h)) return false;
        Slot& s = slots_[h.index];
        s.live = false;
        s.value = T{};
        ++s.generation;
        free_.push_back(h.index);
        --count_;
        return true;
    }
    T* Get(Handle h) {
        if (h.index == 0 || h.index >= slots_.size()) return nullptr;
        Slot& s = slots_[h.index];
        return s.live && s.generation == h.generation ? &s.value : nullptr;
    }
    const T* Get(Handle h) const { return const_cast<Slots*>(this)->Get(h); }
    // Direct access by index for callers that keep indices of live slots.
    T& At(uint32_t index) { return slots_[index].value; }
    Handle HandleAt(uint32_t index) const { return {index, slots_[index].generation}; }
    template <typename F>
    void ForEach(F&& f) {
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) f(i, slots_[i].value);
    }
    size_t size() const { return count_; }
    void Clear() {
        for (uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) Remove(HandleAt(i));
    }

  private:
    struct Slot {
        uint32_t generation = 1;
        bool live = false;
        T value{};
    };
    std::vector<Slot> slots_{1};
    std::vector<uint32_t> free_;
    size_t count_ = 0;
};

}  // namespace engine::render
