// The outcome record of a run and the rule that judges it: operations and their results, the
// windows the module opened and what reached each of them, the applies and the paths put into
// query filters.
#include "hostsim/Outcome.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"

namespace hostsim {
namespace {

// Keeps one process-wide record of what a run did and judges it as it goes. HostOperation and
// DispatchScope push an operation when built and pop it when destroyed, so the stack mirrors the
// nesting of calls. In between, the Note functions credit windows, applies, deletions and
// completions to operations on that stack, mostly the innermost one. A closing scope has its
// operation judged, and a mismatch becomes a sentence in the problem list, as do some events the
// moment they are noted. Recording must be switched on with RecordOutcomes first; until then the
// Note functions return without a trace. ProbeLiveWindows then tests the surviving windows by
// sending them messages and comparing counters.
constexpr const char kDialogKind[] = "ZORWebFilterViewer";
constexpr const char kPanelKind[] = "AdvancedFilterViewer";

// A record stays in the list after its operation has left the stack, because parents and window
// openers refer to it by index.
struct OpRecord {
  std::string name;
  std::string object;
  Opens opens = Opens::Nothing;
  bool driver = false;  // marked by a driver (HostOperation), not delivered by the host itself
  // Index of the operation that was innermost at the push, or -1 for an outermost one. It is
  // smaller than the record's own index, so a walk along parents comes to an end.
  int parent = -1;
  // A delivery to a controller: the window it is for (0: none) and the page message it carries.
  uint64_t window = 0;
  std::u16string message;
  // Empty until Result is called. An opening without a result is not judged at all, while a
  // delivery without one is still checked for a whole apply.
  std::optional<HRESULT> result;
  // The apply: asked for, and what was asked after it.
  bool applyAsked = false;
  // Cleared again by each apply, as are the notification flag and the deletions after it, so what
  // counts is what follows the last apply of the operation.
  bool storeAfterApply = false;
  bool notificationAfterApply = false;
  std::vector<std::string> deletionsAfterApply;
  // Every deletion the module asked for while this was the innermost operation, by instance name.
  std::vector<std::string> deletionsAsked;
  // Completions made for this operation, by what they gave.
  std::vector<std::vector<std::string>> complete;
  // Lists from completions that failed or gave a different number of ids than there were
  // identifiers; NotePathPut looks a path up here.
  std::vector<std::vector<std::string>> incomplete;
};

// Kept after the window has gone, so that later messages can still name it and JudgeOpening can
// ask who opened it and where it went.
struct WindowRecord {
  std::string instance;
  std::string kind;
  std::string object;
  // Set when the opening operation declared that it opens something. Without it the object is no
  // firm expectation, and NotePageCall does not compare Init against it.
  bool objectKnown = false;
  int openedBy = -1;  // the innermost driver operation when it was instantiated
  bool alive = true;
  int goneIn = -1;  // the innermost operation when it went
  bool goneByModule = false;
  bool applyReached = false;  // an apply of its controller reached the host's apply service
  std::vector<std::pair<std::string, std::u16string>> pageCalls;  // function, first argument
};

struct OutcomeState {
  bool on = false;
  // Tells the record an operation was pushed into from a later one (the record was started again).
  uint64_t generation = 0;
  // Grows by appending and is emptied only by a reset, so an index stays valid within one
  // generation. A reference into it does not survive a Push, which may move the elements.
  std::vector<OpRecord> ops;
  std::vector<int> stack;
  std::map<uint64_t, WindowRecord> windows;
  std::vector<std::string> problems;
  // Counters the probe reads around each event it delivers.
  uint64_t applies = 0;
  std::map<std::string, uint64_t> deletionsAsked;
};

OutcomeState& State() {
  static OutcomeState* const state = new OutcomeState;  // never destroyed: used by static destructors
  return *state;
}

// Prints the result as eight hex digits, so 0 becomes 0x00000000. The text takes 10 characters and
// a terminator, within the 16 bytes.
std::string HrText(HRESULT iHr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(iHr));
  return text;
}

// A serial that was not recorded, such as that of a window opened before recording began, still
// gives a usable name: serial 7 becomes "? (window 7)".
std::string WindowName(uint64_t iSerial) {
  const OutcomeState& s = State();
  auto found = s.windows.find(iSerial);
  const std::string instance = found == s.windows.end() ? std::string("?") : found->second.instance;
  return instance + " (window " + std::to_string(iSerial) + ")";
}

// Parts that are empty are left out. A driver operation therefore reads as name and object, a
// delivery as name, quoted message and target window.
std::string OpName(int iOp) {
  const OpRecord& op = State().ops[static_cast<std::size_t>(iOp)];
  std::string text = op.name;
  if (!op.object.empty()) text += " for " + op.object;
  // Page messages can carry long payloads, so the quotation is cut to the first 40 UTF-16 units.
  if (!op.message.empty()) text += " \"" + Utf8(ZORUnicodeString(op.message.substr(0, 40))) + "\"";
  if (op.window != 0) text += " to " + WindowName(op.window);
  return text;
}

int Innermost() { return State().stack.empty() ? -1 : State().stack.back(); }

// Searches from the top of the stack down and passes over deliveries. With driver 0 and delivery 1
// on the stack the answer is 0, so a window opened during the delivery is credited to the driver
// operation around it.
int InnermostDriver() {
  const OutcomeState& s = State();
  for (auto it = s.stack.rbegin(); it != s.stack.rend(); ++it)
    if (s.ops[static_cast<std::size_t>(*it)].driver) return *it;
  return -1;
}

// Tests for a strict ancestor: the walk starts at the parent, so an operation is not within
// itself.
bool Within(int iOp, int iAncestor) {
  const OutcomeState& s = State();
  for (int op = s.ops[static_cast<std::size_t>(iOp)].parent; op >= 0; op = s.ops[static_cast<std::size_t>(op)].parent)
    if (op == iAncestor) return true;
  return false;
}

// The parent is read before the new index goes on the stack; read afterwards, the operation would
// become its own parent and Within would not end.
int Push(OpRecord iOp) {
  OutcomeState& s = State();
  iOp.parent = Innermost();
  s.ops.push_back(std::move(iOp));
  const int index = static_cast<int>(s.ops.size()) - 1;
  s.stack.push_back(index);
  return index;
}

// Removes the operation only when it is on top. An index that is not on top leaves the stack
// unchanged.
void Pop(int iIndex) {
  OutcomeState& s = State();
  if (!s.stack.empty() && s.stack.back() == iIndex) s.stack.pop_back();
}

// Gives the words that follow "it" in NoteAct's sentence. The return after the switch covers a
// value outside the listed ones.
const char* ActName(internal::WindowAct iAct) {
  switch (iAct) {
    case internal::WindowAct::Script: return "ran a script in its page";
    case internal::WindowAct::Visible: return "changed its visibility";
    case internal::WindowAct::Title: return "set its title";
    case internal::WindowAct::Viewer: return "attached a viewer";
    case internal::WindowAct::Controller: return "attached a controller";
    case internal::WindowAct::Property: return "set a property of its page";
    case internal::WindowAct::Delete: return "deleted it";
  }
  return "acted on it";
}

// An opening has ended: what it answered must match what it left.
void JudgeOpening(int iOp) {
  OutcomeState& s = State();
  const OpRecord& op = s.ops[static_cast<std::size_t>(iOp)];
  // With nothing declared to open, or no answer given, there is nothing to compare the live
  // windows with.
  if (op.opens == Opens::Nothing || !op.result) return;
  std::vector<internal::LiveWindow> live = internal::LiveWindows();
  std::vector<std::string> mine;
  bool shown = false;
  for (const internal::LiveWindow& window : live) {
    auto record = s.windows.find(window.serial);
    // Openers are recorded as driver operations, so a window opened during a nested delivery still
    // counts as this operation's own.
    const bool own = record != s.windows.end() && record->second.openedBy == iOp;
    // A window whose deletion the operation asked for and the host refused is the host's to keep.
    const bool refused = std::find(op.deletionsAsked.begin(), op.deletionsAsked.end(), window.instance) !=
                         op.deletionsAsked.end();
    if (own && !refused) mine.push_back(WindowName(window.serial));
    // A dialog has to be one this operation opened. For a panel, one that was already there
    // satisfies the check too, so an opening that reuses it may answer success.
    const bool kind = op.opens == Opens::Dialog ? own : window.kind == kPanelKind;
    if (kind && window.visible && window.hasController) shown = true;
  }
  if (SUCCEEDED(*op.result) && !shown)
    s.problems.push_back(OpName(iOp) + " answered " + HrText(*op.result) + " but left no " +
                         (op.opens == Opens::Dialog ? "dialog" : "panel") + " shown with its controller");
  // A failed opening is held to two rules: it leaves no window of its own behind, and it does not
  // delete a window that a nested opening delivered successfully.
  if (FAILED(*op.result)) {
    for (const std::string& window : mine)
      s.problems.push_back(OpName(iOp) + " answered " + HrText(*op.result) + " and left its window " + window);
    // What an opening nested in this one opened and answered success for is not this one's to take.
    for (const auto& [serial, window] : s.windows) {
      // Leaves the windows the module deleted while exactly this operation was innermost and whose
      // opener is known. A deletion made inside a nested operation carries that operation's index
      // and is skipped.
      if (window.alive || !window.goneByModule || window.goneIn != iOp || window.openedBy < 0) continue;
      const OpRecord& opener = s.ops[static_cast<std::size_t>(window.openedBy)];
      // Example: operation 2 contains operation 3, which opens a window and answers success. If 2
      // then deletes that window and fails, the problem is reported against 2. Had 3 failed,
      // nothing would be reported here.
      if (window.openedBy != iOp && Within(window.openedBy, iOp) && opener.result && SUCCEEDED(*opener.result))
        s.problems.push_back(OpName(iOp) + " answered " + HrText(*op.result) + " and deleted " + WindowName(serial) +
                             ", which " + OpName(window.openedBy) + " opened and answered success for");
    }
  }
}

// A delivery has ended: an apply that reached the host is whole.
void JudgeDelivery(int iOp) {
  OutcomeState& s = State();
  const OpRecord& op = s.ops[static_cast<std::size_t>(iOp)];
  // Everything below concerns a delivery whose apply got through; others pass unjudged.
  if (!op.applyAsked) return;
  std::vector<std::string> missing;
  // Searching backwards from position 0 is a prefix test. Only messages that begin with SaveButton
  // owe a store after the apply.
  if (op.message.rfind(u"SaveButton", 0) == 0 && !op.storeAfterApply) missing.push_back("the store");
  // Closing is demanded only for a window in the record, and a request to delete it is enough: the
  // name is looked for among the deletions asked after the apply.
  auto window = s.windows.find(op.window);
  if (window != s.windows.end() &&
      std::find(op.deletionsAfterApply.begin(), op.deletionsAfterApply.end(), window->second.instance) ==
          op.deletionsAfterApply.end())
    missing.push_back("the dialog's closing");
  if (!op.notificationAfterApply) missing.push_back("the notification");
  std::string text;
  for (const std::string& part : missing) text += (text.empty() ? "" : ", ") + part;
  if (!missing.empty())
    s.problems.push_back(OpName(iOp) + " reached the host's apply service without " + text);
  // Checked apart from the missing parts, so an apply followed by every expected step is still
  // reported when the delivery answers failure.
  if (op.result && FAILED(*op.result))
    s.problems.push_back(OpName(iOp) + " reached the host's apply service and answered " + HrText(*op.result));
}

}  // namespace

