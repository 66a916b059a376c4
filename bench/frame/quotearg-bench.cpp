// Quoting throughput: the locale style of the quoting module against a
// naive loop that only doubles backslashes and escapes control bytes,
// over file-name-like arguments, in the UTF-8 locale. Prints the ratio.

#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "quotearg.h"

namespace {

// Builds 256 path-like arguments; every 7th gets " (copy)", every 11th a tab plus "x", every 13th
// "-é" (two UTF-8 bytes). Index 0 gets all three, and index 77 gets both the space and the tab
// ("...package-77/changelog (copy)\tx").
std::vector<std::string>
names ()
{
  std::vector<std::string> v;
  for (int i = 0; i < 256; ++i) {
    std::string s = "/usr/share/doc/package-" + std::to_string (i) + "/changelog";
    if (i % 7 == 0)
      s += " (copy)";
    if (i % 11 == 0)
      s += "\tx";
    if (i % 13 == 0)
      s += "-é";
    v.push_back (s);
  }
  return v;
}

// The peer: one pass, no locale, no multibyte decoding, fixed marks.
size_t
naive_quote (char *out, size_t size, const std::string &arg)
{
  // put counts every byte but stores only those that fit, so the return value is the full quoted
  // length even when out is too small.
  size_t n = 0;
  auto put = [&] (char c) {
    if (n < size)
      out[n] = c;
    ++n;
  };
  put ('\'');
  // Reading bytes as unsigned char keeps bytes of 0x80 and above out of the control range, so the
  // two bytes of "é" are copied unchanged.
  for (unsigned char c : arg) {
    if (c == '\\' || c == '\'') {
      put ('\\');
      put (static_cast<char> (c));
    } else if (c < 0x20 || c == 0x7f) {
      put ('\\');
      // Writes the byte as three octal digits: a tab (9) becomes "\011".
      put (static_cast<char> ('0' + (c >> 6)));
      put (static_cast<char> ('0' + ((c >> 3) & 7)));
      put (static_cast<char> ('0' + (c & 7)));
    } else {
      put (static_cast<char> (c));
    }
  }
  put ('\'');
  // The terminating NUL is written only if there is room and is not counted in n.
  if (n < size)
    out[n] = '\0';
  return n;
}

void
BM_QuoteLocale (benchmark::State &state)
{
  // The locale is process-wide and must be set before quoting so that multibyte characters are
  // decoded as UTF-8.
  setlocale (LC_ALL, "C.UTF-8");
  const auto args = names ();
  // A private copy of the settings, released with free at the end of the benchmark.
  quote_settings *o = clone_quoting_options (&quote_quoting_options);
  char buf[512];
  for (auto _ : state)
    for (const std::string &a : args)
      benchmark::DoNotOptimize (quotearg_buffer (buf, sizeof buf, a.data (), a.size (), o));
  // Items are counted per argument, so 256 per iteration, and both benchmarks report the same
  // unit.
  state.SetItemsProcessed (state.iterations () * static_cast<int64_t> (args.size ()));
  free (o);
}
BENCHMARK (BM_QuoteLocale);

void
BM_NaiveEscape (benchmark::State &state)
{
  const auto args = names ();
  char buf[512];
  for (auto _ : state)
    for (const std::string &a : args)
      benchmark::DoNotOptimize (naive_quote (buf, sizeof buf, a));
  state.SetItemsProcessed (state.iterations () * static_cast<int64_t> (args.size ()));
}
BENCHMARK (BM_NaiveEscape);

// Collects the time per iteration of both runs and prints their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns (const std::vector<Run> &runs) override
  {
    // The normal console output comes first; the times are only recorded here.
    ConsoleReporter::ReportRuns (runs);
    for (const Run &r : runs) {
      // Runs are matched by benchmark function name, so renaming a benchmark silently drops it
      // from the ratio.
      if (r.run_name.function_name == "BM_QuoteLocale")
        ours_ = r.GetAdjustedRealTime ();
      if (r.run_name.function_name == "BM_NaiveEscape")
        peer_ = r.GetAdjustedRealTime ();
    }
  }
  void Finalize () override
  {
    ConsoleReporter::Finalize ();
    // If either run was filtered out, no ratio is printed; for example, 3.0 and 1.5 microseconds
    // per iteration print 2.00.
    if (ours_ > 0 && peer_ > 0)
      printf ("quoting module / naive escape loop: %.2f times the time\n", ours_ / peer_);
  }

 private:
  double ours_ = 0;
  double peer_ = 0;
};

}  // namespace

int
main (int argc, char **argv)
{
  benchmark::Initialize (&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks (&reporter);
  benchmark::Shutdown ();
  return 0;
}
