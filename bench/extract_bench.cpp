// Channel ID extraction from a realistic 1.5 MB video page (generated, see
// video_page_fixture.h): the whole extraction, the two halves of it, a parse of the
// whole document for comparison, and the UTF-8 decoding of the body. The shapes a
// hostile page can take are measured by extract_shapes_bench.
// Prints CPU milliseconds per page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_resolver/extract.h"
#include "local_resolver/patterns.h"
#include "text/utf8.h"
#include "video_page_fixture.h"

namespace {

namespace lr = solvane::local_resolver;

const std::string& page() {
  static const std::string text = [] {
    std::string p = solvane::bench::generate_video_page();
    // The fixture must exercise what it claims: the canonical link is found and holds
    // no channel path, so the embedded JSON decides.
    const auto found = lr::find_first_canonical_link(p);
    const auto id = lr::extract_channel_id(p);
    const auto& link = found ? *found : std::optional<lr::CanonicalLink>();
    if (!link || !link->href || link->href->find("/watch?v=") == std::string::npos || !id ||
        *id != solvane::bench::kFixtureChannelId || !solvane::text::is_valid_utf8(p)) {
      std::fprintf(stderr, "extract_bench: the generated page is not what the benchmark needs\n");
      std::abort();
    }
    std::fprintf(stderr, "page: %zu bytes\n", p.size());
    return p;
  }();
  return text;
}

void set_ms_per_page(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page().size()));
}

void BM_ExtractChannelId(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(lr::extract_channel_id(p));
  set_ms_per_page(state);
}

void BM_FirstCanonicalLink(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(lr::find_first_canonical_link(p));
  set_ms_per_page(state);
}

void BM_ChannelIdJsonSearch(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(lr::channel_id_json_re().find_group1(p));
  set_ms_per_page(state);
}

void BM_FullParseCanonicalLink(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(lr::first_canonical_link_full_parse(p));
  set_ms_per_page(state);
}

void BM_DecodeUtf8Lossy(benchmark::State& state) {
  const std::string& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(solvane::text::decode_utf8_lossy(p));
  set_ms_per_page(state);
}

// A body with a stray invalid byte every 4 KB takes the replacing path.
void BM_DecodeUtf8LossyInvalid(benchmark::State& state) {
  std::string p = page();
  for (std::size_t i = 4096; i < p.size(); i += 4096) p[i] = '\xFF';
  for (auto _ : state) benchmark::DoNotOptimize(solvane::text::decode_utf8_lossy(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}

BENCHMARK(BM_ExtractChannelId)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FirstCanonicalLink)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ChannelIdJsonSearch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FullParseCanonicalLink)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeUtf8Lossy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeUtf8LossyInvalid)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