namespace internal {

bool OutcomeOn() { return State().on; }

// The generation outlives the reset and goes up by one. Scopes still open from the earlier record
// then no longer match, and their old indices are not used on the new, empty list.
void StopOutcomes() {
  OutcomeState& s = State();
  const uint64_t generation = s.generation;
  s = OutcomeState();
  s.generation = generation + 1;
}

void NoteWindowOpened(uint64_t iSerial, const std::string& iInstance, const std::string& iKind) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  WindowRecord window;
  window.instance = iInstance;
  window.kind = iKind;
  window.openedBy = InnermostDriver();
  if (window.openedBy >= 0) {
    // The window inherits the object of the operation that opened it, which is what its page's
    // Init is later compared with.
    window.object = s.ops[static_cast<std::size_t>(window.openedBy)].object;
    window.objectKnown = s.ops[static_cast<std::size_t>(window.openedBy)].opens != Opens::Nothing;
  }
  s.windows[iSerial] = std::move(window);
}

// Marks the record instead of erasing it, and stores the innermost operation of any sort, not just
// a driver. A window unknown to the record is ignored.
void NoteWindowGone(uint64_t iSerial, bool iByModule) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  auto found = s.windows.find(iSerial);
  if (found == s.windows.end()) return;
  found->second.alive = false;
  found->second.goneIn = Innermost();
  found->second.goneByModule = iByModule;
}

