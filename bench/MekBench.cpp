// Benchmarks of the module's hot paths driven through the stand-in host, each against a plain
// standard-library baseline of the same result, and the table of ratios and scaling exponents.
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

namespace {

constexpr int kNodesPerPath = 8;
// Distinct objects in the product database; paths draw their nodes from them.
constexpr int kObjectPool = 32768;
constexpr const char kPanel[] = "AdvancedFilterViewer_Panel_1";
constexpr const char kUrl[] = "https://apps.example:444/base";

void Fail(const std::string& iWhat) {
  std::fprintf(stderr, "mek_bench: %s\n", iWhat.c_str());
  std::exit(1);
}

std::u16string U16(const std::string& iUtf8) { return ZORUnicodeString(iUtf8.c_str()).StdString(); }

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

// ---- Baselines: plain single-pass implementations with the standard library only ----

char16_t DecodedChar(char16_t a, char16_t b) {
  if (a == u'2') return b == u'F' ? u'/' : b == u'C' ? u',' : b == u'2' ? u'"' : 0;
  if (a == u'3') return b == u'A' ? u':' : 0;
  if (a == u'5') return b == u'B' ? u'[' : b == u'D' ? u']' : 0;
  if (a == u'7') return b == u'B' ? u'{' : b == u'D' ? u'}' : 0;
  return 0;
}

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

// The paths of an encoded "ApplyButton" message, decoded and parsed in one pass.
std::vector<std::vector<std::string>> BaselineParsePaths(const std::u16string& iMessage) {
  std::vector<std::vector<std::string>> paths;
  const std::size_t n = iMessage.size();
  std::size_t i = iMessage.find(u'=') + 1;
  std::vector<std::string> path;
  std::string id;
  bool inString = false;
  for (; i < n; ++i) {
    char16_t c = iMessage[i];
    if (c == u'%' && i + 2 < n) {
      if (const char16_t d = DecodedChar(iMessage[i + 1], iMessage[i + 2])) {
        c = d;
        i += 2;
      }
    }
    if (inString) {
      if (c == u'"') {
        path.push_back(std::move(id));
        id.clear();
        inString = false;
      } else {
        id.push_back(static_cast<char>(c));
      }
    } else if (c == u'"') {
      inString = true;
    } else if (c == u']' && !path.empty()) {
      paths.push_back(std::move(path));
      path.clear();
    }
  }
  return paths;
}

void AppendEscaped(std::u16string& ioOut, std::u16string_view iText) {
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

// JSON string content as the host's writer escapes it.
void AppendJsonEscaped(std::u16string& ioOut, std::u16string_view iText) {
  for (const char16_t c : iText) {
    if (c >= 0x20 && c != u'"' && c != u'\\') {
      ioOut.push_back(c);
      continue;
    }
    switch (c) {
      case u'"': ioOut.append(u"\\\""); break;
      case u'\\': ioOut.append(u"\\\\"); break;
      case u'\n': ioOut.append(u"\\n"); break;
      case u'\r': ioOut.append(u"\\r"); break;
      case u'\t': ioOut.append(u"\\t"); break;
      case u'\b': ioOut.append(u"\\b"); break;
      case u'\f': ioOut.append(u"\\f"); break;
      default: {
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        ioOut.append(u"\\u00");
        ioOut.push_back(kHex[(c >> 4) & 0xF]);
        ioOut.push_back(kHex[c & 0xF]);
      }
    }
  }
}

struct NodeText {
  std::u16string physical, logical, coreType, name;
};

// The BuildGoodPaths script written in one streaming pass: the JSON is escaped for the script
// string as it is written.
std::u16string BaselineReadyScript(const std::vector<std::vector<const NodeText*>>& iPaths) {
  std::u16string script;
  std::size_t estimate = 64;
  for (const auto& path : iPaths)
    for (const NodeText* node : path) estimate += node->physical.size() + node->logical.size() + node->name.size() + 120;
  script.reserve(estimate);
  std::u16string json;  // one member's JSON, reused
  script.append(u"BuildGoodPaths('");
  script.append(u"{\"paths\":[");
  for (std::size_t p = 0; p < iPaths.size(); ++p) {
    if (p) script.push_back(u',');
    script.push_back(u'[');
    const bool marked = !iPaths[p].empty() && iPaths[p][0]->coreType == u"PLMCoreReference";
    for (std::size_t n = 0; n < iPaths[p].size(); ++n) {
      const NodeText& node = *iPaths[p][n];
      json.clear();
      if (n) json.push_back(u',');
      json.append(u"{\"physicalid\":\"");
      AppendJsonEscaped(json, node.physical);
      json.append(u"\",\"logicalid\":\"");
      AppendJsonEscaped(json, node.logical);
      json.append(u"\",\"coretype\":\"");
      AppendJsonEscaped(json, node.coreType);
      json.append(u"\",\"name\":\"");
      AppendJsonEscaped(json, node.name);
      json.push_back(u'"');
      if (marked) json.append(u",\"RepairPathType\":\"ProximityPathDoesNotMatchConfig\"");
      json.push_back(u'}');
      AppendEscaped(script, json);
    }
    script.push_back(u']');
  }
  script.append(u"]}");
  // Server URL, security context, federated URL, roles, tenant, language, user, identificator ids.
  const std::u16string url = U16(kUrl);
  const std::u16string rest[] = {url, u"preferred", u"", u"", u"", u"", u"", u"", u""};
  for (const std::u16string& argument : rest) {
    script.append(u"','");
    AppendEscaped(script, argument);
  }
  script.append(u"');");
  return script;
}

// ---- The host and the module ----

ZORIImmFilterWebInWin* g_service = nullptr;
ZORBaseUnknown* g_serviceObject = nullptr;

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

// ---- DecodePageMessage ----
// Measured through the panel's page-message handler, which decodes the message and compares the
// value with two short texts. The stand-in's share (boxing the payload into the event's argument)
// is measured on its own by StandIn/BoxPayload.

std::u16string ApplyMessage(int iPaths) { return u"ApplyButton=" + PageEncode(RawPathsValue(iPaths)); }

// The message the decoding benchmarks send: as the page encodes it, or with a value without "%".
std::u16string DecodeMessage(int iPaths, bool iPlain) {
  return iPlain ? u"ApplyButton=" + RawPathsValue(iPaths) : ApplyMessage(iPaths);
}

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

// The stand-in's part of a page message: the payload boxed into the event's argument list.
void BM_StandIn_BoxPayload(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const hostsim::Payload payload = hostsim::Payload::Of(DecodeMessage(paths, ioState.range(1) != 0));
  for (auto _ : ioState) {
    ZORListValZORBaseUnknown_var arguments;
    ZORBaseUnknown_var boxed;
    ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(payload.text), boxed);
    arguments.Append(std::move(boxed));
    benchmark::DoNotOptimize(arguments.Size());
  }
  SetPathsCounter(ioState, paths);
}

// The other part the host plays in decoding: the copy Unbox gives of the boxed message.
void BM_StandIn_UnboxPayload(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ZORBaseUnknown_var boxed;
  ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(DecodeMessage(paths, ioState.range(1) != 0)), boxed);
  for (auto _ : ioState) {
    ZORUnicodeString text;
    ZORBoxingOfZORUnicodeString::Unbox(boxed, text);
    benchmark::DoNotOptimize(text.GetLengthInChar());
  }
  SetPathsCounter(ioState, paths);
}

