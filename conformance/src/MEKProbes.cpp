// The probes: each observes one assumption on the host the probe is loaded in and sets its item of
// the report. A probe leaves the host as it found it: every window it makes is deleted again and
// every reference the host handed it is given back.
#include <string>
#include <system_error>
#include <vector>

#include "MEKProbeModule.h"
#include "MEKProbeNames.h"
#include "MEKProbeSession.h"

namespace {

// The references an object holds now, as AddRef and Release tell them.
int References(ZORBaseUnknown* iObject) {
  // AddRef answers the count with its own reference included, hence the 1 taken off: an object
  // held twice answers 3 and gives 2. The object must not be null.
  const uint32_t count = iObject->AddRef();
  iObject->Release();
  return static_cast<int>(count) - 1;
}

// Gives each scratch window a name of its own, so that a window one probe failed to delete does
// not stand in the next one's way.
int g_scratch = 0;

// No code here instantiates a component under this name, so deleting it is the deletion of an
// unknown one.
const ZORString kNeverUsedName = "MEKConformanceProbeNeverMade";

std::string Count(int iCount, const char* iWhat) {
  // Only 1 takes the singular: "0 calls", "1 call", "2 calls". The noun has to form its plural
  // with an s.
  return std::to_string(iCount) + " " + iWhat + (iCount == 1 ? "" : "s");
}

std::string Text(const ZORUnicodeString& iText) {
  return MEKProbeQuote({iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar())});
}

std::u16string_view View(const ZORUnicodeString& iText) {
  // The view borrows the text's buffer, so the text has to outlive it; ProbeTokenizer copies each
  // piece into a string for that reason.
  return {iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar())};
}

}  // namespace

// Makes a window for one probe and gives its name back in oName, even when no window was made. A
// caller that gets a component has to reset its handle and then delete the component by that name.
ZORHandle<ZORICAfrComponent> MEKProbeSession::MakeScratch(ZORString& oName) {
  oName = ZORString(kMEKProbeScratchPrefix) + ZORString::BuildFromNum(++g_scratch);
  ZORICAfrComponent* made = nullptr;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(kMEKProbeDescriptionFile, kMEKProbeComponent, oName, made);
  return ZORHandle<ZORICAfrComponent>::Adopt(made);
}

// Gives a handle holding exactly one reference, whatever the host's lookup hands out. It goes by
// the number ProbeOutParameter measured, so that probe has to run before the result can be relied
// on. No component gives an empty handle.
ZORHandle<ZORICAfrComponent> MEKProbeSession::Lookup(const ZORString& iName) {
  ZORICAfrComponent* found = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iName, found);
  if (!found) return {};
  // The lookup lent the object, so the handle takes a reference of its own; adopting here would
  // give back one that belongs to somebody else.
  if (m_lookupReferences <= 0) return ZORHandle<ZORICAfrComponent>::Share(found);
  auto held = ZORHandle<ZORICAfrComponent>::Adopt(found);
  // One handed reference stays with the handle and the rest are given back: with 3 measured the
  // loop releases 2, with 1 it does not run.
  for (int extra = 1; extra < m_lookupReferences; ++extra) found->Release();
  return held;
}

// The current editor's selection set, or null without an editor. The caller gives the set back
// through ReleaseGetterResult with m_getterReferences, as is done here for the editor.
ZORCSO* MEKProbeSession::SelectionSet() {
  ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
  if (!editor) return nullptr;
  ZORCSO* cso = editor->GetCSO();
  ReleaseGetterResult(editor, m_getterReferences);
  return cso;
}

void MEKProbeSession::ReleaseGetterResult(ZORBaseUnknown* iObject, int iReferences) {
  if (!iObject) return;
  // Zero, the count for a lent object, releases nothing, so callers need no case of their own for
  // it.
  for (int i = 0; i < iReferences; ++i) iObject->Release();
}

