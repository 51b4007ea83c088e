// The stand-in's query filter: the tree of a specification's filter entry (root, children,
// nodes and their values) and the paths the filter receives.
#include <string>
#include <utility>
#include <vector>

#include "plm/PlmWorld.h"

namespace hostsim::internal {

// ---- The query filter and its tree ----

// A root (its members are the children), a child (its members are its nodes) or a node holding
// PLMIDs. Each holds a reference on its members; null members stand for null list elements.
class PlmQueryFilterNode final : public ZORIPLMQueryFilterNode, public Describable {
 public:
  // The role decides which getters answer: GetChildList only on Root, GetNodeList only on Child,
  // GetNodeValue only on Node. GetNodeKind answers on all three.
  enum Role { Root, Child, Node };

  PlmQueryFilterNode(Role iRole, int iChild, int iNode, int iKind)
      : role(iRole), child(iChild), node(iNode), kind(iKind) {}
  // Gives back the one reference held on each member, so dropping the last reference on a root
  // releases its children, and they their nodes. A node that a value still shares outlives the
  // tree.
  ~PlmQueryFilterNode() override {
    for (PlmQueryFilterNode* member : members)
      if (member) member->Release();
  }

  HRESULT GetChildList(ZORListPtrZORIPLMQueryFilterNode*& oChildren) override {
    CheckOutEmpty(HOSTSIM_CALLER(), oChildren, "GetChildList");
    oChildren = nullptr;
    const CallVerdict verdict = RecordPointerCall("GetChildList");
    if (verdict.nullResult) return S_OK;
    // A failure set by the verdict gives E_FAIL, a wrong role E_NOTIMPL. Either way the output
    // stays null unless FailedCallWritesOutputs asks for a half-made list, which imitates a call
    // that fails after writing.
    if (verdict || role != Root) {
      if (FailedCallWritesOutputs()) oChildren = HalfMadeNodeList(HOSTSIM_CALLER(), "GetChildList");
      return verdict ? E_FAIL : E_NOTIMPL;
    }
    // Read here and captured, because inside the lambda the expression would be evaluated in
    // another function than the one the module called.
    const void* caller = HOSTSIM_CALLER();
    return HostService(E_OUTOFMEMORY, [&] {
      // If OwnedMembers throws, the assignment never happens and oChildren is still null.
      oChildren = OwnedMembers();
      for (int i = 1; i <= oChildren->Size(); ++i) HandToModule(caller, (*oChildren)[i], "GetChildList");
      HandListToModule(caller, oChildren, "GetChildList");
      return S_OK;
    });
  }
  HRESULT GetNodeList(ZORListPtrZORIPLMQueryFilterNode*& oNodes) override {
    CheckOutEmpty(HOSTSIM_CALLER(), oNodes, "GetNodeList");
    oNodes = nullptr;
    const CallVerdict verdict = RecordPointerCall("GetNodeList", [&] {
      Json args = Json::object();
      args["child"] = child;
      return args;
    });
    if (verdict.nullResult) return S_OK;
    // A child marked nullNodeList fails with E_FAIL and does not return S_OK with a null list;
    // that second case comes from verdict.nullResult above. A root or a node gets E_NOTIMPL,
    // unless the verdict itself failed, which gives E_FAIL.
    if (verdict || role != Child || nullNodeList) {
      if (FailedCallWritesOutputs()) oNodes = HalfMadeNodeList(HOSTSIM_CALLER(), "GetNodeList");
      return role != Child && !verdict ? E_NOTIMPL : E_FAIL;
    }
    const void* caller = HOSTSIM_CALLER();
    return HostService(E_OUTOFMEMORY, [&] {
      oNodes = OwnedMembers();
      for (int i = 1; i <= oNodes->Size(); ++i) HandToModule(caller, (*oNodes)[i], "GetNodeList");
      HandListToModule(caller, oNodes, "GetNodeList");
      return S_OK;
    });
  }
  HRESULT GetNodeKind(int& oKind) override {
    // On failure oKind keeps the caller's value, unlike the pointer outputs, which are set to null
    // first.
    if (RecordCall("GetNodeKind")) return E_FAIL;
    oKind = kind;
    return S_OK;
  }
  // Defined below PlmQueryFilterValue, since making a value needs that class to be complete.
  HRESULT GetNodeValue(ZORIPLMQueryFilterValue*& oValue) override;

  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilterNode"); }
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
  // Comes from the node's settings; the constructor of PlmQueryFilter passes 0 for the root and
  // the children.
  const int kind;
  bool nullNodeList = false;
  // Raw pointers that each own one reference, given back in the destructor. An element's index is
  // its position minus 1, so null elements are kept: leaving them out would shift the positions
  // after them.
  std::vector<PlmQueryFilterNode*> members;
  // Filled for nodes only. Every value made for a node reads and replaces this same list.
  ZORListValZORPLMID ids;

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilterNode>(this, iIID, oPPV);
  }