// ---- Ready handshake ----

struct ReadyWorld {
  ZORIPLMSpecification* specification = nullptr;
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* paths = nullptr;
  std::vector<NodeText> nodes;  // by object number
  std::vector<std::vector<const NodeText*>> pathNodes;
};

ReadyWorld MakeReadyWorld(int iPaths) {
  FreshWorld();
  ReadyWorld world;
  world.specification = hostsim::AddSpecification("setup", {});
  const auto& ids = PhysicalIds();
  static const char16_t* const kCore[] = {u"PLMCoreReference", u"PLMCoreInstance", u"PLMCoreRepReference",
                                          u"PLMCoreRepInstance"};
  for (int i = 0; i < kObjectPool; ++i)
    world.nodes.push_back({U16(ids[static_cast<std::size_t>(i)]), U16(LogicalId(i)), kCore[CoreKind(i)],
                           U16(DisplayName(i))});
  std::vector<std::optional<std::vector<std::string>>> list;
  list.reserve(static_cast<std::size_t>(iPaths));
  for (int p = 0; p < iPaths; ++p) {
    std::vector<std::string> path;
    std::vector<const NodeText*> texts;
    for (int n = 0; n < kNodesPerPath; ++n) {
      path.push_back(ids[static_cast<std::size_t>(NodeOf(p, n))]);
      texts.push_back(&world.nodes[static_cast<std::size_t>(NodeOf(p, n))]);
    }
    list.emplace_back(std::move(path));
    world.pathNodes.push_back(std::move(texts));
  }
  world.paths = &hostsim::MakePathList(list);
  return world;
}

