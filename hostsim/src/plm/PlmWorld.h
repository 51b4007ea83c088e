// What the sources of the stand-in's PLM services share: the objects of the product database,
// the query filter and specification classes the services receive back, and the PLM world.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Internal.h"
#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"
#include "hostsim/Text.h"

// The stand-in's reading of identifiers without copies of their texts.
class ZORPLMIDHostAccess {
 public:
  // The physical id of a simple identifier, or null.
  static const ZORUnicodeString* SimplePhysicalId(const ZORPLMID& iId) {
    if (iId.m_kind != ZORPLMID::SimpleKind) return nullptr;
    return &iId.m_path->front().m_physicalId;
  }
  // The elements of a simple or complex identifier; none for null.
  static std::size_t Size(const ZORPLMID& iId) {
    return iId.m_kind == ZORPLMID::NullKind || !iId.m_path ? 0 : iId.m_path->size();
  }
  static const ZORUnicodeString& PhysicalId(const ZORPLMID& iId, std::size_t iIndex) {
    return (*iId.m_path)[iIndex].m_physicalId;
  }
  static const ZORUnicodeString& LogicalId(const ZORPLMID& iId, std::size_t iIndex) {
    return (*iId.m_path)[iIndex].m_logicalId;
  }
  static const ZORPLMID_Simple& Element(const ZORPLMID& iId, std::size_t iIndex) { return (*iId.m_path)[iIndex]; }
  // The elements an identifier shares with its copies (null for the null identifier): two
  // identifiers with the same elements are copies of one.
  static const void* Elements(const ZORPLMID& iId) { return iId.m_path.get(); }
  // A complex identifier made by the host itself, whose elements need not all be simple: an element
  // with neither a physical nor a logical id stands for one the host could not resolve, and the
  // elementary path gives the null identifier for it.
  static ZORPLMID Complex(std::vector<ZORPLMID_Simple> iElements) {
    ZORPLMID id;
    if (iElements.empty()) return id;
    id.m_kind = ZORPLMID::ComplexKind;
    id.m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(std::move(iElements));
    return id;
  }
  static bool IsUnresolved(const ZORPLMID_Simple& iElement) {
    return iElement.m_physicalId.IsEmpty() && iElement.m_logicalId.IsEmpty();
  }
};
namespace hostsim::internal {

// Defined in Selection.cpp: drops the editor, the selection set and its subscriptions.
void ResetSelectionWorld();
// The outcome set for a service, or null. Selection.cpp answers the occurrence services with it.
const Outcome* FindOutcome(std::string_view iService);
const Outcome* FindOutcome(const char* iService);
inline ZORMetaClass* PlmMeta(const char* iName) {
  return HostMetaClass(iName, ZORBaseUnknown::MetaObject(), Implementation);
}

// Answers interface I with the object itself.
template <class I>
HRESULT AnswerAs(I* iSelf, const IID& iIID, void** oPPV) {
  if (iIID != I::ClassId() || !oPPV) return E_NOINTERFACE;
  iSelf->AddRef();
  *oPPV = iSelf;
  return S_OK;
}

inline Json Described(ZORBaseUnknown* iObject) { return iObject ? Json(DescribeObject(iObject)) : Json(nullptr); }

// What a failed call leaves in its outputs under the failed-call-outputs form (PlmHalfMade.cpp):
// whether it writes them, the half-made objects (each with a reference handed to iCaller) and lists
// of one (handed as well), and a stale identifier.
bool FailedCallWritesOutputs();
ZORBaseUnknown* HalfMadeFirstObject(const void* iCaller, const char* iCall);
ZORIPLMQueryFilter* HalfMadeQueryFilterOf(const void* iCaller, const char* iCall);
ZORIPLMQueryFilterNode* HalfMadeNodeOf(const void* iCaller, const char* iCall);
ZORIPLMQueryFilterValue* HalfMadeValueOf(const void* iCaller, const char* iCall);
ZORListPtrZORIPLMQueryFilterEntry* HalfMadeEntryList(const void* iCaller, const char* iCall);
ZORListPtrZORIPLMQueryFilterNode* HalfMadeNodeList(const void* iCaller, const char* iCall);
ZORPLMID StaleId(const char* iCall);

// Physical ids of an identifier's elements: none for null, one for simple, the path for complex.
inline std::vector<std::string> PhysicalIds(const ZORPLMID& iId) {
  std::vector<std::string> ids;
  const std::size_t size = ZORPLMIDHostAccess::Size(iId);
  ids.reserve(size);
  for (std::size_t i = 0; i < size; ++i) ids.push_back(Utf8(ZORPLMIDHostAccess::PhysicalId(iId, i)));
  return ids;
}

inline std::vector<std::string> IdTexts(const ZORListValZORPLMID& iIds) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(iIds.Size()));
  for (int i = 1; i <= iIds.Size(); ++i) texts.push_back(Utf8(iIds[i].ToText()));
  return texts;
}

