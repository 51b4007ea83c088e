// The panel component's instance name, its lookup, and the serial of its latest instantiation.
#include "MEKPanelIdentity.h"

#include "MEKNames.h"

namespace {

// Serial of the last panel component instantiated, 0 before the first.
uint64_t PanelComponentSerial = 0;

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

void MEKDeletePanelComponentOf(uint64_t iSerial) {
  if (iSerial != 0 && iSerial == PanelComponentSerial)
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
}
