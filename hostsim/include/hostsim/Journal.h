// The stand-in host's record of what a module did: the journal of host calls, injected failures,
// reported misuse and the registry of live object-model objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZORFoundation.h"

namespace hostsim {

using Json = nlohmann::ordered_json;

// One host call a module made: its name and its arguments, in the order they were passed.
struct JournalEntry {
  uint64_t seq = 0;
  std::string call;
  Json args;
};

// Every call of the object model's, the frame's and the PLM services' entry points that a module
// makes (and, where a test plays the module, that a test makes), in order. Value operations of the
// foundation types, AddRef and Release are not recorded. Stand-in code never calls the entry
// points itself, so nothing the stand-in does internally appears here.
const std::vector<JournalEntry>& Journal();
// The entries of one call name, in order.
std::vector<JournalEntry> JournalOf(std::string_view call);
// Names of all entries, in order, e.g. to compare a sequence of calls.
std::vector<std::string> JournalCalls();
void ClearJournal();
std::string JournalAsJsonLines();
// The journal can be turned off for measurements; counting for injected failures goes on.
void SetJournalEnabled(bool iEnabled);
bool JournalEnabled();
// Receives each entry as it is recorded (the host program prints them live), or none.
void SetJournalListener(std::function<void(const JournalEntry&)> iListener);

// Text forms for journal arguments.
std::string Utf8(const ZORUnicodeString& iText);
std::string Utf8(const ZORString& iText);
Json ToJson(const ZORListValZORUnicodeString& iList);

// What an entry point is to do after RecordCall: fail (the verdict tests true), or, for a call
// that gives an object through an out pointer, succeed with that pointer null.
struct CallVerdict {
  bool fail = false;
  bool nullResult = false;
  explicit operator bool() const { return fail; }
};

namespace internal {
// RecordCall's two halves: whether the journal is on (read without a lock), and the counting and
// recording of a call with its arguments (empty while the journal is off). A re-entrant action
// the plan in force puts at this point runs at the end, once the call is journaled.
bool JournalOn();
CallVerdict CountAndRecord(std::string_view iCall, Json* iArgs, bool iGivesPointer);
// The verdict on a call whose record ran out of the host's memory: it fails.
CallVerdict OutOfMemory();

// While one exists on a thread, what the stand-in allocates is never a point of the adversary: the
// stand-in is judging (reporting misuse, a pointer check or a null handle, registering a live
// object and opening its account, counting the tie services), or it runs a service it never
// fails (meta-class records, registrations, the calls that give references back), so that no
// verdict is lost and no service that cannot fail fails for the adversary. The arguments of a
// journal entry are made in one: they are the record of the call, and the JSON library allocates
// even while it takes a value apart.
class NoFailureScope {
 public:
  NoFailureScope();
  ~NoFailureScope();
  NoFailureScope(const NoFailureScope&) = delete;
  NoFailureScope& operator=(const NoFailureScope&) = delete;
};

// The arguments iMakeArgs makes, or nullopt when the host's memory ran out.
template <class MakeArgs>
std::optional<Json> MakeJournalArgs(MakeArgs& iMakeArgs) noexcept {
  const NoFailureScope sure;
  try {
    return std::optional<Json>(iMakeArgs());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}
inline Json NoArgs() { return Json::object(); }

template <class MakeArgs>
CallVerdict RecordWith(std::string_view iCall, MakeArgs& iMakeArgs, bool iGivesPointer) {
  if (!JournalOn()) return CountAndRecord(iCall, nullptr, iGivesPointer);
  std::optional<Json> args = MakeJournalArgs(iMakeArgs);
  if (!args) return OutOfMemory();
  return CountAndRecord(iCall, &*args, iGivesPointer);
}
}  // namespace internal

// Entry points call this first. It records the call and says whether the call must fail: then the
// entry point returns its failure (E_FAIL, or an empty result where it gives a pointer) without
// doing anything else. The argument maker is called only while the journal is on, so while it is
// off nothing is allocated and the call costs only its counting. A call the journal cannot record
// for want of the host's memory fails: whatever the host did is in the journal.
template <class MakeArgs>
  requires std::is_invocable_r_v<Json, MakeArgs&>
CallVerdict RecordCall(std::string_view iCall, MakeArgs&& iMakeArgs) {
  return internal::RecordWith(iCall, iMakeArgs, false);
}
inline CallVerdict RecordCall(std::string_view iCall) {
  auto noArgs = internal::NoArgs;
  return internal::RecordWith(iCall, noArgs, false);
}
// The same for an entry point that gives an object through an out pointer: besides failing, it
// may have to succeed with the pointer null (the verdict's nullResult).
template <class MakeArgs>
  requires std::is_invocable_r_v<Json, MakeArgs&>
CallVerdict RecordPointerCall(std::string_view iCall, MakeArgs&& iMakeArgs) {
  return internal::RecordWith(iCall, iMakeArgs, true);
}
inline CallVerdict RecordPointerCall(std::string_view iCall) {
  auto noArgs = internal::NoArgs;
  return internal::RecordWith(iCall, noArgs, true);
}

// Injected failures (hostsim/Adversary.h has the whole mechanism).
//
// FailCall makes every call of that name fail until cleared (a service switch). FailNthCall arms a
// failure of the Nth counted call from now on (1-based); with iPersistent every call from the Nth
// on fails as well. Counted calls are the recorded calls plus the allocations through the object
// model's operator new that a module makes. ClearFaults also disarms any plan of the adversary.
void FailCall(std::string_view iCall);
void FailNthCall(uint64_t iNth, bool iPersistent);
void ClearFaults();
// Points counted since the last ClearFaults, FailNthCall or ArmAdversary.
uint64_t CountedCalls();
// Number of calls that were made to fail since the last ClearFaults.
uint64_t InjectedFailures();

// Counted failure point for allocation; true when the allocation must give null.
bool AllocationMustFail(std::size_t iSize);

// Misuse of the host by a module (an index out of range, a call on a deleted component, a
// reference given back twice, a script the page cannot run). Each is recorded in the journal as
// "misuse", printed on standard error and counted; a test fails when any was reported.
void ReportMisuse(std::string iWhat);
const std::vector<std::string>& Misuses();
void ClearMisuses();

// Every Check_Pointer_Failed__ report since the last ClearPointerChecks, journal on or off.
struct PointerCheck {
  std::string expression;
  std::string file;
  int line = 0;
};
const std::vector<PointerCheck>& PointerChecks();
void ClearPointerChecks();
namespace internal {
void RecordPointerCheck(PointerCheck iCheck);
}  // namespace internal

// Live object-model objects, counted by class, and the pointer lists host services handed to a
// module that it has not deleted yet, counted by the service that handed them.
std::size_t LiveObjectCount();
std::map<std::string, int> LiveObjectsByClass();
std::map<std::string, int> LiveHostLists();
// "3 live objects: 2 hostsim::Component, 1 MEKWebInWinFilterController", with "1 host list from
// GetNodeList" for each list not deleted, or "" when none.
std::string DescribeLiveObjects();

// The references on live host objects the module was handed (out-parameters, results that carry
// one, its own AddRef calls) and has not given back, by class: "2 references the module holds: 1
// hostsim::internal::HostLayout (GetCurrentLayout), ..." (each with how it last came), or "" when
// none.
std::string DescribeOutstandingReferences();
// Gives those references back as the host and forgets them, so that what a module leaked does not
// stay alive into the next run; only once nothing of the module holds a reference any more (it is
// unloaded). What was taken back, as DescribeOutstandingReferences says it.
std::string TakeBackOutstandingReferences();

// Checks the memory of the module's objects freed lately, kept filled with a poison since their
// deletion: a byte written since is reported as misuse, naming the object. The memory is given back
// then. ResetWorld and UnloadModule check; so does the quarantine when a block leaves it.
void CheckFreedObjects();

// While a scope of this kind exists on a thread, the stand-in allocates its own objects: those
// allocations are neither recorded nor made to fail.
class HostAllocationScope {
 public:
  HostAllocationScope();
  ~HostAllocationScope();
  HostAllocationScope(const HostAllocationScope&) = delete;
  HostAllocationScope& operator=(const HostAllocationScope&) = delete;
};

// Allocates a stand-in object (never recorded as a module's allocation, never failed as one).
// Throws std::bad_alloc when the host's own memory runs out (the adversary's host allocations).
template <class T, class... A>
T* MakeHostObject(A&&... iArgs) {
  HostAllocationScope scope;
  T* object = new T(std::forward<A>(iArgs)...);
  if (!object) throw std::bad_alloc();
  return object;
}

}  // namespace hostsim