void MEKProbeSession::ProbeRegistration() {
  const MEKRegistrationCalls& calls = MEKRegistrationCallsSoFar();
  bool once = true;
  bool ordered = true;
  int total = 0;
  int previous = 0;
  std::string seen;
  // Entries are numbered from 1. A firstCall of 0 stands for an entry that was not called, and is
  // left out of the text below.
  for (int position = 1; position <= calls.entries; ++position) {
    total += calls.calls[position];
    once = once && calls.calls[position] == 1;
    // First calls have to rise strictly from entry to entry: 1, 2, 3 is in order, while 2, 1 fails
    // at the second entry. An entry that was not called fails too, as 0 is not greater than
    // previous.
    ordered = ordered && calls.firstCall[position] > previous;
    previous = calls.firstCall[position];
    seen += (seen.empty() ? "" : "; ") + std::string("entry ") + std::to_string(position) + ": " +
            Count(calls.calls[position], "call") +
            (calls.firstCall[position] ? ", first as call " + std::to_string(calls.firstCall[position]) : "");
  }
  // If the calls counted before the first use equal the calls counted in total, none came
  // afterwards.
  const bool beforeUse = calls.callsBeforeUse == total;
  seen += beforeUse ? "; all before the late type was first created" : "; some after the late type was first created";
  m_report.Set("registration-entries", once && ordered && beforeUse ? MEKVerdict::Holds : MEKVerdict::DoesNotHold, seen);
}

// Measures how many references a lookup hands its caller by comparing the component's count before
// and after it. Besides the verdict it sets m_lookupReferences, by which Lookup balances its later
// calls.
void MEKProbeSession::ProbeOutParameter() {
  ZORString name;
  ZORHandle<ZORICAfrComponent> scratch = MakeScratch(name);
  if (!scratch) {
    m_report.Set("out-parameter-reference", MEKVerdict::CannotBeObserved,
                 "the host made no window of the probe's description, so there was no component to look up");
    return;
  }
  // Taken while scratch holds its reference, so that reference is in both readings and cancels
  // out.
  const int before = References(scratch.get());
  ZORICAfrComponent* found = nullptr;
  const HRESULT result = ZORCAfrComponentServices::ZORCAfrGetComponent(name, found);
  if (!found) {
    m_report.Set("out-parameter-reference", MEKVerdict::DoesNotHold,
                 "ZORCAfrGetComponent gave no component for a live one (" + MEKProbeHex(result) + ")");
  } else if (found == scratch.get()) {
    // With a count of 2 before and 3 after, the lookup handed 1. Another number makes the verdict
    // DoesNotHold, but it is still remembered and given back, so that the count returns to where
    // it was.
    const int handed = References(found) - before;
    m_lookupReferences = handed;
    for (int i = 0; i < handed; ++i) found->Release();
    m_report.Set("out-parameter-reference", handed == 1 ? MEKVerdict::Holds : MEKVerdict::DoesNotHold,
                 "the component's count went from " + std::to_string(before) + " to " + std::to_string(before + handed) +
                     " with the lookup: it handed " + Count(handed, "reference"));
  } else {
    // Another object stands for the component: the reference it carries is the caller's when the
    // caller holds its only one.
    const int own = References(found);
    // There is no earlier count to compare with for another object, so any reference it holds is
    // taken as one for the caller.
    m_lookupReferences = own >= 1 ? 1 : 0;
    if (m_lookupReferences) found->Release();
    m_report.Set("out-parameter-reference", own >= 1 ? MEKVerdict::Holds : MEKVerdict::DoesNotHold,
                 "the lookup gave another object than the instantiated component, holding " + Count(own, "reference"));
  }
  // The probe's own reference goes first, so that it does not keep the component alive past its
  // deletion.
  scratch.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
}