// A path a query filter received, kept as it was given (identifiers share their elements, so this
// costs a reference count) and turned into texts only when a test or the journal reads it.
struct ReceivedPath {
  bool afterRepair;
  ZORPLMID path;
};

inline std::vector<AddedPath> AddedPaths(const std::vector<ReceivedPath>& iPaths) {
  std::vector<AddedPath> paths;
  paths.reserve(iPaths.size());
  for (const ReceivedPath& path : iPaths) paths.push_back({path.afterRepair ? "after repair" : "plain", PhysicalIds(path.path)});
  return paths;
}

inline Json PathsJson(const std::vector<ReceivedPath>& iPaths) {
  Json paths = Json::array();
  for (const ReceivedPath& path : iPaths) {
    Json entry = Json::object();
    entry["kind"] = path.afterRepair ? "after repair" : "plain";
    entry["physicalIds"] = PhysicalIds(path.path);
    paths.push_back(std::move(entry));
  }
  return paths;
}

// The stand-in's PLM objects. They have names of their own (not file-local) so that the live-object
// report names them readably.

// ---- Objects of the product database ----

class PlmTypeObject final : public ZORIPLMTypeObject {
 public:
  explicit PlmTypeObject(int iKind) : m_kind(iKind) {}
  HRESULT GetCoreKind(int& oKind) override {
    if (RecordCall("GetCoreKind")) return E_FAIL;
    oKind = m_kind;
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmTypeObject"); }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMTypeObject>(this, iIID, oPPV);
  }

 private:
  const int m_kind;
};

// The type object of a core kind, with a reference for the caller. The world keeps one per kind, as
// the host keeps one per type, until it is reset.
ZORIPLMTypeObject* TypeObjectOfKind(int iKind);

// Laid out for the services that a large filter calls once per node (type object, identifier,
// its texts, display name): the object starts a cache line, whose rest holds where the object's
// own blocks are (its identifier's elements, their storage and the two id texts) and what the type
// object's service reads, so that the first service of a node asks the memory for all of them at
// once instead of one after the other; the identifier and the display name follow in the next
// line (the identifier's service asks for the display name's text).
class alignas(64) PlmIdentificator final : public ZORIAdpPLMIdentificator, public Describable {
 public:
  // World texts may hold any character, NUL included: they are converted whole, once.
  explicit PlmIdentificator(ObjectSpec iSettings)
      : m_hasCoreKind(iSettings.coreKind.has_value()),
        m_hasPLMID(iSettings.hasPLMID),
        m_givesPath(!iSettings.complexPath.empty()),
        m_coreKind(iSettings.coreKind.value_or(0)),
        m_id(ZORPLMID::MakeSimple(
            ZORUnicodeString::BuildFromUTF8(iSettings.physicalId.data(), iSettings.physicalId.size()),
            ZORUnicodeString::BuildFromUTF8(iSettings.logicalId.data(), iSettings.logicalId.size()))),
        m_displayName(ZORUnicodeString::BuildFromUTF8(iSettings.displayName.data(), iSettings.displayName.size())),
        m_settings(std::move(iSettings)) {
    const ZORPLMID_Simple& simple = ZORPLMIDHostAccess::Element(m_id, 0);
    m_blocks[0] = ZORPLMIDHostAccess::Elements(m_id);
    m_blocks[1] = &simple;
    m_blocks[2] = ZORPLMIDHostAccess::PhysicalId(m_id, 0).ConvertToWChar();
    m_blocks[3] = ZORPLMIDHostAccess::LogicalId(m_id, 0).ConvertToWChar();
  }
  const ObjectSpec& Settings() const { return m_settings; }
  // The simple identifier of the object (whether or not the identificator gives it out).
  const ZORPLMID& Id() const { return m_id; }
  const ZORUnicodeString& DisplayName() const { return m_displayName; }
  bool HasPLMID() const { return m_hasPLMID; }
  // Whether GetPLMIDFromAdpIdentificator gives the complex identifier of a path (the settings'
  // complexPath) instead of the object's own.
  bool GivesPath() const { return m_givesPath; }
  // The physical id as the object's identifier holds it.
  std::u16string_view PhysicalIdText() const { return hostsim::View(ZORPLMIDHostAccess::PhysicalId(m_id, 0)); }
  // Asks the memory for what the per-node services read of this object: the line after its first
  // and its own blocks. Only addresses in this object's first line are read.
  void Prefetch() const {
    __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    for (const void* block : m_blocks) __builtin_prefetch(block);
  }
  // The display name's text, read from the second line.
  void PrefetchDisplayName() const { __builtin_prefetch(m_displayName.ConvertToWChar()); }

