// URL parsing and input classification over a corpus of realistic mixed inputs.
// Prints ns per input and the heap allocations made per input, in all and beyond the
// one that a result text too long for the string's inline buffer needs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "local_resolver/classify.h"
#include "url/url.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string random_word(std::mt19937& rng, std::size_t len, std::string_view alphabet) {
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t i = 0; i < len; ++i) s += alphabet[pick(rng)];
  return s;
}

// At least 10,000 inputs covering every accepted form, rejected forms and long URLs.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> inputs = [] {
    constexpr std::string_view kIdChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    std::mt19937 rng(42);
    std::vector<std::string> out;
    const char* hosts[] = {"www.youtube.com", "youtube.com", "m.youtube.com"};
    for (int i = 0; out.size() < 12'000; ++i) {
      const std::string id = "UC" + random_word(rng, 22, kIdChars);
      const std::string vid = random_word(rng, 11, kIdChars);
      const std::string name = random_word(rng, 4 + static_cast<std::size_t>(i % 20), kNameChars);
      const std::string host = hosts[i % 3];
      switch (i % 16) {
        case 0: out.push_back(id); break;
        case 1: out.push_back("  " + id + "/\n"); break;
        case 2: out.push_back("@" + name); break;
        case 3: out.push_back("https://" + host + "/@" + name); break;
        case 4: out.push_back("https://" + host + "/channel/" + id); break;
        case 5: out.push_back("https://" + host + "/user/" + name); break;
        case 6: out.push_back("https://" + host + "/c/" + name + "/"); break;
        case 7: out.push_back("https://" + host + "/watch?v=" + vid); break;
        case 8:
          out.push_back("https://" + host + "/watch?v=" + vid + "&list=PL" + random_word(rng, 32, kIdChars) +
                        "&index=" + std::to_string(i % 50) + "&t=" + std::to_string(i % 600) +
                        "s&pp=" + random_word(rng, 40, kIdChars) + "&feature=youtu.be");
          break;
        case 9: out.push_back("https://" + host + "/shorts/" + vid + "?feature=share"); break;
        case 10: out.push_back("https://youtu.be/" + vid + "?si=" + random_word(rng, 16, kIdChars)); break;
        case 11: out.push_back("https://" + host + "/playlist?list=PL" + random_word(rng, 32, kIdChars)); break;
        case 12: out.push_back("https://" + host + "/live/" + vid); break;
        case 13: out.push_back("https://example.com/@" + name); break;
        case 14: out.push_back(vid); break;  // a bare video ID is rejected
        case 15: out.push_back("https://" + host + "/@" + name + "/videos"); break;
      }
    }
    return out;
  }();
  return inputs;
}

void BM_UrlParse(benchmark::State& state) {
  const auto& inputs = corpus();
  std::size_t i = 0, parsed = 0;
  for (auto _ : state) {
    auto url = solvane::url::parse(inputs[i]);
    parsed += url.has_value();
    benchmark::DoNotOptimize(url);
    if (++i == inputs.size()) i = 0;
  }
  state.counters["ns_per_input"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_UrlParse);

void BM_Classify(benchmark::State& state) {
  const auto& inputs = corpus();
  // Warm up (the patterns are compiled once), and note which results hold a text too
  // long for the string's inline buffer: that text is the one allocation a result
  // needs of its own.
  std::vector<unsigned char> result_allocates;
  for (const auto& in : inputs) {
    const auto result = solvane::local_resolver::classify_input(in);
    const std::string& text = result ? result->value : result.error().detail;
    result_allocates.push_back(text.size() > std::string().capacity() ? 1 : 0);
  }
  std::size_t i = 0;
  std::size_t result_allocations = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto target = solvane::local_resolver::classify_input(inputs[i]);
    benchmark::DoNotOptimize(target);
    result_allocations += result_allocates[i];
    if (++i == inputs.size()) i = 0;
  }
  const std::size_t allocations = g_allocations.load() - before;
  state.counters["allocs_beyond_result_per_input"] =
      static_cast<double>(allocations - std::min(allocations, result_allocations)) /
      static_cast<double>(state.iterations());
  state.counters["ns_per_input"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_input"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["corpus"] = static_cast<double>(inputs.size());
}
BENCHMARK(BM_Classify);

}  // namespace

BENCHMARK_MAIN();
