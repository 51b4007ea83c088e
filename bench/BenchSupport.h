// What the benchmark sources share: the generated workloads, the host and the module as every
// benchmark drives them, the baselines' common escaping, and the benchmark functions that
// MekBench.cpp registers (in one place, so that they run and list in one fixed order).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"
#include <string_view>

namespace mekbench {

inline constexpr int kNodesPerPath = 8;
// Distinct objects in the product database; paths draw their nodes from them.
inline constexpr int kObjectPool = 32768;
inline constexpr const char kPanel[] = "AdvancedFilterViewer_Panel_1";
inline constexpr const char kUrl[] = "https://apps.example:444/base";
inline constexpr int kSelectionChanges = 10000;

void Fail(const std::string& iWhat);
std::u16string U16(const std::string& iUtf8);

// ---- Generated workloads ----

// 32 hexadecimal characters from a fixed sequence, so every run sees the same ids.
std::string HexId(uint64_t iSeed);
const std::vector<std::string>& PhysicalIds();
std::string LogicalId(int iObject);
std::string DisplayName(int iObject);
int CoreKind(int iObject);
// Node n (0-based) of path p, as an object number.
int NodeOf(int iPath, int iNode);
// The value the dialog's page sends with "ApplyButton", before encoding: [["id",...],...].
std::u16string RawPathsValue(int iPaths);
// Percent-encoding as the page does it, for the eight characters it encodes.
std::u16string PageEncode(const std::u16string& iText);
// The "ApplyButton" message as the page sends it.
std::u16string ApplyMessage(int iPaths);

// ---- Shared by the baselines (inline, as each baseline had them in its own file) ----

inline char16_t DecodedChar(char16_t a, char16_t b) {
  if (a == u'2') return b == u'F' ? u'/' : b == u'C' ? u',' : b == u'2' ? u'"' : 0;
  if (a == u'3') return b == u'A' ? u':' : 0;
  if (a == u'5') return b == u'B' ? u'[' : b == u'D' ? u']' : 0;
  if (a == u'7') return b == u'B' ? u'{' : b == u'D' ? u'}' : 0;
  return 0;
}

inline void AppendEscaped(std::u16string& ioOut, std::u16string_view iText) {
  for (const char16_t c : iText) {
    switch (c) {
      case u'\\': ioOut.append(u"\\\\"); break;
      case u'\'': ioOut.append(u"\\'"); break;
      case u'\r': ioOut.append(u"\\r"); break;
      case u'\n': ioOut.append(u"\\n"); break;
      case u'\u2028': ioOut.append(u"\\u2028"); break;
      case u'\u2029': ioOut.append(u"\\u2029"); break;
      default: ioOut.push_back(c);
    }
  }
}

// ---- The host and the module ----

void ReleaseService();
// A fresh world with the product database, the journal off and recording pages.
void FreshWorld();
std::string OpenDialog(ZORIPLMSpecification* iSpecification,
                       const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths);
void OpenPanel(const std::string& iPhysicalId);
// The last non-empty script a component's page was handed.
std::u16string LastScript(const std::string& iComponent);
// Time per item: the console prints it in seconds with an SI prefix (e.g. "12.5us").
void SetPathsCounter(benchmark::State& ioState, double iItems);
// The memory figure of one call: its peak growth of the heap in MB, in bytes per path, and as a
// multiple of the text it produces or takes (the script, the page's message).
void SetMemoryCounters(benchmark::State& ioState, double iPeakBytes, int iPaths, double iTextBytes);
// The call a profile of the run looks at: the profiler collects inside this function only.
HRESULT ProfiledCall(const std::string& iInstanceName, const hostsim::Payload& iPayload);

// ---- The heap (HeapCounter.cpp counts every operator new and delete of the program) ----

std::size_t HeapInUse();
std::size_t HeapPeak();
void ResetHeapPeak();
// The peak of the heap from its making on, beyond what the heap held when it was made.
class HeapMark {
 public:
  HeapMark() : m_start(HeapInUse()) { ResetHeapPeak(); }
  double PeakGrowth() const { return static_cast<double>(HeapPeak() - m_start); }

 private:
  std::size_t m_start;
};

// ---- The benchmarks ----

void BM_Decode_Module(benchmark::State& ioState);
void BM_Decode_Baseline(benchmark::State& ioState);
void BM_Decode_Memcpy(benchmark::State& ioState);
void BM_Ready_Module(benchmark::State& ioState);
void BM_Ready_Baseline(benchmark::State& ioState);
void BM_Ready_Memcpy(benchmark::State& ioState);
void BM_Escape_Module(benchmark::State& ioState);
void BM_Escape_Baseline(benchmark::State& ioState);
void BM_Escape_Memcpy(benchmark::State& ioState);
void BM_Apply_Module(benchmark::State& ioState);
void BM_Apply_Baseline(benchmark::State& ioState);
void BM_Selection_Module(benchmark::State& ioState);
void BM_Selection_Baseline(benchmark::State& ioState);

// ---- Profiles: one call of a hot path at iPaths paths, made through ProfiledCall ----

void ProfileDecode(int iPaths);
void ProfileReady(int iPaths);
void ProfileEscape(int iPaths);
void ProfileApply(int iPaths);

}  // namespace mekbench