  HRESULT GetTypeObject(ZORIPLMTypeObject*& oType) override {
    // The first service the module asks of a node, usually.
    Prefetch();
    CheckOutEmpty(HOSTSIM_CALLER(), oType, "GetTypeObject");
    oType = nullptr;
    const CallVerdict verdict = RecordPointerCall("GetTypeObject");
    if (verdict) return E_FAIL;
    if (verdict.nullResult) return S_OK;
    if (!m_hasCoreKind) return E_FAIL;
    const void* caller = HOSTSIM_CALLER();
    return HostService(E_OUTOFMEMORY, [&] {
      oType = TypeObjectOfKind(m_coreKind);
      HandToModule(caller, oType, "GetTypeObject");
      return S_OK;
    });
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmIdentificator"); }
  std::string Describe() const override { return m_settings.physicalId; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIAdpPLMIdentificator>(this, iIID, oPPV);
  }

 private:
  // In the first line, after the bases' 24 bytes: the identifier's shared elements, the element,
  // the physical id's and the logical id's units, then what the settings say of the type object
  // and the identifier.
  const void* m_blocks[4] = {};
  const bool m_hasCoreKind;
  const bool m_hasPLMID;
  const bool m_givesPath;
  const int m_coreKind;  // the settings' coreKind, when m_hasCoreKind
  // The second line.
  const ZORPLMID m_id;
  const ZORUnicodeString m_displayName;
  const ObjectSpec m_settings;
};

// ---- The query filter ----

class PlmQueryFilterEntry;
class PlmQueryFilterNode;

// The query filter of a specification: the paths it receives, and the tree of its one entry
// (PlmQuery.cpp builds the tree and defines the members below that need its classes).
class PlmQueryFilter final : public ZORIPLMQueryFilter, public Describable {
 public:
  PlmQueryFilter(std::string iSpecification, const SpecificationSpec& iSettings);
  ~PlmQueryFilter() override;

  // Paths are complex identifiers; the only flags this host knows are 0.
  HRESULT AddPath(const ZORPLMID& iPath, int iFlags) override {
    int complex = 0;
    if (FAILED(iPath.IsComplex(complex)) || !complex) ModuleMisuse(HOSTSIM_CALLER(), "AddPath of a path that is not complex");
    if (iFlags != 0) ModuleMisuse(HOSTSIM_CALLER(), "AddPath with the flags " + std::to_string(iFlags));
    if (RecordCall("AddPath", [&] {
          Json args = Json::object();
          args["physicalIds"] = PhysicalIds(iPath);
          args["flags"] = iFlags;
          return args;
        }))
      return E_FAIL;
    if (OutcomeOn()) {
      const NoFailureScope sure;
      NotePathPut(PhysicalIds(iPath));
    }
    return HostService(E_OUTOFMEMORY, [&] {
      added.push_back({false, iPath});
      return S_OK;
    });
  }
  HRESULT AddPathAfterRepair(int iFlags1, int iFlags2, const ZORPLMID& iPath) override {
    int complex = 0;
    if (FAILED(iPath.IsComplex(complex)) || !complex)
      ModuleMisuse(HOSTSIM_CALLER(), "AddPathAfterRepair of a path that is not complex");
    if (iFlags1 != 0 || iFlags2 != 0)
      ModuleMisuse(HOSTSIM_CALLER(), "AddPathAfterRepair with the flags " + std::to_string(iFlags1) + ", " +
                                         std::to_string(iFlags2));
    if (RecordCall("AddPathAfterRepair", [&] {
          Json args = Json::object();
          args["flags1"] = iFlags1;
          args["flags2"] = iFlags2;
          args["physicalIds"] = PhysicalIds(iPath);
          return args;
        }))
      return E_FAIL;
    if (OutcomeOn()) {
      const NoFailureScope sure;
      NotePathPut(PhysicalIds(iPath));
    }
    return HostService(E_OUTOFMEMORY, [&] {
      added.push_back({true, iPath});
      return S_OK;
    });
  }
  HRESULT GetEntryList(ZORListPtrZORIPLMQueryFilterEntry*& oEntries) override;
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilter"); }
  std::string Describe() const override { return m_specification + "/query filter"; }

