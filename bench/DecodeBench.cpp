// Benchmarks of DecodePageMessage, through the panel's page-message handler.
#include "BenchSupport.h"

namespace mekbench {

// ---- DecodePageMessage ----
// Measured through the panel's page-message handler, which decodes the message and compares the
// value with two short texts.

namespace {

// Name and decoded value of "name=value" in one pass.
void BaselineDecode(const std::u16string& iMessage, std::u16string& oName, std::u16string& oValue) {
  const std::size_t equals = iMessage.find(u'=');
  const std::size_t start = equals == std::u16string::npos ? 0 : equals + 1;
  oName.assign(iMessage, 0, equals == std::u16string::npos ? 0 : equals);
  oValue.resize(iMessage.size() - start);
  const char16_t* in = iMessage.data();
  char16_t* out = oValue.data();
  std::size_t o = 0;
  const std::size_t n = iMessage.size();
  for (std::size_t i = start; i < n; ++i) {
    char16_t c = in[i];
    if (c == u'%' && i + 2 < n) {
      if (const char16_t d = DecodedChar(in[i + 1], in[i + 2])) {
        c = d;
        i += 2;
      }
    }
    out[o++] = c;
  }
  oValue.resize(o);
}

// The message the decoding benchmarks send: as the page encodes it, or with a value without "%".
std::u16string DecodeMessage(int iPaths, bool iPlain) {
  return iPlain ? u"ApplyButton=" + RawPathsValue(iPaths) : ApplyMessage(iPaths);
}

}  // namespace

void BM_Decode_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const bool plain = ioState.range(1) != 0;
  FreshWorld();
  OpenPanel(PhysicalIds()[0]);
  const hostsim::Payload payload = hostsim::Payload::Of(DecodeMessage(paths, plain));
  // A first run outside the timing, as in every benchmark here: the large sizes run once, and
  // that run must not be the one that first grows the heap.
  hostsim::SendPageMessage(kPanel, payload);
  for (auto _ : ioState) benchmark::DoNotOptimize(hostsim::SendPageMessage(kPanel, payload));
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Decode_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string message = ApplyMessage(paths);
  std::u16string name, value;
  BaselineDecode(message, name, value);
  if (value != RawPathsValue(paths) || name != u"ApplyButton") Fail("baseline decoder is wrong");
  for (auto _ : ioState) {
    std::u16string n, v;
    BaselineDecode(message, n, v);
    benchmark::DoNotOptimize(v.data());
  }
  SetPathsCounter(ioState, paths);
}

// A memcpy of the value's bytes into a buffer that already exists.
void BM_Decode_Memcpy(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string value = RawPathsValue(paths);
  std::u16string target(value.size(), u' ');
  for (auto _ : ioState) {
    std::memcpy(target.data(), value.data(), value.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetPathsCounter(ioState, paths);
}

void ProfileDecode(int iPaths) {
  FreshWorld();
  OpenPanel(PhysicalIds()[0]);
  const hostsim::Payload payload = hostsim::Payload::Of(DecodeMessage(iPaths, false));
  hostsim::SendPageMessage(kPanel, payload);
  ProfiledCall(kPanel, payload);
  ReleaseService();
  hostsim::ResetWorld();
}

}  // namespace mekbench
