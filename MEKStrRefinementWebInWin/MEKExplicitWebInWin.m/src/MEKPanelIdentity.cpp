// The panel component's instance name, its lookup, and the serial of its latest instantiation.
#include "MEKPanelIdentity.h"

#include "MEKNames.h"

namespace {

// Serial of the last panel component instantiated, 0 before the first, and of the last one that
// took its controller.
uint64_t PanelComponentSerial = 0;
uint64_t PanelControllerSerial = 0;

}  // namespace

const ZORString& MEKPanelComponentName() {
  // Never destroyed: panel objects and controllers may outlive the module's static destructors (a
  // host that keeps the module mapped while they live ends them after those have run, at exit).
  static const ZORString& name = *new ZORString(kMEKPanelInstanceName);
  return name;
}

ZORHandle<ZORICAfrComponent> MEKGetPanelComponent() {
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrGetComponent(MEKPanelComponentName(), component.Receive());
  return component;
}

uint64_t MEKNewPanelComponentSerial() { return ++PanelComponentSerial; }

bool MEKIsLatestPanelComponent(uint64_t iSerial) { return iSerial != 0 && iSerial == PanelComponentSerial; }

void MEKDeletePanelComponentOf(uint64_t iSerial) {
  if (MEKIsLatestPanelComponent(iSerial)) ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
}

void MEKNotePanelControllerAttached(uint64_t iSerial) { PanelControllerSerial = iSerial; }

bool MEKLatestPanelComponentHasController() { return PanelControllerSerial == PanelComponentSerial; }