void MEKProbeSession::ProbeLookup() {
  ZORString name;
  ZORHandle<ZORICAfrComponent> scratch = MakeScratch(name);
  if (!scratch) {
    m_report.Set("lookup-same-object", MEKVerdict::CannotBeObserved,
                 "the host made no window of the probe's description, so there was no component to look up");
    return;
  }
  {
    // Both results are held while they are compared: if the first were released, a second object
    // could be made at the same address and pass for the same one. The block ends before the
    // deletion, so neither outlasts it.
    const ZORHandle<ZORICAfrComponent> first = Lookup(name);
    const ZORHandle<ZORICAfrComponent> second = Lookup(name);
    if (!first || !second) {
      m_report.Set("lookup-same-object", MEKVerdict::DoesNotHold, "ZORCAfrGetComponent gave no component for a live one");
    } else if (first.get() == second.get() && first.get() == scratch.get()) {
      m_report.Set("lookup-same-object", MEKVerdict::Holds,
                   "two lookups gave the instantiated component itself, both times");
    } else {
      // Reached only when the addresses differ somewhere. IsEqual adds to the text whether the
      // host regards the two as one object; it does not change the verdict.
      const bool equal = first->IsEqual(second.get()) != 0;
      m_report.Set("lookup-same-object", MEKVerdict::DoesNotHold,
                   std::string(first.get() == second.get() ? "two lookups gave one object, not the instantiated component"
                                                           : "two lookups gave two objects") +
                       "; IsEqual says they present " + (equal ? "the same object" : "different objects"));
    }
  }
  scratch.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
}

void MEKProbeSession::ProbeUsedName() {
  ZORString name;
  ZORHandle<ZORICAfrComponent> scratch = MakeScratch(name);
  if (!scratch) {
    m_report.Set("used-name-refused", MEKVerdict::CannotBeObserved,
                 "the host made no window of the probe's description, so no name was in use");
    return;
  }
  ZORICAfrComponent* again = nullptr;
  const HRESULT result =
      ZORCAfrComponentServices::ZORCAfrInstantiateComponent(kMEKProbeDescriptionFile, kMEKProbeComponent, name, again);
  // The pointer decides; the result code is only quoted in the text.
  if (!again) {
    m_report.Set("used-name-refused", MEKVerdict::Holds,
                 "a second instantiation under the live component's name gave none (" + MEKProbeHex(result) + ")");
  } else {
    const bool same = again == scratch.get();
    m_report.Set("used-name-refused", MEKVerdict::DoesNotHold,
                 std::string("a second instantiation under the live component's name gave ") +
                     (same ? "that component again" : "another component") + " (" + MEKProbeHex(result) + ")");
    // Gives back the reference the second instantiation handed out, whether it is the same
    // component or another one.
    again->Release();
  }
  scratch.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
}

