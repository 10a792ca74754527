// Brings a platform-service callback to the main thread.
//
// OnMain(owner, fn) returns a callable that any thread may run: it posts `fn(owner, args...)`
// to the main thread through the services' runtime, and there runs it only if `owner` still
// exists. Built on the main thread, where the owner's reference is taken.
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/core/handle.h"
#include "services/services.h"

namespace game {

template <typename C, typename F>
auto OnMain(C* owner, F fn) {
    services::Runtime* rt = services::Runtime::Current();
    engine::Ref<C> ref(owner);
    return [rt, ref, fn](auto&&... args) {
        if (!rt) return;
        rt->Post([ref, fn, a = std::make_tuple(std::decay_t<decltype(args)>(args)...)]() mutable {
            if (C* c = ref.get()) std::apply([&](auto&... x) { std::invoke(fn, c, x...); }, a);
        });
    };
}

}  // namespace game
