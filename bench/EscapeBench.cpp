// Benchmarks of the escaping of script-call arguments, through the panel's Init call.
#include "BenchSupport.h"
#include "hostsim/Text.h"

namespace mekbench {

// ---- Script-call escaping ----
// Measured through the panel's Init call: the panel object's display name is the long text, the
// other arguments are short.

namespace {

// iChars characters of text; with iEscaped, one in ten is a quote or a backslash.
std::string EscapeText(std::size_t iChars, bool iEscaped) {
  std::string text(iChars, 'a');
  for (std::size_t i = 0; i < iChars; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
    // Index 9 gives a backslash, 19 a quote, 29 a backslash again. AppendEscaped turns either into
    // two characters, so 400 characters become 440.
    if (iEscaped && i % 10 == 9) text[i] = (i / 10) % 2 ? '\'' : '\\';
  }
  return text;
}

// 16 MB of UTF-16 at 20,000 "paths"; scaled with the path count.
std::size_t EscapeChars(int iPaths) { return static_cast<std::size_t>(iPaths) * 400; }

// Builds the whole call that the module's script must equal. The delimiting quotes and commas are
// appended raw; only the arguments go through AppendEscaped.
std::u16string BaselineInitScript(const std::u16string& iPhysicalId, const std::u16string& iName) {
  std::u16string script;
  // An eighth of spare room covers the tenth that escaping adds to EscapeText's output, and the
  // 256 covers the short arguments, so the string does not grow while it is filled.
  script.reserve(iName.size() + iName.size() / 8 + 256);
  script.append(u"Init('");
  AppendEscaped(script, iPhysicalId);
  script.append(u"','");
  AppendEscaped(script, iName);
  script.append(u"','");
  AppendEscaped(script, U16(kUrl));
  script.append(u"','','','preferred','','','');");
  return script;
}

}  // namespace

void BM_Escape_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const bool escaped = ioState.range(1) != 0;
  FreshWorld();
  // This seed lies outside those AddObjects uses, 0 to 32767 for physical ids and from 1,000,000
  // for logical ones.
  const std::string physicalId = HexId(9000077);
  const std::string name = EscapeText(EscapeChars(paths), escaped);
  // Added after FreshWorld, which would have cleared it, and before the panel opens on its id.
  hostsim::AddObject({physicalId, LogicalId(77), name, 1});
  OpenPanel(physicalId);
  const hostsim::Payload ready = hostsim::Payload::Of(u"AdvFilter_Ready");
  hostsim::SendPageMessage(kPanel, ready);
  if (LastScript(kPanel) != BaselineInitScript(U16(physicalId), U16(name))) Fail("Init script differs from the baseline");
  for (auto _ : ioState) {
    ioState.PauseTiming();
    // Reopening gives each timed message a new panel. The world is not reset, so the long-named
    // object is still there.
    hostsim::CloseWindow(kPanel);
    OpenPanel(physicalId);
    ioState.ResumeTiming();
    hostsim::SendPageMessage(kPanel, ready);
  }
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Escape_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  // The conversion to UTF-16 stays outside the timing, which covers allocating, escaping and
  // freeing the script.
  const std::u16string name = U16(EscapeText(EscapeChars(paths), ioState.range(1) != 0));
  const std::u16string physicalId = U16(HexId(9000077));
  benchmark::DoNotOptimize(BaselineInitScript(physicalId, name).data());
  for (auto _ : ioState) benchmark::DoNotOptimize(BaselineInitScript(physicalId, name).data());
  SetPathsCounter(ioState, paths);
}

void BM_Escape_Memcpy(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string text = U16(EscapeText(EscapeChars(paths), false));
  // Filling the target here keeps its allocation and first writes out of the timed copies.
  std::u16string target(text.size(), u' ');
  for (auto _ : ioState) {
    std::memcpy(target.data(), text.data(), text.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetPathsCounter(ioState, paths);
}

// Profiles unescaped text only, on a second panel, after a first message has already run the same
// path.
void ProfileEscape(int iPaths) {
  FreshWorld();
  const std::string physicalId = HexId(9000077);
  hostsim::AddObject({physicalId, LogicalId(77), EscapeText(EscapeChars(iPaths), false), 1});
  OpenPanel(physicalId);
  const hostsim::Payload ready = hostsim::Payload::Of(u"AdvFilter_Ready");
  hostsim::SendPageMessage(kPanel, ready);
  hostsim::CloseWindow(kPanel);
  OpenPanel(physicalId);
  ProfiledCall(kPanel, ready);
  ReleaseService();
  hostsim::ResetWorld();
}

}  // namespace mekbench
