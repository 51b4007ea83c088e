// The probe's module object and registration table, the controller's tie with its records, and the
// late type's creation function.
#include "MEKProbeModule.h"

#include <iterator>

#include "MEKProbeNames.h"
#include "MEKProbeSession.h"

namespace {

ZOROMModule* RegisterLateType();
ZOROMModule* RegisterControllerInterface();

// The host calls every non-empty entry once, in table order, after the library is loaded.
MEK_PROBE_IN_REGISTRATION_SECTION const ZORRegistrationEntry RegistrationTable[] = {
    nullptr,
    &RegisterLateType,
    &RegisterControllerInterface,
};

ZOROMModule Module(ZOROMModuleInfo{std::begin(RegistrationTable), std::end(RegistrationTable)});

MEKRegistrationCalls& Calls() {
  static MEKRegistrationCalls calls = [] {
    MEKRegistrationCalls initial;
    for (const ZORRegistrationEntry entry : RegistrationTable) initial.entries += entry ? 1 : 0;
    return initial;
  }();
  return calls;
}

int g_entryCalls = 0;

// Notes the call of the entry at iPosition, then makes its registration. Nothing may unwind into the
// host's loader: a registration that cannot be made is not made.
template <class Registration>
ZOROMModule* Entry(int iPosition, Registration&& iRegistration) {
  MEKRegistrationCalls& calls = Calls();
  ++g_entryCalls;
  if (calls.calls[iPosition]++ == 0) calls.firstCall[iPosition] = g_entryCalls;
  if (!calls.used) ++calls.callsBeforeUse;
  try {
    iRegistration();
  } catch (...) {
  }
  return &Module;
}

ZOROMModule* RegisterLateType() {
  return Entry(1, [] { ZORFillDictionary::RegisterFunctionCreation(kMEKProbeLateType, &MEKCreateConformanceProbe); });
}

ZOROMModule* RegisterControllerInterface() {
  return Entry(2, [] {
    ZORFillDictionary::Register(MEKProbeController::MetaObject(), ZORICAfrComponentController::MetaObject(),
                                &CreateTIEZORICAfrComponentControllerMEKProbeController, nullptr, 1);
  });
}

std::atomic<ZORMetaClass*> TieMeta{nullptr};
ZORBaseUnknown* TieCell = nullptr;

ENUMTypeOfClass TieType() { return TIEZORICAfrComponentControllerMEKProbeController::MetaObject()->m_typeOfClass; }

// The creation function handed to Tie_Construct: the host never makes a tie on its own.
ZORBaseUnknown* NoTieCreation() { return nullptr; }

}  // namespace

const MEKRegistrationCalls& MEKRegistrationCallsSoFar() { return Calls(); }

void MEKNoteFirstUse() { Calls().used = true; }

ZORBaseUnknown* MEKCreateConformanceProbe() {
  MEKNoteFirstUse();
  try {
    MEKProbeSession* session = MEKProbeSession::Create();
    if (session) session->OpenWindow();
    return session;
  } catch (...) {
    // The host's dictionary calls this: nothing unwinds into it.
    return nullptr;
  }
}

// The implementation record is built at registration, before the tie's is first asked for.
ZORMetaClass* TIEZORICAfrComponentControllerMEKProbeController::MetaObject() {
  return MEKProbeLazyRecord(TieMeta, [] {
    return qmt::internal::Tie_InitMetaObject(IID_ZORICAfrComponentController, "ZORICAfrComponentController",
                                             ZORICAfrComponentController::MetaObject(),
                                             MEKProbeController::MetaObject(), TIE);
  });
}

HRESULT TIEZORICAfrComponentControllerMEKProbeController::QueryInterface(const IID& iIID, void** oPPV) {
  return Tie_Query(this, MetaObject(), 1, iIID, oPPV);
}

uint32_t TIEZORICAfrComponentControllerMEKProbeController::AddRef() { return Tie_AddRef(m_pImpl, TieType(), &m_cRef); }

uint32_t TIEZORICAfrComponentControllerMEKProbeController::Release() {
  int destroy = 0;
  const uint32_t count = Tie_Release(&destroy, this, TieType());
  if (destroy) delete this;
  return count;
}

TIEZORICAfrComponentControllerMEKProbeController::~TIEZORICAfrComponentControllerMEKProbeController() {
  Tie_Destruct(this, TieType());
}

// The host delivers events from its dispatch, which nothing may unwind: the controller stays alive
// while it handles the event (the event may delete its component, which holds the controller).
HRESULT TIEZORICAfrComponentControllerMEKProbeController::ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) {
  try {
    const auto controller = ZORHandle<MEKProbeController>::Share(static_cast<MEKProbeController*>(m_pImpl));
    return controller->ComponentActionOnEvent(iArg);
  } catch (...) {
    return E_FAIL;
  }
}

IUnknown* CreateTIEZORICAfrComponentControllerMEKProbeController(ZORBaseUnknown* iImplementation,
                                                                 ZORBaseUnknown* iSecond) {
  auto* tie = new TIEZORICAfrComponentControllerMEKProbeController;  // null, not an exception, on failure
  if (!tie) return nullptr;
  try {
    const ZORMetaClass* implementation = MEKProbeController::MetaObject();
    Tie_Construct(tie, TIEZORICAfrComponentControllerMEKProbeController::MetaObject(), iImplementation, implementation->m_classId, implementation->m_typeOfClass, TieCell,
                  &NoTieCreation, iSecond);
  } catch (...) {
    tie->ZORICAfrComponentController::~ZORICAfrComponentController();
    ZORBaseUnknown::operator delete(tie);
    throw;
  }
  return tie;
}
