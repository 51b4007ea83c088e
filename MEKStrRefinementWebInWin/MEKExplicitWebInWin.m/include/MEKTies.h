// Tie classes: objects presenting one interface of an implementation object to the host.
#pragma once

#include <new>

#include "MEKPortability.h"
#include "MEKReentrance.h"
#include "ZORPLM.h"

// Common part of the three tie classes. The interface class is the tie's base; right after it come
// the members the host's tie services own (ZORTieLayout). Counting and queries go to those
// services; the destructor hands the tie's host state back.
//
// Every tie service receives the type code of the tie class's own record, Tie::MetaObject(). It is
// read through the static, never through the virtual GetMetaObject: in this destructor the derived
// tie is already gone, and the virtual call would answer the interface's record instead.
template <class Tie, class Interface>
class MEKTie : public Interface {
 public:
  HRESULT QueryInterface(const IID& iIID, void** oPPV) override {
    return Tie_Query(this, Tie::MetaObject(), 1, iIID, oPPV);
  }
  uint32_t AddRef() override { return Tie_AddRef(m_pImpl, TypeCode(), &m_cRef); }
  uint32_t Release() override {
    int destroy = 0;
    MEKTie* self = this;
    const uint32_t count = Tie_Release(&destroy, this, TypeCode());
    if (destroy && self) {
      // A controller's tie goes when its component lets go of it: an operation in progress looks
      // its component up again.
      MEKNoteObjectGone();
      delete self;
    }
    return count;
  }
  ~MEKTie() override { Tie_Destruct(this, TypeCode()); }

 protected:
  MEKTie() = default;
  static ENUMTypeOfClass TypeCode() { return Tie::MetaObject()->m_typeOfClass; }

  ZORBaseUnknown* m_pImpl = nullptr;
  int32_t m_cRef = 0;
  void* m_pHostData = nullptr;
};

class ZORImmFilterWebInWinImpl;
class MEKAdvFilterPanelController;
class MEKWebInWinFilterController;

class TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl final
    : public MEKTie<TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl, ZORIImmFilterWebInWin> {
 public:
  MEK_EXPORT static ZORMetaClass* MetaObject();
  ZORMetaClass* GetMetaObject() const override { return MetaObject(); }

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
  ZORImmFilterWebInWinImpl* Impl() const;
};

class TIEZORICAfrComponentControllerMEKAdvFilterPanelController final
    : public MEKTie<TIEZORICAfrComponentControllerMEKAdvFilterPanelController, ZORICAfrComponentController> {
 public:
  MEK_EXPORT static ZORMetaClass* MetaObject();
  ZORMetaClass* GetMetaObject() const override { return MetaObject(); }
  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;
};

class TIEZORICAfrComponentControllerMEKWebInWinFilterController final
    : public MEKTie<TIEZORICAfrComponentControllerMEKWebInWinFilterController, ZORICAfrComponentController> {
 public:
  MEK_EXPORT static ZORMetaClass* MetaObject();
  ZORMetaClass* GetMetaObject() const override { return MetaObject(); }
  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;
};

static_assert(sizeof(TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl) == sizeof(ZORBaseUnknown) + sizeof(ZORTieLayout));
static_assert(sizeof(TIEZORICAfrComponentControllerMEKWebInWinFilterController) ==
              sizeof(ZORBaseUnknown) + sizeof(ZORTieLayout));

MEK_EXPORT IUnknown* CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl(ZORBaseUnknown* iImplementation, ZORBaseUnknown* iSecond);
MEK_EXPORT IUnknown* CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelController(ZORBaseUnknown* iImplementation,
                                                                        ZORBaseUnknown* iSecond);
MEK_EXPORT IUnknown* CreateTIEZORICAfrComponentControllerMEKWebInWinFilterController(ZORBaseUnknown* iImplementation,
                                                                        ZORBaseUnknown* iSecond);

extern "C" MEK_EXPORT int HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin();
