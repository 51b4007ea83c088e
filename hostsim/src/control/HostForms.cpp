// The registry of host forms and the value each has now. Entry points read a form through
// internal::FormValue, one atomic load, so that a form costs nothing where it is not set; where it
// is set, the reading is counted as a use.
#include "hostsim/HostForms.h"

#include <array>
#include <atomic>

#include "Internal.h"

namespace hostsim {
namespace {

// In the order of internal::Form.
const std::vector<HostFormInfo>& Table() {
  // A row's position is its identity: the loops below use it as the index into Values() and Uses()
  // and cast it to Form. So a new form needs its row and its enumerator at the same place. The
  // position of a text within a row's values matters as well: it is the number FormValue returns,
  // and 0, the first text, is the value in force until another is set. Reordering either changes
  // what entry points read.
  static const std::vector<HostFormInfo> forms = {
      {"failed-call-outputs",
       "What a failed call leaves in its outputs, among the calls whose result the module tests before "
       "it uses an output (GetQueryFilter, GetEntryList, GetEntryRoot, GetChildList, GetNodeList, "
       "GetNodeValue, GetPLMIDFromAdpIdentificator, PLMIDCompletion, ZORPLMID_Iterator::IsSimple): "
       "nothing (pointers null, values untouched), or outputs written all the same: each pointer a "
       "half-made object that carries a reference the caller must give back and takes no call but "
       "Release, each list a list holding one such object, each value a stale one",
       {"untouched", "written"}},
      {"tie-second-object",
       "The second argument the host hands a tie creation function: null, or an object of the host's "
       "own, which the tie creation must pass on untouched",
       {"null", "host-object"}},
      {"tie-release-flag",
       "How Tie_Release sets its destroy flag: written at every release (0, or 1 when the tie is to "
       "go), or written only when the tie is to go, with another value than 1 (-1)",
       {"always-written", "written-when-destroyed"}},
      {"deleted-during-call",
       "A call on a component that the host deletes from inside that very call: it fails (E_FAIL), or "
       "it succeeds doing nothing (a getter gives the deleted component's element, property, viewer or "
       "URL viewer); any later call on the component is misuse either way",
       {"fails", "succeeds"}},
      {"controller-release",
       "When ZORCAfrDeleteComponent releases the deleted component and the controller it holds: inside "
       "the call, or when the host's event loop next turns (the end of the host's dispatch of an event, "
       "a notification or a command: TurnHostLoop). The window and its instance name go at once either "
       "way; a window the host tears down on its own releases its controller at once",
       {"at-deletion", "at-host-loop"}},

      // Deviations: each departs from one assumption the module makes about its host, as the
      // conformance probe (conformance/) reports it; docs/conformance.md names the probe's item.
      {"script-run",
       "When ExecuteScript runs the script in the page: before the call returns, or when the host's event loop "
       "next turns (the host keeps a copy of the text)",
       {"at-call", "at-host-loop"}, HostFormKind::Deviation},
      {"deleted-name",
       "When a deleted component's instance name can be used again: as ZORCAfrDeleteComponent returns, or only once "
       "the host's event loop has turned (instantiating under it gives no component until then)",
       {"freed", "held-until-host-loop"}, HostFormKind::Deviation},
      {"used-name",
       "What ZORCAfrInstantiateComponent gives under an instance name in use: no component, or the live component of "
       "that name (with a reference for the caller)",
       {"refused", "existing-component"}, HostFormKind::Deviation},
      {"component-lookup",
       "What ZORCAfrGetComponent gives for a live component: the component itself, or a new object for every lookup "
       "that passes each call on to it",
       {"same-object", "new-proxy"}, HostFormKind::Deviation},
      {"lookup-reference",
       "Whether the component ZORCAfrGetComponent gives carries a reference for the caller, as an out-parameter does, "
       "or is lent",
       {"carried", "lent"}, HostFormKind::Deviation},
      {"getter-references",
       "Whether the current layout, viewer, editor and selection set, GetImpl and NextFatherElement lend what they "
       "give, or hand the caller a reference with it",
       {"lent", "handed"}, HostFormKind::Deviation},
      {"json-line-feeds",
       "How the JSON writer writes a line feed inside a string: escaped (\\n), or as it is",
       {"escaped", "raw"}, HostFormKind::Deviation},
      {"tokenizer-empty-pieces",
       "What the tokenizer gives for a separator at the start or two in a row: nothing (empty pieces are skipped), "
       "or an empty piece",
       {"skipped", "given"}, HostFormKind::Deviation},
      {"narrow-text",
       "The narrow form a plug-in's ConvertToChar gives and ZORUnicodeString reads back from a ZORString: UTF-8, or "
       "Latin-1 (a character beyond it becomes \"?\")",
       {"utf-8", "latin-1"}, HostFormKind::Deviation},
      {"callback-removal",
       "When RemoveCallback ends a subscription: at once, or after the next notification it would receive, which "
       "still reaches it",
       {"at-once", "after-next-notification"}, HostFormKind::Deviation},
      {"selection-first-list",
       "What the first list of a selection-change notification holds: the whole selection, or only the paths added "
       "to it (the second list then holds those taken out)",
       {"whole-selection", "changes"}, HostFormKind::Deviation},
      {"om-guard",
       "Whether the thread holding the object model's lock may take it again: it may (re-entrant), or the lock "
       "detects it and throws std::system_error (resource deadlock would occur), as an error-checking lock does",
       {"re-entrant", "error-checking"}, HostFormKind::Deviation},
      {"registration-order",
       "In which order the loader calls a module's non-empty registration entries: table order, or the reverse",
       {"table-order", "reversed"}, HostFormKind::Deviation},
      {"null-handle-error",
       "What using an empty handle raises: the host's ZORNullHandleError, or a std::logic_error",
       {"ZORNullHandleError", "std-logic-error"}, HostFormKind::Deviation},
  };
  return forms;
}

// The number of the value each form has now, by table row. The braces start every element at 0,
// the first value of its row. The size comes from Form::Count, so the table may not hold more rows
// than the enumeration has forms before Count.
std::array<std::atomic<int>, static_cast<std::size_t>(internal::Form::Count)>& Values() {
  static std::array<std::atomic<int>, static_cast<std::size_t>(internal::Form::Count)> values{};
  return values;
}

// How often each form was read while it had a value other than 0, by the same index as Values().
// Nothing here sets a count back, not even ResetHostForms, so a caller interested in one stretch
// of work compares the count before and after it.
std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(internal::Form::Count)>& Uses() {
  static std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(internal::Form::Count)> uses{};
  return uses;
}

}  // namespace

const std::vector<HostFormInfo>& HostForms() { return Table(); }

// The pointer leads into the static table, which is never changed once built, so the caller may
// keep it and must not delete it. An unknown name gives null.
const HostFormInfo* FindHostForm(std::string_view iName) {
  for (const HostFormInfo& form : Table())
    if (iName == form.name) return &form;
  return nullptr;
}

// Both texts must match the table exactly, case included. For example, "controller-release" with
// "at-host-loop" matches row 4, value 1: 1 is stored in Values()[4] and then passed on. An unknown
// name or value gives false and leaves everything as it was.
bool SetHostForm(std::string_view iName, std::string_view iValue) {
  const std::vector<HostFormInfo>& forms = Table();
  for (std::size_t f = 0; f < forms.size(); ++f) {
    if (iName != forms[f].name) continue;
    for (std::size_t v = 0; v < forms[f].values.size(); ++v) {
      if (iValue != forms[f].values[v]) continue;
      // Stored before the notification, so that whatever the notification runs already reads the
      // new value through FormValue. Relaxed order makes the number itself atomic but orders no
      // other data between threads.
      Values()[f].store(static_cast<int>(v), std::memory_order_relaxed);
      internal::NoteHostFormSet(static_cast<internal::Form>(f), static_cast<int>(v));
      return true;
    }
    // The name was found but has no such value; no later row is tried.
    return false;
  }
  return false;
}

// Settings are applied in order, so the last one wins when a form is named twice. A setting that
// is refused does not undo those before it.
bool SetHostForms(const std::vector<HostFormSetting>& iSettings) {
  bool all = true;
  // SetHostForm stands on the left of && so that it runs even after an earlier failure; the other
  // way round, the first refusal would skip the rest of the list.
  for (const HostFormSetting& setting : iSettings) all = SetHostForm(setting.name, setting.value) && all;
  return all;
}

// The text of the value in force, or an empty string for an unknown name. Asking here is not
// counted as a use.
std::string HostForm(std::string_view iName) {
  const std::vector<HostFormInfo>& forms = Table();
  for (std::size_t f = 0; f < forms.size(); ++f)
    if (iName == forms[f].name) return forms[f].values[static_cast<std::size_t>(Values()[f].load())];
  return "";
}

void ResetHostForms() {
  const std::vector<HostFormInfo>& forms = Table();
  for (std::size_t f = 0; f < forms.size(); ++f) {
    // A form already at its first value is passed over, so its notification does not run for
    // nothing.
    if (Values()[f].load(std::memory_order_relaxed) == 0) continue;
    Values()[f].store(0, std::memory_order_relaxed);
    internal::NoteHostFormSet(static_cast<internal::Form>(f), 0);
  }
}

// A result of 0 has two meanings: the name is unknown, or no entry point has read the form while
// it was set away from its first value.
std::uint64_t HostFormUses(std::string_view iName) {
  const std::vector<HostFormInfo>& forms = Table();
  for (std::size_t f = 0; f < forms.size(); ++f)
    if (iName == forms[f].name) return Uses()[f].load(std::memory_order_relaxed);
  return 0;
}

// Each setting changes one form alone, with no combinations: a legitimate form with values a, b
// and c gives two settings, b and c. Deviations are left out.
std::vector<HostFormSetting> SweptHostForms() {
  std::vector<HostFormSetting> settings;
  for (const HostFormInfo& form : Table()) {
    if (form.kind != HostFormKind::Legitimate) continue;
    // Starts at 1 because value 0 is what holds without any setting.
    for (std::size_t v = 1; v < form.values.size(); ++v) settings.push_back({form.name, form.values[v]});
  }
  return settings;
}

std::string Describe(const HostFormSetting& iSetting) { return iSetting.name + "=" + iSetting.value; }

namespace internal {

int FormValue(Form iForm) {
  const auto f = static_cast<std::size_t>(iForm);
  const int value = Values()[f].load(std::memory_order_relaxed);
  // Only a value other than 0 is counted, which keeps the default path to the single load.
  if (value != 0) Uses()[f].fetch_add(1, std::memory_order_relaxed);
  return value;
}

// Most forms are looked up when an entry point needs them; those listed here must also be told of
// the change at once. SetHostForm calls this even when the value stays the same.
void NoteHostFormSet(Form iForm, int iValue) {
  switch (iForm) {
    case Form::TieSecondObject: TieSecondObjectFormSet(iValue); break;
    case Form::ControllerRelease:
    case Form::ScriptRun:
    // Three forms share this call, and only the value is passed, not which of them changed.
    case Form::DeletedName: HostLoopFormSet(iValue); break;
    default: break;
  }
}

}  // namespace internal
}  // namespace hostsim
