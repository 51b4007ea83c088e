// The module object and its registration table, the three ties with their meta-class records, and
// the module's remaining exports.
#include "MEKExplicitWebInWinModule.h"

#include <atomic>
#include <iterator>

#include "MEKAdvFilterPanel.h"
#include "MEKAdvFilterPanelController.h"
#include "MEKTies.h"
#include "MEKWebInWinFilterController.h"
#include "ZORImmFilterWebInWinImpl.h"

// ---- Module object and registration table ----

namespace {

ZOROMModule* RegisterFilterServiceLateType();
ZOROMModule* RegisterFilterServiceInterface();
ZOROMModule* RegisterPanelFactory();
ZOROMModule* RegisterPanelControllerInterface();
ZOROMModule* RegisterDialogControllerInterface();

// The host calls every non-empty entry once, in table order, after the library is loaded. The
// table sits in a section of its own (MEKPortability.h).
MEK_IN_REGISTRATION_SECTION const ZORRegistrationEntry RegistrationTable[] = {
    nullptr,
    &RegisterFilterServiceLateType,
    &RegisterFilterServiceInterface,
    &RegisterPanelFactory,
    &RegisterPanelControllerInterface,
    &RegisterDialogControllerInterface,
};

// Constructed before PanelPLMID (declaration order within this file); never destroyed by the module.
ZOROMModule Module(ZOROMModuleInfo{std::begin(RegistrationTable), std::end(RegistrationTable)});

}  // namespace

ZORPLMID PanelPLMID(ZORPLMID_Null);

namespace {

// Results of the registration calls are not looked at: the dictionary reports its own failures.
// The host calls the entries from its loader, on its UI thread, which the first entry claims as the
// module's: nothing may unwind into it (a registration that ran out of memory is simply not made).
template <class Registration>
ZOROMModule* MEKRegistrationEntry(Registration&& iRegistration) {
  MEKClaimUIThread();
  try {
    iRegistration();
  } catch (...) {
  }
  return &Module;
}

ZOROMModule* RegisterFilterServiceLateType() {
  return MEKRegistrationEntry([] {
    ZORFillDictionary::RegisterFunctionCreation("ZORImmFilterWebInWinImpl", &MEKCreateFilterService);
  });
}

ZOROMModule* RegisterFilterServiceInterface() {
  return MEKRegistrationEntry([] {
    ZORFillDictionary::Register(ZORImmFilterWebInWinImpl::MetaObject(), ZORIImmFilterWebInWin::MetaObject(),
                                &CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl, nullptr, 1);
  });
}

ZOROMModule* RegisterPanelFactory() {
  return MEKRegistrationEntry([] {
    ZORFillDictionary::Register("MEKAdvFilterPanel", &fctCreateMEKAdvFilterPanel);
  });
}

ZOROMModule* RegisterPanelControllerInterface() {
  return MEKRegistrationEntry([] {
    ZORFillDictionary::Register(MEKAdvFilterPanelController::MetaObject(), ZORICAfrComponentController::MetaObject(),
                                &CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelController, nullptr, 1);
  });
}

ZOROMModule* RegisterDialogControllerInterface() {
  return MEKRegistrationEntry([] {
    ZORFillDictionary::Register(MEKWebInWinFilterController::MetaObject(), ZORICAfrComponentController::MetaObject(),
                                &CreateTIEZORICAfrComponentControllerMEKWebInWinFilterController, nullptr, 1);
  });
}

// ---- Meta-class records of the ties ----

// Null until the record exists; the records last for the process.
std::atomic<ZORMetaClass*> FilterServiceTieMeta{nullptr};
std::atomic<ZORMetaClass*> PanelControllerTieMeta{nullptr};
std::atomic<ZORMetaClass*> DialogControllerTieMeta{nullptr};

// Module-level cells the host's tie services keep per tie class.
ZORBaseUnknown* FilterServiceTieCell = nullptr;
ZORBaseUnknown* PanelControllerTieCell = nullptr;
ZORBaseUnknown* DialogControllerTieCell = nullptr;

}  // namespace

