// The identity of the one advanced filter panel component, shared by the panel and its
// controller: its instance name, and the serial that tells one instantiation of it from the next.
#pragma once

#include <cstdint>

#include "ZORFrame.h"

// "AdvancedFilterViewer_Panel_1", the instance name of the one panel component. A text that is never
// destroyed: objects of the module may be destroyed by the host after the module's static
// destructors have run (a host tearing its frame down at process exit), and a static text would then
// be used after its destruction. Callers may keep the reference (MEKLiveComponent does).
const ZORString& MEKPanelComponentName();

// The live panel component, looked up by its name, or an empty handle.
ZORHandle<ZORICAfrComponent> MEKGetPanelComponent();

// Counts a new instantiation of the panel component and gives its serial, never 0. Instance names
// are unique, so a live panel component is always the one bearing the latest serial. Ownership of
// the live component is told by serial rather than by the component's address: a deleted
// component's memory may be reused by the next one, a serial is never reused.
uint64_t MEKNewPanelComponentSerial();

// Whether iSerial is that of the latest panel component instantiated, the only one that can be
// live; false for an older serial and for 0.
bool MEKIsLatestPanelComponent(uint64_t iSerial);

// Deletes the panel component when iSerial is that of the live one; does nothing for an older
// serial (a newer component has taken the name, and belongs to another panel and controller) or 0
// (none was instantiated).
void MEKDeletePanelComponentOf(uint64_t iSerial);

// The panel component of iSerial took its controller. Whether the latest panel component did: when
// not, a panel component found by its name has no controller of this module (its build stopped
// before attaching one, and the host refused to delete it).
void MEKNotePanelControllerAttached(uint64_t iSerial);
bool MEKLatestPanelComponentHasController();
