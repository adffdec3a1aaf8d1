// The value operations the engine repeats per tag: constant strings, dictionary
// look-ups by key text, UTF-8 conversions and formats.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.h"

namespace {

void BM_ConstantString(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CFSTR("Album Artist"));
}
BENCHMARK(BM_ConstantString);

// A dictionary the size of an engine object's (about 70 keys), looked up with
// keys that are distinct objects of the same text.
void BM_DictionaryLookup(benchmark::State &state) {
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    std::vector<CFRef<CFStringRef>> keys;
    for (int i = 0; i < 70; ++i) {
        CFRef<CFStringRef> key(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Metadata key %d"), i));
        CFDictionarySetValue(dict, key, key);
        keys.emplace_back(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Metadata key %d"), i));
    }
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CFDictionaryGetValue(dict, keys[i++ % keys.size()]));
}
BENCHMARK(BM_DictionaryLookup);

void BM_UTF8RoundTrip(benchmark::State &state) {
    std::string text = "Ünïcode title with some length 日本語 😀";
    for (auto _ : state) {
        CFRef<CFStringRef> s(vm::CFStringCreateFromUTF8(text));
        std::string out;
        benchmark::DoNotOptimize(vm::CFStringToUTF8(s, out));
    }
}
BENCHMARK(BM_UTF8RoundTrip);

void BM_FormatGain(benchmark::State &state) {
    for (auto _ : state) {
        CFRef<CFStringRef> s(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%+2.2f dB"), -6.5));
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(BM_FormatGain);

} // namespace

BENCHMARK_MAIN();
