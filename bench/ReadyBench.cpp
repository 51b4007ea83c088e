// Benchmarks of the ready handshake of the explicit filter dialog, and of the stand-in's services
// and JSON facility it calls.
#include "BenchSupport.h"

namespace mekbench {

// ---- Ready handshake ----

namespace {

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

}  // namespace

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

}  // namespace mekbench
