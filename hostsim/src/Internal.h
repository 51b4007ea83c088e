// What the stand-in host's sources share and the module never sees.
#pragma once

#include <string>

#include "ZORObjectModel.h"

namespace hostsim::internal {

// Names of interface identifiers, for the journal. Every source registers the identifiers it
// defines (at static initialisation).
void RegisterIIDName(const IID& iIID, const char* iName);
// The registered name, or the identifier's hexadecimal text.
std::string IIDName(const IID& iIID);

// QueryInterface as the host itself asks it: not recorded, never made to fail.
HRESULT QueryInternal(IUnknown* iObject, const IID& iIID, void** oPPV);

// Parts of ResetWorld, one per source that keeps world state.
void ResetFrameWorld();
void ResetPlmWorld();

// The identity under which journal entries name an object of the stand-in (a component's instance
// name, an object's physical id, ...); the class name when it has none.
std::string DescribeObject(ZORBaseUnknown* iObject);
// Stand-in objects that can name themselves implement this.
class Describable {
 public:
  virtual std::string Describe() const = 0;

 protected:
  ~Describable() = default;
};

}  // namespace hostsim::internal