// A tie record takes the implementation record first. That one may be built here, under the guard
// this build already holds; the object model's lock is re-entrant for this.
ZORMetaClass* TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::MetaObject() {
  return MEKLazyMetaClass(FilterServiceTieMeta, [] {
    return qmt::internal::Tie_InitMetaObject(IID_ZORIImmFilterWebInWin, "ZORIImmFilterWebInWin",
                                             ZORIImmFilterWebInWin::MetaObject(),
                                             ZORImmFilterWebInWinImpl::MetaObject(), TIEchain);
  });
}

ZORMetaClass* TIEZORICAfrComponentControllerMEKAdvFilterPanelController::MetaObject() {
  return MEKLazyMetaClass(PanelControllerTieMeta, [] {
    return qmt::internal::Tie_InitMetaObject(IID_ZORICAfrComponentController, "ZORICAfrComponentController",
                                             ZORICAfrComponentController::MetaObject(),
                                             MEKAdvFilterPanelController::MetaObject(), TIE);
  });
}

ZORMetaClass* TIEZORICAfrComponentControllerMEKWebInWinFilterController::MetaObject() {
  return MEKLazyMetaClass(DialogControllerTieMeta, [] {
    return qmt::internal::Tie_InitMetaObject(IID_ZORICAfrComponentController, "ZORICAfrComponentController",
                                             ZORICAfrComponentController::MetaObject(),
                                             MEKWebInWinFilterController::MetaObject(), TIE);
  });
}

// ---- Tie forwarders ----

ZORImmFilterWebInWinImpl* TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::Impl() const {
  return static_cast<ZORImmFilterWebInWinImpl*>(m_pImpl);
}

namespace {

// Every entry from the host goes through MEKHostEntry (nesting bound, epoch) and lets no exception
// out but the host's null-handle error, the one exception that may pass through the module: an
// operation stopped by one answers MEKResultOfCurrentException().
template <class Operation>
HRESULT MEKServiceEntry(Operation&& iOperation) {
  MEKHostEntry entry;
  if (!entry.Admitted()) return E_FAIL;
  try {
    return iOperation();
  } catch (const ZORNullHandleError&) {
    throw;
  } catch (...) {
    return MEKResultOfCurrentException();
  }
}

}  // namespace

HRESULT TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::OpenExplicitFilterDialog(
    int ApplyMode, const ZORUnicodeString& FilterName, const ZORUnicodeString& FilterString2,
    const ZORUnicodeString& FilterString3, const ZORUnicodeString& FilterString4,
    ZORIPLMSpecification* Specification, ZORIAdpPLMIdentificator* Identificator,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& FilterPaths,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& AdditionalPaths) {
  return MEKServiceEntry([&] {
    return Impl()->OpenExplicitFilterDialog(ApplyMode, FilterName, FilterString2, FilterString3, FilterString4,
                                            Specification, Identificator, FilterPaths, AdditionalPaths);
  });
}

HRESULT TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::ExploreAndRepairFilter(
    ZORIAdpPLMIdentificator* iIdentificator) {
  return MEKServiceEntry([&] { return Impl()->ExploreAndRepairFilter(iIdentificator); });
}

HRESULT TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  return MEKServiceEntry([&] { return Impl()->ValidateFilter(iIdentificator); });
}

HRESULT TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::DisplayRepairFilterWarning() {
  return MEKServiceEntry([&] { return Impl()->DisplayRepairFilterWarning(); });
}

HRESULT TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::OpenAdvancedFilterPanel(const ZORPLMID& iId) {
  return MEKServiceEntry([&] { return Impl()->OpenAdvancedFilterPanel(iId); });
}

namespace {

// The host delivers component events from its own event dispatch, which is not built to be unwound
// by an exception. A null-handle error raised while a controller handles an event has already been
// reported by the host when it was raised; it stops here and the event counts as failed (E_FAIL),
// as does an event past the nesting bound. Running out of memory gives E_OUTOFMEMORY. The
// controller is kept alive until its handler returns: the event may delete its component, which
// holds the controller's last reference (through this tie, which may go with it).
template <class Controller>
HRESULT MEKControllerEntry(ZORBaseUnknown* iImplementation, ZORCAfrComponentControllerArg* iArg) {
  MEKHostEntry entry;
  if (!entry.Admitted()) return E_FAIL;
  try {
    const ZORHandle<Controller> protect = ZORHandle<Controller>::Share(static_cast<Controller*>(iImplementation));
    return protect->ComponentActionOnEvent(iArg);
  } catch (...) {
    return MEKResultOfCurrentException();
  }
}

}  // namespace

