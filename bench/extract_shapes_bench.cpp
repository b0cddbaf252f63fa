// Channel ID extraction on the shapes a hostile page can take. Each shape is read in
// a child process of its own, so that its peak resident size is its own; the table
// gives the body size, the CPU time of read_channel_id (milliseconds, and per MB of
// body), the child's peak resident size and the outcome.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "local_resolver/extract.h"
#include "video_page_fixture.h"

namespace {

namespace lr = solvane::local_resolver;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

const std::string kLink = "<link rel=canonical href=\"https://www.youtube.com/channel/UCaaaaaaaaaaaaaaaaaaaaaa\">";

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

// `opening`, then 40 tags of 120 attributes each, a canonical link and 1 MiB of text.
std::string many_attributes(const std::string& opening) {
  std::string s = opening;
  for (int t = 0; t < 40; ++t) {
    s += "<i";
    for (int i = 0; i < 120; ++i) s += " a" + std::to_string(i);
    s += ">";
  }
  return s + kLink + repeat("x", kMiB);
}

// `opening`, 1000 distinct formatting elements closed by a </div>, then 1500 times
// "<div>x</div>" (each re-opens all of them) and a canonical link.
std::string reopened_formatting(const std::string& opening) {
  std::string s = opening;
  for (int i = 0; i < 1000; ++i) s += "<b id=" + std::to_string(i) + ">";
  s += "</div>";
  return s + repeat("<div>x</div>", 1500 * 12) + kLink;
}

// `make(n)` for the largest n (up to 20,000) within the parser's budget: a hostile
// page at the edge of what is still parsed.
std::string largest_within_budget(const std::function<std::string(std::size_t)>& make) {
  std::size_t low = 1;
  std::size_t high = 20000;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (lr::over_parse_budget(make(mid))) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  return make(low);
}

// `markup` padded with text to `bytes`, then a canonical link.
std::string padded(std::string markup, std::size_t bytes) {
  if (markup.size() < bytes) markup += repeat("x", bytes - markup.size());
  return markup + kLink;
}

// Markup on which the parser searches a deep stack of open elements for every tag or
// character: in a table cell `before`, n elements `open`, then `then` and
// `ends_per_element` x n end tags, padded to `bytes`.
std::function<std::string()> deep_stack(std::string before, std::string open, std::string then,
                                        std::size_t ends_per_element, std::size_t bytes) {
  return [=] {
    return largest_within_budget([&](std::size_t n) {
      std::string s = "<body><table><td>" + before;
      for (std::size_t i = 0; i < n; ++i) s += open;
      s += then;
      for (std::size_t i = 0; i < n * ends_per_element; ++i) s += "</x>";
      return padded(s, bytes);
    });
  };
}

std::vector<Shape> shapes() {
  return {
      {"many <link without >", [] { return "<body>" + repeat("<link ", kMiB) + ">" + kLink; }},
      {"many < without >", [] { return "<body>" + repeat("<", kMiB) + kLink; }},
      {"many <a< (tag-like <)", [] { return "<body>" + repeat("<a<", kMiB) + kLink; }},
      {"deep nesting <div>", [] { return "<body>" + repeat("<div>", kMiB) + kLink; }},
      {"deep nesting at the budget + text",
       [] { return "<body>" + repeat("<div>", (lr::kParseStartTagBudget - 10) * 5) + repeat("x", kMiB) + kLink; }},
      {"huge attribute value", [] { return "<body><link rel=canonical href=\"/channel/" + repeat("a", kMiB) + "\">"; }},
      {"5,000 distinct attributes",
       [] {
         std::string s = "<body><link rel=canonical";
         for (int i = 0; i < 5000; ++i) s += " a" + std::to_string(i);
         return s + ">";
       }},
      {"NUL bytes", [] { return "<body>" + repeat(std::string_view("\0<\0a\0", 5), kMiB) + kLink; }},
      {"unclosed comment", [] { return "<!--" + repeat("<link rel=canonical href=x>", kMiB); }},
      {"unclosed script", [] { return "<script>" + repeat("<link rel=canonical href=x>", kMiB); }},
      {"canonical link at the end of text", [] { return "<body>" + repeat("word ", 4 * kMiB) + kLink; }},
      {"canonical link at the end, head only", [] { return repeat("<meta name=x content=y>", kMiB) + kLink; }},
      {"tables, foster parenting",
       [] { return "<body><table>" + repeat("x<b>", 3000 * 4) + kLink + repeat("y", kMiB); }},
      {"templates", [] { return "<body>" + repeat("<template>", 4900 * 10) + kLink + repeat("z", kMiB); }},
      {"svg/math foreign content",
       [] { return "<body>" + repeat("<svg><math>", 2400 * 11) + kLink + repeat("z", kMiB); }},
      {"re-opened formatting elements",
       [] {
         std::string s = "<body>" + kLink + "<div>";
         for (int i = 0; i < 1000; ++i) s += "<b id=" + std::to_string(i) + ">";
         s += "</div>";
         return s + repeat("<div>x</div>", 1500 * 12);
       }},
      // The same shapes behind a formatting element, which the scan reads through, and
      // behind a table, which it leaves to the bounded parse.
      {"<b> + deep nesting <div>", [] { return "<body><b>" + repeat("<div>", kMiB) + kLink; }},
      {"<b> + nesting at the budget + text",
       [] { return "<body><b>" + repeat("<div>", (lr::kParseStartTagBudget - 10) * 5) + repeat("x", kMiB) + kLink; }},
      {"<b> + many < without >", [] { return "<body><b>" + repeat("<", kMiB) + kLink; }},
      {"<b> + NUL bytes", [] { return "<body><b>" + repeat(std::string_view("\0<\0a\0", 5), kMiB) + kLink; }},
      {"<b> + text, canonical link at the end", [] { return "<body><b>" + repeat("word ", 4 * kMiB) + kLink; }},
      {"<b> + 5,000 distinct attributes",
       [] {
         std::string s = "<body><b><link rel=canonical";
         for (int i = 0; i < 5000; ++i) s += " a" + std::to_string(i);
         return s + ">";
       }},
      {"<b> + 120 attributes x 40 tags", [] { return many_attributes("<body><b>"); }},
      {"re-opened formatting, link at the end", [] { return reopened_formatting("<body><div>"); }},
      {"<table> + deep nesting <div>", [] { return "<body><table>" + repeat("<div>", kMiB) + kLink; }},
      {"<table> + nesting at the budget + text",
       [] {
         return "<body><table>" + repeat("<div>", (lr::kParseStartTagBudget - 10) * 5) + repeat("x", kMiB) + kLink;
       }},
      {"<table> + many < without >", [] { return "<body><table>" + repeat("<", kMiB) + kLink; }},
      {"<table> + NUL bytes", [] { return "<body><table>" + repeat(std::string_view("\0<\0a\0", 5), kMiB) + kLink; }},
      {"<table> + text, canonical link at the end", [] { return "<body><table>" + repeat("word ", 4 * kMiB) + kLink; }},
      {"<table> + 120 attributes x 40 tags", [] { return many_attributes("<body><table>"); }},
      {"<table> + re-opened formatting, link at the end",
       [] { return reopened_formatting("<body><table><tr><td><div>"); }},
      // The parser searches its stack of open elements for every tag, and for every
      // character once a formatting element is open: far over the budget, refused; at
      // its edge, parsed.
      {"<table> + 4,900 <span> + 1 MB of </x>",
       [] { return "<body><table><td>" + repeat("<span>", 4900 * 6) + repeat("</x>", kMiB) + kLink; }},
      {"<table> + <svg> + 4,900 <g> + 1 MB of </x>",
       [] { return "<body><table><td><svg>" + repeat("<g>", 4900 * 3) + repeat("</x>", kMiB) + kLink; }},
      {"<table> + 2,000 <div> + <b> + 1 MB of text",
       [] { return "<body><table><td>" + repeat("<div>", 2000 * 5) + "<b>" + repeat("x", kMiB) + kLink; }},
      {"at the budget: <span> + </x>, 20 KB", deep_stack("", "<span>", "", 1, 20000)},
      {"at the budget: <span> + 8 x </x>, 1 MB", deep_stack("", "<span>", "", 8, kMiB)},
      {"at the budget: <svg> + <g> + 8 x </x>, 20 KB", deep_stack("<svg>", "<g>", "", 8, 20000)},
      {"at the budget: <svg> + <g> + 8 x </x>, 1 MB", deep_stack("<svg>", "<g>", "", 8, kMiB)},
      {"at the budget: <div> + </p>, 20 KB",
       [] {
         return largest_within_budget([](std::size_t n) {
           return padded("<body><table><td>" + repeat("<div>", n * 5) + repeat("</p>", n * 4), 20000);
         });
       }},
      {"at the budget: distinct <b> + text, 1 MB",
       [] {
         return largest_within_budget([](std::size_t n) {
           std::string s = "<body><table><td>";
           for (std::size_t i = 0; i < n; ++i) s += "<b id=" + std::to_string(i) + ">";
           return padded(s, kMiB);
         });
       }},
      {"at the budget: <div> + <b> + text, 1 MB", deep_stack("", "<div>", "<b>", 0, kMiB)},
      {"at the budget: re-opened formatting, 20 KB",
       [] {
         return largest_within_budget([](std::size_t n) {
           std::string s = "<body><table><td><div>";
           for (std::size_t i = 0; i < n / 2; ++i) s += "<b id=" + std::to_string(i) + ">";
           return padded(s + "</div>" + repeat("<div>x</div>", n / 2 * 12), 20000);
         });
       }},
      {"re-opened formatting, 30 x 120 attributes, 100 KB",
       [] {
         std::string s = "<div>" + kLink + "<div>";
         for (int i = 0; i < 30; ++i) {
           s += "<b";
           for (int a = 0; a < 120; ++a) s += " a" + std::to_string(a) + "=" + std::to_string(i);
           s += ">";
         }
         s += "</div>" + repeat("<p>x</p>", 30 * 8);
         return s + "<!--" + repeat("-", 100000 - s.size()) + "-->";
       }},
      {"realistic video page", [] { return solvane::bench::generate_video_page(); }},
  };
}

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

// Usage: extract_shapes_bench [TEXT]: only the shapes whose name holds TEXT.
int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  std::printf("%-48s %10s %10s %10s %10s  %s\n", "shape", "body MB", "CPU ms", "ms per MB", "peak MB", "outcome");
  for (const Shape& shape : shapes()) {
    if (std::string_view(shape.name).find(only) == std::string_view::npos) continue;
    int out[2];
    if (pipe(out) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      const std::string body = shape.make();
      // What a process does once (compiling the patterns, the allocator's first
      // arenas) is not the page's cost: a small page that needs the full parse and
      // searches the text for the JSON member goes first.
      static_cast<void>(lr::read_channel_id("<table><td>" + kLink + "<b>x</b>\"channelId\":\"x\""));
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      const auto result = lr::read_channel_id(body);
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      std::string outcome = !result ? "error: " + result.error().display() : *result ? "id " + **result : "no id";
      if (outcome.size() > 70) outcome = outcome.substr(0, 67) + "...";
      const double mb = static_cast<double>(body.size()) / kMiB;
      const double ms = cpu_ms(after) - cpu_ms(before);
      char line[512];
      const int n = std::snprintf(line, sizeof line, "%-48s %10.2f %10.1f %10.1f %10.1f  %s\n", shape.name, mb, ms,
                                  ms / mb, after.ru_maxrss / 1024.0, outcome.c_str());
      if (write(out[1], line, static_cast<std::size_t>(n)) != n) _exit(1);
      _exit(0);
    }
    close(out[1]);
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::fflush(stdout);
  }
  return 0;
}