// Leaves the component as the only holder of a scratch controller, deletes the component and looks
// at once whether the controller's destructor has run. Then it instantiates under the same name to
// see whether the name is free. Both items are set on each path.
void MEKProbeSession::ProbeDeletion() {
  ZORString name;
  ZORHandle<ZORICAfrComponent> scratch = MakeScratch(name);
  if (!scratch) {
    const char* why = "the host made no window of the probe's description, so there was none to delete";
    m_report.Set("deletion-releases-controller", MEKVerdict::CannotBeObserved, why);
    m_report.Set("deletion-frees-name", MEKVerdict::CannotBeObserved, why);
    return;
  }
  {
    // The two handles live in this block only. At its end they give up their references, which
    // leaves the one SetController made the component take.
    const auto controller =
        ZORHandle<MEKProbeController>::Adopt(MEKProbeController::Create(MEKProbeController::Role::Scratch, this, name));
    // Counted only if the controller was made, since its destructor is what takes one off again.
    if (controller) ++m_scratchControllers;
    const auto controllerInterface = ZORHandle<ZORICAfrComponentController>::Query(controller.get());
    // Without an attached controller neither item can be observed, so the window is deleted and
    // both are set to say so.
    if (!controllerInterface || FAILED(scratch->SetController(controllerInterface.get()))) {
      m_report.Set("deletion-releases-controller", MEKVerdict::CannotBeObserved,
                   "no controller could be attached to a window of the probe's");
      m_report.Set("deletion-frees-name", MEKVerdict::CannotBeObserved,
                   "no controller could be attached to a window of the probe's");
      scratch.Reset();
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
      return;
    }
  }
  // The component holds the controller's last reference now.
  scratch.Reset();
  // Read just before the deletion. If the controller is destroyed inside the call, the count has
  // dropped when it returns, say from 1 to 0; a destruction that comes later does not count as
  // holding.
  const int alive = m_scratchControllers;
  const HRESULT deleted = ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
  const bool released = m_scratchControllers < alive;
  m_report.Set("deletion-releases-controller", released ? MEKVerdict::Holds : MEKVerdict::DoesNotHold,
               std::string("the component held its controller's last reference; when ZORCAfrDeleteComponent returned (") +
                   MEKProbeHex(deleted) + ") the controller " + (released ? "was destroyed" : "was still alive"));

  // Tried right after the deletion, before control goes back to the host's event loop, so that a
  // name freed later shows as still in use.
  ZORICAfrComponent* again = nullptr;
  const HRESULT result =
      ZORCAfrComponentServices::ZORCAfrInstantiateComponent(kMEKProbeDescriptionFile, kMEKProbeComponent, name, again);
  if (again) {
    // Reference first, then deletion, as with the other scratch windows, so that the trial leaves
    // no window behind.
    again->Release();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
    m_report.Set("deletion-frees-name", MEKVerdict::Holds,
                 "a component was instantiated under the name right after the deletion returned");
  } else {
    m_report.Set("deletion-frees-name", MEKVerdict::DoesNotHold,
                 "instantiating under the name right after the deletion returned gave no component (" +
                     MEKProbeHex(result) + ")");
  }
}

// Adds the host's answer to the item without changing its verdict, as the answer does not show
// whether the user was told anything.
void MEKProbeSession::NoteUnknownDeletion() {
  const HRESULT result = ZORCAfrComponentServices::ZORCAfrDeleteComponent(kNeverUsedName);
  const MEKProbeItem* item = m_report.Find("unknown-deletion");
  if (!item) return;
  // The new text is built from the old one before Set replaces it. Each call would append another
  // sentence; OnReady runs the probes once, so it is added once.
  m_report.Set("unknown-deletion", MEKVerdict::CannotBeObserved,
               item->observed + " Deleting a name never used answered " + MEKProbeHex(result) + ".");
}

