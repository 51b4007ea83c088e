// The benchmarks' shared parts: generated workloads and the host and the module as every benchmark
// drives them.
#include "BenchSupport.h"
#include "hostsim/Text.h"

namespace mekbench {

void Fail(const std::string& iWhat) {
  std::fprintf(stderr, "mek_bench: %s\n", iWhat.c_str());
  std::exit(1);
}

std::u16string U16(const std::string& iUtf8) { return hostsim::U16String(ZORUnicodeString(iUtf8.c_str())); }

// ---- Generated workloads ----

// 32 hexadecimal characters from a fixed sequence, so every run sees the same ids.
std::string HexId(uint64_t iSeed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint64_t x = iSeed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  std::string id(32, '0');
  for (int half = 0; half < 2; ++half) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(half * 16 + i)] = kHex[(x >> (4 * i)) & 0xF];
  }
  return id;
}

const std::vector<std::string>& PhysicalIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kObjectPool; ++i) out.push_back(HexId(static_cast<uint64_t>(i)));
    return out;
  }();
  return ids;
}

std::string LogicalId(int iObject) { return HexId(static_cast<uint64_t>(iObject) + 1'000'000); }
std::string DisplayName(int iObject) { return "Part " + std::to_string(iObject) + " 'M8'"; }
int CoreKind(int iObject) { return iObject % 4; }

// Node n (0-based) of path p, as an object number.
int NodeOf(int iPath, int iNode) {
  return static_cast<int>((static_cast<uint64_t>(iPath) * kNodesPerPath + static_cast<uint64_t>(iNode)) * 2654435761u %
                          kObjectPool);
}

void AddObjects() {
  const auto& ids = PhysicalIds();
  for (int i = 0; i < kObjectPool; ++i)
    hostsim::AddObject({ids[static_cast<std::size_t>(i)], LogicalId(i), DisplayName(i), CoreKind(i)});
}

// The value the dialog's page sends with "ApplyButton", before encoding: [["id",...],...].
std::u16string RawPathsValue(int iPaths) {
  const auto& ids = PhysicalIds();
  std::string value = "[";
  for (int p = 0; p < iPaths; ++p) {
    value += p ? ",[" : "[";
    for (int n = 0; n < kNodesPerPath; ++n) {
      if (n) value += ',';
      value += '"';
      value += ids[static_cast<std::size_t>(NodeOf(p, n))];
      value += '"';
    }
    value += ']';
  }
  value += ']';
  return U16(value);
}

// Percent-encoding as the page does it, for the eight characters it encodes.
std::u16string PageEncode(const std::u16string& iText) {
  std::u16string out;
  out.reserve(iText.size() * 2);
  for (const char16_t c : iText) {
    const char16_t* code = nullptr;
    switch (c) {
      case u':': code = u"%3A"; break;
      case u'/': code = u"%2F"; break;
      case u'{': code = u"%7B"; break;
      case u',': code = u"%2C"; break;
      case u'}': code = u"%7D"; break;
      case u'"': code = u"%22"; break;
      case u'[': code = u"%5B"; break;
      case u']': code = u"%5D"; break;
      default: break;
    }
    if (code)
      out.append(code, 3);
    else
      out.push_back(c);
  }
  return out;
}

std::u16string ApplyMessage(int iPaths) { return u"ApplyButton=" + PageEncode(RawPathsValue(iPaths)); }

// ---- The host and the module ----

namespace {

ZORIImmFilterWebInWin* g_service = nullptr;
ZORBaseUnknown* g_serviceObject = nullptr;

}  // namespace

void ReleaseService() {
  if (g_service) g_service->Release();
  if (g_serviceObject) g_serviceObject->Release();
  g_service = nullptr;
  g_serviceObject = nullptr;
}

ZORIImmFilterWebInWin* Service() {
  if (!g_service) {
    g_serviceObject = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
    if (!g_serviceObject) Fail("no filter service");
    void* itf = nullptr;
    if (FAILED(g_serviceObject->QueryInterface(IID_ZORIImmFilterWebInWin, &itf))) Fail("no filter interface");
    g_service = static_cast<ZORIImmFilterWebInWin*>(itf);
  }
  return g_service;
}

// A fresh world with the product database, the journal off and recording pages.
void FreshWorld() {
  ReleaseService();
  hostsim::ResetWorld();
  hostsim::SetJournalEnabled(false);
  hostsim::SetPageKind(hostsim::PageKind::Recording);
  hostsim::SetStartupArg("Url", kUrl);
  AddObjects();
}

std::string OpenDialog(ZORIPLMSpecification* iSpecification,
                       const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths) {
  const auto& additional = hostsim::MakePathList({});
  if (Service()->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", iSpecification, nullptr, iPaths, additional) != S_OK)
    Fail("dialog did not open");
  const std::vector<std::string> names = hostsim::ComponentNames();
  if (names.empty()) Fail("no dialog component");
  return names.back();
}

void OpenPanel(const std::string& iPhysicalId) {
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer("viewer-1");
  hostsim::SetEditor(true);
  if (Service()->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId)) != S_OK || !hostsim::Component(kPanel))
    Fail("panel did not open");
}

// The last non-empty script a component's page was handed.
std::u16string LastScript(const std::string& iComponent) {
  const auto state = hostsim::Component(iComponent);
  if (!state) Fail("component gone: " + iComponent);
  for (auto it = state->scripts.rbegin(); it != state->scripts.rend(); ++it)
    if (!it->empty()) return *it;
  return {};
}

// Time per item: the console prints it in seconds with an SI prefix (e.g. "12.5us").
void SetPathsCounter(benchmark::State& ioState, double iItems) {
  ioState.counters["per_item"] =
      benchmark::Counter(iItems, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SetMemoryCounters(benchmark::State& ioState, double iPeakBytes, int iPaths, double iTextBytes) {
  ioState.counters["peak_MB"] = iPeakBytes / 1e6;
  ioState.counters["peak_B_per_path"] = iPeakBytes / iPaths;
  ioState.counters["peak_per_text"] = iPeakBytes / iTextBytes;
}

__attribute__((noinline)) HRESULT ProfiledCall(const std::string& iInstanceName, const hostsim::Payload& iPayload) {
  return hostsim::SendPageMessage(iInstanceName, iPayload);
}

}  // namespace mekbench
