// The stand-in's PLM services: identifiers, the product database and its identificators,
// specifications with their repair information and query filter tree, the filter, search,
// connection and probe services, and the PLM side of the world.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <initializer_list>
#include <map>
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

// Plays the PLM host in memory for a component under test. A test fills one shared PlmWorld with
// objects, specifications, path lists and outcomes, and the component reaches them through
// interface pointers and services. A service typically journals its call first, which may make it
// fail, then applies the outcome set under its name, and may go on to the world's data. Received
// paths, applied filters and highlighted ids are kept for the test to read. Objects belong in the
// world before specifications whose filter nodes name them, since those nodes take over logical
// ids when built.
const IID IID_ZORIPLMSpecification = {0x6b21d401, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x01}};
const IID IID_ZORIPLMSpecificationFilterRepair = {0x6b21d402, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x02}};
const IID IID_ZORIAdpPLMIdentificator = {0x6b21d403, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x03}};
const IID IID_ZORIPLMTypeObject = {0x6b21d404, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x04}};
const IID IID_ZORIPLMQueryFilter = {0x6b21d405, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x05}};
const IID IID_ZORIPLMQueryFilterEntry = {0x6b21d406, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x06}};
const IID IID_ZORIPLMQueryFilterNode = {0x6b21d407, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x07}};
const IID IID_ZORIPLMQueryFilterValue = {0x6b21d408, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x08}};
const IID IID_ZORIPLMNavOccurrence = {0x6b21d409, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x09}};
const IID IID_ZORIPLMNavRepOccurrence = {0x6b21d40a, 0x7e3a, 0x4c52, {0x8f, 0x14, 0x2a, 0x90, 0x5d, 0x33, 0x10, 0x0a}};

const ZORPLMID ZORPLMID_Null;

// The stand-in's reading of identifiers without copies of their texts.
class ZORPLMIDHostAccess {
 public:
  // The physical id of a simple identifier, or null.
  static const ZORUnicodeString* SimplePhysicalId(const ZORPLMID& iId) {
    // The pointer reaches into the path that copies of the identifier share, so it stays valid
    // while iId or such a copy lives. MakeSimple gives a simple identifier exactly one element,
    // which is the one front() reads.
    if (iId.m_kind != ZORPLMID::SimpleKind) return nullptr;
    return &iId.m_path->front().m_physicalId;
  }
  // The elements of a simple or complex identifier; none for null.
  static std::size_t Size(const ZORPLMID& iId) {
    return iId.m_kind == ZORPLMID::NullKind || !iId.m_path ? 0 : iId.m_path->size();
  }
  // iIndex counts from 0 and is not checked: it must be below Size(iId), which also rules out a
  // null identifier. The reference lasts as long as something still holds the shared path.
  static const ZORUnicodeString& PhysicalId(const ZORPLMID& iId, std::size_t iIndex) {
    return (*iId.m_path)[iIndex].m_physicalId;
  }
};

namespace hostsim::internal {

// Defined in Selection.cpp: drops the editor, the selection set and its subscriptions.
void ResetSelectionWorld();
// The outcome set for a service, or null. Selection.cpp answers the occurrence services with it.
const Outcome* FindOutcome(const std::string& iService);
const Outcome* FindOutcome(const char* iService);

namespace {

// Runs during static initialisation for its effect alone; nothing reads the constant, hence the
// attribute. The IIDs it registers are defined earlier in the same translation unit, so they have
// their values by then.
[[maybe_unused]] const bool kPlmIIDsRegistered = [] {
  RegisterIIDName(IID_ZORIPLMSpecification, "ZORIPLMSpecification");
  RegisterIIDName(IID_ZORIPLMSpecificationFilterRepair, "ZORIPLMSpecificationFilterRepair");
  RegisterIIDName(IID_ZORIAdpPLMIdentificator, "ZORIAdpPLMIdentificator");
  RegisterIIDName(IID_ZORIPLMTypeObject, "ZORIPLMTypeObject");
  RegisterIIDName(IID_ZORIPLMQueryFilter, "ZORIPLMQueryFilter");
  RegisterIIDName(IID_ZORIPLMQueryFilterEntry, "ZORIPLMQueryFilterEntry");
  RegisterIIDName(IID_ZORIPLMQueryFilterNode, "ZORIPLMQueryFilterNode");
  RegisterIIDName(IID_ZORIPLMQueryFilterValue, "ZORIPLMQueryFilterValue");
  RegisterIIDName(IID_ZORIPLMNavOccurrence, "ZORIPLMNavOccurrence");
  RegisterIIDName(IID_ZORIPLMNavRepOccurrence, "ZORIPLMNavRepOccurrence");
  return true;
}();

// Places each host class directly below ZORBaseUnknown as an implementation. The classes here pass
// their own name from GetMetaObject.
ZORMetaClass* PlmMeta(const char* iName) {
  return HostMetaClass(iName, ZORBaseUnknown::MetaObject(), Implementation);
}

// Answers interface I with the object itself.
template <class I>
HRESULT AnswerAs(I* iSelf, const IID& iIID, void** oPPV) {
  // A refusal leaves oPPV untouched. On success the caller owns the reference added here and has
  // to release it. Since iSelf is already a pointer to I, the address written is that of the
  // interface part of the object, which matters because many of the classes here derive from
  // Describable as well.
  if (iIID != I::ClassId() || !oPPV) return E_NOINTERFACE;
  iSelf->AddRef();
  *oPPV = iSelf;
  return S_OK;
}

// A null object becomes JSON null, so the journal tells a missing argument from an object whose
// description is empty.
Json Described(ZORBaseUnknown* iObject) { return iObject ? Json(DescribeObject(iObject)) : Json(nullptr); }

// Physical ids of an identifier's elements: none for null, one for simple, the path for complex.
std::vector<std::string> PhysicalIds(const ZORPLMID& iId) {
  std::vector<std::string> ids;
  const std::size_t size = ZORPLMIDHostAccess::Size(iId);
  ids.reserve(size);
  for (std::size_t i = 0; i < size; ++i) ids.push_back(Utf8(ZORPLMIDHostAccess::PhysicalId(iId, i)));
  return ids;
}

// List positions run from 1 to Size(), here and in the other loops over these lists. A complex
// identifier gives a single text with its ids joined by slashes, whereas PhysicalIds gives one
// text per element.
std::vector<std::string> IdTexts(const ZORListValZORPLMID& iIds) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(iIds.Size()));
  for (int i = 1; i <= iIds.Size(); ++i) texts.push_back(Utf8(iIds[i].ToText()));
  return texts;
}

// A path a query filter received, kept as it was given (identifiers share their elements, so this
// costs a reference count) and turned into texts only when a test or the journal reads it.
struct ReceivedPath {
  // True for a path that came through AddPathAfterRepair, false for one from AddPath.
  bool afterRepair;
  ZORPLMID path;
};

// Keeps the order in which the paths arrived. A null identifier becomes an entry with no ids
// instead of being dropped, so the count still matches the number of accepted calls.
std::vector<AddedPath> AddedPaths(const std::vector<ReceivedPath>& iPaths) {
  std::vector<AddedPath> paths;
  paths.reserve(iPaths.size());
  for (const ReceivedPath& path : iPaths) paths.push_back({path.afterRepair ? "after repair" : "plain", PhysicalIds(path.path)});
  return paths;
}

// Uses the same two kind words as AddedPaths, so that a path reads alike in the journal and in a
// test's result.
Json PathsJson(const std::vector<ReceivedPath>& iPaths) {
  Json paths = Json::array();
  for (const ReceivedPath& path : iPaths) {
    Json entry = Json::object();
    entry["kind"] = path.afterRepair ? "after repair" : "plain";
    entry["path"] = PhysicalIds(path.path);
    paths.push_back(std::move(entry));
  }
  return paths;
}

// Puts an outcome's texts into the outputs, in order; outputs beyond the texts stay untouched.
void FillOutputs(const Outcome& iOutcome, std::initializer_list<ZORUnicodeString*> iOutputs) {
  // With one text and two outputs, the first output is set and the second keeps the caller's
  // value. With three texts and two outputs, the third text is ignored.
  if (!iOutcome.outputs) return;
  std::size_t next = 0;
  for (ZORUnicodeString* output : iOutputs) {
    if (next >= iOutcome.outputs->size()) break;
    *output = ZORUnicodeString((*iOutcome.outputs)[next++]);
  }
}

}  // namespace

// The stand-in's PLM objects. They have names of their own (not file-local) so that the live-object
// report names them readably.