// Calls each getter twice and compares the object's count after each call, so that the references
// the second call handed can be told from those already there. It leaves in m_getterReferences
// what SelectionSet and its callers later give back.
void MEKProbeSession::ProbeGetters() {
  struct Getter {
    const char* name;
    // A plain function pointer, to which only lambdas without captures convert; the session is
    // therefore passed as an argument for the rows that need it.
    ZORBaseUnknown* (*get)(MEKProbeSession&);
  };
  static const Getter kGetters[] = {
      {"GetCurrentLayout", [](MEKProbeSession&) -> ZORBaseUnknown* { return ZORFrmLayout::GetCurrentLayout(); }},
      {"GetCurrentViewer", [](MEKProbeSession&) -> ZORBaseUnknown* { return ZORVizViewer::GetCurrentViewer(); }},
      {"GetCurrentEditor", [](MEKProbeSession&) -> ZORBaseUnknown* { return ZORFrmEditor::GetCurrentEditor(); }},
      // The editor's reference, where the getters hand one, is given back once the count is read.
      {"GetCSO",
       [](MEKProbeSession& ioSession) -> ZORBaseUnknown* {
         // This row has to come after GetCurrentEditor's, which has by then raised
         // m_getterReferences if that getter hands references.
         ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
         ZORBaseUnknown* cso = editor ? editor->GetCSO() : nullptr;
         ioSession.ReleaseGetterResult(editor, ioSession.m_getterReferences);
         return cso;
       }},
      {"GetImpl",
       [](MEKProbeSession& ioSession) -> ZORBaseUnknown* {
         // The handle gives its reference back on return, so the object returned has to live on by
         // the references the window's component holds.
         const auto tie = ZORHandle<ZORICAfrComponentController>::Query(ioSession.m_window);
         return tie ? tie->GetImpl() : nullptr;
       }},
  };
  std::string handedBy;
  std::string lentBy;
  std::string absent;
  for (const Getter& getter : kGetters) {
    ZORBaseUnknown* first = getter.get(*this);
    // A getter without an object says nothing about lending, so it is named in the text but does
    // not count against the verdict.
    if (!first) {
      absent += (absent.empty() ? "" : ", ") + std::string(getter.name);
      continue;
    }
    // Read after the first call, so what that call handed is already in this number.
    const int before = References(first);
    ZORBaseUnknown* second = getter.get(*this);
    if (second != first) {
      // A getter that answers another object each time holds it for the caller or not: it cannot be
      // told, so nothing is given back.
      handedBy += (handedBy.empty() ? "" : ", ") + std::string(getter.name) + " (another object each call)";
      continue;
    }
    // With 3 after the first call and 4 after the second, one call hands 1, and the 2 references
    // from both calls are given back. A lent object shows 0 and nothing is released.
    const int handed = References(first) - before;
    ReleaseGetterResult(first, 2 * handed);
    // Keeps the highest number seen over the getters, not that of the last one, so a later getter
    // that lends does not reset it.
    if (handed > m_getterReferences) m_getterReferences = handed;
    if (handed == 0)
      lentBy += (lentBy.empty() ? "" : ", ") + std::string(getter.name);
    else
      handedBy += (handedBy.empty() ? "" : ", ") + std::string(getter.name) + " (" + Count(handed, "reference") + ")";
  }
  std::string seen;
  if (!lentBy.empty()) seen += "lent: " + lentBy;
  if (!handedBy.empty()) seen += (seen.empty() ? "" : "; ") + std::string("handed a reference: ") + handedBy;
  if (!absent.empty()) seen += (seen.empty() ? "" : "; ") + std::string("nothing to observe: ") + absent;
  // Three outcomes: no getter gave an object, so nothing was observed; each object seen was lent,
  // so the assumption holds; or at least one getter landed in handedBy, and it does not.
  if (lentBy.empty() && handedBy.empty())
    m_report.Set("getters-lend", MEKVerdict::CannotBeObserved, "no getter gave an object: " + absent);
  else
    m_report.Set("getters-lend", handedBy.empty() ? MEKVerdict::Holds : MEKVerdict::DoesNotHold, seen);
}

void MEKProbeSession::ProbeNullHandle() {
  try {
    const ZORHandle<ZORICAfrComponent> empty;
    // The operator is called by name and its result dropped, so that a handle which raises nothing
    // only gives a pointer. Calling a member through the handle would use that null pointer.
    static_cast<void>(empty.operator->());
    m_report.Set("null-handle-error", MEKVerdict::DoesNotHold, "using an empty handle raised nothing");
  } catch (const ZORNullHandleError& error) {
    // This handler stands first, so that the expected error is not taken by the more general ones
    // below, which count as DoesNotHold.
    m_report.Set("null-handle-error", MEKVerdict::Holds,
                 std::string("using an empty handle raised ZORNullHandleError for ") + error.HandleType());
  } catch (const std::exception& error) {
    m_report.Set("null-handle-error", MEKVerdict::DoesNotHold,
                 std::string("using an empty handle raised another exception: ") + error.what());
  } catch (...) {
    m_report.Set("null-handle-error", MEKVerdict::DoesNotHold,
                 "using an empty handle raised something that is no std::exception");
  }
}

