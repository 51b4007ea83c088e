// The filter service: the one object through which the host's filtering commands reach the module.
#pragma once

#include "ZORPLM.h"

class MEKAdvFilterPanel;

class ZORImmFilterWebInWinImpl : public ZORImmFilterWebInWinAdapter {
 public:
  ZORImmFilterWebInWinImpl();
  ~ZORImmFilterWebInWinImpl() override;

  ZORMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* iClassName) const override;
  static ZORMetaClass* MetaObject();

  HRESULT OpenExplicitFilterDialog(int ApplyMode, const ZORUnicodeString& FilterName,
                                   const ZORUnicodeString& FilterString2, const ZORUnicodeString& FilterString3,
                                   const ZORUnicodeString& FilterString4, ZORIPLMSpecification* Specification,
                                   ZORIAdpPLMIdentificator* Identificator,
                                   const ZORListPtrZORListPtrZORIAdpPLMIdentificator& FilterPaths,
                                   const ZORListPtrZORListPtrZORIAdpPLMIdentificator& AdditionalPaths) override;
  HRESULT ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator) override;
  HRESULT ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) override;
  HRESULT DisplayRepairFilterWarning() override;
  HRESULT OpenAdvancedFilterPanel(const ZORPLMID& iId) override;

 private:
  // The panel this service last opened. Not owned, no reference: only tested for null.
  MEKAdvFilterPanel* AdvancedPanel = nullptr;
};

// The creation function registered for the late type "ZORImmFilterWebInWinImpl": the single
// instance, with one more reference for the caller.
ZORBaseUnknown* MEKCreateFilterService();