// ---- Objects of the product database ----

class PlmTypeObject final : public ZORIPLMTypeObject {
 public:
  explicit PlmTypeObject(int iKind) : m_kind(iKind) {}
  HRESULT GetCoreKind(int& oKind) override {
    // A true answer from RecordCall means that this call is to fail, so the method leaves before
    // it does its work. The other host methods and services follow the same pattern.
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

// An entry of the product database. Its settings, identifier and display name are const, which
// lets UnicodeIdIndex point straight at the characters of the physical id. The identifier and the
// display name are built from m_settings, so that member has to stay declared ahead of them.
class PlmIdentificator final : public ZORIAdpPLMIdentificator, public Describable {
 public:
  // World texts may hold any character, NUL included: they are converted whole, once.
  explicit PlmIdentificator(ObjectSpec iSettings)
      : m_settings(std::move(iSettings)),
        m_id(ZORPLMID::MakeSimple(
            ZORUnicodeString::BuildFromUTF8(m_settings.physicalId.data(), m_settings.physicalId.size()),
            ZORUnicodeString::BuildFromUTF8(m_settings.logicalId.data(), m_settings.logicalId.size()))),
        m_displayName(ZORUnicodeString::BuildFromUTF8(m_settings.displayName.data(), m_settings.displayName.size())) {}
  const ObjectSpec& Settings() const { return m_settings; }
  // The simple identifier of the object (whether or not the identificator gives it out).
  const ZORPLMID& Id() const { return m_id; }
  const ZORUnicodeString& DisplayName() const { return m_displayName; }
  // The physical id as the object's identifier holds it.
  std::u16string_view PhysicalIdText() const { return ZORPLMIDHostAccess::PhysicalId(m_id, 0).StdString(); }

  HRESULT GetTypeObject(ZORIPLMTypeObject*& oType) override {
    oType = nullptr;
    if (RecordCall("GetTypeObject")) return E_FAIL;
    // The output was cleared on entry, so a failure leaves null and not an old pointer. An object
    // without a core kind in its settings fails here; otherwise the caller receives a reference of
    // its own from TypeObjectOfKind.
    if (!m_settings.coreKind) return E_FAIL;
    oType = TypeObjectOfKind(*m_settings.coreKind);
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmIdentificator"); }
  std::string Describe() const override { return m_settings.physicalId; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIAdpPLMIdentificator>(this, iIID, oPPV);
  }

 private:
  const ObjectSpec m_settings;
  const ZORPLMID m_id;
  const ZORUnicodeString m_displayName;
};

// ---- The query filter and its tree ----

// A root (its members are the children), a child (its members are its nodes) or a node holding
// PLMIDs. Each holds a reference on its members; null members stand for null list elements.
class PlmQueryFilterNode final : public ZORIPLMQueryFilterNode, public Describable {
 public:
  enum Role { Root, Child, Node };

  PlmQueryFilterNode(Role iRole, int iChild, int iNode, int iKind)
      : role(iRole), child(iChild), node(iNode), kind(iKind) {}
  // Gives back the one reference per member that the tree took over from MakeHostObject. When the
  // last reference to a root goes, its children and then their nodes go too, except those a caller
  // still holds through a list or a value.
  ~PlmQueryFilterNode() override {
    for (PlmQueryFilterNode* member : members)
      if (member) member->Release();
  }

  HRESULT GetChildList(ZORListPtrZORIPLMQueryFilterNode*& oChildren) override {
    oChildren = nullptr;
    if (RecordCall("GetChildList")) return E_FAIL;
    // Journaling comes before the role check, so a call on the wrong kind of node is seen in the
    // journal even though it gets E_NOTIMPL. The output is null by then.
    if (role != Root) return E_NOTIMPL;
    oChildren = OwnedMembers();
    return S_OK;
  }
  HRESULT GetNodeList(ZORListPtrZORIPLMQueryFilterNode*& oNodes) override {
    oNodes = nullptr;
    // The child's position goes into the journal so that calls on different children can be told
    // apart.
    if (RecordCall("GetNodeList", [&] {
          Json args = Json::object();
          args["child"] = child;
          return args;
        }))
      return E_FAIL;
    if (role != Child) return E_NOTIMPL;
    // A child can be set up to refuse its list, which gives E_FAIL and a null output. That differs
    // from a child that merely has no nodes, which gives S_OK and an empty list.
    if (nullNodeList) return E_FAIL;
    oNodes = OwnedMembers();
    return S_OK;
  }
  HRESULT GetNodeKind(int& oKind) override {
    if (RecordCall("GetNodeKind")) return E_FAIL;
    oKind = kind;
    return S_OK;
  }
  HRESULT GetNodeValue(ZORIPLMQueryFilterValue*& oValue) override;

  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilterNode"); }
  // Positions in the text count from 1: the second node of the first child reads "child 1 node 2".
  std::string Describe() const override {
    switch (role) {
      case Root: return "query filter root";
      case Child: return "child " + std::to_string(child);
      case Node: break;
    }
    return "child " + std::to_string(child) + " node " + std::to_string(node);
  }

  const Role role;
  const int child;  // 1-based position of the child (for a node, of its child); 0 for the root
  const int node;   // 1-based position of a node in its child's list; 0 otherwise
  // Comes from the node's settings; the filter passes 0 for the root and for children.
  const int kind;
  bool nullNodeList = false;
  // Owned references in list order. A null entry holds its place, so the members after it keep the
  // position the settings gave them.
  std::vector<PlmQueryFilterNode*> members;
  // The identifiers of a node, read and replaced through PlmQueryFilterValue. The code here fills
  // it for nodes alone, so on a root or a child it stays empty.
  ZORListValZORPLMID ids;

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilterNode>(this, iIID, oPPV);
  }

 private:
  // A new list for the caller, with a reference on each element.
  ZORListPtrZORIPLMQueryFilterNode* OwnedMembers() const {
    // The caller owns the list object and one reference on each element that is not null. The tree
    // keeps its own references, so the caller can release these without disturbing it. Null
    // members are copied as null, which keeps the positions.
    auto* list = new ZORListPtrZORIPLMQueryFilterNode;
    list->Reserve(static_cast<int>(members.size()));
    for (PlmQueryFilterNode* member : members) {
      if (member) member->AddRef();
      list->Append(member);
    }
    return list;
  }
};

// The value of one node; it keeps its node alive.
class PlmQueryFilterValue final : public ZORIPLMQueryFilterValue, public Describable {
 public:
  // Share takes a reference of its own, unlike Adopt, because GetNodeValue passes a pointer it
  // does not hand over.
  explicit PlmQueryFilterValue(PlmQueryFilterNode* iNode) : m_node(ZORHandle<PlmQueryFilterNode>::Share(iNode)) {}

  HRESULT GetPLMIDs(ZORListValZORPLMID& oIds) override {
    if (RecordCall("GetPLMIDs")) return E_FAIL;
    // The identifiers live in the node and not in this object, so two values taken from the same
    // node see each other's SetPLMIDs.
    oIds = m_node->ids;
    return S_OK;
  }
  HRESULT SetPLMIDs(const ZORListValZORPLMID& iIds) override {
    if (RecordCall("SetPLMIDs", [&] {
          Json args = Json::object();
          args["child"] = m_node->child;
          args["node"] = m_node->node;
          args["ids"] = IdTexts(iIds);
          return args;
        }))
      return E_FAIL;
    // Replaces the whole list and does not add to it. A call made to fail has already returned, so
    // the node then keeps its former identifiers.
    m_node->ids = iIds;
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilterValue"); }
  std::string Describe() const override { return m_node->Describe(); }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilterValue>(this, iIID, oPPV);
  }

 private:
  ZORHandle<PlmQueryFilterNode> m_node;
};

// Defined after PlmQueryFilterValue because making one needs the complete class. Each successful
// call makes a new value object, and its reference belongs to the caller.
HRESULT PlmQueryFilterNode::GetNodeValue(ZORIPLMQueryFilterValue*& oValue) {
  oValue = nullptr;
  if (RecordCall("GetNodeValue")) return E_FAIL;
  if (role != Node) return E_NOTIMPL;
  oValue = MakeHostObject<PlmQueryFilterValue>(this);
  return S_OK;
}

class PlmQueryFilterEntry final : public ZORIPLMQueryFilterEntry, public Describable {
 public:
  explicit PlmQueryFilterEntry(ZORHandle<PlmQueryFilterNode> iRoot) : m_root(std::move(iRoot)) {}

  HRESULT GetEntryRoot(ZORIPLMQueryFilterNode*& oRoot) override {
    oRoot = nullptr;
    if (RecordCall("GetEntryRoot")) return E_FAIL;
    // Copying the handle takes a reference and Detach passes it to the caller, so the entry's own
    // reference is unaffected. GetEntryList and GetQueryFilter hand out their objects in the same
    // way.
    oRoot = ZORHandle<PlmQueryFilterNode>(m_root).Detach();
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilterEntry"); }
  std::string Describe() const override { return "query filter entry"; }
  // Dereferences the handle unchecked. It relies on the PlmQueryFilter constructor, which gives
  // every entry it makes a root.
  PlmQueryFilterNode& Root() const { return *m_root.get(); }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilterEntry>(this, iIID, oPPV);
  }

 private:
  ZORHandle<PlmQueryFilterNode> m_root;
};

class PlmQueryFilter final : public ZORIPLMQueryFilter, public Describable {
 public:
  // Builds the whole tree up front. Without hasEntry there is neither root nor entry, so
  // GetEntryList later answers an empty list and FindNode answers null, whatever children the
  // settings hold.
  PlmQueryFilter(std::string iSpecification, const SpecificationSpec& iSettings) : m_specification(std::move(iSpecification)) {
    if (!iSettings.hasEntry) return;
    auto root = ZORHandle<PlmQueryFilterNode>::Adopt(MakeHostObject<PlmQueryFilterNode>(PlmQueryFilterNode::Root, 0, 0, 0));
    int c = 0;
    for (const FilterChildSpec& childSettings : iSettings.children) {
      // Counted before the null check, so a null child still uses up a number. With a null first
      // child, the next one is child 2 and sits at members[1], which is where FindNode looks for
      // position 2. Nodes are numbered in the same way.
      ++c;
      if (childSettings.isNull) {
        root->members.push_back(nullptr);
        continue;
      }
      auto* child = MakeHostObject<PlmQueryFilterNode>(PlmQueryFilterNode::Child, c, 0, 0);
      child->nullNodeList = childSettings.nullNodeList;
      int n = 0;
      for (const FilterNodeSpec& nodeSettings : childSettings.nodes) {
        ++n;
        if (nodeSettings.isNull) {
          child->members.push_back(nullptr);
          continue;
        }
        auto* node = MakeHostObject<PlmQueryFilterNode>(PlmQueryFilterNode::Node, c, n, nodeSettings.kind);
        // SimpleId takes the logical id from the product database at this moment. For an object
        // that is added later, the identifier stored here keeps an empty logical id.
        for (const std::string& id : nodeSettings.plmids) node->ids.Append(SimpleId(id));
        // The vector takes over the reference that MakeHostObject returned, so there is no AddRef
        // here; the child's destructor releases it.
        child->members.push_back(node);
      }
      root->members.push_back(child);
    }
    m_entry = ZORHandle<PlmQueryFilterEntry>::Adopt(MakeHostObject<PlmQueryFilterEntry>(std::move(root)));
  }

  HRESULT AddPath(const ZORPLMID& iPath, int iFlags) override {
    if (RecordCall("AddPath", [&] {
          Json args = Json::object();
          args["path"] = PhysicalIds(iPath);
          args["flags"] = iFlags;
          return args;
        }))
      return E_FAIL;
    // The identifier is stored as it comes, without a check: a null path is accepted too and later
    // reads as a path with no ids.
    added.push_back({false, iPath});
    return S_OK;
  }
  // The two flags go to the journal and nowhere else. What is stored is the path and the mark that
  // it arrived through this call.
  HRESULT AddPathAfterRepair(int iFlags1, int iFlags2, const ZORPLMID& iPath) override {
    if (RecordCall("AddPathAfterRepair", [&] {
          Json args = Json::object();
          args["flags1"] = iFlags1;
          args["flags2"] = iFlags2;
          args["path"] = PhysicalIds(iPath);
          return args;
        }))
      return E_FAIL;
    added.push_back({true, iPath});
    return S_OK;
  }
  HRESULT GetEntryList(ZORListPtrZORIPLMQueryFilterEntry*& oEntries) override {
    oEntries = nullptr;
    if (RecordCall("GetEntryList")) return E_FAIL;
    // A filter without an entry still gives the caller a list to dispose of, with no elements in
    // it.
    oEntries = new ZORListPtrZORIPLMQueryFilterEntry;
    if (m_entry) oEntries->Append(ZORHandle<PlmQueryFilterEntry>(m_entry).Detach());
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilter"); }
  std::string Describe() const override { return m_specification + "/query filter"; }

  // Node n of child c (both 1-based), or null.
  const PlmQueryFilterNode* FindNode(int iChild, int iNode) const {
    if (!m_entry) return nullptr;
    const std::vector<PlmQueryFilterNode*>& children = m_entry->Root().members;
    // The range is checked while the position is still signed, so 0 and negative values answer
    // null and are not turned into huge indexes. A null child ends the search in the same way, and
    // a null node comes back as null.
    if (iChild < 1 || iChild > static_cast<int>(children.size())) return nullptr;
    const PlmQueryFilterNode* child = children[static_cast<std::size_t>(iChild - 1)];
    if (!child || iNode < 1 || iNode > static_cast<int>(child->members.size())) return nullptr;
    return child->members[static_cast<std::size_t>(iNode - 1)];
  }

  // The accepted AddPath and AddPathAfterRepair calls, oldest first. ApplyFilterFromWebInWin
  // copies this list and nothing here empties it, so applying the same filter a second time
  // includes the earlier paths again.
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
  // Members are initialised in the order of their declaration, not of this list. name and settings
  // have to stay declared first, because the query filter, the text lists and the first object are
  // built from them.
  PlmSpecification(std::string iName, SpecificationSpec iSettings)
      : name(std::move(iName)),
        settings(std::move(iSettings)),
        queryFilter(ZORHandle<PlmQueryFilter>::Adopt(MakeHostObject<PlmQueryFilter>(name, settings))),
        configuration(Texts(settings.configuration)),
        repairFirst(Texts(settings.repairFirst)),
        repairSecond(Texts(settings.repairSecond)),
        m_first(ZORBaseUnknown_var::Adopt(MakeHostObject<PlmFirstObject>(name))) {}

  HRESULT GetQueryFilter(ZORBaseUnknown*& oFirst, ZORIPLMQueryFilter*& oQueryFilter) override {
    oFirst = nullptr;
    oQueryFilter = nullptr;
    if (RecordCall("GetQueryFilter")) return E_FAIL;
    // Each output has its own switch and the result code is a third, independent setting. A test
    // can therefore pair a success code with a null filter, or a failure code with outputs that
    // are filled and hold references.
    if (!settings.nullFirstObject) oFirst = ZORBaseUnknown_var(m_first).Detach();
    if (!settings.nullQueryFilter) oQueryFilter = ZORHandle<PlmQueryFilter>(queryFilter).Detach();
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

// The repair information of a specification, answered as a facet that keeps it alive.
class PlmSpecificationRepair final : public ZORIPLMSpecificationFilterRepair, public Describable {
 public:
  // The facet holds the specification, but the specification keeps no pointer to the facet, so the
  // two do not form a reference cycle.
  explicit PlmSpecificationRepair(PlmSpecification* iSpecification)
      : m_specification(ZORHandle<PlmSpecification>::Share(iSpecification)) {}

  HRESULT GetRepairInfo(int& oInfo, ZORListValZORUnicodeString& oFirst, ZORListValZORUnicodeString& oSecond) override {
    if (RecordCall("GetRepairInfo")) return E_FAIL;
    // The number is 0 whatever the settings say; what varies is in the two lists, which replace
    // anything the caller's lists held.
    oInfo = 0;
    // The lists share the specification's texts: handing them out copies no text.
    oFirst = m_specification->repairFirst;
    oSecond = m_specification->repairSecond;
    return S_OK;
  }
  HRESULT GetRepairIndexBase(int& oBase) override {
    if (RecordCall("GetRepairIndexBase")) return E_FAIL;
    oBase = m_specification->settings.repairBase;
    return S_OK;
  }
  HRESULT GetConfigurationStrings(ZORListValZORUnicodeString& oStrings) override {
    if (RecordCall("GetConfigurationStrings")) return E_FAIL;
    oStrings = m_specification->configuration;
    return S_OK;
  }
  // The pointer carries no reference of its own and is good only as long as something, such as
  // this facet, keeps the specification alive.
  ZORBaseUnknown* GetImpl(int) override { return m_specification.get(); }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmSpecificationRepair"); }
  std::string Describe() const override { return m_specification->name; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    // Leads from the facet back to the specification it came from, with a new reference for the
    // caller. Together with the specification's own query, this lets a caller move between the two
    // interfaces in both directions.
    if (iIID == IID_ZORIPLMSpecification && oPPV) {
      *oPPV = static_cast<ZORIPLMSpecification*>(ZORHandle<PlmSpecification>(m_specification).Detach());
      return S_OK;
    }
    return AnswerAs<ZORIPLMSpecificationFilterRepair>(this, iIID, oPPV);
  }

 private:
  ZORHandle<PlmSpecification> m_specification;
};

HRESULT PlmSpecification::QueryNativeInterface(const IID& iIID, void** oPPV) {
  if (iIID == IID_ZORIPLMSpecificationFilterRepair) {
    // A specification set up without repair information refuses the facet. Otherwise each query
    // makes a new facet, so two answers are different pointers over one specification, and
    // comparing them says nothing about identity.
    if (!settings.answersRepair || !oPPV) return E_NOINTERFACE;
    *oPPV = static_cast<ZORIPLMSpecificationFilterRepair*>(MakeHostObject<PlmSpecificationRepair>(this));
    return S_OK;
  }
  return AnswerAs<ZORIPLMSpecification>(this, iIID, oPPV);
}

// The handle ApplyFilterFromWebInWin gives out for storing the filter it applied.
class PlmAppliedFilterHandle final : public ZORBaseUnknown, public Describable {
 public:
  PlmAppliedFilterHandle(std::size_t iIndex, uint64_t iGeneration) : index(iIndex), generation(iGeneration) {}
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmAppliedFilter"); }
  // The index counts from 0 and the text from 1: index 0 reads "applied filter 1".
  std::string Describe() const override { return "applied filter " + std::to_string(index + 1); }

  const std::size_t index;
  // The world's generation when the handle was made. After a reset the same index may name an
  // unrelated filter, and this number is how ModifyAndStorePLMFilter notices.
  const uint64_t generation;
};

namespace {

// ---- The PLM world ----

// Hashes physical ids given as any kind of narrow text.
struct TextHash {
  using is_transparent = void;
  // Together with std::equal_to<>, is_transparent lets the map be searched with a string_view, so
  // a lookup builds no std::string. Stored keys and searched texts go through this one hash, so
  // equal texts agree.
  std::size_t operator()(std::string_view iText) const { return std::hash<std::string_view>()(iText); }
};
using ObjectMap = std::unordered_map<std::string, ZORHandle<PlmIdentificator>, TextHash, std::equal_to<>>;

// The same objects by the physical id their identifier holds, for the lookups that services make
// once per node or per id (display names, completion of identifiers): open addressing over a
// power-of-two table kept at most half full, each slot holding the id's hash and where its text is
// next to the object, so that a lookup reads one slot and, almost always, only the text it finds.
class UnicodeIdIndex {
 public:
  PlmIdentificator* Find(std::u16string_view iId) const { return Find(iId, Hash(iId)); }
  // Looks up iIds[0, iCount) into oFound (null for an id not in the index), a batch at a time:
  // every slot of a batch, then every text and object found there, is asked of the memory before
  // the first comparison, so that the cache misses of one batch overlap instead of following each
  // other. A path's ids are random places of a large database.
  void FindEach(const std::u16string_view* iIds, std::size_t iCount, PlmIdentificator** oFound) const {
    constexpr std::size_t kBatch = 16;
    std::size_t hashes[kBatch];
    for (std::size_t start = 0; start < iCount; start += kBatch) {
      // The last batch may be short: 20 ids are handled as 16 and then 4.
      const std::size_t count = std::min(kBatch, iCount - start);
      for (std::size_t k = 0; k < count; ++k) {
        hashes[k] = Hash(iIds[start + k]);
        // The mask acts as a remainder because the table's size is a power of two: with 64 slots,
        // hash 70 starts at slot 6. The test for an empty table is needed since there would be no
        // slot to take the address of.
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[hashes[k] & (m_slots.size() - 1)]);
      }
      for (std::size_t k = 0; k < count && !m_slots.empty(); ++k) {
        const Slot& slot = m_slots[hashes[k] & (m_slots.size() - 1)];
        // An unused slot holds null pointers here. That does no harm, because a prefetch is a hint
        // to the processor and does not fault on an address it cannot read.
        __builtin_prefetch(slot.text);
        __builtin_prefetch(slot.object);
      }
      // The prefetches looked at the first slot of each id only; this full probe decides the
      // answer. An id that a collision moved further along is still found, just with less benefit
      // from the prefetch. The hashes are reused, not computed again.
      for (std::size_t k = 0; k < count; ++k) oFound[start + k] = Find(iIds[start + k], hashes[k]);
    }
  }
  // iObject's id must not be in the index yet.
  void Add(PlmIdentificator* iObject) {
    // Grows before the table would pass half full: 64 slots take 32 entries, and the 33rd gives 2
    // * 33 = 66, more than 64, so the table doubles to 128. This has to come before Place, because
    // a slot's position depends on the table's size.
    if (2 * (m_count + 1) > m_slots.size()) Grow();
    const std::u16string_view id = iObject->PhysicalIdText();
    Place({Hash(id), id.data(), id.size(), iObject});
    ++m_count;
  }
  // Forgets the pointers without releasing anything, as the index holds no references.
  void Clear() {
    m_slots.clear();
    m_count = 0;
  }

 private:
  static std::size_t Hash(std::u16string_view iId) { return std::hash<std::u16string_view>()(iId); }
  PlmIdentificator* Find(std::u16string_view iId, std::size_t iHash) const {
    if (m_slots.empty()) return nullptr;
    // Probes slot after slot from the hash's home, wrapping round through the mask. The loop has
    // no limit of its own: it ends because at least half the slots are empty. An empty slot proves
    // that the id is absent, since entries leave the table only all at once through Clear.
    // Removing single entries would break that.
    for (std::size_t i = iHash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const Slot& slot = m_slots[i];
      if (!slot.object) return nullptr;
      // Hash and length are in the slot, so the text, which lies elsewhere in memory, is read only
      // when both agree. The length counts char16_t units, hence the multiplication for memcmp.
      if (slot.hash == iHash && slot.length == iId.size() &&
          std::memcmp(slot.text, iId.data(), iId.size() * sizeof(char16_t)) == 0)
        return slot.object;
    }
  }
  struct Slot {
    std::size_t hash = 0;
    const char16_t* text = nullptr;  // the object's physical id, which lives as long as the object
    std::size_t length = 0;
    // Null marks an unused slot; Find and Place both stop on it.
    PlmIdentificator* object = nullptr;
  };
  // Takes the first unused slot from the hash's home onwards and compares no ids, which is why Add
  // requires that the id is not there yet. It needs a free slot to end, and the growth rule in Add
  // provides one.
  void Place(const Slot& iSlot) {
    std::size_t i = iSlot.hash & (m_slots.size() - 1);
    while (m_slots[i].object) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = iSlot;
  }
  void Grow() {
    // Sizes go 64, 128, 256 and so on, which keeps them powers of two for the masks. Entries are
    // placed afresh because the wider mask can give them another home, and the stored hash saves
    // reading their texts again. m_count stays the same.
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
  // Holds plain pointers to the objects that the map above owns, so an object has to be entered in
  // both and the index has to be cleared before the objects go.
  UnicodeIdIndex objectsByUnicodeId;
  std::map<std::string, ZORHandle<PlmSpecification>> specifications;
  // Path lists made for tests; the world owns their inner lists and a reference on each node.
  std::vector<std::unique_ptr<ZORListPtrZORListPtrZORIAdpPLMIdentificator>> pathLists;
  // One successful apply. Handles refer to it by its position in the vector, so entries are
  // appended and leave only when the world is reset.
  struct Applied {
    std::string specification;
    std::vector<ReceivedPath> paths;
    bool stored = false;
  };
  std::vector<Applied> applied;
  std::vector<std::vector<std::string>> highlighted;
  std::map<std::string, Outcome, std::less<>> outcomes;
  std::map<int, ZORHandle<PlmTypeObject>> typeObjects;  // by core kind
  // Tells handles of an earlier world from those of this one.
  uint64_t generation = 1;
};

// Never destroyed, so objects still in it at exit are not torn down after the object model.
PlmWorld& Plm() {
  static PlmWorld* const world = new PlmWorld;
  return *world;
}

// Releases the nodes, deletes the inner lists and leaves the outer list object, now empty, to its
// owner. Emptying it matters: otherwise it would keep pointers to deleted lists, and a second
// release would use them again.
void ReleasePaths(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths) {
  for (int p = 1; p <= ioPaths.Size(); ++p) {
    ZORListPtrZORIAdpPLMIdentificator* path = ioPaths[p];
    if (!path) continue;
    for (int n = 1; n <= path->Size(); ++n)
      if (ZORIAdpPLMIdentificator* node = (*path)[n]) node->Release();
    delete path;
  }
  ioPaths.RemoveAll();
}

// Searches by the UTF-8 bytes the object was added with, while the overload for ZORUnicodeString
// searches by the converted text. The pointer is borrowed from the world, and null means that the
// id is unknown.
PlmIdentificator* FindObject(std::string_view iPhysicalId) {
  auto found = Plm().objects.find(iPhysicalId);
  return found == Plm().objects.end() ? nullptr : found->second.get();
}

}  // namespace

ZORIPLMTypeObject* TypeObjectOfKind(int iKind) {
  // Indexing makes an empty handle for a kind seen for the first time, and the next line fills it.
  // Later calls with that kind get the same object until the reset. The reference added afterwards
  // is the caller's, beside the one the map keeps.
  ZORHandle<PlmTypeObject>& type = Plm().typeObjects[iKind];
  if (!type) type = ZORHandle<PlmTypeObject>::Adopt(MakeHostObject<PlmTypeObject>(iKind));
  type->AddRef();
  return type.get();
}

namespace {

// The object whose identifier holds the physical id iPhysicalId.
PlmIdentificator* FindObject(const ZORUnicodeString& iPhysicalId) {
  return Plm().objectsByUnicodeId.Find(iPhysicalId.StdString());
}

PlmSpecification* FindSpecification(const std::string& iName) {
  auto found = Plm().specifications.find(iName);
  return found == Plm().specifications.end() ? nullptr : found->second.get();
}

// Without an outcome a service succeeds, so a test has to configure only the services that should
// behave differently.
HRESULT ServiceResult(const char* iService) {
  const Outcome* outcome = FindOutcome(iService);
  return outcome ? outcome->result : S_OK;
}

// A service without a world answer: the outcome's result and texts, or S_OK and nothing.
HRESULT TextService(const char* iService, std::initializer_list<ZORUnicodeString*> iOutputs) {
  const Outcome* outcome = FindOutcome(iService);
  if (!outcome) return S_OK;
  // The texts are written before the result is considered, so an outcome can combine a failure
  // code with filled outputs.
  FillOutputs(*outcome, iOutputs);
  return outcome->result;
}

}  // namespace

HRESULT PlmSpecification::GetIdentificator(ZORIAdpPLMIdentificator*& oIdentificator) {
  oIdentificator = nullptr;
  if (RecordCall("GetIdentificator")) return E_FAIL;
  // An empty setting is an ordinary failure, whereas a name that the database lacks is also
  // reported as misuse. The lookup is made anew at each call, so the object may be added after the
  // specification.
  if (settings.identificator.empty()) return E_FAIL;
  PlmIdentificator* identificator = FindObject(settings.identificator);
  if (!identificator) {
    ReportMisuse("specification \"" + name + "\" names the identificator \"" + settings.identificator +
                 "\", which is not in the product database");
    return E_FAIL;
  }
  identificator->AddRef();
  oIdentificator = identificator;
  return S_OK;
}

// The pointer leads into the map, so it is good until this outcome is cleared or the world is
// reset.
const Outcome* FindOutcome(const std::string& iService) {
  auto found = Plm().outcomes.find(iService);
  return found == Plm().outcomes.end() ? nullptr : &found->second;
}

// The same without making a text of the name, for the services called once per node or path.
const Outcome* FindOutcome(const char* iService) {
  auto found = Plm().outcomes.find(std::string_view(iService));
  return found == Plm().outcomes.end() ? nullptr : &found->second;
}

void ResetPlmWorld() {
  PlmWorld& world = Plm();
  // Move everything out first: releases may run code that looks at the world.
  std::vector<std::unique_ptr<ZORListPtrZORListPtrZORIAdpPLMIdentificator>> pathLists = std::move(world.pathLists);
  // A moved-from container is valid but not guaranteed to be empty, hence the explicit clear after
  // each move. Code that runs during the releases below then finds an empty list.
  world.pathLists.clear();
  for (auto& list : pathLists) ReleasePaths(*list);
  pathLists.clear();
  std::map<std::string, ZORHandle<PlmSpecification>> specifications = std::move(world.specifications);
  world.specifications.clear();
  specifications.clear();
  // The index points at the objects and at the characters of their ids without owning them, so it
  // has to be emptied before the objects are released.
  world.objectsByUnicodeId.Clear();
  ObjectMap objects = std::move(world.objects);
  world.objects.clear();
  objects.clear();
  std::map<int, ZORHandle<PlmTypeObject>> typeObjects = std::move(world.typeObjects);
  world.typeObjects.clear();
  typeObjects.clear();
  world.applied.clear();
  world.highlighted.clear();
  world.outcomes.clear();
  // Filter handles given out so far carry the old number and are refused from now on, even if the
  // new world has an applied filter at the same index.
  ++world.generation;
  ResetSelectionWorld();
}

}  // namespace hostsim::internal

using hostsim::AddedPath;
using hostsim::Json;
using hostsim::ObjectSpec;
using hostsim::Outcome;
using hostsim::RecordCall;
using hostsim::Utf8;
using namespace hostsim::internal;

// ---- Identifiers ----


HRESULT ZORPLMID_Simple::GetPhysicalIdAsString(ZORUnicodeString& oId) const {
  oId = m_physicalId;
  return S_OK;
}

HRESULT ZORPLMID_Simple::GetLogicalIdAsString(ZORUnicodeString& oId) const {
  oId = m_logicalId;
  return S_OK;
}

ZORPLMID ZORPLMID::MakeSimple(const ZORUnicodeString& iPhysicalId, const ZORUnicodeString& iLogicalId) {
  ZORPLMID id;
  id.m_kind = SimpleKind;
  // The path is a shared vector of const elements: copying an identifier copies a pointer, and no
  // holder can change the elements under another.
  id.m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(1, ZORPLMID_Simple(iPhysicalId, iLogicalId));
  return id;
}

// Collects the elements in a local path and changes the identifier only once all have passed, so a
// failure leaves it as it was. An empty list fails, and so does any null or complex element:
// nested paths are not flattened. A single simple element is enough and gives a complex identifier
// of size 1.
HRESULT ZORPLMID::DefineComplex(const ZORListValZORPLMID& iElements) {
  if (iElements.Size() == 0) return E_FAIL;
  std::vector<ZORPLMID_Simple> path;
  path.reserve(static_cast<std::size_t>(iElements.Size()));
  for (int i = 1; i <= iElements.Size(); ++i) {
    const ZORPLMID& element = iElements[i];
    if (element.m_kind != SimpleKind) return E_FAIL;
    path.push_back(element.m_path->front());
  }
  m_kind = ComplexKind;
  m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(std::move(path));
  return S_OK;
}

HRESULT ZORPLMID::IsComplex(int& oIsComplex) const {
  oIsComplex = m_kind == ComplexKind ? 1 : 0;
  return S_OK;
}

HRESULT ZORPLMID::GetElementaryPath(ZORListValZORPLMID& oPath) const {
  // A simple identifier fails here just as a null one does, and oPath keeps its contents.
  if (m_kind != ComplexKind) return E_FAIL;
  ZORListValZORPLMID path;
  path.Reserve(static_cast<int>(m_path->size()));
  for (const ZORPLMID_Simple& simple : *m_path) {
    // Each element becomes a simple identifier with a one-element path of its own, logical id
    // included, in the form MakeSimple gives. The finished list replaces what oPath held.
    ZORPLMID element;
    element.m_kind = SimpleKind;
    element.m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(1, simple);
    path.Append(std::move(element));
  }
  oPath = std::move(path);
  return S_OK;
}

HRESULT ZORPLMID::GetPLMIDFromAdpIdentificator(ZORIAdpPLMIdentificator* iIdentificator, ZORPLMID& oId) {
  if (RecordCall("GetPLMIDFromAdpIdentificator", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return E_FAIL;
  // The cast gives null for a null pointer as well as for an identificator of a class other than
  // the host's, so both fail alike. An object without hasPLMID is in the database but gives no
  // identifier through this call, though PLMIDCompletion does not look at that setting. oId is
  // written on success only.
  const auto* identificator = dynamic_cast<const PlmIdentificator*>(iIdentificator);
  if (!identificator || !identificator->Settings().hasPLMID) return E_FAIL;
  oId = identificator->Id();
  return S_OK;
}

ZORUnicodeString ZORPLMID::ToText() const {
  if (m_kind == NullKind) return ZORUnicodeString("null");
  ZORUnicodeString text;
  // Joins the physical ids with slashes: a path of A and B reads "A/B", and a simple identifier
  // reads as its id alone. Logical ids do not appear.
  for (const ZORPLMID_Simple& simple : *m_path) {
    if (!text.IsEmpty()) text.Append(u'/');
    ZORUnicodeString physicalId;
    simple.GetPhysicalIdAsString(physicalId);
    text.Append(physicalId);
  }
  return text;
}

HRESULT ZORPLMID_Iterator::IsSimple(int& oIsSimple, ZORPLMID_Simple& oSimple) const {
  // A null identifier fails and leaves both outputs as they were. A complex one succeeds with
  // oIsSimple at 0 and leaves oSimple alone, so the caller must look at oIsSimple, and not just at
  // the result, before it reads oSimple.
  switch (m_id->m_kind) {
    case ZORPLMID::NullKind: return E_FAIL;
    case ZORPLMID::SimpleKind:
      oIsSimple = 1;
      oSimple = m_id->m_path->front();
      return S_OK;
    case ZORPLMID::ComplexKind: break;
  }
  oIsSimple = 0;
  return S_OK;
}

// ---- Interface classes ----

ZORIPLMTypeObject::ZORIPLMTypeObject() = default;
ZORIPLMTypeObject::~ZORIPLMTypeObject() = default;
ZORIAdpPLMIdentificator::ZORIAdpPLMIdentificator() = default;
ZORIAdpPLMIdentificator::~ZORIAdpPLMIdentificator() = default;
ZORIPLMQueryFilterValue::ZORIPLMQueryFilterValue() = default;
ZORIPLMQueryFilterValue::~ZORIPLMQueryFilterValue() = default;
ZORIPLMQueryFilterNode::ZORIPLMQueryFilterNode() = default;
ZORIPLMQueryFilterNode::~ZORIPLMQueryFilterNode() = default;
ZORIPLMQueryFilterEntry::ZORIPLMQueryFilterEntry() = default;
ZORIPLMQueryFilterEntry::~ZORIPLMQueryFilterEntry() = default;
ZORIPLMQueryFilter::ZORIPLMQueryFilter() = default;
ZORIPLMQueryFilter::~ZORIPLMQueryFilter() = default;
ZORIPLMSpecification::ZORIPLMSpecification() = default;
ZORIPLMSpecification::~ZORIPLMSpecification() = default;
ZORIPLMSpecificationFilterRepair::ZORIPLMSpecificationFilterRepair() = default;
ZORIPLMSpecificationFilterRepair::~ZORIPLMSpecificationFilterRepair() = default;
ZORIPLMNavOccurrence::ZORIPLMNavOccurrence() = default;
ZORIPLMNavOccurrence::~ZORIPLMNavOccurrence() = default;
ZORIPLMNavRepOccurrence::ZORIPLMNavRepOccurrence() = default;
ZORIPLMNavRepOccurrence::~ZORIPLMNavRepOccurrence() = default;
ZORIImmFilterWebInWin::ZORIImmFilterWebInWin() = default;
ZORIImmFilterWebInWin::~ZORIImmFilterWebInWin() = default;

ZORMetaClass* ZORIImmFilterWebInWin::MetaObject() {
  // Unlike the metaclasses from PlmMeta, this one is of the Interface kind and is tied to the
  // interface's IID.
  return HostMetaClass("ZORIImmFilterWebInWin", ZORBaseUnknown::MetaObject(), Interface, &IID_ZORIImmFilterWebInWin);
}

ZORImmFilterWebInWinAdapter::ZORImmFilterWebInWinAdapter() = default;
ZORImmFilterWebInWinAdapter::~ZORImmFilterWebInWinAdapter() = default;

// Answers E_NOTIMPL without journaling the call or looking at its arguments, as the other adapter
// methods below do.
HRESULT ZORImmFilterWebInWinAdapter::OpenExplicitFilterDialog(int, const ZORUnicodeString&, const ZORUnicodeString&,
                                                              const ZORUnicodeString&, const ZORUnicodeString&,
                                                              ZORIPLMSpecification*, ZORIAdpPLMIdentificator*,
                                                              const ZORListPtrZORListPtrZORIAdpPLMIdentificator&,
                                                              const ZORListPtrZORListPtrZORIAdpPLMIdentificator&) {
  return E_NOTIMPL;
}
HRESULT ZORImmFilterWebInWinAdapter::ExploreAndRepairFilter(ZORIAdpPLMIdentificator*) { return E_NOTIMPL; }
HRESULT ZORImmFilterWebInWinAdapter::ValidateFilter(ZORIAdpPLMIdentificator*) { return E_NOTIMPL; }
HRESULT ZORImmFilterWebInWinAdapter::DisplayRepairFilterWarning() { return E_NOTIMPL; }
HRESULT ZORImmFilterWebInWinAdapter::OpenAdvancedFilterPanel(const ZORPLMID&) { return E_NOTIMPL; }

// ---- Filter services ----

// An outcome that fails keeps the filter services from acting (nothing applied, stored or
// highlighted); one that succeeds only sets the result they return.

HRESULT ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(int iApplyMode, const ZORUnicodeString& iFilterName,
                                                              const ZORUnicodeString& iString2,
                                                              const ZORUnicodeString& iString3,
                                                              const ZORUnicodeString& iString4,
                                                              ZORIPLMQueryFilter* iQueryFilter,
                                                              ZORIPLMSpecification* iSpecification,
                                                              ZORIAdpPLMIdentificator* iIdentificator,
                                                              ZORBaseUnknown_var& oFilter) {
  const auto* queryFilter = dynamic_cast<const PlmQueryFilter*>(iQueryFilter);
  // The paths are copied now, so adding to the filter afterwards does not change what was applied.
  // A null filter, or one of a class other than the host's, counts as a filter with no paths.
  const std::vector<ReceivedPath> paths = queryFilter ? queryFilter->added : std::vector<ReceivedPath>();
  if (RecordCall("ApplyFilterFromWebInWin", [&] {
        Json args = Json::object();
        args["applyMode"] = iApplyMode;
        args["filterName"] = Utf8(iFilterName);
        args["string2"] = Utf8(iString2);
        args["string3"] = Utf8(iString3);
        args["string4"] = Utf8(iString4);
        args["specification"] = Described(iSpecification);
        args["identificator"] = Described(iIdentificator);
        args["paths"] = PathsJson(paths);
        return args;
      }))
    return E_FAIL;
  const HRESULT result = ServiceResult("ApplyFilterFromWebInWin");
  // FAILED looks at whether the code is an error, so a success code other than S_OK, such as
  // S_FALSE, lets the apply go ahead and is returned to the caller. After a failure nothing is
  // recorded and oFilter keeps what it held.
  if (FAILED(result)) return result;
  const auto* specification = dynamic_cast<const PlmSpecification*>(iSpecification);
  PlmWorld& world = Plm();
  // A null or foreign specification is recorded under an empty name. The entry has to be appended
  // before the handle is made, because the handle's index is taken as size() - 1: the first apply
  // in a world gets index 0.
  world.applied.push_back({specification ? specification->name : std::string(), paths, false});
  oFilter = ZORBaseUnknown_var::Adopt(
      hostsim::MakeHostObject<PlmAppliedFilterHandle>(world.applied.size() - 1, world.generation));
  return result;
}

HRESULT ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(const ZORBaseUnknown_var& iFilter) {
  if (RecordCall("ModifyAndStorePLMFilter", [&] {
        Json args = Json::object();
        args["filter"] = Described(iFilter.get());
        return args;
      }))
    return E_FAIL;
  // An empty handle is what a failed apply leaves: storing it fails, but it is no misuse.
  if (!iFilter) return E_FAIL;
  PlmWorld& world = Plm();
  const auto* handle = dynamic_cast<const PlmAppliedFilterHandle*>(iFilter.get());
  // The order of the tests matters: a handle of another class gives a null cast, which must be
  // caught before generation and index are read. The generation comes next, as the index means
  // something only in the world that gave it out.
  if (!handle || handle->generation != world.generation || handle->index >= world.applied.size()) {
    hostsim::ReportMisuse("ModifyAndStorePLMFilter with a filter handle the host did not give out: " +
                          DescribeObject(iFilter.get()));
    return E_FAIL;
  }
  const HRESULT result = ServiceResult("ModifyAndStorePLMFilter");
  if (FAILED(result)) return result;
  // Storing a filter only sets this mark, so storing the same one twice succeeds and changes
  // nothing further.
  world.applied[handle->index].stored = true;
  return result;
}

void ZORImmFilterPLMWShopServices::NotificationPopUP(const ZORString& iKind, const ZORString& iCatalog,
                                                     const ZORString& iKey, uint64_t iParameter) {
  // There is no result to return, so the answer of RecordCall is dropped and journaling is all
  // that happens.
  RecordCall("NotificationPopUP", [&] {
    Json args = Json::object();
    args["kind"] = Utf8(iKind);
    args["catalog"] = Utf8(iCatalog);
    args["key"] = Utf8(iKey);
    args["parameter"] = iParameter;
    return args;
  });
}

HRESULT ZORImmFilterPLMWShopServices::HighlightOccurrence(const ZORListValZORPLMID& iIds) {
  if (RecordCall("HighlightOccurrence", [&] {
        Json args = Json::object();
        args["ids"] = IdTexts(iIds);
        return args;
      }))
    return E_FAIL;
  const HRESULT result = ServiceResult("HighlightOccurrence");
  if (FAILED(result)) return result;
  // Each accepted call adds a list of its own, oldest first, and a call with no ids adds an empty
  // one.
  Plm().highlighted.push_back(IdTexts(iIds));
  return result;
}

// Giving references back cannot be refused: the call is journaled but never made to fail, or the
// references would be lost for good.
void ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths) {
  hostsim::internal::RecordInfallibleCall("ReleaseAdpPLMIdentificator", [&] {
    Json args = Json::object();
    args["paths"] = ioPaths.Size();
    return args;
  });
  // Afterwards the caller's outer list is empty but still the caller's, and the node pointers it
  // held must no longer be used.
  ReleasePaths(ioPaths);
}

HRESULT ZORImmFilterPLMWShopServices::ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  if (RecordCall("ExploreAndRepairFilter", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return E_FAIL;
  // No repair takes place: the journal entry and the outcome's result are the whole effect.
  // ValidateFilter and DisplayRepairFilterWarning work in the same way.
  return ServiceResult("ExploreAndRepairFilter");
}

HRESULT ZORImmFilterPLMWShopServices::ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  if (RecordCall("ValidateFilter", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return E_FAIL;
  return ServiceResult("ValidateFilter");
}

HRESULT ZORImmFilterPLMWShopServices::DisplayRepairFilterWarning() {
  if (RecordCall("DisplayRepairFilterWarning")) return E_FAIL;
  return ServiceResult("DisplayRepairFilterWarning");
}

void ZORPLMSpecificationUtilities::Copy(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iSource,
                                        ZORListPtrZORListPtrZORIAdpPLMIdentificator& oTarget) {
  // The method returns nothing, so a call made to fail shows only in that oTarget gains no paths.
  if (RecordCall("Copy", [&] {
        Json args = Json::object();
        args["paths"] = iSource.Size();
        return args;
      }))
    return;
  // Appends to oTarget, so paths it held already stay in front. The new inner lists and a
  // reference on each node belong to the receiver, in the form that ReleaseAdpPLMIdentificator
  // gives back. Null paths and null nodes are carried over as null, so the positions match the
  // source.
  for (int p = 1; p <= iSource.Size(); ++p) {
    const ZORListPtrZORIAdpPLMIdentificator* source = iSource[p];
    if (!source) {
      oTarget.Append(nullptr);
      continue;
    }
    auto* path = new ZORListPtrZORIAdpPLMIdentificator;
    path->Reserve(source->Size());
    for (int n = 1; n <= source->Size(); ++n) {
      ZORIAdpPLMIdentificator* node = (*source)[n];
      if (node) node->AddRef();
      path->Append(node);
    }
    oTarget.Append(path);
  }
}

// ---- Search, connection and navigation services ----

HRESULT ZORT7VSearchServices::PLMIDCompletion(const ZORListValZORUnicodeString& iIdentifiers, ZORListValZORPLMID& oIds) {
  if (RecordCall("PLMIDCompletion", [&] {
        Json args = Json::object();
        args["identifiers"] = hostsim::ToJson(iIdentifiers);
        return args;
      }))
    return E_FAIL;
  const Outcome* outcome = FindOutcome("PLMIDCompletion");
  // An outcome with texts replaces the database lookup, and the identifiers asked for then count
  // for nothing but the journal. SimpleId still fills in the logical id of each text that the
  // database knows.
  if (outcome && outcome->outputs) {
    for (const std::u16string& text : *outcome->outputs) oIds.Append(hostsim::SimpleId(Utf8(ZORUnicodeString(text))));
    return outcome->result;
  }
  const std::size_t count = static_cast<std::size_t>(iIdentifiers.Size());
  std::vector<std::u16string_view> texts(count);
  // The list counts from 1 and the vector from 0, hence the shift by one.
  for (std::size_t i = 0; i < count; ++i) texts[i] = iIdentifiers[static_cast<int>(i) + 1].StdString();
  std::vector<PlmIdentificator*> found(count);
  Plm().objectsByUnicodeId.FindEach(texts.data(), count, found.data());
  oIds.Reserve(oIds.Size() + iIdentifiers.Size());
  // Unknown ids are skipped without a gap: of three identifiers with the second unknown, two are
  // appended and the result is still S_OK unless an outcome sets another. A caller therefore
  // cannot match outputs to inputs by position. Earlier contents of oIds stay in front.
  for (const PlmIdentificator* object : found)
    if (object) oIds.Append(object->Id());
  return outcome ? outcome->result : S_OK;
}

HRESULT ZORT7VSearchServices::GetFederatedURL(ZORUnicodeString& oUrl) {
  if (RecordCall("GetFederatedURL")) return E_FAIL;
  // The world holds no data of its own for this service: without an outcome it answers S_OK and
  // the output keeps the caller's value. The same is true of the tenant, security context, user
  // and role services below.
  return TextService("GetFederatedURL", {&oUrl});
}

HRESULT ZORT7VSearchServices::GetTenantIdAndNls(ZORUnicodeString& oTenantId, ZORUnicodeString& oLanguage) {
  if (RecordCall("GetTenantIdAndNls")) return E_FAIL;
  // The outcome's first text is the tenant id and the second the language; with a single text the
  // language is left alone.
  return TextService("GetTenantIdAndNls", {&oTenantId, &oLanguage});
}

HRESULT ZORRQDNavConnectionServices::GetCurrentSecurityContext(ZORUnicodeString& oContext) {
  if (RecordCall("GetCurrentSecurityContext")) return E_FAIL;
  return TextService("GetCurrentSecurityContext", {&oContext});
}

HRESULT ZORRQDNavConnectionServices::GetCurrentUserId(ZORUnicodeString& oUserId) {
  if (RecordCall("GetCurrentUserId")) return E_FAIL;
  return TextService("GetCurrentUserId", {&oUserId});
}

HRESULT MEKNavServices::GetGrantedRoles(ZORUnicodeString& oRoles) {
  if (RecordCall("GetGrantedRoles")) return E_FAIL;
  return TextService("GetGrantedRoles", {&oRoles});
}

HRESULT MEKNavServices::GetDisplayNameFromPLMID(const ZORPLMID& iId, ZORUnicodeString& oName) {
  if (RecordCall("GetDisplayNameFromPLMID", [&] {
        Json args = Json::object();
        args["id"] = Utf8(iId.ToText());
        return args;
      }))
    return E_FAIL;
  const Outcome* outcome = FindOutcome("GetDisplayNameFromPLMID");
  // An outcome with texts is the whole answer, and the database is not asked.
  if (outcome && outcome->outputs) {
    FillOutputs(*outcome, {&oName});
    return outcome->result;
  }
  // Only a simple identifier names an object of the database.
  HRESULT result = E_FAIL;
  if (const ZORUnicodeString* physicalId = ZORPLMIDHostAccess::SimplePhysicalId(iId)) {
    if (const PlmIdentificator* object = FindObject(*physicalId)) {
      oName = object->DisplayName();
      result = S_OK;
    }
  }
  // An outcome without texts changes only the code returned. A name found in the database has been
  // written by now even if that code is a failure, and a success code is returned even if no
  // object was found.
  return outcome ? outcome->result : result;
}

// ---- Probes ----

void MEKAdvFilterProbesServices::AddUsageProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                                               const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                                               const ZORUnicodeString& iLabel, int64_t iValue) {
  // The probe services journal their arguments and do nothing else; as they return nothing, a call
  // made to fail looks no different to the caller.
  RecordCall("AddUsageProbe", [&] {
    Json args = Json::object();
    args["appId"] = Utf8(iAppId);
    args["category"] = Utf8(iCategory);
    args["type"] = Utf8(iType);
    args["action"] = Utf8(iAction);
    args["label"] = Utf8(iLabel);
    args["value"] = iValue;
    return args;
  });
}

void MEKAdvFilterProbesServices::StartPerfoProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                                                 const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                                                 const ZORUnicodeString& iLabel, const ZORUnicodeString& iStepKey) {
  RecordCall("StartPerfoProbe", [&] {
    Json args = Json::object();
    args["appId"] = Utf8(iAppId);
    args["category"] = Utf8(iCategory);
    args["type"] = Utf8(iType);
    args["action"] = Utf8(iAction);
    args["label"] = Utf8(iLabel);
    args["stepKey"] = Utf8(iStepKey);
    return args;
  });
}

// Start and end are separate journal entries: no time is measured, and nothing here checks that
// the step key was started.
void MEKAdvFilterProbesServices::EndPerfoProbe(const ZORUnicodeString& iStepKey) {
  RecordCall("EndPerfoProbe", [&] {
    Json args = Json::object();
    args["stepKey"] = Utf8(iStepKey);
    return args;
  });
}

// ---- The world's PLM side ----

namespace hostsim {

ZORIAdpPLMIdentificator* AddObject(const ObjectSpec& iSettings) {
  PlmWorld& world = Plm();
  // A repeated id is reported and answered with the object added first, whose settings stay as
  // they were. The pointer returned here, as for a new object, is borrowed: the world holds the
  // reference, and a caller that keeps the object past a reset needs its own.
  if (PlmIdentificator* existing = FindObject(iSettings.physicalId)) {
    ReportMisuse("AddObject: the physical id \"" + iSettings.physicalId + "\" is already in the product database");
    return existing;
  }
  auto identificator = ZORHandle<PlmIdentificator>::Adopt(MakeHostObject<PlmIdentificator>(iSettings));
  // The plain pointer is kept because the handle is moved into the map below, after which it can
  // no longer supply the return value.
  PlmIdentificator* object = identificator.get();
  // Ill-formed UTF-8 ids can differ as bytes and still convert to the same identifier.
  if (PlmIdentificator* existing = world.objectsByUnicodeId.Find(object->PhysicalIdText())) {
    ReportMisuse("AddObject: the physical id \"" + iSettings.physicalId + "\" converts to that of \"" +
                 existing->Settings().physicalId + "\", already in the product database");
    return existing;
  }
  // Both tables have to receive the object, as narrow lookups use one and Unicode lookups the
  // other. The two checks above ensure that neither holds its id yet.
  world.objectsByUnicodeId.Add(object);
  world.objects.emplace(iSettings.physicalId, std::move(identificator));
  return object;
}

ZORIAdpPLMIdentificator* Identificator(const std::string& iPhysicalId) { return FindObject(iPhysicalId); }

ZORPLMID SimpleId(const std::string& iPhysicalId) {
  const PlmIdentificator* object = FindObject(iPhysicalId);
  // An id that the database does not know still gives a valid simple identifier, with an empty
  // logical id and without a misuse report. This allows a test to name objects that do not exist.
  const std::string logicalId = object ? object->Settings().logicalId : std::string();
  return ZORPLMID::MakeSimple(ZORUnicodeString::BuildFromUTF8(iPhysicalId.data(), iPhysicalId.size()),
                              ZORUnicodeString::BuildFromUTF8(logicalId.data(), logicalId.size()));
}

ZORPLMID ComplexId(const std::vector<std::string>& iPhysicalIds) {
  ZORListValZORPLMID elements;
  elements.Reserve(static_cast<int>(iPhysicalIds.size()));
  for (const std::string& physicalId : iPhysicalIds) elements.Append(SimpleId(physicalId));
  ZORPLMID id;
  // The result needs no check: SimpleId gives simple elements, so only an empty list can fail, and
  // then the identifier stays as it was constructed.
  id.DefineComplex(elements);
  return id;
}

const ZORListPtrZORListPtrZORIAdpPLMIdentificator& MakePathList(
    const std::vector<std::optional<std::vector<std::string>>>& iPaths) {
  auto list = std::make_unique<ZORListPtrZORListPtrZORIAdpPLMIdentificator>();
  list->Reserve(static_cast<int>(iPaths.size()));
  for (const std::optional<std::vector<std::string>>& pathNodes : iPaths) {
    // A missing path becomes a null list element, while a path given with no nodes becomes an
    // empty inner list.
    if (!pathNodes) {
      list->Append(nullptr);
      continue;
    }
    auto* path = new ZORListPtrZORIAdpPLMIdentificator;
    path->Reserve(static_cast<int>(pathNodes->size()));
    for (const std::string& physicalId : *pathNodes) {
      // An empty text asks for a null node. An unknown id also ends up as a null node, but is
      // reported first. The path { "A", "" } thus gives the object A followed by null, each in its
      // own position.
      PlmIdentificator* node = physicalId.empty() ? nullptr : FindObject(physicalId);
      if (!physicalId.empty() && !node)
        ReportMisuse("MakePathList: \"" + physicalId + "\" is not in the product database");
      if (node) node->AddRef();
      path->Append(node);
    }
    list->Append(path);
  }
  // The world keeps the list through a unique_ptr, so the reference returned stays valid when
  // later calls make the vector reallocate. It ends with ResetPlmWorld, which also releases the
  // node references taken above.
  Plm().pathLists.push_back(std::move(list));
  return *Plm().pathLists.back();
}

ZORIPLMSpecification* AddSpecification(const std::string& iName, const SpecificationSpec& iSettings) {
  PlmWorld& world = Plm();
  // As with objects, a repeated name is reported and the first specification returned; the new
  // settings are dropped.
  if (PlmSpecification* existing = FindSpecification(iName)) {
    ReportMisuse("AddSpecification: a specification named \"" + iName + "\" exists already");
    return existing;
  }
  // The constructor builds the complete filter tree from the settings, so later changes to the
  // caller's iSettings have no effect.
  auto specification = ZORHandle<PlmSpecification>::Adopt(MakeHostObject<PlmSpecification>(iName, iSettings));
  PlmSpecification* object = specification.get();
  world.specifications.emplace(iName, std::move(specification));
  return object;
}

ZORIPLMSpecification* Specification(const std::string& iName) { return FindSpecification(iName); }

std::vector<AddedPath> QueryFilterPaths(const std::string& iSpecificationName) {
  const PlmSpecification* specification = FindSpecification(iSpecificationName);
  // Reads the filter that the specification keeps, even if its settings make GetQueryFilter hand
  // out null. An unknown name gives an empty list without a report, the same answer as a filter
  // that received no path.
  return specification ? AddedPaths(specification->queryFilter->added) : std::vector<AddedPath>();
}

std::vector<std::string> FilterNodePLMIDs(const std::string& iSpecificationName, int iChild, int iNode) {
  const PlmSpecification* specification = FindSpecification(iSpecificationName);
  const PlmQueryFilterNode* node = specification ? specification->queryFilter->FindNode(iChild, iNode) : nullptr;
  // Both positions count from 1. An unknown specification, a position out of range and a null node
  // all give an empty list, as does a node without identifiers, so a test cannot tell these apart
  // by this result.
  return node ? IdTexts(node->ids) : std::vector<std::string>();
}

// A snapshot in the order of applying, with the paths turned into texts here. A filter stored
// later shows as stored only in a new call.
std::vector<AppliedFilter> AppliedFilters() {
  std::vector<AppliedFilter> filters;
  for (const PlmWorld::Applied& applied : Plm().applied)
    filters.push_back({applied.specification, AddedPaths(applied.paths), applied.stored});
  return filters;
}

std::vector<std::vector<std::string>> Highlighted() { return Plm().highlighted; }

// Replaces an earlier outcome for the service as a whole, so texts set before do not linger. The
// name is not checked: an outcome under a name that no service looks up has no effect.
void SetOutcome(const std::string& iService, const Outcome& iOutcome) { Plm().outcomes[iService] = iOutcome; }

// Clearing a service that has no outcome does nothing. Afterwards the service answers from the
// world's data, or with its default result.
void ClearOutcome(const std::string& iService) { Plm().outcomes.erase(iService); }

}  // namespace hostsim
