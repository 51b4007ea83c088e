// The probe's session: its window, the page's messages, the report's file and its showing in the
// page; and the window controllers.
#include "MEKProbeSession.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "MEKProbeModule.h"
#include "MEKProbeNames.h"

namespace {

std::atomic<ZORMetaClass*> SessionMeta{nullptr};
std::atomic<ZORMetaClass*> ControllerMeta{nullptr};

// Counts attempts, not open windows: it is raised before the instantiation and not lowered again,
// so a failed or closed window's number is not reused.
int g_windows = 0;

// Text of a page message: a name, "=", a value (the whole text is the name without "=").
struct PageMessage {
  // Both views point into the text that was split, so they are good only as long as that text
  // lives.
  std::u16string_view name;
  std::u16string_view value;
};

PageMessage Split(std::u16string_view iText) {
  // Only the first "=" separates, so the value may hold more of them: "a=b=c" gives the name "a"
  // and the value "b=c".
  const std::size_t equals = iText.find(u'=');
  if (equals == std::u16string_view::npos) return {iText, {}};
  return {iText.substr(0, equals), iText.substr(equals + 1)};
}

// A script argument: within '...', so that the page function receives the text exactly.
std::u16string ScriptArgument(std::string_view iAscii) {
  std::u16string out;
  // Leaves an eighth more room for the added backslashes; a text needing more still grows as
  // usual.
  out.reserve(iAscii.size() + iAscii.size() / 8);
  for (const char c : iAscii) {
    switch (c) {
      case '\\': out += u"\\\\"; break;
      case '\'': out += u"\\'"; break;
      case '\n': out += u"\\n"; break;
      case '\r': out += u"\\r"; break;
      // Each byte becomes one UTF-16 unit, which is right for ASCII only. The report's JSON text
      // keeps to that, since its writer escapes the rest.
      default: out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

// ---- Session ----

MEKProbeSession* MEKProbeSession::Create() { return new MEKProbeSession; }

ZORMetaClass* MEKProbeSession::MetaObject() {
  return MEKProbeLazyRecord(SessionMeta, [] {
    return qmt::internal::fct_RetrieveMetaObject("MEKProbeSession", Implementation, ZORBaseUnknown::MetaObject(),
                                                 "Null", "MEKConformanceProbe", sizeof(MEKProbeSession));
  });
}
ZORMetaClass* MEKProbeSession::GetMetaObject() const { return MetaObject(); }
const char* MEKProbeSession::IsA() const { return MetaObject()->m_className; }
int MEKProbeSession::IsAKindOf(const char* iClassName) const { return MetaObject()->IsAKindOf(iClassName); }

// Makes the window, attaches its controller, gives the page its address and only then shows it.
// The controller comes before the address so that the page's first messages find a receiver.
HRESULT MEKProbeSession::OpenWindow() {
  const ZORString name = ZORString(kMEKProbeWindowPrefix) + ZORString::BuildFromNum(++g_windows);
  ZORICAfrComponent* made = nullptr;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(kMEKProbeDescriptionFile, kMEKProbeComponent, name, made);
  // The pointer decides, not the call's result: without a component there is nothing to attach to
  // or to delete.
  if (!made) return E_FAIL;
  const auto component = ZORHandle<ZORICAfrComponent>::Adopt(made);
  m_windowName = name;

  const auto controller = ZORHandle<MEKProbeController>::Adopt(MEKProbeController::Create(
      MEKProbeController::Role::Window, this, name));
  const auto controllerInterface = ZORHandle<ZORICAfrComponentController>::Query(controller.get());
  // A window without a controller could not receive the ready message that starts the probes, so
  // it is deleted again. The error code tells a controller that could not be made from one that
  // could not be attached.
  if (!controllerInterface || FAILED(component->SetController(controllerInterface.get()))) {
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(ZORString(name));
    return controller ? E_NOINTERFACE : E_OUTOFMEMORY;
  }
  // A plain pointer, since the controller holds the session by a counted handle and a counted one
  // back would keep both alive. The controller's destructor clears it through
  // OnWindowControllerGone.
  m_window = controller.get();

  ZORUnicodeString address;
  int index = 0;
  int count = 0;
  // Without the argument, or when a step below fails, the window still opens and S_OK is returned,
  // but no address has been set.
  if (SUCCEEDED(QMTSysTSGetArg(kMEKProbeUrlArgument, index, count, address))) {
    address.Append(ZORUnicodeString(kMEKProbePagePath));
    ZORICAfrComponentElement* element = nullptr;
    component->GetComponentElement(element, kMEKProbeElement);
    const auto held = ZORHandle<ZORICAfrComponentElement>::Adopt(element);
    ZORICAfrProperty* property = nullptr;
    if (held) held->GetProperty("Url", property);
    const auto url = ZORHandle<ZORICAfrProperty>::Adopt(property);
    ZORBaseUnknown_var boxed;
    if (url && SUCCEEDED(ZORBoxingOfZORUnicodeString::Box(address, boxed))) url->SetValue(boxed, false);
  }
  component->SetTitle(ZORUnicodeString(kMEKProbeTitle));
  component->SetVisible(true);
  return S_OK;
}

void MEKProbeSession::OnReady() {
  if (m_ran) {
    // A page loaded again shows the report again.
    Publish();
    return;
  }
  // Set before the first probe, so that a second ready message arriving from inside one of the
  // host's calls publishes the report as it stands instead of starting the probes again.
  m_ran = true;
  // out-parameter-reference and getters-lend come early: the probes after them take what the host
  // hands them accordingly.
  ProbeRegistration();
  ProbeOutParameter();
  ProbeLookup();
  ProbeUsedName();
  ProbeDeletion();
  NoteUnknownDeletion();
  ProbeGetters();
  ProbeNullHandle();
  ProbeJsonWriter();
  ProbeTokenizer();
  ProbeNarrowText();
  ProbeScript();
  ProbeSubscription();
  // The one probe that may block for good: the report is written before it, with its item saying
  // so, and again once it returns.
  m_report.Set("om-guard-reentrant", MEKVerdict::DoesNotHold,
               "the second om_guard on the thread holding the first had not returned when this report was written "
               "(a host whose lock is not re-entrant blocks there); a later report replaces this one if it returns");
  // Only the file is written here; the page gets the report from the Publish after the probe.
  Publish(true);
  ProbeOmGuard();
  Publish();
}

void MEKProbeSession::OnEcho(const ZORUnicodeString& iToken) {
  int token = 0;
  // Counts an echo only if it is a whole number equal to the token ProbeScript set, and only the
  // first such one, so that a repeated answer does not rewrite the item.
  if (iToken.ConvertToNum(&token) != 1 || token != m_echoToken || m_echoed) return;
  m_echoed = true;
  // Keeps whether RunInPage was still running when the answer came. ProbeScript reads it after the
  // call and sets the item itself, so the in-call case returns below without publishing.
  m_echoedInCall = m_echoInCall;
  if (m_echoInCall) return;
  // The answer came after ExecuteScript returned: the item said so already; now it says when.
  m_report.Set("script-runs-at-call", MEKVerdict::DoesNotHold,
               "the page had not answered the echo script when ExecuteScript returned; it answered later, outside "
               "the call");
  Publish();
}

void MEKProbeSession::OnWindowControllerGone(MEKProbeController* iController) {
  // The comparison matters when OpenWindow fails to attach: that controller is destroyed without
  // having become m_window, and must not clear another one's pointer.
  if (m_window == iController) m_window = nullptr;
}

// The counterpart of the increment in ProbeDeletion, which reads the count to learn whether the
// controller was destroyed.
void MEKProbeSession::OnScratchControllerGone() { --m_scratchControllers; }

HRESULT MEKProbeSession::RunInPage(const ZORUnicodeString& iScript) {
  // The window is found by name on each call, through Lookup, which deals with the references as
  // ProbeOutParameter measured them. A window deleted meanwhile gives E_FAIL.
  const ZORHandle<ZORICAfrComponent> window = Lookup(m_windowName);
  if (!window) return E_FAIL;
  ZORICAfrComponentElement* element = nullptr;
  window->GetComponentElement(element, kMEKProbeElement);
  const auto held = ZORHandle<ZORICAfrComponentElement>::Adopt(element);
  const auto viewer = ZORHandle<ZORICAfrUrlViewer>::Query(held.get());
  if (!viewer) return E_NOINTERFACE;
  return viewer->ExecuteScript(iScript);
}

void MEKProbeSession::Publish(bool iFileOnly) {
  const std::string json = m_report.Json();
  // An unset or an empty variable means that no file is written; the page may still show the
  // report.
  if (const char* file = ZORGetEnv(kMEKProbeReportVariable); file && *file) {
    // Written beside the file and renamed over it, so that a reader never sees half a report.
    const std::filesystem::path path(file);
    std::filesystem::path partial = path;
    partial += ".partial";
    {
      // The block closes the stream before the rename, so that the buffered text is written out
      // before the file takes its final name.
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << json;
    }
    std::error_code ignored;
    // The error_code form does not throw; if the rename fails, an earlier report stays in place.
    std::filesystem::rename(partial, path, ignored);
  }
  // m_window is null once the window's controller is gone; reports from then on go to the file
  // alone.
  if (iFileOnly || !m_window) return;
  const std::u16string script =
      std::u16string(kMEKProbeShowReport) + u"('" + ScriptArgument(json) + u"');";
  RunInPage(ZORUnicodeString(std::u16string_view(script)));
}

// ---- Controllers ----

MEKProbeController* MEKProbeController::Create(Role iRole, MEKProbeSession* iSession, const ZORString& iInstanceName) {
  return new MEKProbeController(iRole, iSession, iInstanceName);
}

// Takes a counted reference to the session, so that the session is still there when the destructor
// reports to it.
MEKProbeController::MEKProbeController(Role iRole, MEKProbeSession* iSession, const ZORString& iInstanceName)
    : ZORCAfrAdapterCAfrComponentController(nullptr, nullptr, false, false, false),
      m_role(iRole),
      m_session(ZORHandle<MEKProbeSession>::Share(iSession)),
      m_instanceName(iInstanceName) {}

MEKProbeController::~MEKProbeController() {
  // The role decides which record is updated: scratch controllers are counted, the window's is
  // remembered by address.
  if (m_role == Role::Scratch)
    m_session->OnScratchControllerGone();
  else
    m_session->OnWindowControllerGone(this);
}

ZORMetaClass* MEKProbeController::MetaObject() {
  return MEKProbeLazyRecord(ControllerMeta, [] {
    return qmt::internal::fct_RetrieveMetaObject("MEKProbeController", Implementation, ZORCommand::MetaObject(), "Null",
                                                 "MEKConformanceProbe", sizeof(MEKProbeController));
  });
}
ZORMetaClass* MEKProbeController::GetMetaObject() const { return MetaObject(); }
const char* MEKProbeController::IsA() const { return MetaObject()->m_className; }
int MEKProbeController::IsAKindOf(const char* iClassName) const { return MetaObject()->IsAKindOf(iClassName); }

HRESULT MEKProbeController::ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) {
  // A scratch controller is there only to be counted, so it handles no event.
  if (!iArg || m_role != Role::Window) return E_FAIL;
  if (iArg->GetEventID() == ZORString(kMEKProbeClosedEvent)) {
    // The name is copied first: the deletion releases this controller.
    const ZORString name = m_instanceName;
    // Nothing of the controller is touched after this call, as its last reference may have gone
    // with the component.
    return ZORCAfrComponentServices::ZORCAfrDeleteComponent(name);
  }
  // The argument list counts from 1, so a size of 1 is enough for [1] below.
  if (iArg->GetEventID() != ZORString(kMEKProbePageEvent) || iArg->GetArguments().Size() < 1) return S_OK;
  ZORUnicodeString text;
  if (FAILED(ZORBoxingOfZORUnicodeString::Unbox(iArg->GetArguments()[1], text))) return S_OK;
  // The message's views point into text, which therefore has to stay in scope until the handlers
  // return.
  const PageMessage message = Split({text.ConvertToWChar(), static_cast<std::size_t>(text.GetLengthInChar())});
  if (message.name == kMEKProbeReadyMessage)
    m_session->OnReady();
  else if (message.name == kMEKProbeEchoMessage)
    m_session->OnEcho(ZORUnicodeString(message.value));
  return S_OK;
}

int MEKProbeController::Subscribe(ZORBaseUnknown* iPublisher) {
  // Returns the subscription's id. ProbeSubscription takes 0 as no subscription, and
  // OnSelectionChange tells the two subscriptions apart by it, as both arrive at the same method.
  return AddCallback(iPublisher, ZORCSOChangeNotification::ClassName(),
                     static_cast<ZORSubscriberMethod>(&MEKProbeController::OnSelectionChange), nullptr);
}

void MEKProbeController::OnSelectionChange(const char*, void*, ZORNotification* iNotification, void*,
                                           int iCallbackId) {
  try {
    // The session may end the subscription from inside this call, so the handle keeps the
    // controller alive until the call is done.
    const auto protect = ZORHandle<MEKProbeController>::Share(this);
    m_session->OnSelectionChange(iCallbackId, iNotification);
  } catch (...) {
    // The host's notification dispatch is not unwound.
  }
}