void BM_Ready_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  const hostsim::Payload ready = hostsim::Payload::Of(u"Filter_Ready");
  const hostsim::Payload cancel = hostsim::Payload::Of(u"CancelButton");
  std::string dialog = OpenDialog(world.specification, *world.paths);
  hostsim::SendPageMessage(dialog, ready);
  if (LastScript(dialog) != BaselineReadyScript(world.pathNodes)) Fail("ready script differs from the baseline");
  for (auto _ : ioState) {
    // A fresh dialog each time, so that the recorded scripts do not pile up.
    ioState.PauseTiming();
    hostsim::SendPageMessage(dialog, cancel);
    dialog = OpenDialog(world.specification, *world.paths);
    ioState.ResumeTiming();
    hostsim::SendPageMessage(dialog, ready);
  }
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Ready_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  benchmark::DoNotOptimize(BaselineReadyScript(world.pathNodes).data());
  for (auto _ : ioState) benchmark::DoNotOptimize(BaselineReadyScript(world.pathNodes).data());
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// The stand-in's part of the handshake, measured alone so that the module's share can be told
// apart: the host services the handshake calls for every node, in the same order (type object and
// core kind, identifier, simple ids, display name), and the copy the recording page keeps of the
// script the module hands over.
void BM_StandIn_ReadyServices(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  const std::u16string script = BaselineReadyScript(world.pathNodes);
  auto services = [&] {
    std::size_t units = 0;
    for (int p = 1; p <= world.paths->Size(); ++p) {
      const ZORListPtrZORIAdpPLMIdentificator& path = *(*world.paths)[p];
      for (int n = 1; n <= path.Size(); ++n) {
        ZORIAdpPLMIdentificator* node = path[n];
        ZORIPLMTypeObject* type = nullptr;
        node->GetTypeObject(type);
        int kind = -1;
        type->GetCoreKind(kind);
        type->Release();
        ZORPLMID id;
        ZORPLMID::GetPLMIDFromAdpIdentificator(node, id);
        ZORPLMID_Iterator iterator(id);
        int isSimple = 0;
        ZORPLMID_Simple simple;
        iterator.IsSimple(isSimple, simple);
        ZORUnicodeString physicalId, logicalId, name;
        simple.GetPhysicalIdAsString(physicalId);
        simple.GetLogicalIdAsString(logicalId);
        MEKNavServices::GetDisplayNameFromPLMID(id, name);
        units += static_cast<std::size_t>(physicalId.GetLengthInChar() + logicalId.GetLengthInChar() +
                                          name.GetLengthInChar() + kind);
      }
    }
    std::vector<std::u16string> recorded;
    recorded.push_back(script);
    return units + recorded.back().size();
  };
  benchmark::DoNotOptimize(services());
  for (auto _ : ioState) benchmark::DoNotOptimize(services());
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// The host's JSON facility alone: the handshake's tree of the same texts, built, written and freed.
void BM_StandIn_ReadyJson(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  auto json = [&] {
    ZOROmxAny list = ZOROmxJson::Sequence();
    for (const auto& path : world.pathNodes) {
      ZOROmxAny nodes = ZOROmxJson::Sequence();
      const bool marked = !path.empty() && path[0]->coreType == u"PLMCoreReference";
      for (const NodeText* node : path) {
        ZOROmxAny object = ZOROmxJson::Map();
        object.SetMember("physicalid", ZOROmxAny(ZORUnicodeString(node->physical)));
        object.SetMember("logicalid", ZOROmxAny(ZORUnicodeString(node->logical)));
        object.SetMember("coretype", ZOROmxAny(ZORUnicodeString(node->coreType)));
        object.SetMember("name", ZOROmxAny(ZORUnicodeString(node->name)));
        if (marked) object.SetMember("RepairPathType", ZOROmxAny(ZORUnicodeString(u"ProximityPathDoesNotMatchConfig")));
        nodes.Append(std::move(object));
      }
      list.Append(std::move(nodes));
    }
    ZOROmxAny root = ZOROmxJson::Map();
    root.SetMember("paths", std::move(list));
    ZORUnicodeString written;
    written.Reserve(static_cast<int>(BaselineReadyScript({}).size() + world.pathNodes.size() * 8 * 220));
    ZOROmxTextStream(written, ZOROmxTextStream::json_mode) << root;
    return written.GetLengthInChar();
  };
  benchmark::DoNotOptimize(json());
  for (auto _ : ioState) benchmark::DoNotOptimize(json());
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// ---- Script-call escaping ----
// Measured through the panel's Init call: the panel object's display name is the long text, the
// other arguments are short. The stand-in's share (the display name's UTF-8 conversion and the
// recording of the script) is measured on its own by StandIn/InitServices.

// iChars characters of text; with iEscaped, one in ten is a quote or a backslash.
std::string EscapeText(std::size_t iChars, bool iEscaped) {
  std::string text(iChars, 'a');
  for (std::size_t i = 0; i < iChars; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
    if (iEscaped && i % 10 == 9) text[i] = (i / 10) % 2 ? '\'' : '\\';
  }
  return text;
}

// 16 MB of UTF-16 at 20,000 "paths"; scaled with the path count.
std::size_t EscapeChars(int iPaths) { return static_cast<std::size_t>(iPaths) * 400; }

std::u16string BaselineInitScript(const std::u16string& iPhysicalId, const std::u16string& iName) {
  std::u16string script;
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

void BM_Escape_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const bool escaped = ioState.range(1) != 0;
  FreshWorld();
  const std::string physicalId = HexId(9000077);
  const std::string name = EscapeText(EscapeChars(paths), escaped);
  hostsim::AddObject({physicalId, LogicalId(77), name, 1});
  OpenPanel(physicalId);
  const hostsim::Payload ready = hostsim::Payload::Of(u"AdvFilter_Ready");
  hostsim::SendPageMessage(kPanel, ready);
  if (LastScript(kPanel) != BaselineInitScript(U16(physicalId), U16(name))) Fail("Init script differs from the baseline");
  for (auto _ : ioState) {
    ioState.PauseTiming();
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
  const std::u16string name = U16(EscapeText(EscapeChars(paths), ioState.range(1) != 0));
  const std::u16string physicalId = U16(HexId(9000077));
  benchmark::DoNotOptimize(BaselineInitScript(physicalId, name).data());
  for (auto _ : ioState) benchmark::DoNotOptimize(BaselineInitScript(physicalId, name).data());
  SetPathsCounter(ioState, paths);
}

void BM_Escape_Memcpy(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string text = U16(EscapeText(EscapeChars(paths), false));
  std::u16string target(text.size(), u' ');
  for (auto _ : ioState) {
    std::memcpy(target.data(), text.data(), text.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetPathsCounter(ioState, paths);
}

// The stand-in's part of the Init call for a long display name: the copy of the name the database
// converted once when the object was added, and the copy the recording page keeps of the script.
void BM_StandIn_InitServices(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::string name = EscapeText(EscapeChars(paths), ioState.range(1) != 0);
  const ZORUnicodeString converted(name.c_str());
  for (auto _ : ioState) {
    ZORUnicodeString given = converted;
    std::vector<std::u16string> recorded;
    recorded.push_back(given.StdString());
    benchmark::DoNotOptimize(recorded.back().data());
  }
  SetPathsCounter(ioState, paths);
}

// ---- Apply ----

struct ApplyCase {
  hostsim::SpecificationSpec setup;
  std::u16string message;
  std::vector<std::vector<std::string>> paths;
  int plainEnd = 0, repairEnd = 0;  // groups [0, plainEnd) plain, [plainEnd, repairEnd) repaired
};

// 10% of the paths repaired, 5% after the repair range; a query filter tree of two children of
// eight PLMID nodes each.
ApplyCase MakeApplyCase(int iPaths) {
  ApplyCase c;
  c.message = ApplyMessage(iPaths);
  const int repaired = iPaths / 10;
  const int after = iPaths / 20;
  for (int i = 0; i < after; ++i) c.setup.repairFirst.push_back(std::string(1, 'F').append(std::to_string(i)));
  for (int i = 0; i < repaired; ++i) c.setup.repairSecond.push_back(std::to_string(1 + i % 3));
  c.setup.repairBase = 0;
  for (int child = 0; child < 2; ++child) {
    hostsim::FilterChildSpec setup;
    for (int n = 0; n < 8; ++n) setup.nodes.push_back({4, {}, false});
    c.setup.children.push_back(setup);
  }
  c.repairEnd = iPaths - after;
  c.plainEnd = c.repairEnd - repaired;
  return c;
}

void OpenApplyDialog(const ApplyCase& iCase, std::string& oDialog) {
  FreshWorld();
  ZORIPLMSpecification* specification = hostsim::AddSpecification("setup", iCase.setup);
  oDialog = OpenDialog(specification, hostsim::MakePathList({std::vector<std::string>{PhysicalIds()[0]}}));
}

void CheckApply(const ApplyCase& iCase, const std::vector<std::vector<std::string>>& iBaseline) {
  const std::vector<hostsim::AddedPath> added = hostsim::QueryFilterPaths("setup");
  std::size_t next = 0;
  for (int g = 0; g < static_cast<int>(iBaseline.size()); ++g) {
    if (g >= iCase.plainEnd && g < iCase.repairEnd) continue;
    const char* kind = g < iCase.plainEnd ? "plain" : "after repair";
    if (next >= added.size() || added[next].kind != kind || added[next].physicalIds != iBaseline[static_cast<std::size_t>(g)])
      Fail("apply: path " + std::to_string(g) + " differs from the baseline");
    ++next;
  }
  if (next != added.size()) Fail("apply: more paths than the baseline");
  // Repair position r asks for node 1 + r % 3 or later: the first empty PLMID node from there.
  for (int child = 1; child <= 2; ++child) {
    std::vector<std::vector<std::string>> nodes(8);
    for (int g = iCase.plainEnd; g < iCase.repairEnd; ++g) {
      for (int n = 1 + (g - iCase.plainEnd) % 3; n <= 8; ++n) {
        if (!nodes[static_cast<std::size_t>(n - 1)].empty()) continue;
        nodes[static_cast<std::size_t>(n - 1)] = iBaseline[static_cast<std::size_t>(g)];
        break;
      }
    }
    for (int n = 1; n <= 8; ++n)
      if (hostsim::FilterNodePLMIDs("setup", child, n) != nodes[static_cast<std::size_t>(n - 1)])
        Fail("apply: repaired node " + std::to_string(n) + " differs from the baseline");
  }
}

void BM_Apply_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const ApplyCase c = MakeApplyCase(paths);
  const hostsim::Payload payload = hostsim::Payload::Of(c.message);
  std::string dialog;
  OpenApplyDialog(c, dialog);
  hostsim::SendPageMessage(dialog, payload);
  CheckApply(c, BaselineParsePaths(c.message));
  for (auto _ : ioState) {
    ioState.PauseTiming();
    OpenApplyDialog(c, dialog);
    ioState.ResumeTiming();
    hostsim::SendPageMessage(dialog, payload);
  }
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Apply_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string message = ApplyMessage(paths);
  benchmark::DoNotOptimize(BaselineParsePaths(message).data());
  for (auto _ : ioState) benchmark::DoNotOptimize(BaselineParsePaths(message).data());
  SetPathsCounter(ioState, paths);
}

// The stand-in's part of the apply, measured alone: the identifier services the module calls for
// every path with the same lists (completion of the path's physical ids, then the complex
// identifier made of them). The query filter's recording and the repair walk are left in the
// module's share, so this share is a lower bound.
void BM_StandIn_ApplyServices(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const ApplyCase c = MakeApplyCase(paths);
  std::string dialog;
  OpenApplyDialog(c, dialog);
  std::vector<ZORListValZORUnicodeString> lists;
  for (const std::vector<std::string>& path : BaselineParsePaths(c.message)) {
    ZORListValZORUnicodeString list;
    for (const std::string& id : path) list.Append(ZORUnicodeString(id.c_str()));
    lists.push_back(std::move(list));
  }
  auto services = [&] {
    int complex = 0;
    for (const ZORListValZORUnicodeString& list : lists) {
      ZORListValZORPLMID ids;
      ZORT7VSearchServices::PLMIDCompletion(list, ids);
      ZORPLMID path = ZORPLMID_Null;
      path.DefineComplex(ids);
      int isComplex = 0;
      path.IsComplex(isComplex);
      complex += isComplex;
    }
    return complex;
  };
  if (services() != paths) Fail("the identifier services did not complete every path");
  for (auto _ : ioState) benchmark::DoNotOptimize(services());
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// ---- Selection forwarding ----

constexpr int kSelectionChanges = 10000;

std::vector<std::string> SelectionIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(PhysicalIds()[static_cast<std::size_t>(i)]);
  return ids;
}

void BM_Selection_Module(benchmark::State& ioState) {
  FreshWorld();
  OpenPanel(PhysicalIds()[0]);
  const std::vector<std::string> ids = SelectionIds();
  const std::vector<hostsim::SelectionEntry> selection = {
      {false, {{hostsim::PathElementSpec::Occurrence, ids, "Bolt 'M8'.1"}}}};
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  hostsim::ChangeSelection(selection);
  if (LastScript(kPanel) != U16("PassCSOToUI('" + joined + "','Bolt \\'M8\\'.1');"))
    Fail("selection script differs from the baseline");
  for (auto _ : ioState) {
    ioState.PauseTiming();
    hostsim::CloseWindow(kPanel);
    OpenPanel(PhysicalIds()[0]);
    ioState.ResumeTiming();
    for (int i = 0; i < kSelectionChanges; ++i) hostsim::ChangeSelection(selection);
  }
  SetPathsCounter(ioState, kSelectionChanges);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Selection_Baseline(benchmark::State& ioState) {
  std::vector<std::u16string> ids;
  for (const std::string& id : SelectionIds()) ids.push_back(U16(id));
  const std::u16string alias = u"Bolt 'M8'.1";
  for (auto _ : ioState) {
    for (int i = 0; i < kSelectionChanges; ++i) {
      std::u16string content;
      for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k) content.push_back(u',');
        content.append(ids[k]);
      }
      std::u16string script = u"PassCSOToUI('";
      AppendEscaped(script, content);
      script.append(u"','");
      AppendEscaped(script, alias);
      script.append(u"');");
      benchmark::DoNotOptimize(script.data());
    }
  }
  SetPathsCounter(ioState, kSelectionChanges);
}

// Sizes: 1,000 and 100,000 paths for the scaling exponent, 20,000 for the goals.
void Sizes(benchmark::internal::Benchmark* ioBench, bool iFlag = false) {
  for (const int n : {1000, 20000, 100000}) {
    ioBench->Args({n, 0});
    if (iFlag) ioBench->Args({n, 1});
  }
}

void SizesFlag(benchmark::internal::Benchmark* ioBench) { Sizes(ioBench, true); }
void SizesPlain(benchmark::internal::Benchmark* ioBench) { Sizes(ioBench, false); }

BENCHMARK(BM_Decode_Module)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_BoxPayload)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_UnboxPayload)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ReadyServices)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ReadyJson)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Module)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Baseline)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_InitServices)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ApplyServices)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Selection_Module)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Selection_Baseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The table ----

