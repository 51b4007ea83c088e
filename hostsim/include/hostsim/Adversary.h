// The stand-in host as an adversary: it counts the points of a run (the host calls a module makes,
// its allocations through the object model's operator new and through the standard operator new)
// and, at the points a plan names, misbehaves the way real hosts do at their worst: the call fails,
// succeeds with a null out pointer, throws, the allocation fails, or the host acts re-entrantly
// from inside the call before it returns. The failure, allocation and re-entrance sweeps are plans
// of this one mechanism, and so are a scenario's "fail nth", "fail allocation" and "reenter" lines.
// The host's other legitimate forms are world settings (hostsim/HostForms.h).
//
// A sweep first runs a flow with a plan that names no point, reads CountedPoints(), then runs the
// flow again once per point (or per sampled point) with a plan naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

// What a counted point is. A plan counts the kinds it names and nothing else.
enum PointKind : unsigned {
  // A journaled host entry point that the host can fail (the calls RecordCall records; the calls
  // the host never fails, such as registrations and reference give-backs, are not points).
  kCallPoint = 1u << 0,
  // ZORBaseUnknown::operator new, called by a module (the stand-in's own objects are not counted).
  kObjectAllocationPoint = 1u << 1,
  // The global operator new called from an instruction of the loaded module's image: the module's
  // own code with every inline and template function compiled into it. Allocations made inside the
  // host's services, inside the C++ runtime's own compiled code (libstdc++) and by the program
  // hosting the stand-in are not counted: a host out of memory fails its service with an error,
  // which call points cover. Counted only where the program links the stand-in's replacement of
  // the global operator new (hostsim/alloc); elsewhere a plan of this kind counts nothing.
  kStandardAllocationPoint = 1u << 2,
  // A host call that the described host may end with an exception of its own rather than a result:
  // Tie_Construct (a tie creation passes it on) and the registrations (a registration entry stops
  // it). Counted only by plans that name this kind, so that the other plans count what they did.
  kThrowingCallPoint = 1u << 3,
  // The global operator new called by the stand-in's own code (directly, or through the C++
  // runtime on its behalf) while a module's call into the host is under way: the host running out
  // of memory in its services and its own bookkeeping under a module's call. What the stand-in
  // allocates to judge (misuse and pointer-check reports, the journal of calls it never fails) and
  // the adversary's own counting are not points. Counted only where the program links the
  // replacement of the global operator new and the platform tells the stand-in's code from the
  // runtime's (HostAllocationsCountable).
  kHostAllocationPoint = 1u << 4,
};

enum class Misbehaviour {
  // A call point returns its failure (E_FAIL, or an empty result where it gives a pointer); an
  // allocation point gives null (object model) or throws std::bad_alloc (standard operator new;
  // null for the nothrow forms).
  Fail,
  // A call point that gives an object through an out pointer returns S_OK with the pointer null.
  // Only calls that give a pointer are misbehaved at; pair it with pointerCallsOnly.
  NullResult,
  // The plan's reentry function runs from inside the call, after its journal entry and before the
  // call does anything else. The call then goes on; when the reentry deleted the component the call
  // is made on, the call fails (E_FAIL) as a window that went away does, and that is no misuse. Only
  // call points are acted on.
  ReEnter,
  // A throwing call point throws the host's own exception (std::bad_alloc: the host ran out of
  // memory inside the call) before it does anything.
  Throw,
};

// The point being acted on, as the reentry function sees it.
struct PointInfo {
  uint64_t number = 0;  // 1-based, among the points the plan counts
  PointKind kind = kCallPoint;
  // The journal name of the call; "operator new", "::operator new", or "host operator new" and the
  // stand-in's function that allocates.
  std::string_view call;
  bool givesPointer = false;
};

struct AdversaryPlan {
  unsigned kinds = kCallPoint | kObjectAllocationPoint;
  // Only points of this call name are counted (for instance "ExecuteScript"); empty: all.
  std::string call;
  // Only calls that give an object through an out pointer are counted.
  bool pointerCallsOnly = false;
  // The points misbehaved at (1-based, any order); with onwards, also every point after the
  // greatest of them.
  std::vector<uint64_t> at;
  bool onwards = false;
  Misbehaviour act = Misbehaviour::Fail;
  // Points (of the kinds counted) that fail besides, whatever the act: a re-entrant action at one
  // point and a failed call at another.
  std::vector<uint64_t> failAt;
  std::function<void(const PointInfo&)> reentry;
  // Keep the name of every counted point, in order (CountedPointLog).
  bool log = false;
};

// Replaces the plan in force and starts counting from 0. Call switches (FailCall) stay.
void ArmAdversary(AdversaryPlan iPlan);
// Back to the default plan: count call and object-allocation points, misbehave nowhere.
void DisarmAdversary();

// Another plan for the length of a scope, then the one in force before it, with its count and
// log where they stood: what the host does in the scope (a chain of nested entries a re-entrant
// action plays) counts no point of the outer plan.
class ScopedAdversaryPlan {
 public:
  explicit ScopedAdversaryPlan(AdversaryPlan iPlan);
  ~ScopedAdversaryPlan();
  ScopedAdversaryPlan(const ScopedAdversaryPlan&) = delete;
  ScopedAdversaryPlan& operator=(const ScopedAdversaryPlan&) = delete;

 private:
  AdversaryPlan m_outer;
  bool m_outerArmed;
  uint64_t m_outerCounted;
  uint64_t m_outerActed;
  std::vector<std::string> m_outerLog;
};
// Points counted since the plan was armed (or since ClearFaults).
uint64_t CountedPoints();
// Points misbehaved at since the plan was armed, call switches included.
uint64_t ActedPoints();
// The names of the points counted, in order, when the plan asked for the log.
std::vector<std::string> CountedPointLog();
// True while a reentry function runs on this thread (nested reentries included).
bool InReentry();
// Whether the program links the stand-in's replacement of the global operator new, so that
// kStandardAllocationPoint counts anything.
bool StandardAllocationsCountable();
// Whether kHostAllocationPoint counts anything: the replacement is linked and the platform tells
// the stand-in's callers from the C++ runtime's (ELF systems).
bool HostAllocationsCountable();

namespace internal {

// Called by the replacement of the global operator new (hostsim/alloc) with the return address of
// its caller: counts the allocation when it comes from the loaded module's code and a plan counts
// such points; true when it must fail.
bool StandardAllocationMustFail(std::size_t iSize, const void* iCaller) noexcept;
// Set by the replacement once, at static initialisation.
void NoteStandardAllocationHook() noexcept;

}  // namespace internal
}  // namespace hostsim