  // Node n of child c (both 1-based), or null.
  const PlmQueryFilterNode* FindNode(int iChild, int iNode) const;

  std::vector<ReceivedPath> added;

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilter>(this, iIID, oPPV);
  }

 private:
  const std::string m_specification;
  ZORHandle<PlmQueryFilterEntry> m_entry;
};

// ---- Specifications ----

// The first output of GetQueryFilter; it carries nothing.
class PlmFirstObject final : public ZORBaseUnknown, public Describable {
 public:
  explicit PlmFirstObject(std::string iSpecification) : m_specification(std::move(iSpecification)) {}
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmFirstObject"); }
  std::string Describe() const override { return m_specification + "/first object"; }

 private:
  const std::string m_specification;
};

class PlmSpecification final : public ZORIPLMSpecification, public Describable {
 public:
  PlmSpecification(std::string iName, SpecificationSpec iSettings)
      : name(std::move(iName)),
        settings(std::move(iSettings)),
        queryFilter(ZORHandle<PlmQueryFilter>::Adopt(MakeHostObject<PlmQueryFilter>(name, settings))),
        configuration(Texts(settings.configuration)),
        repairFirst(Texts(settings.repairFirst)),
        repairSecond(Texts(settings.repairSecond)),
        m_first(ZORBaseUnknown_var::Adopt(MakeHostObject<PlmFirstObject>(name))) {}

  HRESULT GetQueryFilter(ZORBaseUnknown*& oFirst, ZORIPLMQueryFilter*& oQueryFilter) override {
    CheckOutEmpty(HOSTSIM_CALLER(), oFirst, "GetQueryFilter");
    CheckOutEmpty(HOSTSIM_CALLER(), oQueryFilter, "GetQueryFilter");
    oFirst = nullptr;
    oQueryFilter = nullptr;
    const CallVerdict verdict = RecordPointerCall("GetQueryFilter");
    if (verdict) {
      if (FailedCallWritesOutputs()) {
        oFirst = HalfMadeFirstObject(HOSTSIM_CALLER(), "GetQueryFilter");
        oQueryFilter = HalfMadeQueryFilterOf(HOSTSIM_CALLER(), "GetQueryFilter");
      }
      return E_FAIL;
    }
    if (verdict.nullResult) return S_OK;
    if (!settings.nullFirstObject) oFirst = ZORBaseUnknown_var(m_first).Detach();
    if (!settings.nullQueryFilter) oQueryFilter = ZORHandle<PlmQueryFilter>(queryFilter).Detach();
    HandToModule(HOSTSIM_CALLER(), oFirst, "GetQueryFilter");
    HandToModule(HOSTSIM_CALLER(), oQueryFilter, "GetQueryFilter");
    return settings.queryFilterResult;
  }
  HRESULT GetIdentificator(ZORIAdpPLMIdentificator*& oIdentificator) override;

  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmSpecification"); }
  std::string Describe() const override { return name; }

  const std::string name;
  const SpecificationSpec settings;
  const ZORHandle<PlmQueryFilter> queryFilter;
  // The settings' texts, converted once; the repair facet hands out copies that share them.
  const ZORListValZORUnicodeString configuration;
  const ZORListValZORUnicodeString repairFirst;
  const ZORListValZORUnicodeString repairSecond;

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override;