// Collects each run's real time per iteration (ms) by name while the console shows the runs. With
// repetitions, the median of the repetitions stands for the run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& iRuns) override {
    for (const Run& run : iRuns) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times[name] = run.GetAdjustedRealTime();
          medians.insert(name);
        }
      } else if (!medians.count(name)) {
        times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(iRuns);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

double TimeOf(const CollectingReporter& iReporter, const std::string& iName) {
  const auto it = iReporter.times.find(iName);
  return it == iReporter.times.end() ? NAN : it->second;
}

void PrintTable(const CollectingReporter& r) {
  auto t = [&](const std::string& name) { return TimeOf(r, name); };
  auto exponent = [&](const std::string& prefix, const std::string& suffix) {
    return std::log(t(prefix + "/100000" + suffix) / t(prefix + "/1000" + suffix)) / std::log(100.0);
  };
  // The stand-in's parts of decoding: boxing the page's message, and the copy Unbox gives of it.
  const double decodeHost = t("BM_StandIn_BoxPayload/20000/0") + t("BM_StandIn_UnboxPayload/20000/0");
  const double decodePlainHost = t("BM_StandIn_BoxPayload/20000/1") + t("BM_StandIn_UnboxPayload/20000/1");
  const double decode = t("BM_Decode_Module/20000/0");
  const double decodePlain = t("BM_Decode_Module/20000/1");
  const double escapeHost0 = t("BM_StandIn_InitServices/20000/0");
  const double escapeHost1 = t("BM_StandIn_InitServices/20000/1");
  const double escape0 = t("BM_Escape_Module/20000/0");
  const double escape1 = t("BM_Escape_Module/20000/1");

  std::printf("\n%-58s %10s %8s %6s\n", "hot path at 20,000 paths (ms; ratio against its baseline)", "ms", "ratio", "goal");
  auto row = [](const char* what, double ms, double ratio, const char* goal) {
    std::printf("%-58s %10.2f %8.2f %6s\n", what, ms, ratio, goal);
  };
  row("DecodePageMessage e2e / single-pass decoder", decode, decode / t("BM_Decode_Baseline/20000/0"), "");
  row("  module share (e2e - boxing, unboxing) / single-pass decoder", decode - decodeHost,
      (decode - decodeHost) / t("BM_Decode_Baseline/20000/0"), "1.5");
  row("DecodePageMessage without % e2e / memcpy", decodePlain, decodePlain / t("BM_Decode_Memcpy/20000/0"), "");
  row("  module share (e2e - boxing, unboxing) / memcpy", decodePlain - decodePlainHost,
      (decodePlain - decodePlainHost) / t("BM_Decode_Memcpy/20000/0"), "3");
  const double ready = t("BM_Ready_Module/20000/0");
  const double readyServices = t("BM_StandIn_ReadyServices/20000/0");
  const double readyJson = t("BM_StandIn_ReadyJson/20000/0");
  row("ready handshake e2e / streaming writer", ready, ready / t("BM_Ready_Baseline/20000/0"), "2");
  row("  stand-in services and script copy (share of e2e)", readyServices, readyServices / ready, "");
  row("  host JSON tree, writing and freeing (share of e2e)", readyJson, readyJson / ready, "");
  // Measured alone these parts run with colder caches than inside the handshake and add up to about
  // all of it, so no module share is derived from them; a profile gives the split inside one run.
  row("escaping, no escapes, Init e2e / memcpy", escape0, escape0 / t("BM_Escape_Memcpy/20000/0"), "");
  row("  module share (e2e - stand-in) / memcpy", escape0 - escapeHost0,
      (escape0 - escapeHost0) / t("BM_Escape_Memcpy/20000/0"), "2");
  row("escaping, 1 in 10 escaped, Init e2e / without", escape1, escape1 / escape0, "");
  row("  module share with / module share without", escape1 - escapeHost1,
      (escape1 - escapeHost1) / (escape0 - escapeHost0), "3");
  const double apply = t("BM_Apply_Module/20000/0");
  const double applyServices = t("BM_StandIn_ApplyServices/20000/0");
  row("apply e2e / single-pass parse", apply, apply / t("BM_Apply_Baseline/20000/0"), "2");
  row("  stand-in identifier services (share of e2e)", applyServices, applyServices / apply, "");
  row("  module share (e2e - services) / single-pass parse", apply - applyServices,
      (apply - applyServices) / t("BM_Apply_Baseline/20000/0"), "2");
  const double selection = t("BM_Selection_Module/");
  std::printf("%-58s %10.2f %8.2f %6s\n", "selection forwarding, 10,000 changes / baseline", selection,
              selection / t("BM_Selection_Baseline/"), "-");
  std::printf("%-58s %10.2f\n", "  per change (us)", selection * 1000.0 / kSelectionChanges);

  std::printf("\n%-58s %10s %6s\n", "scaling exponent, 1,000 -> 100,000 paths", "exponent", "goal");
  auto scale = [&](const char* what, const std::string& prefix, const std::string& suffix) {
    std::printf("%-58s %10.3f %6s\n", what, exponent(prefix, suffix), "1.1");
  };
  scale("DecodePageMessage e2e", "BM_Decode_Module", "/0");
  scale("DecodePageMessage without % e2e", "BM_Decode_Module", "/1");
  scale("ready handshake e2e", "BM_Ready_Module", "/0");
  scale("escaping e2e, no escapes", "BM_Escape_Module", "/0");
  scale("escaping e2e, 1 in 10 escaped", "BM_Escape_Module", "/1");
  scale("apply e2e", "BM_Apply_Module", "/0");
  // The same growth for plain copies: from 1,000 paths (in the caches) to 100,000 (tens of
  // megabytes in main memory) a memcpy itself grows faster than its input.
  scale("  for comparison: memcpy of the decoded value", "BM_Decode_Memcpy", "/0");
  scale("  for comparison: memcpy of the escaping text", "BM_Escape_Memcpy", "/0");
  scale("  for comparison: single-pass decoder", "BM_Decode_Baseline", "/0");
}

}  // namespace

int main(int argc, char** argv) {
  // Large buffers stay in the heap once freed, as in a host process that has been running for a
  // while: otherwise glibc gives each buffer above its mmap threshold (at most 32 MB) a fresh
  // mapping, and every iteration of every benchmark, baselines included, pays the first touch of
  // each of its pages. MEK_BENCH_FRESH_PAGES=1 keeps glibc's defaults.
  if (!std::getenv("MEK_BENCH_FRESH_PAGES") && (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1))
    Fail("the allocator settings were refused");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (hostsim::LoadModule(MEK_MODULE_PATH) != S_OK) Fail("module did not load");
  hostsim::SetJournalEnabled(false);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  ReleaseService();
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  benchmark::Shutdown();
  return 0;
}
