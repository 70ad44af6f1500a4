// How long one TV information item holds the main loop, by what TVBasicInfo.xml
// holds when it arrives: the store's own few hundred bytes, the largest file
// that is still read (64 kB, flat or nested 32 deep), and files the limits
// turn away before TinyXML sees them (deep nesting of 30 kB and 120 kB, which
// the parser would take seconds over or not survive; 1 MB), and a file within
// the limits that is still slow to parse (many attributes). The time includes
// the load, the rewrite and, for an unreadable file, the copy kept aside.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "hid/tv_info_store.h"
#include "platform/files.h"
#include "support/test_pc.h"

namespace {

std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// A 32-level chain of elements, as the printer lays it out.
std::string Chain() {
  std::string open;
  std::string close;
  for (int level = 2; level <= 32; ++level) {
    open += std::string(static_cast<std::size_t>(level - 1) * 4, ' ') + "<n>\n";
    close = std::string(static_cast<std::size_t>(level - 1) * 4, ' ') + "</n>\n" + close;
  }
  return open + close;
}

struct FileKind {
  const char* name;
  std::string content;
};

const std::vector<FileKind>& Kinds() {
  static const std::vector<FileKind> kinds = [] {
    const std::string record = "    <cpu>A73</cpu>\n";
    const std::string chain = Chain();
    std::vector<FileKind> k = {
        {"own basic document",
         kDeclaration + "<tv_basicinfo>\n    <id>PANEL-0042</id>\n    <model>VX86</model>\n    <hardware>\n"
                        "        <cpu>A73</cpu>\n        <ram>4GB</ram>\n    </hardware>\n</tv_basicinfo>\n"},
        {"64 kB flat", kDeclaration + "<tv_basicinfo>\n" + Repeated(record, (64 * 1024 - 80) / record.size()) +
                            "</tv_basicinfo>\n"},
        {"64 kB nested 32 deep",
         kDeclaration + "<tv_basicinfo>\n" + Repeated(chain, (64 * 1024 - 80) / chain.size()) + "</tv_basicinfo>\n"},
        {"30 kB nested 10,000 deep (turned away)", kDeclaration + "<tv_basicinfo>" + Repeated("<a>", 10000)},
        {"120 kB nested 40,000 deep (turned away)", kDeclaration + "<tv_basicinfo>" + Repeated("<a>", 40000)},
        {"1 MB flat (turned away)",
         kDeclaration + "<tv_basicinfo>\n" + Repeated(record, 1024 * 1024 / record.size()) + "</tv_basicinfo>\n"},
        // Within both limits, but TinyXML looks each attribute up among the
        // element's earlier ones: the time grows with the square of their number.
        {"60 kB of attributes on the root (read)", [] {
           std::string root = "<tv_basicinfo";
           for (int i = 0; root.size() < 60 * 1024; ++i) root += " a" + std::to_string(i) + "=\"\"";
           return kDeclaration + root + ">\n</tv_basicinfo>\n";
         }()},
    };
    return k;
  }();
  return kinds;
}

void BM_ModelItem(benchmark::State& state) {
  const FileKind& kind = Kinds()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(kind.name);
  core::DefaultLogger().SetSink([](const std::string&) {});
  testing_support::TestPc pc;
  hid::TvInfoStore store(pc.Scratch());
  std::vector<unsigned char> report(64, 0);
  const unsigned char head[] = {0xF0, 0x6B, 0x00, 4, 3, 'V', 'X', '8', '6'};
  std::copy(std::begin(head), std::end(head), report.begin());
  const std::string path = store.BasicInfoPath();
  for (auto _ : state) {
    state.PauseTiming();
    if (platform::files::Exists(path)) platform::files::RemoveFile(path);
    std::ofstream(platform::files::NativePath(path), std::ios::binary) << kind.content;
    state.ResumeTiming();
    store.HandleTvInfoReport(report.data());
  }
  core::DefaultLogger().SetSink(nullptr);
}
BENCHMARK(BM_ModelItem)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
