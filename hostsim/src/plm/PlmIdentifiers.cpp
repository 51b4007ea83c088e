// The stand-in's PLM identifiers and interface identifiers, and the constructors of the PLM
// interface classes.
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "plm/PlmWorld.h"

// From one id to the next the first field and the last byte go up by one and the rest stays the
// same. Interfaces are told apart by the whole value, so an added id must differ from these ten.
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
namespace hostsim::internal {
namespace {

// The lambda runs once during static initialization, so the names are registered without any
// explicit call. The bool exists only to trigger it, hence the maybe_unused. An interface id added
// above needs its own line here to get a name.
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
}  // namespace
}  // namespace hostsim::internal

using hostsim::AddedPath;
using hostsim::Json;
using hostsim::ObjectSpec;
using hostsim::Outcome;
using hostsim::CallVerdict;
using hostsim::RecordCall;
using hostsim::RecordPointerCall;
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

// A simple identifier holds a path of exactly one element, and DefineComplex and IsSimple rely on
// this when they take front() without a check. The path is shared and const, so copies of an
// identifier can use the same one.
ZORPLMID ZORPLMID::MakeSimple(const ZORUnicodeString& iPhysicalId, const ZORUnicodeString& iLogicalId) {
  ZORPLMID id;
  id.m_kind = SimpleKind;
  id.m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(1, ZORPLMID_Simple(iPhysicalId, iLogicalId));
  return id;
}

// The identifier changes only once its whole path is made.
HRESULT ZORPLMID::DefineComplex(const ZORListValZORPLMID& iElements) {
  // An empty list is refused before anything is allocated, and the identifier keeps its earlier
  // value.
  if (iElements.Size() == 0) return E_FAIL;
  return HostService(E_OUTOFMEMORY, [&] {
    std::vector<ZORPLMID_Simple> path;
    path.reserve(static_cast<std::size_t>(iElements.Size()));
    for (int i = 1; i <= iElements.Size(); ++i) {
      const ZORPLMID& element = iElements[i];
      // Elements must all be simple: a null or complex one fails the whole call, so paths do not
      // nest. The list {A, B/C} is refused, not flattened to A/B/C.
      if (element.m_kind != SimpleKind) return E_FAIL;
      path.push_back(element.m_path->front());
    }
    // The allocation comes first because it can throw; the kind changes only after it, so kind and
    // path always match. Replacing the shared path, not altering it, leaves other identifiers that
    // use the old one unchanged.
    m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(std::move(path));
    m_kind = ComplexKind;
    return S_OK;
  });
}

// An answer of 0 does not mean simple, since the null identifier gives 0 as well.
HRESULT ZORPLMID::IsComplex(int& oIsComplex) const {
  oIsComplex = m_kind == ComplexKind ? 1 : 0;
  return S_OK;
}

// The path is given out only once it is whole.
HRESULT ZORPLMID::GetElementaryPath(ZORListValZORPLMID& oPath) const {
  // Simple and null identifiers have no elementary path here; the output list is left untouched.
  if (m_kind != ComplexKind) return E_FAIL;
  return HostService(E_OUTOFMEMORY, [&] {
    ZORListValZORPLMID path;
    path.Reserve(static_cast<int>(m_path->size()));
    for (const ZORPLMID_Simple& simple : *m_path) {
      // An unresolved element is appended as this default-made identifier instead of being left
      // out, so the result has as many entries as the path and the positions agree.
      ZORPLMID element;
      // An element the host could not resolve (see ZORPLMIDHostAccess::Complex) is no simple one.
      if (!ZORPLMIDHostAccess::IsUnresolved(simple)) {
        element.m_kind = SimpleKind;
        element.m_path = std::make_shared<const std::vector<ZORPLMID_Simple>>(1, simple);
      }
      path.Append(std::move(element));
    }
    oPath = std::move(path);
    return S_OK;
  });
}