void NoteAct(uint64_t iSerial, WindowAct iAct) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  const int op = Innermost();
  // Only deliveries are confined to a window. A driver operation, or code running outside any
  // operation, may act on whichever window it likes.
  if (op < 0 || s.ops[static_cast<std::size_t>(op)].driver) return;
  const OpRecord& delivery = s.ops[static_cast<std::size_t>(op)];
  // Acting on its own window is what a delivery is for. One with window 0 has no window of its
  // own, so its acts on recorded windows are reported.
  if (delivery.window == iSerial) return;
  s.problems.push_back(OpName(op) + (delivery.window == 0 ? ", whose controller is attached to no window," : "") +
                       " reached " + WindowName(iSerial) + ": it " + ActName(iAct));
}

void NotePageCall(uint64_t iSerial, const std::string& iFunction, const std::u16string& iFirstArgument) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  auto found = s.windows.find(iSerial);
  if (found == s.windows.end()) return;
  WindowRecord& window = found->second;
  // Each call is kept because the probe counts them by function name; the argument is kept for
  // Init and left empty for the others.
  window.pageCalls.emplace_back(iFunction, iFunction == "Init" ? iFirstArgument : std::u16string());
  // Example: a window opened for "A" whose page gets Init with "B" is a problem. An empty
  // argument, or a window whose opener declared nothing to open, is passed over.
  if (iFunction == "Init" && window.objectKnown && !iFirstArgument.empty() &&
      Utf8(ZORUnicodeString(iFirstArgument)) != window.object)
    s.problems.push_back("the page of " + WindowName(iSerial) + ", opened for " + window.object +
                         ", received Init for " + Utf8(ZORUnicodeString(iFirstArgument)));
}