 private:
  // A new list for the caller, with a reference on each element.
  // A new list holding a reference on each member. Throws std::bad_alloc, having taken nothing,
  // when the host's memory runs out.
  ZORListPtrZORIPLMQueryFilterNode* OwnedMembers() const {
    auto list = std::make_unique<ZORListPtrZORIPLMQueryFilterNode>();
    // Room is made before the first AddRef, so that running out of memory here leaves no reference
    // taken; until release() the unique_ptr frees the list.
    list->Reserve(static_cast<int>(members.size()));
    for (PlmQueryFilterNode* member : members) {
      if (member) member->AddRef();
      list->Append(member);
    }
    return list.release();
  }
};

// The value of one node; it keeps its node alive.
class PlmQueryFilterValue final : public ZORIPLMQueryFilterValue, public Describable {
 public:
  // Share takes a reference of its own, since the caller passes a node it does not give away. The
  // node holds no pointer back to its value, so no cycle arises.
  explicit PlmQueryFilterValue(PlmQueryFilterNode* iNode) : m_node(ZORHandle<PlmQueryFilterNode>::Share(iNode)) {}

  HRESULT GetPLMIDs(ZORListValZORPLMID& oIds) override {
    if (RecordCall("GetPLMIDs")) return E_FAIL;
    oIds = m_node->ids;
    return S_OK;
  }
  HRESULT SetPLMIDs(const ZORListValZORPLMID& iIds) override {
    // A refused call returns before the node changes: its former ids stay and no path is noted.
    if (RecordCall("SetPLMIDs", [&] {
          Json args = Json::object();
          args["child"] = m_node->child;
          args["node"] = m_node->node;
          args["ids"] = IdTexts(iIds);
          return args;
        }))
      return E_FAIL;
    if (OutcomeOn()) {
      const NoFailureScope sure;
      NotePathPut(IdTexts(iIds));
    }
    // Replaces the node's ids, it does not add to them. They live in the node, so another value of
    // the same node, and FilterNodePLMIDs, see the new list.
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

HRESULT PlmQueryFilterNode::GetNodeValue(ZORIPLMQueryFilterValue*& oValue) {
    CheckOutEmpty(HOSTSIM_CALLER(), oValue, "GetNodeValue");
  oValue = nullptr;
  const CallVerdict verdict = RecordPointerCall("GetNodeValue");
  if (verdict.nullResult) return S_OK;
  if (verdict || role != Node) {
    if (FailedCallWritesOutputs()) oValue = HalfMadeValueOf(HOSTSIM_CALLER(), "GetNodeValue");
    return verdict ? E_FAIL : E_NOTIMPL;
  }
  const void* caller = HOSTSIM_CALLER();
  return HostService(E_OUTOFMEMORY, [&] {
    // Each call makes a new value object, whose first reference goes to the caller. Two values of
    // one node are different objects over the same ids.
    oValue = MakeHostObject<PlmQueryFilterValue>(this);
    HandToModule(caller, oValue, "GetNodeValue");
    return S_OK;
  });
}

class PlmQueryFilterEntry final : public ZORIPLMQueryFilterEntry, public Describable {
 public:
  explicit PlmQueryFilterEntry(ZORHandle<PlmQueryFilterNode> iRoot) : m_root(std::move(iRoot)) {}

  HRESULT GetEntryRoot(ZORIPLMQueryFilterNode*& oRoot) override {
    CheckOutEmpty(HOSTSIM_CALLER(), oRoot, "GetEntryRoot");
    oRoot = nullptr;
    const CallVerdict verdict = RecordPointerCall("GetEntryRoot");
    if (verdict) {
      if (FailedCallWritesOutputs()) oRoot = HalfMadeNodeOf(HOSTSIM_CALLER(), "GetEntryRoot");
      return E_FAIL;
    }
    if (verdict.nullResult) return S_OK;
    // The temporary copy of the handle takes a reference and Detach passes it to the caller, while
    // m_root keeps its own. Each call therefore gives out the same root with one more reference to
    // release.
    oRoot = ZORHandle<PlmQueryFilterNode>(m_root).Detach();
    HandToModule(HOSTSIM_CALLER(), oRoot, "GetEntryRoot");
    return S_OK;
  }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmQueryFilterEntry"); }
  std::string Describe() const override { return "query filter entry"; }
  // Lends the root without a new reference and without recording a call, for the host's own
  // lookups.
  PlmQueryFilterNode& Root() const { return *m_root.get(); }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    return AnswerAs<ZORIPLMQueryFilterEntry>(this, iIID, oPPV);
  }

 private:
  ZORHandle<PlmQueryFilterNode> m_root;
};
PlmQueryFilter::PlmQueryFilter(std::string iSpecification, const SpecificationSpec& iSettings)
    : m_specification(std::move(iSpecification)) {
  // Without an entry m_entry stays empty: GetEntryList then gives an empty list, not a null one,
  // and FindNode finds nothing.
  if (!iSettings.hasEntry) return;
  auto root = ZORHandle<PlmQueryFilterNode>::Adopt(MakeHostObject<PlmQueryFilterNode>(PlmQueryFilterNode::Root, 0, 0, 0));
  int c = 0;
  for (const FilterChildSpec& childSettings : iSettings.children) {
    // Counted before the null check, so null children use up a position. With children A, null, B,
    // the child made for B gets number 3 and sits at members[2]. Nodes are counted the same way by
    // n.
    ++c;
    if (childSettings.isNull) {
      root->members.push_back(nullptr);
      continue;
    }
    // The reference that comes with the new object is handed to root->members below without an
    // AddRef; the parent's destructor releases it. Nodes pass to their child likewise.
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
      for (const std::string& id : nodeSettings.plmids) node->ids.Append(SimpleId(id));
      child->members.push_back(node);
    }
    root->members.push_back(child);
  }
  // Moving the root leaves the entry as its only holder, so the tree lives as long as the entry or
  // a reference the module took.
  m_entry = ZORHandle<PlmQueryFilterEntry>::Adopt(MakeHostObject<PlmQueryFilterEntry>(std::move(root)));
}

