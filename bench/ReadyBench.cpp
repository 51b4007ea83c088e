// Benchmarks of the ready handshake of the explicit filter dialog, and of the stand-in's services
// and JSON facility it calls.
#include <emmintrin.h>

#include "BenchSupport.h"

namespace mekbench {

// ---- Ready handshake ----

namespace {

// A node's texts, as views into one pool where each node's four texts lie side by side.
struct NodeText {
  std::u16string_view physical, logical, coreType, name;
};

// The reference of the handshake: the BuildGoodPaths script as a fast writer makes it. Its storage
// is taken once, sized by a first pass over the texts' lengths, and written through a pointer:
// constant pieces are one copy each, and a text without a character to escape (the usual one) is
// one copy too, after one test for escapes that the compiler vectorises. Only a text that holds a
// quote, a backslash, a control character or a line separator goes character by character.
class FastScript {
 public:
  // iPlanned: the units of the texts and the syntax around them, unescaped. An eighth more is
  // taken for escapes; a script that needs still more grows by doubling.
  explicit FastScript(std::size_t iPlanned) : m_spare(iPlanned / 8) { Allocate(iPlanned + m_spare); }

  std::u16string_view View() const { return {m_buffer.get(), static_cast<std::size_t>(m_out - m_buffer.get())}; }

  template <std::size_t N>
  void Put(const char16_t (&iPiece)[N]) {
    std::memcpy(m_out, iPiece, (N - 1) * sizeof(char16_t));
    m_out += N - 1;
  }
  void Put(char16_t iUnit) { *m_out++ = iUnit; }

  // A JSON string's content inside the single-quoted script string: escaped for JSON, then the
  // JSON text escaped for the script.
  void JsonText(std::u16string_view iText) {
    const char16_t* text = iText.data();
    const std::size_t size = iText.size();
    if (!NeedsEscape(text, size)) {
      std::memcpy(m_out, text, size * sizeof(char16_t));
      m_out += size;
      return;
    }
    std::size_t escaped = 0;
    for (const char16_t c : iText) escaped += JsonUnits(c);
    Spend(escaped - size);
    for (const char16_t c : iText) {
      switch (c) {
        case u'"': Put(u"\\\\\""); break;
        case u'\\': Put(u"\\\\\\\\"); break;
        case u'\'': Put(u"\\'"); break;
        case u'\n': Put(u"\\\\n"); break;
        case u'\r': Put(u"\\\\r"); break;
        case u'\t': Put(u"\\\\t"); break;
        case u'\b': Put(u"\\\\b"); break;
        case u'\f': Put(u"\\\\f"); break;
        case u'\u2028': Put(u"\\u2028"); break;
        case u'\u2029': Put(u"\\u2029"); break;
        default:
          if (c < 0x20) {
            static constexpr char16_t kHex[] = u"0123456789abcdef";
            Put(u"\\\\u00");
            Put(kHex[(c >> 4) & 0xF]);
            Put(kHex[c & 0xF]);
          } else {
            Put(c);
          }
      }
    }
  }
  // A script argument that is no JSON.
  void ScriptText(std::u16string_view iText) {
    std::size_t escaped = 0;
    for (const char16_t c : iText) escaped += ScriptUnits(c);
    Spend(escaped - iText.size());
    for (const char16_t c : iText) {
      switch (c) {
        case u'\\': Put(u"\\\\"); break;
        case u'\'': Put(u"\\'"); break;
        case u'\r': Put(u"\\r"); break;
        case u'\n': Put(u"\\n"); break;
        case u'\u2028': Put(u"\\u2028"); break;
        case u'\u2029': Put(u"\\u2029"); break;
        default: Put(c);
      }
    }
  }

