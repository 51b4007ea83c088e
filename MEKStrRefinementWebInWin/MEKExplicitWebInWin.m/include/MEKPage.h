// What the module does to the page of a component: loads it into the component's URL viewer
// element, from the web-application server's address, and runs script calls in it.
#pragma once

#include "MEKReentrance.h"
#include "ZORFrame.h"

// The start-up argument "Url", the web-application server's base address, read anew from the host;
// empty when it was not given.
ZORUnicodeString MEKServerUrl();

// The value of the page's "UseContextMenuFlag" property, read anew from the host: 1 when the
// environment variable "ZORCEF_DEVTOOLS" is set, 0 otherwise.
int MEKContextMenuFlag();

// Gets the property iName of a page element and sets it to the boxed iValue, each of the two calls
// made only while iGoingOn() holds (a host that re-enters may end the component or the operation
// between them). False when it stopped for that; true otherwise, also when the element has no
// such property, and when iValue is empty (the host could not box the value): a property is never
// set to nothing.
template <class GoingOn>
bool MEKSetBoxedProperty(ZORICAfrComponentElement& iElement, const char* iName, const ZORBaseUnknown_var& iValue,
                         GoingOn&& iGoingOn) {
  if (!iGoingOn()) return false;
  if (!iValue) return true;
  ZORHandle<ZORICAfrProperty> property;
  iElement.GetProperty(iName, property.Receive());
  if (!property) return true;
  if (!iGoingOn()) return false;
  property->SetValue(iValue, false);
  return true;
}

// Runs a script call in the page of a component's URL viewer element, then runs an empty script.
// The element is given back once it has been queried for the URL viewer; the result is that
// query's (nothing is run when it failed). The callers find the component and the element
// themselves: each reports a missing one through Check_Pointer_Failed__ at its own check, so that
// the report names the file and line that hold it. Running a script may run the page's answer
// re-entrantly: nothing more is run once the component is no longer live (E_ABORT).
HRESULT MEKRunScriptInElement(MEKLiveComponent& ioComponent, ZORHandle<ZORICAfrComponentElement> iElement,
                              ZORUnicodeString iScript);
