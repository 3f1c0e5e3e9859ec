// Reading a property list whose dictionary has many keys, and setting and
// finding keys in an in-memory dictionary: both should grow in proportion to
// the number of keys (the complexity fit is reported as N).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/foundation/PropertyList.hpp"

namespace {

std::string key(int64_t i) {
    return "parameter" + std::to_string(i);
}

void BM_ReadDictionaryWithManyKeys(benchmark::State& state) {
    PropertyList::Dictionary d;
    for (int64_t i = 0; i < state.range(0); ++i)
        d.set(key(i), 0.5);
    const std::string xml = PropertyList(d).toXML();
    for (auto _ : state) {
        auto value = PropertyList::fromXML(xml, nullptr);
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ReadDictionaryWithManyKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_SetAndFindManyKeys(benchmark::State& state) {
    std::vector<std::string> keys;
    for (int64_t i = 0; i < state.range(0); ++i)
        keys.push_back(key(i));
    for (auto _ : state) {
        PropertyList::Dictionary d;
        for (const auto& k : keys)
            d.set(k, 1);
        for (const auto& k : keys)
            benchmark::DoNotOptimize(d.find(k));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SetAndFindManyKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