 private:
  // Whether iText holds a unit that the JSON string or the script string escapes: eight units at a
  // time, as any fast writer tests it.
  static bool NeedsEscape(const char16_t* iText, std::size_t iSize) {
    std::size_t i = 0;
    const __m128i lastControl = _mm_set1_epi16(0x1F);
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i apostrophe = _mm_set1_epi16(u'\'');
    const __m128i separatorBits = _mm_set1_epi16(static_cast<short>(0xFFFE));
    const __m128i separator = _mm_set1_epi16(0x2028);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= iSize; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText + i));
      __m128i hits = _mm_cmpeq_epi16(_mm_subs_epu16(units, lastControl), zero);
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, quote));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, backslash));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, apostrophe));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(units, separatorBits), separator));
      if (_mm_movemask_epi8(hits) != 0) return true;
    }
    for (; i < iSize; ++i) {
      const char16_t c = iText[i];
      if (c < 0x20 || c == u'"' || c == u'\\' || c == u'\'' || (c & 0xFFFE) == 0x2028) return true;
    }
    return false;
  }
  static std::size_t ScriptUnits(char16_t c) {
    return c == u'\\' || c == u'\'' || c == u'\r' || c == u'\n' ? 2 : (c & 0xFFFE) == 0x2028 ? 6 : 1;
  }
  static std::size_t JsonUnits(char16_t c) {
    switch (c) {
      case u'"': return 3;
      case u'\\': return 4;
      case u'\n': case u'\r': case u'\t': case u'\b': case u'\f': return 3;
      default: return c < 0x20 ? 7 : ScriptUnits(c);
    }
  }
  // Takes iUnits from the room kept for escapes.
  void Spend(std::size_t iUnits) {
    if (iUnits > m_spare) {
      const std::size_t used = static_cast<std::size_t>(m_out - m_buffer.get());
      const std::size_t capacity = static_cast<std::size_t>(m_end - m_buffer.get());
      std::unique_ptr<char16_t[]> old = std::move(m_buffer);
      Allocate(2 * capacity + iUnits);
      std::memcpy(m_buffer.get(), old.get(), used * sizeof(char16_t));
      m_out += used;
      m_spare += capacity + iUnits;
    }
    m_spare -= iUnits;
  }
  void Allocate(std::size_t iCapacity) {
    m_buffer.reset(new char16_t[iCapacity]);
    m_out = m_buffer.get();
    m_end = m_out + iCapacity;
  }

  std::size_t m_spare;
  std::unique_ptr<char16_t[]> m_buffer;
  char16_t* m_out = nullptr;
  char16_t* m_end = nullptr;
};

FastScript FastReadyScript(const std::vector<std::vector<const NodeText*>>& iPaths) {
  // The syntax around a node's texts: its braces, keys, quotes and separator, and the repair member.
  constexpr std::size_t kNodeSyntax = 64, kRepairMember = 52, kPathSyntax = 3;
  std::size_t planned = 64 + 16 * 9 + std::char_traits<char>::length(kUrl);
  for (const auto& path : iPaths) {
    planned += kPathSyntax;
    const bool marked = !path.empty() && path[0]->coreType == u"PLMCoreReference";
    for (const NodeText* node : path)
      planned += node->physical.size() + node->logical.size() + node->coreType.size() + node->name.size() +
                  kNodeSyntax + (marked ? kRepairMember : 0);
  }
  FastScript script(planned);
  script.Put(u"BuildGoodPaths('{\"paths\":[");
  for (std::size_t p = 0; p < iPaths.size(); ++p) {
    if (p) script.Put(u',');
    script.Put(u'[');
    const bool marked = !iPaths[p].empty() && iPaths[p][0]->coreType == u"PLMCoreReference";
    for (std::size_t n = 0; n < iPaths[p].size(); ++n) {
      const NodeText& node = *iPaths[p][n];
      if (n) script.Put(u',');
      script.Put(u"{\"physicalid\":\"");
      script.JsonText(node.physical);
      script.Put(u"\",\"logicalid\":\"");
      script.JsonText(node.logical);
      script.Put(u"\",\"coretype\":\"");
      script.JsonText(node.coreType);
      script.Put(u"\",\"name\":\"");
      script.JsonText(node.name);
      script.Put(u'"');
      if (marked) script.Put(u",\"RepairPathType\":\"ProximityPathDoesNotMatchConfig\"");
      script.Put(u'}');
    }
    script.Put(u']');
  }
  script.Put(u"]}");
  // Server URL, security context, federated URL, roles, tenant, language, user, identificator ids.
  static const std::u16string url = U16(kUrl);
  const std::u16string_view rest[] = {url, u"preferred", u"", u"", u"", u"", u"", u"", u""};
  for (const std::u16string_view argument : rest) {
    script.Put(u"','");
    script.ScriptText(argument);
  }
  script.Put(u"');");
  return script;
}