// Defaulted here, where PlmQueryFilterEntry is a complete type that m_entry can release.
PlmQueryFilter::~PlmQueryFilter() = default;

HRESULT PlmQueryFilter::GetEntryList(ZORListPtrZORIPLMQueryFilterEntry*& oEntries) {
    CheckOutEmpty(HOSTSIM_CALLER(), oEntries, "GetEntryList");
  oEntries = nullptr;
  const CallVerdict verdict = RecordPointerCall("GetEntryList");
  if (verdict) {
    if (FailedCallWritesOutputs()) oEntries = HalfMadeEntryList(HOSTSIM_CALLER(), "GetEntryList");
    return E_FAIL;
  }
  if (verdict.nullResult) return S_OK;
  // The list is made whole, with room for its entry, before a reference is taken for it.
  const void* caller = HOSTSIM_CALLER();
  return HostService(E_OUTOFMEMORY, [&] {
    auto entries = std::make_unique<ZORListPtrZORIPLMQueryFilterEntry>();
    entries->Reserve(1);
    // The copied handle's reference goes into the list and becomes the caller's; m_entry keeps its
    // own.
    if (m_entry) entries->Append(ZORHandle<PlmQueryFilterEntry>(m_entry).Detach());
    oEntries = entries.release();
    for (int i = 1; i <= oEntries->Size(); ++i) HandToModule(caller, (*oEntries)[i], "GetEntryList");
    HandListToModule(caller, oEntries, "GetEntryList");
    return S_OK;
  });
}

// Node n of child c (both 1-based), or null.
const PlmQueryFilterNode* PlmQueryFilter::FindNode(int iChild, int iNode) const {
  if (!m_entry) return nullptr;
  const std::vector<PlmQueryFilterNode*>& children = m_entry->Root().members;
  // With three children, 0 and 4 give null and 3 reads index 2. The range is checked before the
  // cast, which would turn a negative index into a huge one.
  if (iChild < 1 || iChild > static_cast<int>(children.size())) return nullptr;
  const PlmQueryFilterNode* child = children[static_cast<std::size_t>(iChild - 1)];
  if (!child || iNode < 1 || iNode > static_cast<int>(child->members.size())) return nullptr;
  // May itself be null, for a null list element. The pointer is borrowed: no reference is taken
  // for the caller.
  return child->members[static_cast<std::size_t>(iNode - 1)];
}

}  // namespace hostsim::internal

using namespace hostsim::internal;

namespace hostsim {

std::vector<std::string> FilterNodePLMIDs(const std::string& iSpecificationName, int iChild, int iNode) {
  const PlmSpecification* specification = FindSpecification(iSpecificationName);
  // Reads the ids as they stand now, from the settings or the last SetPLMIDs that succeeded. An
  // unknown specification, a missing node and a node without ids all give an empty vector, so the
  // caller cannot tell them apart.
  const PlmQueryFilterNode* node = specification ? specification->queryFilter->FindNode(iChild, iNode) : nullptr;
  return node ? IdTexts(node->ids) : std::vector<std::string>();
}

}  // namespace hostsim