HRESULT TIEZORICAfrComponentControllerMEKAdvFilterPanelController::ComponentActionOnEvent(
    ZORCAfrComponentControllerArg* iArg) {
  return MEKControllerEntry<MEKAdvFilterPanelController>(m_pImpl, iArg);
}

HRESULT TIEZORICAfrComponentControllerMEKWebInWinFilterController::ComponentActionOnEvent(
    ZORCAfrComponentControllerArg* iArg) {
  return MEKControllerEntry<MEKWebInWinFilterController>(m_pImpl, iArg);
}

// ---- Tie creation ----

namespace {

// The creation function handed to Tie_Construct: a tie is never made by the host on its own.
ZORBaseUnknown* NoTieCreation() { return nullptr; }

// Allocates and constructs a tie of class Tie presenting iImplementation, or null when it cannot be
// allocated. When Tie_Construct throws, the tie has no host state yet: only the interface base is
// torn down, the memory goes back and the exception goes on.
template <class Tie, class Interface>
IUnknown* MakeTie(ZORBaseUnknown*& ioTieClassCell, ZORBaseUnknown* iImplementation,
                  const ZORMetaClass* iImplementationMeta, ZORBaseUnknown* iSecond) {
  Tie* tie = new Tie;  // the object model's operator new: null, not an exception, on failure
  if (!tie) return nullptr;
  try {
    Tie_Construct(tie, Tie::MetaObject(), iImplementation, iImplementationMeta->m_classId,
                  iImplementationMeta->m_typeOfClass, ioTieClassCell, &NoTieCreation, iSecond);
  } catch (...) {
    tie->Interface::~Interface();
    ZORBaseUnknown::operator delete(tie);
    throw;
  }
  return tie;
}

}  // namespace

IUnknown* CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl(ZORBaseUnknown* iImplementation,
                                                                  ZORBaseUnknown* iSecond) {
  // The filter service is presented by one tie: an existing one is handed out again.
  if (IUnknown* linked = Tie_Link(iImplementation, iSecond, IID_ZORIImmFilterWebInWin)) return linked;
  return MakeTie<TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl, ZORIImmFilterWebInWin>(
      FilterServiceTieCell, iImplementation, ZORImmFilterWebInWinImpl::MetaObject(), iSecond);
}

IUnknown* CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelController(ZORBaseUnknown* iImplementation,
                                                                          ZORBaseUnknown* iSecond) {
  return MakeTie<TIEZORICAfrComponentControllerMEKAdvFilterPanelController, ZORICAfrComponentController>(
      PanelControllerTieCell, iImplementation, MEKAdvFilterPanelController::MetaObject(), iSecond);
}

IUnknown* CreateTIEZORICAfrComponentControllerMEKWebInWinFilterController(ZORBaseUnknown* iImplementation,
                                                                          ZORBaseUnknown* iSecond) {
  return MakeTie<TIEZORICAfrComponentControllerMEKWebInWinFilterController, ZORICAfrComponentController>(
      DialogControllerTieCell, iImplementation, MEKWebInWinFilterController::MetaObject(), iSecond);
}

// ---- Other exports ----

int HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin() { return 1; }

// The collection manager has no state: both assignments leave the target as it is. The move form
// shares the copy form's body.
template <class C>
ZOROmxDefaultCollecManager<C>& ZOROmxDefaultCollecManager<C>::operator=(const ZOROmxDefaultCollecManager&) {
  return *this;
}
template <class C>
ZOROmxDefaultCollecManager<C>& ZOROmxDefaultCollecManager<C>::operator=(ZOROmxDefaultCollecManager&& iOther) {
  return operator=(static_cast<const ZOROmxDefaultCollecManager&>(iOther));
}

template class MEK_EXPORT ZOROmxDefaultCollecManager<ZOROmxList<ZORIPLMRecordRead>>;
template class MEK_EXPORT ZOROmxDefaultCollecManager<ZOROmxList<ZORPLMAttribute>>;
template class MEK_EXPORT ZOROmxDefaultCollecManager<ZOROmxList<ZORPLMStreamDescriptor>>;
template class MEK_EXPORT ZOROmxDefaultCollecManager<ZOROmxList<ZORPLMType>>;
