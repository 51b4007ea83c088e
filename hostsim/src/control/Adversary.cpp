// The adversary: counting of points, the plan that says where the host misbehaves, the call
// switches of FailCall, and the stamps that tell a call which components its own reentry deleted.
#include "hostsim/Adversary.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "loader/Callers.h"
#include "Internal.h"
#include "hostsim/Journal.h"

namespace hostsim {
namespace {

struct AdversaryState {
  std::mutex mutex;
  AdversaryPlan plan;
  bool armed = false;  // a plan other than the default one is in force
  // The points counted since the plan was armed (the low bits), and kSlowCounting while a plan is
  // armed or a call is switched off. Without either, a call point is only counted: that is done by
  // one atomic step, without the lock (the services of a large filter are called once per node).
  // Changed under the lock only when the flag is set, so that a count is never lost or taken
  // across a change of plan.
  std::atomic<uint64_t> counted{0};
  uint64_t acted = 0;
  std::vector<std::string> log;
  std::set<std::string, std::less<>> switchedOff;  // FailCall
};

AdversaryState& State() {
  static AdversaryState* state = new AdversaryState;  // never destroyed: used by static destructors
  return *state;
}

// The kinds of the global operator new's points the plan counts (standard, host), read without the
// lock by the replacement of the global operator new.
std::atomic<unsigned> g_countedAllocations{0};
std::atomic<bool> g_hookLinked{false};
// Stamps order reentries and component deletions.
std::atomic<uint64_t> g_stamp{0};

constexpr uint64_t kSlowCounting = uint64_t{1} << 63;

thread_local int t_reentryDepth = 0;
// Set by a getter that gave nothing because its component went away during the call; cleared by
// the next call point.
thread_local bool t_windowGone = false;
thread_local int t_noFailureDepth = 0;
// While a call goes on after its own reentry: the stamp taken when that reentry began.
thread_local uint64_t t_excuseFrom = 0;

bool Hits(const AdversaryPlan& iPlan, uint64_t iNumber) {
  if (iPlan.at.empty()) return false;
  if (std::find(iPlan.at.begin(), iPlan.at.end(), iNumber) != iPlan.at.end()) return true;
  return iPlan.onwards && iNumber > *std::max_element(iPlan.at.begin(), iPlan.at.end());
}

struct Decision {
  bool counted = false;
  bool act = false;
  bool failAlso = false;
  uint64_t number = 0;
};

// Counts a point of the kind when the plan in force counts it, and says whether to act on it.
// Called under the lock.
Decision Count(AdversaryState& ioState, PointKind iKind, std::string_view iCall, bool iGivesPointer) {
  const AdversaryPlan& plan = ioState.plan;
  Decision decision;
  if (!(plan.kinds & iKind)) return decision;
  if (!plan.call.empty() && plan.call != iCall) return decision;
  if (plan.pointerCallsOnly && !(iKind == kCallPoint && iGivesPointer)) return decision;
  decision.counted = true;
  decision.number = (ioState.counted.fetch_add(1, std::memory_order_relaxed) & ~kSlowCounting) + 1;
  if (plan.log) ioState.log.emplace_back(iCall);
  decision.act = Hits(plan, decision.number);
  decision.failAlso = std::find(plan.failAt.begin(), plan.failAt.end(), decision.number) != plan.failAt.end();
  return decision;
}

void ResetCounting(AdversaryState& ioState) {
  const bool slow = ioState.armed || !ioState.switchedOff.empty();
  ioState.counted.store(slow ? kSlowCounting : 0, std::memory_order_release);
  ioState.log.clear();
  g_countedAllocations.store(ioState.plan.kinds & (kStandardAllocationPoint | kHostAllocationPoint),
                             std::memory_order_relaxed);
}

}  // namespace

void ArmAdversary(AdversaryPlan iPlan) {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  s.plan = std::move(iPlan);
  s.armed = true;
  ResetCounting(s);
}

void DisarmAdversary() {
  AdversaryState& s = State();
  AdversaryPlan idle;
  std::lock_guard lock(s.mutex);
  std::swap(s.plan, idle);
  s.armed = false;
  ResetCounting(s);
}

ScopedAdversaryPlan::ScopedAdversaryPlan(AdversaryPlan iPlan) {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  m_outer = std::move(s.plan);
  m_outerArmed = s.armed;
  m_outerCounted = s.counted.load(std::memory_order_relaxed) & ~kSlowCounting;
  m_outerActed = s.acted;
  m_outerLog = std::move(s.log);
  s.plan = std::move(iPlan);
  s.armed = true;
  ResetCounting(s);
}

ScopedAdversaryPlan::~ScopedAdversaryPlan() {
  AdversaryState& s = State();
  // The scope's plan, and what its reentry function holds, goes after the lock is given back.
  AdversaryPlan inner;
  std::lock_guard lock(s.mutex);
  std::swap(inner, s.plan);
  s.plan = std::move(m_outer);
  s.armed = m_outerArmed;
  ResetCounting(s);
  s.counted.fetch_add(m_outerCounted, std::memory_order_relaxed);
  s.acted = m_outerActed;
  s.log = std::move(m_outerLog);
}

uint64_t CountedPoints() {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  return s.counted.load(std::memory_order_relaxed) & ~kSlowCounting;
}

uint64_t ActedPoints() {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  return s.acted;
}

std::vector<std::string> CountedPointLog() {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  return s.log;
}

bool InReentry() { return t_reentryDepth > 0; }

bool StandardAllocationsCountable() { return g_hookLinked.load(std::memory_order_relaxed); }

bool HostAllocationsCountable() { return StandardAllocationsCountable() && internal::HostCallersKnown(); }

// ---- The older face of the same mechanism ----

void FailCall(std::string_view iCall) {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  s.switchedOff.emplace(iCall);
  s.counted.fetch_or(kSlowCounting, std::memory_order_acq_rel);
}

void FailNthCall(uint64_t iNth, bool iPersistent) {
  AdversaryPlan plan;
  plan.at = {iNth};
  plan.onwards = iPersistent;
  ArmAdversary(std::move(plan));
}

void ClearFaults() {
  AdversaryState& s = State();
  // The old plan, and what its reentry function holds, goes after the lock is given back.
  AdversaryPlan idle;
  std::lock_guard lock(s.mutex);
  std::swap(s.plan, idle);
  s.armed = false;
  s.switchedOff.clear();
  s.acted = 0;
  ResetCounting(s);
}

uint64_t CountedCalls() { return CountedPoints(); }
uint64_t InjectedFailures() { return ActedPoints(); }

namespace internal {

CallPointVerdict CountCallPoint(std::string_view iCall, bool iGivesPointer) {
  t_excuseFrom = 0;
  t_windowGone = false;
  AdversaryState& s = State();
  // The default plan and no call switched off: the point is counted, and nothing more happens.
  uint64_t counted = s.counted.load(std::memory_order_relaxed);
  while (!(counted & kSlowCounting))
    if (s.counted.compare_exchange_weak(counted, counted + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return CallPointVerdict{};
  std::lock_guard lock(s.mutex);
  CallPointVerdict verdict;
  const Decision decision = Count(s, kCallPoint, iCall, iGivesPointer);
  bool fail = s.switchedOff.find(iCall) != s.switchedOff.end() || decision.failAlso;
  if (decision.act) {
    switch (s.plan.act) {
      case Misbehaviour::Fail:
        fail = true;
        break;
      case Misbehaviour::NullResult:
        if (iGivesPointer) {
          verdict.nullResult = true;
          ++s.acted;
        }
        break;
      case Misbehaviour::ReEnter:
        if (s.plan.reentry) {
          verdict.reentry = s.plan.reentry;
          verdict.point = PointInfo{decision.number, kCallPoint, {}, iGivesPointer};
          ++s.acted;
        }
        break;
      case Misbehaviour::Throw:
        break;
    }
  }
  if (fail) ++s.acted;
  verdict.fail = fail;
  return verdict;
}

void RunReentry(const CallPointVerdict& iVerdict, std::string_view iCall) {
  if (!iVerdict.reentry) return;
  PointInfo point = iVerdict.point;
  point.call = iCall;
  const uint64_t start = NextStamp();
  ++t_reentryDepth;
  try {
    iVerdict.reentry(point);
  } catch (...) {
    --t_reentryDepth;
    throw;
  }
  --t_reentryDepth;
  // What the reentry deleted is excused for the rest of this call only: the next call point
  // clears it.
  t_excuseFrom = start;
}

bool CountThrowingPoint(std::string_view iCall) {
  AdversaryState& s = State();
  if (!(s.counted.load(std::memory_order_relaxed) & kSlowCounting)) return false;
  std::lock_guard lock(s.mutex);
  const Decision decision = Count(s, kThrowingCallPoint, iCall, false);
  const bool fail = decision.act && s.plan.act == Misbehaviour::Throw;
  if (fail) ++s.acted;
  return fail;
}

namespace {
// How many host exceptions the throwing points raised on this thread.
thread_local uint64_t t_thrown = 0;
}  // namespace

void ThrowingPoint(std::string_view iCall) {
  if (!CountThrowingPoint(iCall)) return;
  ++t_thrown;
  throw HostOutOfMemory();
}

uint64_t HostExceptionsThrown() { return t_thrown; }

bool CountObjectAllocation() {
  AdversaryState& s = State();
  std::lock_guard lock(s.mutex);
  const Decision decision = Count(s, kObjectAllocationPoint, "operator new", true);
  bool fail = s.switchedOff.find(std::string_view("operator new")) != s.switchedOff.end() || decision.failAlso;
  if (decision.act && s.plan.act == Misbehaviour::Fail) fail = true;
  if (fail) ++s.acted;
  return fail;
}

uint64_t NextStamp() { return g_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

bool DeletedByThisCallsReentry(uint64_t iDeletedAt) { return t_excuseFrom != 0 && iDeletedAt > t_excuseFrom; }

void NoteWindowGoneInThisCall() { t_windowGone = true; }
bool WindowWentAwayInLastCall() { return t_windowGone; }
NoFailureScope::NoFailureScope() { ++t_noFailureDepth; }
NoFailureScope::~NoFailureScope() { --t_noFailureDepth; }

bool StandardAllocationMustFail(std::size_t /*iSize*/, const void* iCaller) noexcept {
  const unsigned kinds = g_countedAllocations.load(std::memory_order_relaxed);
  if (!kinds) return false;
  // What this function itself allocates (the first use of the code ranges, the stack it walks, the
  // point log) is the stand-in's and is not looked at.
  static thread_local bool t_inside = false;
  if (t_inside) return false;
  // What is allocated while an exception unwinds is allocated by the cleanup it runs: a failure
  // there would escape a destructor and end the process, and no host fails that memory.
  if ((kinds & kHostAllocationPoint) && std::uncaught_exceptions() > 0 && !InModuleCode(iCaller)) return false;
  struct Inside {
    Inside() { t_inside = true; }
    ~Inside() { t_inside = false; }
  } inside;
  try {
    PointKind kind = kStandardAllocationPoint;
    std::string name = "::operator new";
    if (InModuleCode(iCaller)) {
      if (!(kinds & kStandardAllocationPoint)) return false;
    } else if ((kinds & kHostAllocationPoint) && t_noFailureDepth == 0 && HostAllocationUnderModuleCall(iCaller)) {
      kind = kHostAllocationPoint;
      name = "host operator new";
      const std::string function = HostFunctionAt(reinterpret_cast<uintptr_t>(iCaller));
      if (!function.empty()) name += " in " + function;
    } else {
      return false;
    }
    AdversaryState& s = State();
    std::lock_guard lock(s.mutex);
    const Decision decision = Count(s, kind, name, false);
    const bool fail = (decision.act && s.plan.act == Misbehaviour::Fail) || decision.failAlso;
    if (fail) ++s.acted;
    return fail;
  } catch (...) {
    // The stand-in's own memory ran out while it counted: the allocation is not the plan's.
    return false;
  }
}

void NoteStandardAllocationHook() noexcept { g_hookLinked.store(true, std::memory_order_relaxed); }

}  // namespace internal
}  // namespace hostsim
