// A module that makes a host call from a static destructor, as a module must not: the host may have
// torn down what the call needs by the time dlclose or exit runs it.
#include <iterator>

#include "ZORFrame.h"

namespace {

const ZORRegistrationEntry RegistrationTable[] = {nullptr};
ZOROMModule Module(ZOROMModuleInfo{std::begin(RegistrationTable), std::end(RegistrationTable)});

struct DeletesAComponentWhenUnloaded {
  ~DeletesAComponentWhenUnloaded() { ZORCAfrComponentServices::ZORCAfrDeleteComponent("AnyPanel_1"); }
} deletesAComponentWhenUnloaded;

}  // namespace
