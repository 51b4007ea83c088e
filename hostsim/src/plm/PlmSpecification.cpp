// The stand-in's specifications: their repair information, answered as a facet, and their
// identificator.
#include "plm/PlmWorld.h"

namespace hostsim::internal {

// The repair information of a specification, answered as a facet that keeps it alive.
class PlmSpecificationRepair final : public ZORIPLMSpecificationFilterRepair, public Describable {
 public:
  explicit PlmSpecificationRepair(PlmSpecification* iSpecification)
      : m_specification(ZORHandle<PlmSpecification>::Share(iSpecification)) {}

  // Every output is written only after the recorded call is let through: a failed call leaves the
  // caller's number and lists as they were.
  HRESULT GetRepairInfo(int& oInfo, ZORListValZORUnicodeString& oFirst, ZORListValZORUnicodeString& oSecond) override {
    if (RecordCall("GetRepairInfo")) return E_FAIL;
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
  // Borrowed pointer: no reference is added for the caller, and the argument is ignored.
  ZORBaseUnknown* GetImpl(int) override { return m_specification.get(); }
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmSpecificationRepair"); }
  std::string Describe() const override { return m_specification->name; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    // Asking the facet for the specification leads back to the specification itself. The temporary
    // handle takes a reference that Detach passes to the caller, so m_specification keeps its own.
    // A null oPPV falls through to AnswerAs, which refuses it.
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
  // Each successful query makes a new facet, so two queries give different pointers. Its first
  // reference goes straight to the caller, hence no AddRef here.
  if (iIID == IID_ZORIPLMSpecificationFilterRepair) {
    // Tested before the facet is made, since with a null oPPV nobody would own the new object.
    if (!settings.answersRepair || !oPPV) return E_NOINTERFACE;
    *oPPV = static_cast<ZORIPLMSpecificationFilterRepair*>(MakeHostObject<PlmSpecificationRepair>(this));
    return S_OK;
  }
  return AnswerAs<ZORIPLMSpecification>(this, iIID, oPPV);
}
HRESULT PlmSpecification::GetIdentificator(ZORIAdpPLMIdentificator*& oIdentificator) {
  // Must come before the output is cleared, or it could no longer see what the caller passed in.
  CheckOutEmpty(HOSTSIM_CALLER(), oIdentificator, "GetIdentificator");
  oIdentificator = nullptr;
  const CallVerdict verdict = RecordPointerCall("GetIdentificator");
  if (verdict) return E_FAIL;
  // Success with a null output: callers have to test the pointer as well as the result.
  if (verdict.nullResult) return S_OK;
  // A specification without an identificator fails quietly; only a name absent from the database
  // is reported as misuse.
  if (settings.identificator.empty()) return E_FAIL;
  // Looked up by physical id at each call, so the object may be added after the specification.
  PlmIdentificator* identificator = FindObject(settings.identificator);
  if (!identificator) {
    ReportMisuse("specification \"" + name + "\" names the identificator \"" + settings.identificator +
                 "\", which is not in the product database");
    return E_FAIL;
  }
  // FindObject lends the world's pointer; this reference is the caller's own.
  identificator->AddRef();
  oIdentificator = identificator;
  HandToModule(HOSTSIM_CALLER(), oIdentificator, "GetIdentificator");
  return S_OK;
}
}  // namespace hostsim::internal
