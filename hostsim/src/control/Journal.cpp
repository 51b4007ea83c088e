// The journal of host calls, misuse reports and host allocation scopes. Counting and injected
// failures are the adversary's (Adversary.cpp).
#include "hostsim/Journal.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "loader/Callers.h"
#include "Internal.h"

namespace hostsim {
namespace {

struct JournalState {
  std::mutex mutex;
  std::vector<JournalEntry> entries;
  // Sequence numbers keep growing across ClearJournal, so that a reader polling the live journal
  // never sees a number twice.
  uint64_t nextSeq = 1;
  // Written under the mutex; read without it on the fast path of RecordCall.
  std::atomic<bool> enabled{true};
  std::function<void(const JournalEntry&)> listener;

  std::vector<std::string> misuses;
  std::vector<PointerCheck> pointerChecks;
};

JournalState& State() {
  static JournalState* state = new JournalState;  // never destroyed: used by static destructors
  return *state;
}

thread_local int t_hostAllocationDepth = 0;

// The host's UI thread: the thread that loaded the module last; none before the first load, and
// then every thread is the host's.
std::atomic<std::thread::id> g_uiThread{};

bool OnForeignThread() {
  const std::thread::id ui = g_uiThread.load(std::memory_order_relaxed);
  return ui != std::this_thread::get_id() && ui != std::thread::id();
}

bool InHostAllocationScope() { return t_hostAllocationDepth > 0; }

// Appends an entry under the lock, then hands it to the listener outside it (the listener may read
// the journal). False, with nothing appended, when the host's memory ran out.
bool Append(std::unique_lock<std::mutex>& ioLock, std::string_view iCall, Json iArgs) {
  JournalState& s = State();
  std::function<void(const JournalEntry&)> listener;
  std::optional<JournalEntry> heard;
  try {
    JournalEntry entry;
    entry.seq = s.nextSeq;
    entry.call = std::string(iCall);
    entry.args = std::move(iArgs);
    listener = s.listener;
    if (listener) heard = entry;
    s.entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++s.nextSeq;
  ioLock.unlock();
  // What the listener does with the entry is its own: the call is journaled.
  try {
    if (listener) listener(*heard);
  } catch (...) {
  }
  return true;
}

std::string Dump(const Json& iValue) { return iValue.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

const std::vector<JournalEntry>& Journal() { return State().entries; }

std::vector<JournalEntry> JournalOf(std::string_view iCall) {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  std::vector<JournalEntry> result;
  for (const JournalEntry& e : s.entries)
    if (e.call == iCall) result.push_back(e);
  return result;
}

std::vector<std::string> JournalCalls() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> result;
  result.reserve(s.entries.size());
  for (const JournalEntry& e : s.entries) result.push_back(e.call);
  return result;
}

void ClearJournal() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
}

std::string JournalAsJsonLines() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  std::string out;
  for (const JournalEntry& e : s.entries) {
    Json line = Json::object();
    line["seq"] = e.seq;
    line["call"] = e.call;
    line["args"] = e.args;
    out += Dump(line);
    out += '\n';
  }
  return out;
}

void SetJournalEnabled(bool iEnabled) {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.enabled = iEnabled;
}

bool JournalEnabled() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  return s.enabled;
}

void SetJournalListener(std::function<void(const JournalEntry&)> iListener) {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.listener = std::move(iListener);
}

std::string Utf8(const ZORUnicodeString& iText) { return iText.ToUTF8(); }
std::string Utf8(const ZORString& iText) { return iText.StdString(); }

Json ToJson(const ZORListValZORUnicodeString& iList) {
  Json result = Json::array();
  for (int i = 1; i <= iList.Size(); ++i) result.push_back(Utf8(iList[i]));
  return result;
}

namespace internal {

bool JournalOn() { return State().enabled.load(std::memory_order_relaxed); }

// A host call made by a module's static destructor: at dlclose or process exit the host may have
// torn down what the call needs.
void CheckStaticDestruction(std::string_view iCall) {
  if (const char* when = StaticDestructionNow())
    ReportMisuse("host call " + std::string(iCall) + " from a static destructor of the module " + when);
}

std::recursive_mutex& DispatchMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;  // never destroyed: used at exit
  return *mutex;
}

