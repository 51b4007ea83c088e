// What a failed call of the query filter's walk leaves in its outputs under the failed-call-outputs
// form: half-made objects, each with a reference for the caller, that take no call but the
// reference counting (any other is misuse), lists holding one of them, and stale identifiers.
#include <string>
#include <utility>

#include "plm/PlmWorld.h"

namespace hostsim::internal {
namespace {

// The common part: the call that left the object, and the report of a call on it.
class HalfMade : public Describable {
 public:
  explicit HalfMade(std::string iCall, const char* iInterface) : m_call(std::move(iCall)), m_interface(iInterface) {}
  std::string Describe() const override { return "half-made " + std::string(m_interface) + " of a failed " + m_call; }

 protected:
  // Protected and not virtual, so nobody can delete an object through a HalfMade pointer; its life
  // is governed by the reference count of its interface base.
  ~HalfMade() = default;
  // Reports the call and gives E_FAIL, so that an override can do both in a single return
  // statement.
  HRESULT Misuse(const char* iOperation) const {
    ReportMisuse(std::string(iOperation) + " on the half-made " + m_interface + " that a failed " + m_call +
                 " left in its output: only giving its reference back is allowed");
    return E_FAIL;
  }

 private:
  // Held as a copy, since the object can live long after the failed call that named it. The
  // interface name is kept as a bare pointer because the derived classes pass string literals.
  const std::string m_call;
  const char* const m_interface;
};

// The object model's queries on a half-made object are misuse too.
#define HOSTSIM_HALF_MADE_QUERIES(CLASS)                                                  \
  HRESULT QueryInterface(const IID&, void** oPPV) override {                             \
    if (oPPV) *oPPV = nullptr;                                                            \
    return Misuse("QueryInterface");                                                      \
  }                                                                                       \
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::HalfMade" CLASS); }

// Stands in where the output is an object of no particular interface. As in the classes below, the
// interface base supplies the reference counting and HalfMade the description and the misuse
// report.
class HalfMadeObject final : public ZORBaseUnknown, public HalfMade {
 public:
  explicit HalfMadeObject(std::string iCall) : HalfMade(std::move(iCall), "object") {}
  HOSTSIM_HALF_MADE_QUERIES("Object")
};

// Its methods touch no filter data, so a call on it changes nothing but the report and the nulled
// output.
class HalfMadeQueryFilter final : public ZORIPLMQueryFilter, public HalfMade {
 public:
  explicit HalfMadeQueryFilter(std::string iCall) : HalfMade(std::move(iCall), "ZORIPLMQueryFilter") {}
  HRESULT AddPath(const ZORPLMID&, int) override { return Misuse("AddPath"); }
  HRESULT AddPathAfterRepair(int, int, const ZORPLMID&) override { return Misuse("AddPathAfterRepair"); }
  HRESULT GetEntryList(ZORListPtrZORIPLMQueryFilterEntry*& oEntries) override {
    // A pointer output is set to null before the failure is returned, so the caller is not left
    // with an old or uninitialized pointer that it might release. The other half-made classes do
    // the same.
    oEntries = nullptr;
    return Misuse("GetEntryList");
  }
  HOSTSIM_HALF_MADE_QUERIES("QueryFilter")
};

class HalfMadeEntry final : public ZORIPLMQueryFilterEntry, public HalfMade {
 public:
  explicit HalfMadeEntry(std::string iCall) : HalfMade(std::move(iCall), "ZORIPLMQueryFilterEntry") {}
  HRESULT GetEntryRoot(ZORIPLMQueryFilterNode*& oRoot) override {
    oRoot = nullptr;
    return Misuse("GetEntryRoot");
  }
  HOSTSIM_HALF_MADE_QUERIES("Entry")
};

// Each query that would lead further into the filter yields null, so a walk that ignores the
// failure gets no deeper than this node.
class HalfMadeNode final : public ZORIPLMQueryFilterNode, public HalfMade {
 public:
  explicit HalfMadeNode(std::string iCall) : HalfMade(std::move(iCall), "ZORIPLMQueryFilterNode") {}
  HRESULT GetChildList(ZORListPtrZORIPLMQueryFilterNode*& oChildren) override {
    oChildren = nullptr;
    return Misuse("GetChildList");
  }
  HRESULT GetNodeList(ZORListPtrZORIPLMQueryFilterNode*& oNodes) override {
    oNodes = nullptr;
    return Misuse("GetNodeList");
  }
  // Unlike the pointer outputs, the kind is left as the caller had it: only the result tells that
  // nothing was written.
  HRESULT GetNodeKind(int&) override { return Misuse("GetNodeKind"); }
  HRESULT GetNodeValue(ZORIPLMQueryFilterValue*& oValue) override {
    oValue = nullptr;
    return Misuse("GetNodeValue");
  }
  HOSTSIM_HALF_MADE_QUERIES("Node")
};

// Both directions are misuse: reading leaves the caller's list unchanged, and writing stores
// nothing.
class HalfMadeValue final : public ZORIPLMQueryFilterValue, public HalfMade {
 public:
  explicit HalfMadeValue(std::string iCall) : HalfMade(std::move(iCall), "ZORIPLMQueryFilterValue") {}
  HRESULT GetPLMIDs(ZORListValZORPLMID&) override { return Misuse("GetPLMIDs"); }
  HRESULT SetPLMIDs(const ZORListValZORPLMID&) override { return Misuse("SetPLMIDs"); }
  HOSTSIM_HALF_MADE_QUERIES("Value")
};

#undef HOSTSIM_HALF_MADE_QUERIES

// Books the object as handed to the caller by the named call and returns the same pointer, so that
// making, booking and returning fit in one expression.
template <class T>
T* Handed(const void* iCaller, T* iObject, const char* iCall) {
  HandToModule(iCaller, iObject, iCall);
  return iObject;
}

}  // namespace

// The form is asked afresh at each call, so code that can fail consults this at the moment of
// failure.
bool FailedCallWritesOutputs() { return FormValue(Form::FailedCallOutputs) != 0; }

// The object has two base classes, so the cast matters: it makes T the interface type, and the
// pointer booked is then the very one the caller receives and later releases.
ZORBaseUnknown* HalfMadeFirstObject(const void* iCaller, const char* iCall) {
  return Handed(iCaller, static_cast<ZORBaseUnknown*>(MakeHostObject<HalfMadeObject>(iCall)), iCall);
}

ZORIPLMQueryFilter* HalfMadeQueryFilterOf(const void* iCaller, const char* iCall) {
  return Handed(iCaller, static_cast<ZORIPLMQueryFilter*>(MakeHostObject<HalfMadeQueryFilter>(iCall)), iCall);
}

ZORIPLMQueryFilterNode* HalfMadeNodeOf(const void* iCaller, const char* iCall) {
  return Handed(iCaller, static_cast<ZORIPLMQueryFilterNode*>(MakeHostObject<HalfMadeNode>(iCall)), iCall);
}

ZORIPLMQueryFilterValue* HalfMadeValueOf(const void* iCaller, const char* iCall) {
  return Handed(iCaller, static_cast<ZORIPLMQueryFilterValue*>(MakeHostObject<HalfMadeValue>(iCall)), iCall);
}

// Two things pass to the caller and are booked separately: the reference to the entry, through
// Handed, and the list itself, through HandListToModule. Giving back one does not settle the
// other.
ZORListPtrZORIPLMQueryFilterEntry* HalfMadeEntryList(const void* iCaller, const char* iCall) {
  auto* list = new ZORListPtrZORIPLMQueryFilterEntry;
  list->Append(Handed(iCaller, static_cast<ZORIPLMQueryFilterEntry*>(MakeHostObject<HalfMadeEntry>(iCall)), iCall));
  HandListToModule(iCaller, list, iCall);
  return list;
}

ZORListPtrZORIPLMQueryFilterNode* HalfMadeNodeList(const void* iCaller, const char* iCall) {
  auto* list = new ZORListPtrZORIPLMQueryFilterNode;
  // HalfMadeNodeOf has already booked the node, so only the list is left to book; going through
  // Handed again here would count the node twice.
  list->Append(HalfMadeNodeOf(iCaller, iCall));
  HandListToModule(iCaller, list, iCall);
  return list;
}

// Makes a well-formed simple identifier that names its origin: for "IsSimple" the physical id is
// "stale-IsSimple" and the logical id "stale". Code that uses the output of a failed call is thus
// easy to recognize by the id.
ZORPLMID StaleId(const char* iCall) {
  return ZORPLMID::MakeSimple(ZORUnicodeString((std::string("stale-") + iCall).c_str()), ZORUnicodeString("stale"));
}

}  // namespace hostsim::internal