void MEKProbeSession::ProbeJsonWriter() {
  ZORUnicodeString written;
  {
    // The block ends the stream and the pool before the text is examined, so that the writer is
    // finished with it.
    ZOROmxJson pool;
    ZOROmxAny map = pool.Map();
    map.SetMember("text", pool.Text(ZORUnicodeString(u"one\ntwo")));
    ZOROmxTextStream stream(written, ZOROmxTextStream::json_mode);
    stream << map;
  }
  // Searches for the quoted value with a backslash and n in it, not for the whole map, so the
  // writer's spacing around the member does not matter.
  const bool escaped = View(written).find(u"\"one\\ntwo\"") != std::u16string_view::npos;
  m_report.Set("json-line-feeds", escaped ? MEKVerdict::Holds : MEKVerdict::DoesNotHold,
               "the map {\"text\": \"one\" LF \"two\"} was written as " + Text(written));
}

void MEKProbeSession::ProbeTokenizer() {
  const ZORUnicodeString text(u",a,,b,");
  ZORToken tokens(text);
  const ZORUnicodeString separators(u",");
  std::vector<std::u16string> pieces;
  std::string seen;
  // Five calls are as many as a plain cut at each comma would give: empty, a, empty, b, empty. A
  // tokenizer that skips empty pieces gives a, b and then three empty ones, so the two kinds
  // already differ at the first call.
  for (int i = 0; i < 5; ++i) {
    const ZORUnicodeString piece = tokens.GetNextToken(separators);
    pieces.emplace_back(View(piece));
    seen += (seen.empty() ? "" : ", ") + Text(piece);
  }
  const bool holds = pieces == std::vector<std::u16string>{u"a", u"b", u"", u"", u""};
  m_report.Set("tokenizer-empty-pieces", holds ? MEKVerdict::Holds : MEKVerdict::DoesNotHold,
               "\",a,,b,\" cut at \",\" gave, call by call: " + seen);
}

void MEKProbeSession::ProbeNarrowText() {
  // Characters of Latin-1, beyond it, and beyond the 16-bit plane.
  const ZORUnicodeString sample(u"https://\u00fcber.example/\u0192\u2192\U0001F30D");
  const ZORUnicodeString sampleBack(sample.ConvertToChar());
  bool holds = sampleBack == sample;
  std::string seen = "a text with characters beyond ASCII came back " + std::string(holds ? "unchanged" : "as " + Text(sampleBack));
  ZORUnicodeString url;
  int index = 0;
  int count = 0;
  // The argument is compared as well where the host gives it; without it the sample alone decides.
  if (SUCCEEDED(QMTSysTSGetArg(kMEKProbeUrlArgument, index, count, url))) {
    const ZORUnicodeString urlBack(url.ConvertToChar());
    // Both texts have to survive: a sample that failed is not made good by an argument in plain
    // ASCII.
    holds = holds && urlBack == url;
    seen += std::string("; \"Url\" ") + Text(url) + (urlBack == url ? " came back unchanged" : " came back as " + Text(urlBack));
  } else {
    seen += "; the host gave no \"Url\"";
  }
  m_report.Set("narrow-text", holds ? MEKVerdict::Holds : MEKVerdict::DoesNotHold, seen);
}