// Turns an identificator into its identifier. The call is recorded before its argument is judged,
// so refused calls are recorded too. Each failure leaves through the same lambda, which keeps the
// output rule in one place. The null test below must stay ahead of typeid, which throws
// std::bad_typeid for a dereferenced null pointer.
HRESULT ZORPLMID::GetPLMIDFromAdpIdentificator(ZORIAdpPLMIdentificator* iIdentificator, ZORPLMID& oId) {
  // The report does not end the call: a null argument still goes through RecordCall and then fails
  // at the type check.
  if (!iIdentificator) hostsim::internal::ModuleMisuse(HOSTSIM_CALLER(), "GetPLMIDFromAdpIdentificator without an identificator");
  // Under the failed-call-outputs form a failure writes a stale identifier all the same.
  auto failed = [&oId] {
    // Without the form, oId keeps whatever the caller had in it.
    if (FailedCallWritesOutputs()) oId = StaleId("GetPLMIDFromAdpIdentificator");
    return E_FAIL;
  };
  // A true result from RecordCall makes this call fail, whatever the identificator is.
  if (RecordCall("GetPLMIDFromAdpIdentificator", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return failed();
  // The stand-in's identificators are of one final class: its exact type tells it (cheaper than a
  // dynamic_cast once per node of a large filter). An identificator of any other kind has no id.
  if (!iIdentificator || typeid(*iIdentificator) != typeid(PlmIdentificator)) return failed();
  // The exact type was compared just above, so the static_cast is correct. If PlmIdentificator
  // ever got derived classes, that comparison would refuse them.
  const auto* identificator = static_cast<const PlmIdentificator*>(iIdentificator);
  identificator->Prefetch();
  if (!identificator->HasPLMID()) return failed();
  // An identificator standing for a path gives its complex identifier.
  if (identificator->GivesPath()) {
    return HostService(E_OUTOFMEMORY, [&] {
      // The complex identifier is built anew from the settings on each call, and this branch
      // returns before the last-given pair is updated.
      oId = hostsim::ComplexId(identificator->Settings().complexPath);
      return S_OK;
    });
  }
  identificator->PrefetchDisplayName();
  oId = identificator->Id();
  // Remembered so that the display name of the identifier just given is found without the index.
  Plm().lastGivenElements = ZORPLMIDHostAccess::Elements(oId);
  // The two fields form a pair, identifier elements and the identificator they came from, and must
  // be set together.
  Plm().lastGivenObject = identificator;
  return S_OK;
}

// Joins the physical ids with slashes, so a path of A and B reads "A/B" and a simple identifier is
// its physical id alone. The null test comes first because the loop needs a path to read.
ZORUnicodeString ZORPLMID::ToText() const {
  if (m_kind == NullKind) return ZORUnicodeString("null");
  ZORUnicodeString text;
  for (const ZORPLMID_Simple& simple : *m_path) {
    // The separator depends on the text so far, not on the position: an empty first id leaves no
    // leading slash, so "" and "A" give "A", while "A" and "" give "A/".
    if (!text.IsEmpty()) text.Append(u'/');
    ZORUnicodeString physicalId;
    simple.GetPhysicalIdAsString(physicalId);
    text.Append(physicalId);
  }
  return text;
}

// The null identifier is neither simple nor complex: the query fails, and under the
// failed-call-outputs form says "simple" with a stale identifier all the same.
HRESULT ZORPLMID_Iterator::IsSimple(int& oIsSimple, ZORPLMID_Simple& oSimple) const {
  switch (m_id->m_kind) {
    case ZORPLMID::NullKind:
      if (FailedCallWritesOutputs()) {
        oIsSimple = 1;
        // Element 0 is the single element of the stale identifier, since StaleId makes a simple
        // one.
        oSimple = ZORPLMIDHostAccess::Element(StaleId("IsSimple"), 0);
      }
      return E_FAIL;
    case ZORPLMID::SimpleKind:
      oIsSimple = 1;
      oSimple = m_id->m_path->front();
      return S_OK;
    case ZORPLMID::ComplexKind: break;
  }
  // For a complex identifier the query succeeds with 0 and leaves oSimple as it was, so a caller
  // must look at both the result and the flag before using the element.
  oIsSimple = 0;
  return S_OK;
}

// ---- Interface classes ----

ZORIPLMTypeObject::ZORIPLMTypeObject() = default;
// These constructors and destructors are defaulted here and not in the class bodies, so each has
// its one definition in this file, and code using the interface classes links to it.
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

// Names ZORBaseUnknown's meta object as the parent, which places the interface directly below the
// root. Its interface id is not among those registered above.
ZORMetaClass* ZORIImmFilterWebInWin::MetaObject() {
  return HostMetaClass("ZORIImmFilterWebInWin", ZORBaseUnknown::MetaObject(), Interface, &IID_ZORIImmFilterWebInWin);
}

ZORImmFilterWebInWinAdapter::ZORImmFilterWebInWinAdapter() = default;
ZORImmFilterWebInWinAdapter::~ZORImmFilterWebInWinAdapter() = default;

// The adapter's methods ignore their arguments, hence the missing names, and answer E_NOTIMPL. A
// derived class needs to override only the ones it supports, and a caller can tell an unsupported
// operation from one that failed with E_FAIL.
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
// As with the methods above, the identifier is not examined, so even a null one gets E_NOTIMPL.
HRESULT ZORImmFilterWebInWinAdapter::OpenAdvancedFilterPanel(const ZORPLMID&) { return E_NOTIMPL; }