void NoteDeletionAsked(const std::string& iInstance) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  // Counted before the look at the stack, so that the probe also sees a deletion asked for outside
  // any operation.
  ++s.deletionsAsked[iInstance];
  const int op = Innermost();
  if (op < 0) return;
  OpRecord& record = s.ops[static_cast<std::size_t>(op)];
  record.deletionsAsked.push_back(iInstance);
  // A deletion asked for before the apply does not count as the dialog's closing.
  if (record.applyAsked) record.deletionsAfterApply.push_back(iInstance);
}

void NoteApplyAsked() {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  // Like the deletion counter, this goes up even when no operation is open; the probe compares it
  // before and after its message.
  ++s.applies;
  const int op = Innermost();
  if (op < 0) return;
  OpRecord& record = s.ops[static_cast<std::size_t>(op)];
  record.applyAsked = true;
  // A second apply in the same operation starts afresh: the store, notification and deletions that
  // followed the first do not vouch for it.
  record.storeAfterApply = false;
  record.notificationAfterApply = false;
  record.deletionsAfterApply.clear();
  // Remembered on the window, not the operation, so that the probe can tell after the delivery has
  // ended that an apply from this dialog once got through.
  if (auto window = s.windows.find(record.window); window != s.windows.end()) window->second.applyReached = true;
}

