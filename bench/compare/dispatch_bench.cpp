// Frame dispatch against a plain C++ loop.
//
//   BM_Dispatch_Ours/N       one World::Step over N components (rooms of 100 objects, each with
//                            one component whose OnFrame is empty), started and steady.
//   BM_Dispatch_PlainLoop/N  N heap objects of two classes behind a base pointer, one virtual
//                            call each: the least a frame step over N objects can cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace {

using namespace engine;

class Ticked : public Component {
    ENGINE_COMPONENT(Ticked)
  public:
    float speed = 1.f;
    void OnFrame() override {}
    static void Bind(TypeBuilder<Ticked>& b) { b.field<&Ticked::speed>("speed"); }
};

void BM_Dispatch_Ours(benchmark::State& state) {
    log::SetEcho(false);
    Registry::Register<Ticked>("DispatchTicked");
    const int n = static_cast<int>(state.range(0));
    World w;
    w.MakeCurrent();
    for (int r = 0; r < n / 100; ++r) {
        SceneObject* root = w.CreateObject("Room" + std::to_string(r));
        root->AddComponent<Ticked>();
        for (int i = 1; i < 100; ++i) w.CreateObject("Thing", root)->AddComponent<Ticked>();
    }
    for (int i = 0; i < 10; ++i) w.Step(1.0 / 60.0);
    for (auto _ : state) w.Step(1.0 / 60.0);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Dispatch_Ours)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

struct Thing {
    virtual ~Thing() = default;
    virtual void Tick() = 0;
    float speed = 1.f;
};
struct ThingA final : Thing {
    void Tick() override { benchmark::ClobberMemory(); }
};
struct ThingB final : Thing {
    void Tick() override { benchmark::ClobberMemory(); }
};

void BM_Dispatch_PlainLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Thing>> things;
    for (int i = 0; i < n; ++i) {
        if (i % 2)
            things.push_back(std::make_unique<ThingA>());
        else
            things.push_back(std::make_unique<ThingB>());
    }
    for (auto _ : state)
        for (auto& t : things) t->Tick();
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Dispatch_PlainLoop)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
