// A module whose functions give back references they were never handed, as a module must not: a
// pointer a getter only lends, and one reference more than it took.
#include <iterator>

#include "ZORFrame.h"

namespace {

const ZORRegistrationEntry RegistrationTable[] = {nullptr};
ZOROMModule Module(ZOROMModuleInfo{std::begin(RegistrationTable), std::end(RegistrationTable)});

}  // namespace

extern "C" {

void FaultReleaseCurrentViewer() { ZORVizViewer::GetCurrentViewer()->Release(); }
void FaultReleaseCurrentLayout() { ZORFrmLayout::GetCurrentLayout()->Release(); }
void FaultReleaseCurrentEditor() { ZORFrmEditor::GetCurrentEditor()->Release(); }
void FaultReleaseSelection() { ZORFrmEditor::GetCurrentEditor()->GetCSO()->Release(); }
void FaultReleaseImplementation(ZORBaseUnknown* iObject) { iObject->GetImpl()->Release(); }

void FaultReleaseComponentTwice(const char* iInstanceName) {
  ZORICAfrComponent* component = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, component);
  component->Release();
  component->Release();
}

void FaultAddRefOnceReleaseTwice(ZORBaseUnknown* iObject) {
  iObject->AddRef();
  iObject->Release();
  iObject->Release();
}

// The right use, for contrast: a lent pointer kept is taken a reference on first.
void KeepAndGiveBackTheViewer() {
  ZORVizViewer* viewer = ZORVizViewer::GetCurrentViewer();
  viewer->AddRef();
  viewer->Release();
}

}  // extern "C"