void ClaimUIThread() { g_uiThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

// A call from another thread than the UI thread is refused before it touches anything of the
// host's world, which only the UI thread changes, and reported. The pointer-check report is the
// one call still recorded: it is how a module says what it refused.
CallVerdict RefuseForeignCall(std::string_view iCall, Json* iArgs) {
  const NoFailureScope sure;
  ReportMisuse("host call " + std::string(iCall) + " on a thread other than the host's UI thread");
  if (iArgs && iCall == "Check_Pointer_Failed__") {
    JournalState& s = State();
    std::unique_lock lock(s.mutex);
    Append(lock, iCall, std::move(*iArgs));
  }
  return CallVerdict{true, false};
}

// A call the journal cannot record fails as a host out of memory fails it, so that whatever the
// host did is in the journal.
CallVerdict CountAndRecord(std::string_view iCall, Json* iArgs, bool iGivesPointer) {
  if (OnForeignThread()) return RefuseForeignCall(iCall, iArgs);
  CheckStaticDestruction(iCall);
  CallPointVerdict verdict;
  if (!InHostAllocationScope()) verdict = CountCallPoint(iCall, iGivesPointer);
  if (iArgs) {
    JournalState& s = State();
    std::unique_lock lock(s.mutex);
    if (!Append(lock, iCall, std::move(*iArgs))) return OutOfMemory();
  }
  RunReentry(verdict, iCall);
  return CallVerdict{verdict.fail, verdict.nullResult};
}

CallVerdict OutOfMemory() { return CallVerdict{true, false}; }

}  // namespace internal

// An allocation the journal cannot record fails, as the object model's operator new fails when
// the host's memory runs out.
bool AllocationMustFail(std::size_t iSize) {
  if (InHostAllocationScope()) return false;
  const bool fail = internal::CountObjectAllocation();
  if (internal::JournalOn()) {
    JournalState& s = State();
    std::unique_lock lock(s.mutex);
    try {
      Json args = Json::object();
      args["size"] = iSize;
      if (!Append(lock, "operator new", std::move(args))) return true;
    } catch (const std::bad_alloc&) {
      return true;
    }
  }
  return fail;
}

void ReportMisuse(std::string iWhat) {
  const internal::NoFailureScope sure;
  std::fprintf(stderr, "zorhost: misuse: %s\n", iWhat.c_str());
  JournalState& s = State();
  std::unique_lock lock(s.mutex);
  s.misuses.push_back(iWhat);
  if (s.enabled) Append(lock, "misuse", Json{{"what", std::move(iWhat)}});
}

const std::vector<std::string>& Misuses() { return State().misuses; }

void ClearMisuses() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.misuses.clear();
}

const std::vector<PointerCheck>& PointerChecks() { return State().pointerChecks; }

void ClearPointerChecks() {
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.pointerChecks.clear();
}

namespace internal {
void RecordPointerCheck(PointerCheck iCheck) {
  const NoFailureScope sure;
  JournalState& s = State();
  std::lock_guard lock(s.mutex);
  s.pointerChecks.push_back(std::move(iCheck));
}
}  // namespace internal

HostAllocationScope::HostAllocationScope() { ++t_hostAllocationDepth; }
HostAllocationScope::~HostAllocationScope() { --t_hostAllocationDepth; }

namespace internal {

void RecordInfallibleCall(std::string_view iCall, const std::function<Json()>& iMakeArgs) {
  const NoFailureScope sure;
  CheckStaticDestruction(iCall);
  JournalState& s = State();
  const bool enabled = JournalEnabled();
  if (!enabled) return;
  Json args = iMakeArgs ? iMakeArgs() : Json::object();
  std::unique_lock lock(s.mutex);
  Append(lock, iCall, std::move(args));
}

}  // namespace internal
}  // namespace hostsim