// Has the page send a message back and checks whether it arrived while the script call was still
// running. OnEcho does the receiving; an answer that comes later corrects the item there.
void MEKProbeSession::ProbeScript() {
  if (!m_window) {
    m_report.Set("script-runs-at-call", MEKVerdict::CannotBeObserved, "the probe's window has no controller");
    return;
  }
  // Set before the script is handed over, since the answer may come from inside the call. It has
  // to be the number the script below sends, or OnEcho drops the answer.
  m_echoToken = 1;
  const std::u16string script =
      u"hostAdapter.send('" + std::u16string(kMEKProbeEchoMessage) + u"=" + u"1" + u"');";
  // Up only while RunInPage runs; OnEcho copies it to tell an answer inside the call from a later
  // one.
  m_echoInCall = true;
  const HRESULT result = RunInPage(ZORUnicodeString(std::u16string_view(script)));
  m_echoInCall = false;
  if (FAILED(result)) {
    m_report.Set("script-runs-at-call", MEKVerdict::CannotBeObserved,
                 "the echo script could not be handed to the page (" + MEKProbeHex(result) + ")");
  } else if (m_echoedInCall) {
    m_report.Set("script-runs-at-call", MEKVerdict::Holds,
                 "the page answered the echo script before ExecuteScript returned");
  } else {
    // The verdict for now: if the answer still comes, OnEcho keeps the verdict, replaces the text
    // and publishes again.
    m_report.Set("script-runs-at-call", MEKVerdict::DoesNotHold,
                 "the page had not answered the echo script when ExecuteScript returned");
  }
}

// Makes two subscriptions to the selection set and ends one of them. What they show depends on the
// user changing the selection, so both items stay Pending here and OnSelectionChange settles them
// later.
void MEKProbeSession::ProbeSubscription() {
  ZORCSO* cso = m_window ? SelectionSet() : nullptr;
  if (!cso) {
    const char* why = "the host had no current editor with a selection set to subscribe to";
    m_report.Set("remove-callback", MEKVerdict::CannotBeObserved, why);
    m_report.Set("selection-first-list", MEKVerdict::CannotBeObserved, why);
    return;
  }
  // The size to compare the first notification with; OnSelectionChange brings it up to date after
  // each change.
  m_lastSelectionSize = cso->GetSize();
  // The subscription to be removed is made first, so that a host calling subscriptions in the order
  // they were made calls it before the witness.
  m_removed = m_window->Subscribe(cso);
  m_witness = m_window->Subscribe(cso);
  // The set is not used after the subscriptions are made, so the getter's references go back here,
  // ahead of the paths that part below.
  ReleaseGetterResult(cso, m_getterReferences);
  if (!m_removed || !m_witness) {
    const char* why = "AddCallback made no subscription to the selection set";
    m_report.Set("remove-callback", MEKVerdict::CannotBeObserved, why);
    m_report.Set("selection-first-list", MEKVerdict::CannotBeObserved, why);
    // If only one of the two was made, it is ended again, so that no subscription stays behind
    // that nothing evaluates.
    if (m_removed) m_window->Unsubscribe(m_removed);
    if (m_witness) m_window->Unsubscribe(m_witness);
    m_removed = m_witness = 0;
    return;
  }
  // Ends the subscription but leaves its id in m_removed, so that OnSelectionChange can recognise
  // a call that still arrives through it.
  const HRESULT removed = m_window->Unsubscribe(m_removed);
  m_report.Set("remove-callback", MEKVerdict::Pending,
               "RemoveCallback answered " + MEKProbeHex(removed) +
                   "; waiting for the next selection change, which decides (change the selection in the host)");
  m_report.Set("selection-first-list", MEKVerdict::Pending,
               "waiting for a selection change that adds to a selection of at least one object");
}