void NoteStoreAsked() {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  const int op = Innermost();
  // A store asked for before any apply leaves no mark, since the order is part of the rule.
  if (op >= 0 && s.ops[static_cast<std::size_t>(op)].applyAsked) s.ops[static_cast<std::size_t>(op)].storeAfterApply = true;
}

void NoteNotificationAsked() {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  const int op = Innermost();
  if (op >= 0 && s.ops[static_cast<std::size_t>(op)].applyAsked)
    s.ops[static_cast<std::size_t>(op)].notificationAfterApply = true;
}

void NoteCompletion(int iIdentifiers, std::vector<std::string> iPhysicalIds, HRESULT iResult) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  const int op = Innermost();
  if (op < 0) return;
  OpRecord& record = s.ops[static_cast<std::size_t>(op)];
  // Example: three identifiers and two ids give an incomplete list even when the call succeeded,
  // and a failing call gives one whatever its count.
  const bool whole = SUCCEEDED(iResult) && static_cast<int>(iPhysicalIds.size()) == iIdentifiers;
  (whole ? record.complete : record.incomplete).push_back(std::move(iPhysicalIds));
}

void NotePathPut(std::vector<std::string> iPhysicalIds) {
  const NoFailureScope sure;
  OutcomeState& s = State();
  if (!s.on) return;
  const int op = Innermost();
  if (op < 0) return;
  const OpRecord& record = s.ops[static_cast<std::size_t>(op)];
  // Lists match only when they hold the same ids in the same order.
  auto holds = [&](const std::vector<std::vector<std::string>>& iLists) {
    return std::find(iLists.begin(), iLists.end(), iPhysicalIds) != iLists.end();
  };
  // A path is reported when this operation got it from an incomplete completion and from no
  // complete one. If both gave the same list, the complete one clears it.
  if (!holds(record.incomplete) || holds(record.complete)) return;
  std::string ids;
  for (const std::string& id : iPhysicalIds) ids += (ids.empty() ? "" : ",") + id;
  s.problems.push_back(OpName(op) + " put the path [" + ids +
                       "] into the query filter, made from a completion that left identifiers out");
}

// The generation is taken even while recording is off. The index then stays -1, which turns Result
// and the destructor into no-ops, also if recording starts during the scope's life.
DispatchScope::DispatchScope(uint64_t iWindow, std::string iName, std::u16string iMessage)
    : m_index(-1), m_generation(State().generation) {
  const NoFailureScope sure;
  if (!State().on) return;
  OpRecord op;
  op.name = std::move(iName);
  op.window = iWindow;
  op.message = std::move(iMessage);
  m_index = Push(std::move(op));
}

// The generation is checked before the index is used, since a restart empties the list it points
// into. The pop comes before the judging, so the operation is off the stack by then.
DispatchScope::~DispatchScope() {
  const NoFailureScope sure;
  if (m_index < 0 || !State().on || State().generation != m_generation) return;
  Pop(m_index);
  JudgeDelivery(m_index);
}

void DispatchScope::Result(HRESULT iResult) {
  const NoFailureScope sure;
  if (m_index >= 0 && State().on && State().generation == m_generation)
    State().ops[static_cast<std::size_t>(m_index)].result = iResult;
}

}  // namespace internal

// Marks the operation as a driver's, which makes it the owner of windows opened while it is the
// innermost driver.
HostOperation::HostOperation(std::string iName, std::string iObject, Opens iOpens)
    : m_index(-1), m_generation(State().generation) {
  if (!State().on) return;
  OpRecord op;
  op.name = std::move(iName);
  op.object = std::move(iObject);
  op.opens = iOpens;
  op.driver = true;
  m_index = Push(std::move(op));
}