struct ReadyWorld {
  ZORIPLMSpecification* specification = nullptr;
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* paths = nullptr;
  std::u16string pool;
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
  std::vector<std::u16string> pieces;
  for (int i = 0; i < kObjectPool; ++i) {
    for (const std::u16string& text : {U16(ids[static_cast<std::size_t>(i)]), U16(LogicalId(i)),
                                       std::u16string(kCore[CoreKind(i)]), U16(DisplayName(i))})
      pieces.push_back(text);
  }
  // The pool is never resized once filled, and moving the world keeps its storage.
  std::size_t units = 0;
  for (const std::u16string& text : pieces) units += text.size();
  world.pool.reserve(units);
  for (const std::u16string& text : pieces) world.pool.append(text);
  std::size_t at = 0;
  auto next = [&](std::size_t iText) {
    const std::u16string_view view(world.pool.data() + at, pieces[iText].size());
    at += view.size();
    return view;
  };
  for (std::size_t i = 0; i < pieces.size(); i += 4) world.nodes.push_back({next(i), next(i + 1), next(i + 2), next(i + 3)});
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
  // The first handshake, outside the timing, gives the memory figure: the most the heap held
  // during it beyond what it held before, the script the page keeps included.
  const HeapMark mark;
  hostsim::SendPageMessage(dialog, ready);
  const double peak = mark.PeakGrowth();
  const std::u16string script = LastScript(dialog);
  if (script != FastReadyScript(world.pathNodes).View()) Fail("ready script differs from the baseline");
  for (auto _ : ioState) {
    // A fresh dialog each time, so that the recorded scripts do not pile up.
    ioState.PauseTiming();
    hostsim::SendPageMessage(dialog, cancel);
    dialog = OpenDialog(world.specification, *world.paths);
    ioState.ResumeTiming();
    hostsim::SendPageMessage(dialog, ready);
  }
  SetPathsCounter(ioState, paths);
  SetMemoryCounters(ioState, peak, paths, static_cast<double>(script.size() * sizeof(char16_t)));
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Ready_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  benchmark::DoNotOptimize(FastReadyScript(world.pathNodes).View().data());
  for (auto _ : ioState) benchmark::DoNotOptimize(FastReadyScript(world.pathNodes).View().data());
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// A memcpy of the fast writer's script into a buffer that already exists: the floor under the
// reference, so that the reference itself cannot drift slow.
void BM_Ready_Memcpy(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  ReadyWorld world = MakeReadyWorld(paths);
  const FastScript script = FastReadyScript(world.pathNodes);
  const std::u16string_view text = script.View();
  std::u16string target(text.size(), u' ');
  for (auto _ : ioState) {
    std::memcpy(target.data(), text.data(), text.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetPathsCounter(ioState, paths);
  ReleaseService();
  hostsim::ResetWorld();
}

// One handshake at iPaths paths, for a profile of the run: the call is made once to warm up, then
// through ProfiledCall.
void ProfileReady(int iPaths) {
  ReadyWorld world = MakeReadyWorld(iPaths);
  const hostsim::Payload ready = hostsim::Payload::Of(u"Filter_Ready");
  const hostsim::Payload cancel = hostsim::Payload::Of(u"CancelButton");
  std::string dialog = OpenDialog(world.specification, *world.paths);
  hostsim::SendPageMessage(dialog, ready);
  hostsim::SendPageMessage(dialog, cancel);
  dialog = OpenDialog(world.specification, *world.paths);
  ProfiledCall(dialog, ready);
  ReleaseService();
  hostsim::ResetWorld();
}

}  // namespace mekbench