void MEKProbeSession::OnSelectionChange(int iCallbackId, ZORNotification* iNotification) {
  // The check for a nonzero id keeps an id of 0, which stands for no subscription, from matching.
  if (iCallbackId == m_removed && m_removed) {
    ++m_removedCalls;
    // Overrules an earlier Holds: if the host calls the witness first and the ended subscription
    // afterwards, the item still ends as DoesNotHold.
    m_report.Set("remove-callback", MEKVerdict::DoesNotHold,
                 "the subscription ended with RemoveCallback was called by a later selection change (" +
                     Count(m_removedCalls, "call") + ")");
    Publish();
    return;
  }
  if (iCallbackId != m_witness || !m_witness) return;
  ++m_notifications;
  const MEKProbeItem* removal = m_report.Find("remove-callback");
  // Only a pending item turns to Holds, so a call that already came through the ended subscription
  // is not covered up.
  if (removal && removal->verdict == MEKVerdict::Pending)
    m_report.Set("remove-callback", MEKVerdict::Holds,
                 "the first selection change after RemoveCallback reached the other subscription only");

  if (!m_firstListDecided) {
    // A null notification or one of another class leaves change null, which settles the item
    // below.
    auto* change = iNotification && iNotification->IsAKindOf(ZORCSOChangeNotification::ClassName())
                       ? dynamic_cast<ZORCSOChangeNotification*>(iNotification)
                       : nullptr;
    // Read after the change, so its size is that of the new selection; without an editor it counts
    // as 0. The set's references go back as soon as the size is known.
    ZORCSO* cso = SelectionSet();
    const int size = cso ? cso->GetSize() : 0;
    ReleaseGetterResult(cso, m_getterReferences);
    if (!change) {
      m_firstListDecided = true;
      m_report.Set("selection-first-list", MEKVerdict::DoesNotHold,
                   "the selection change's notification is no ZORCSOChangeNotification");
    } else if (change->GetFirstList().Size() != size) {
      m_firstListDecided = true;
      m_report.Set("selection-first-list", MEKVerdict::DoesNotHold,
                   "a change from " + Count(m_lastSelectionSize, "selected object") + " to " + std::to_string(size) +
                       " listed " + std::to_string(change->GetFirstList().Size()) + " in its first list");
    } else if (m_lastSelectionSize > 0 && size > m_lastSelectionSize) {
      m_firstListDecided = true;
      m_report.Set("selection-first-list", MEKVerdict::Holds,
                   "a change from " + Count(m_lastSelectionSize, "selected object") + " to " + std::to_string(size) +
                       " listed all " + std::to_string(size) + " in its first list");
    } else {
      m_report.Set("selection-first-list", MEKVerdict::Pending,
                   Count(m_notifications, "selection change") +
                       " so far, none adding to a selection of at least one object; waiting for one");
    }
    // Kept for the next notification, which is needed as long as the item is undecided.
    m_lastSelectionSize = size;
  }
  DecideSubscriptionItemsWhenDone();
  Publish();
}

void MEKProbeSession::DecideSubscriptionItemsWhenDone() {
  // Ends the witness once the first list is decided; the removal item was settled earlier in the
  // same notification. Without a window controller there is nothing left to unsubscribe through.
  if (!m_firstListDecided || !m_window || !m_witness) return;
  m_window->Unsubscribe(m_witness);
  m_witness = 0;
}

void MEKProbeSession::ProbeOmGuard() {
  try {
    // The outer try covers this guard alone: if the first lock already fails, nothing was learned
    // about taking it twice.
    const qmt::internal::om_guard outer;
    try {
      // A lock that is not re-entrant may block here for good, in which case neither the lines
      // below nor the Publish after this probe are reached.
      const qmt::internal::om_guard inner;
      // Replaces the provisional DoesNotHold that OnReady set and wrote to the file before this
      // probe.
      m_report.Set("om-guard-reentrant", MEKVerdict::Holds, "om_guard was taken a second time on the thread holding it");
    } catch (const std::system_error& error) {
      // A lock that detects the second attempt may throw instead of blocking, and the text then
      // names the deadlock error code if that is what it carried.
      m_report.Set("om-guard-reentrant", MEKVerdict::DoesNotHold,
                   std::string("the second om_guard on the thread holding it threw std::system_error") +
                       (error.code() == std::errc::resource_deadlock_would_occur ? " (resource deadlock would occur)"
                                                                                 : ""));
    } catch (...) {
      m_report.Set("om-guard-reentrant", MEKVerdict::DoesNotHold,
                   "the second om_guard on the thread holding it threw an exception");
    }
  } catch (...) {
    m_report.Set("om-guard-reentrant", MEKVerdict::CannotBeObserved, "the first om_guard threw an exception");
  }
}
