// What keeps the module sound when the host calls back into it from inside its own calls, as a
// host does that pumps its message loop while a page loads, a script runs or a window is deleted.
//
// - An object that handles an event or builds a component holds a reference to itself (or its
//   caller holds one) for the length of the operation, so that a nested event that deletes its
//   component, or a nested opening that replaces the panel, frees nothing the operation still uses.
// - A component is used only while it is live. An operation keeps the component it works on in a
//   MEKLiveComponent; after a host call during which other code of the module ran (a nested event,
//   selection change, opening or release) or during which the host let go of a tie of the module
//   (a component deleted with its controller), the component is looked up again by name. Once it
//   is gone, or another component bears the name, the operation makes no further call on it. When
//   nothing of the sort happened no lookup is made, so a host that does not re-enter sees the calls
//   it always saw.
// - What the host delivers again from inside the module's own calls is not handled again: a page
//   message that arrives while the same message (same name, same value) is handled for the same
//   controller further up the stack is the host re-sending it until one delivery returns, and is
//   dropped (MEKMessageInProgress); a selection change that arrives while one is forwarded is
//   remembered, the newest only, and forwarded once the one in progress is done, unless it is the
//   change the page last received (the panel controller). The work of N nested deliveries thus
//   grows with N, not with the host's calls to the power of its depth.
// - Nesting is bounded, as the last guard: at most kMEKMaxNesting entries from the host (component
//   events, selection changes, operations of the filter service) are handled on the stack at once,
//   and at most that many remembered selection changes are forwarded one after the other. An entry
//   past that depth is refused without any host call: an event or operation answers E_FAIL (a page
//   message is then ignored), a selection change is not forwarded. The library starts no thread,
//   timer or queue: what is remembered is handled before the entry that remembered it returns.
// - Entries come from the host's UI thread, the one the module first ran on (the host's loader
//   calls the registration entries there). An entry on any other thread is refused before it reads
//   or changes anything of the module's state, and reported through Check_Pointer_Failed__: an
//   event or operation answers E_FAIL, a selection change is not forwarded, a creation gives
//   nothing. The nesting count is reached only once the calling thread is found to be the UI one.
// - No exception leaves the module into the host: an entry that runs out of memory answers
//   E_OUTOFMEMORY, any other exception but the host's null-handle error E_FAIL.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "ZORFrame.h"

inline constexpr int kMEKMaxNesting = 8;

// Counts changes that an operation in progress must look at after a host call returns.
uint64_t MEKEpoch();
// Something the host did may have ended a component of the module (a tie or a panel went).
void MEKNoteObjectGone();

// Makes the calling thread the UI thread when no thread is yet; the registration entries do.
void MEKClaimUIThread();
// True on the UI thread (claiming it when there is none yet). False on any other, after reporting
// the entry through Check_Pointer_Failed__; the caller then does nothing.
bool MEKOnUIThread();

// The state of the UI thread's entries.
struct MEKEntries;

// One entry from the host for the length of its scope. A nested entry moves the epoch.
class MEKHostEntry {
 public:
  MEKHostEntry();
  ~MEKHostEntry();
  MEKHostEntry(const MEKHostEntry&) = delete;
  MEKHostEntry& operator=(const MEKHostEntry&) = delete;
  // False past the nesting bound, or on a thread other than the UI thread: the entry must do
  // nothing.
  bool Admitted() const { return m_admitted; }

 private:
  MEKEntries* m_entries;
  bool m_admitted;
};

// A page message a controller is handling, for the length of its scope (on the UI thread, inside
// a MEKHostEntry). Repeated() tells that the same message (same name, same value) is already being
// handled for the same controller further up the stack: the host re-sent it from inside the
// module's own calls, and it is not handled again. Nothing of the controller is kept but its
// address, compared only: the handling may end the controller. The texts are shared, not copied.
class MEKMessageInProgress {
 public:
  MEKMessageInProgress(const void* iController, const ZORUnicodeString& iName, const ZORUnicodeString& iValue);
  ~MEKMessageInProgress();
  MEKMessageInProgress(const MEKMessageInProgress&) = delete;
  MEKMessageInProgress& operator=(const MEKMessageInProgress&) = delete;
  bool Repeated() const { return m_repeated; }

 private:
  const void* const m_controller;
  const ZORUnicodeString m_name;
  const ZORUnicodeString m_value;
  MEKMessageInProgress* const m_outer;
  bool m_repeated = false;
};

// The result an entry with an HRESULT gives when an exception stopped it: E_OUTOFMEMORY for
// std::bad_alloc, E_FAIL for anything else. Call from a catch block only.
HRESULT MEKResultOfCurrentException() noexcept;

// The component an operation works on, known by its instance name.
class MEKLiveComponent {
 public:
  MEKLiveComponent(const ZORString& iInstanceName, ZORHandle<ZORICAfrComponent> iComponent);
  // The name is held by reference, without a copy (a copy could fail to allocate): no temporary.
  MEKLiveComponent(ZORString&&, ZORHandle<ZORICAfrComponent>) = delete;
  // Whether the component is still the live one of its name. The lookup is made only when the
  // epoch moved since the last check; a component found gone stays gone.
  bool Live();
  // Whether a lookup found another component bearing the name (the name is no longer this one's);
  // false while it is live, and when it was found gone or the lookup found nothing.
  bool Replaced() const { return m_replaced; }
  // The component; empty once it was found gone.
  ZORICAfrComponent* get() const { return m_component.get(); }
  ZORICAfrComponent* operator->() const { return m_component.operator->(); }
  explicit operator bool() const { return static_cast<bool>(m_component); }
  // Gives the reference back.
  void Reset() { m_component.Reset(); }

 private:
  const ZORString& m_name;
  ZORHandle<ZORICAfrComponent> m_component;
  uint64_t m_epoch;
  bool m_replaced = false;
};