 private:
  static ZORListValZORUnicodeString Texts(const std::vector<std::string>& iTexts) {
    ZORListValZORUnicodeString list;
    list.Reserve(static_cast<int>(iTexts.size()));
    for (const std::string& text : iTexts) list.Append(ZORUnicodeString::BuildFromUTF8(text.data(), text.size()));
    return list;
  }

 public:

 private:
  const ZORBaseUnknown_var m_first;
};

// ---- The PLM world ----

// Hashes physical ids given as any kind of narrow text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view iText) const { return std::hash<std::string_view>()(iText); }
};
using ObjectMap = std::unordered_map<std::string, ZORHandle<PlmIdentificator>, TextHash, std::equal_to<>>;

// The same objects by the physical id their identifier holds, for the lookups that services make
// once per node or per id (display names, completion of identifiers): open addressing over a
// power-of-two table kept at most half full. A slot is two cache lines holding the id's hash, its
// object and, for an id of up to kInlineUnits units (the usual ids have 32), the id's units
// themselves, so that a lookup compares within the slot instead of reading the object's text next,
// one cache miss after the other; a longer id is compared with the text next to its object.
class UnicodeIdIndex {
 public:
  PlmIdentificator* Find(std::u16string_view iId) const { return Find(iId, Hash(iId)); }
  // Looks up iIds[0, iCount) into oFound (null for an id not in the index), a batch at a time:
  // both lines of every home slot of a batch are asked of the memory before the first comparison,
  // so that the cache misses of one batch overlap instead of following each other. A path's ids
  // are random places of a large database.
  void FindEach(const std::u16string_view* iIds, std::size_t iCount, PlmIdentificator** oFound) const {
    constexpr std::size_t kBatch = 16;
    std::size_t hashes[kBatch];
    for (std::size_t start = 0; start < iCount; start += kBatch) {
      const std::size_t count = std::min(kBatch, iCount - start);
      for (std::size_t k = 0; k < count; ++k) {
        hashes[k] = Hash(iIds[start + k]);
        if (!m_slots.empty()) {
          const Slot* slot = &m_slots[hashes[k] & (m_slots.size() - 1)];
          __builtin_prefetch(slot);
          __builtin_prefetch(reinterpret_cast<const char*>(slot) + 64);
        }
      }
      // The objects found are read next (where their blocks are).
      for (std::size_t k = 0; k < count; ++k)
        if ((oFound[start + k] = Find(iIds[start + k], hashes[k]))) __builtin_prefetch(oFound[start + k]);
    }
  }
  // iObject's id must not be in the index yet.
  void Add(PlmIdentificator* iObject) {
    if (2 * (m_count + 1) > m_slots.size()) Grow();
    const std::u16string_view id = iObject->PhysicalIdText();
    Slot slot;
    slot.hash = Hash(id);
    slot.object = iObject;
    slot.text = id.data();
    slot.length = id.size();
    if (id.size() <= kInlineUnits) std::memcpy(slot.units, id.data(), id.size() * sizeof(char16_t));
    Place(slot);
    ++m_count;
  }
  void Clear() {
    m_slots.clear();
    m_count = 0;
  }