// The same guard as for a delivery, but the judgement differs: here the windows left behind are
// compared with the result given. Result must therefore be called before the scope ends.
HostOperation::~HostOperation() {
  if (m_index < 0 || !State().on || State().generation != m_generation) return;
  Pop(m_index);
  JudgeOpening(m_index);
}

void HostOperation::Result(HRESULT iResult) {
  if (m_index >= 0 && State().on && State().generation == m_generation)
    State().ops[static_cast<std::size_t>(m_index)].result = iResult;
}

// Clears the record in both directions. Switching off also discards the problems found, so read
// them with OutcomeProblems first.
void RecordOutcomes(bool iOn) {
  internal::StopOutcomes();
  State().on = iOn;
}

bool RecordingOutcomes() { return State().on; }

std::vector<std::string> OutcomeProblems() { return State().problems; }

std::vector<std::string> ProbeLiveWindows() {
  OutcomeState& s = State();
  if (!s.on) return {};
  // Sending messages can itself add problems. This mark separates them from those of the run.
  const std::size_t problemsBefore = s.problems.size();
  std::vector<std::string> found;
  auto pageCalls = [&](uint64_t iSerial, const char* iFunction) {
    auto window = s.windows.find(iSerial);
    if (window == s.windows.end()) return std::size_t{0};
    return static_cast<std::size_t>(std::count_if(window->second.pageCalls.begin(), window->second.pageCalls.end(),
                                                  [&](const auto& iCall) { return iCall.first == iFunction; }));
  };
  for (const internal::LiveWindow& window : internal::LiveWindows()) {
    if (!window.hasController) continue;
    const std::string name = WindowName(window.serial);
    if (window.kind == kDialogKind) {
      // Counts are compared before and after instead of tested for presence, because the page may
      // already have had the call during the run.
      const std::size_t before = pageCalls(window.serial, "BuildGoodPaths");
      SendPageMessage(window.instance, Payload::Of(u"Filter_Ready"));
      if (pageCalls(window.serial, "BuildGoodPaths") == before)
        found.push_back("afterwards the page of " + name + " gets no answer to its ready message");
      // The ready message may have closed the window or taken its controller away. No value counts
      // as no controller, and the apply test is skipped.
      if (!ComponentHasController(window.instance).value_or(false)) continue;
      const uint64_t applies = s.applies;
      const uint64_t deletions = s.deletionsAsked[window.instance];
      auto record = s.windows.find(window.serial);
      // Read before the message goes out, because an apply reaching the host now would set the
      // flag itself.
      const bool reachedBefore = record != s.windows.end() && record->second.applyReached;
      SendPageMessage(window.instance, Payload::Of(u"ApplyButton=[[]]"));
      // Either a new apply or a deletion request for this window counts as an answer. Silence is
      // reported only for a dialog that had an apply get through earlier.
      if (s.applies == applies && s.deletionsAsked[window.instance] == deletions && reachedBefore)
        found.push_back("afterwards an apply in " + name + ", whose filter reached the host before, is silently ignored");
    } else if (window.kind == kPanelKind) {
      const std::size_t before = pageCalls(window.serial, "Init");
      SendPageMessage(window.instance, Payload::Of(u"AdvFilter_Ready"));
      if (pageCalls(window.serial, "Init") == before)
        found.push_back("afterwards the page of " + name + " gets no Init for its ready message");
    }
  }
  // Problems caused by the probe move to its own result and are cut from the record, so
  // OutcomeProblems gives the same list before and after a probe.
  found.insert(found.end(), s.problems.begin() + static_cast<std::ptrdiff_t>(problemsBefore), s.problems.end());
  s.problems.resize(problemsBefore);
  return found;
}

}  // namespace hostsim