 private:
  static constexpr std::size_t kInlineUnits = 44;
  // Eight bytes at a time, each mixed in by a multiplication, then finished so that the low bits
  // the table uses depend on every byte: the ids are looked up once per node or id of a large
  // filter, and they are long (32 units).
  static std::size_t Hash(std::u16string_view iId) {
    const char* bytes = reinterpret_cast<const char*>(iId.data());
    std::size_t size = iId.size() * sizeof(char16_t);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    auto mix = [&h](uint64_t iWord) {
      h = (h ^ iWord) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    };
    for (; size >= 8; bytes += 8, size -= 8) {
      uint64_t word;
      std::memcpy(&word, bytes, 8);
      mix(word);
    }
    if (size > 0) {
      uint64_t word = 0;
      std::memcpy(&word, bytes, size);
      mix(word);
    }
    h ^= h >> 30;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
  }
  PlmIdentificator* Find(std::u16string_view iId, std::size_t iHash) const {
    if (m_slots.empty()) return nullptr;
    for (std::size_t i = iHash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const Slot& slot = m_slots[i];
      if (!slot.object) return nullptr;
      if (slot.hash == iHash && slot.length == iId.size() &&
          std::memcmp(iId.size() <= kInlineUnits ? slot.units : slot.text, iId.data(), iId.size() * sizeof(char16_t)) == 0)
        return slot.object;
    }
  }
  struct alignas(64) Slot {
    std::size_t hash = 0;
    PlmIdentificator* object = nullptr;
    const char16_t* text = nullptr;  // the object's physical id, which lives as long as the object
    std::size_t length = 0;
    char16_t units[kInlineUnits] = {};  // the id's units, when it has at most kInlineUnits
  };
  static_assert(sizeof(Slot) == 128, "a slot is two cache lines");
  void Place(const Slot& iSlot) {
    std::size_t i = iSlot.hash & (m_slots.size() - 1);
    while (m_slots[i].object) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = iSlot;
  }
  void Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(64, 2 * old.size()), Slot());
    for (const Slot& slot : old)
      if (slot.object) Place(slot);
  }

  std::vector<Slot> m_slots;
  std::size_t m_count = 0;
};

struct PlmWorld {
  ObjectMap objects;  // by physical id; owns the objects
  UnicodeIdIndex objectsByUnicodeId;
  std::map<std::string, ZORHandle<PlmSpecification>> specifications;
  // Path lists made for tests; the world owns their inner lists and a reference on each node.
  std::vector<std::unique_ptr<ZORListPtrZORListPtrZORIAdpPLMIdentificator>> pathLists;
  struct Applied {
    std::string specification;
    std::vector<ReceivedPath> paths;
    bool stored = false;
  };
  // The newest applied filters and highlights, within historyLimit (0: all); the numbers of the
  // first ones kept, counted from the world's reset, are appliedFrom and highlightedFrom.
  std::deque<Applied> applied;
  std::size_t appliedFrom = 0;
  std::deque<std::vector<std::string>> highlighted;
  std::size_t highlightedFrom = 0;
  // A setting of the host program, kept across resets.
  std::size_t historyLimit = 0;
  std::map<std::string, Outcome, std::less<>> outcomes;
  // How the completion answers an identifier it does not find, and the objects deleted from the
  // database since they were added (the completion no longer finds them).
  UnknownIdentifiers unknownIdentifiers = UnknownIdentifiers::Refused;
  std::set<std::u16string, std::less<>> deletedIds;
  std::map<int, ZORHandle<PlmTypeObject>> typeObjects;  // by core kind
  // Tells handles of an earlier world from those of this one.
  uint64_t generation = 1;
  // The object whose identifier GetPLMIDFromAdpIdentificator gave last, and that identifier's
  // elements: a service asked next about a copy of it (the display name of the node just read)
  // knows the object without the index. The elements belong to the object's own identifier, which
  // lives as long as the object, and the world keeps its objects until it is reset, which forgets
  // both.
  const void* lastGivenElements = nullptr;
  const PlmIdentificator* lastGivenObject = nullptr;
};

// Drops the oldest applied filters and highlights beyond the world's history limit.
void KeepHistoryLimit(PlmWorld& ioWorld);

// Never destroyed, so objects still in it at exit are not torn down after the object model.
inline PlmWorld& Plm() {
  static PlmWorld* const world = new PlmWorld;
  return *world;
}

// Releases the nodes of a path list and empties it.
// Gives back the references of a path list; iFor, when it is a module's code, is the caller on whose
// behalf they are given back (accounted as its releases).
void ReleasePaths(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths, const void* iFor = nullptr);

inline PlmIdentificator* FindObject(std::string_view iPhysicalId) {
  auto found = Plm().objects.find(iPhysicalId);
  return found == Plm().objects.end() ? nullptr : found->second.get();
}
// The object whose identifier holds the physical id iPhysicalId.
inline PlmIdentificator* FindObject(const ZORUnicodeString& iPhysicalId) {
  return Plm().objectsByUnicodeId.Find(hostsim::View(iPhysicalId));
}

inline PlmSpecification* FindSpecification(const std::string& iName) {
  auto found = Plm().specifications.find(iName);
  return found == Plm().specifications.end() ? nullptr : found->second.get();
}
}  // namespace hostsim::internal
