// The stand-in's application frame: components built from description files, their elements,
// properties and URL viewers, controllers and their events, the current viewer and layout, the
// message catalog, environment, start-up arguments and the pointer-check report.
#include <tinyxml2.h>

#include <string>
#include <utility>

#include "frame/FrameWorld.h"
#include "hostsim/Journal.h"
#include "hostsim/Text.h"

// Plays the application frame towards a module. Components are built from XML descriptions and
// kept by instance name in the FrameWorld table; the elements, properties and URL viewers obtained
// from them hold their parent alive. Most calls take one path: check the arguments, record the
// call, which may reenter the module or order a failure, ask Stop whether the component was
// deleted, then change state or make an object. Form values choose between several valid host
// behaviours, some of which queue scripts or releases for a later turn of the host's loop.
const IID IID_ZORICAfrComponent = {0x5a0e6c11, 0x2b7d, 0x4f10, {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x01}};
const IID IID_ZORICAfrComponentElement = {0x5a0e6c12, 0x2b7d, 0x4f10, {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x02}};
const IID IID_ZORICAfrProperty = {0x5a0e6c13, 0x2b7d, 0x4f10, {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x03}};
const IID IID_ZORICAfrUrlViewer = {0x5a0e6c14, 0x2b7d, 0x4f10, {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x04}};
const IID IID_ZORICAfrComponentController = {0x5a0e6c15, 0x2b7d, 0x4f10,
                                              {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x05}};
const IID IID_ZORIImmFilterWebInWin = {0x5a0e6c16, 0x2b7d, 0x4f10, {0x9a, 0x31, 0x6e, 0x02, 0xc4, 0x17, 0x80, 0x06}};

namespace hostsim::internal {
namespace {

// The lambda is run for its side effect while the program's static objects are initialized. The
// IIDs stand above it in the same file, so they are initialized before it reads them.
const bool kFrameIIDsRegistered = [] {
  RegisterIIDName(IID_ZORICAfrComponent, "ZORICAfrComponent");
  RegisterIIDName(IID_ZORICAfrComponentElement, "ZORICAfrComponentElement");
  RegisterIIDName(IID_ZORICAfrProperty, "ZORICAfrProperty");
  RegisterIIDName(IID_ZORICAfrUrlViewer, "ZORICAfrUrlViewer");
  RegisterIIDName(IID_ZORICAfrComponentController, "ZORICAfrComponentController");
  RegisterIIDName(IID_ZORIImmFilterWebInWin, "ZORIImmFilterWebInWin");
  return true;
}();

// tinyxml2 gives null for an attribute that is absent, and a std::string must not be built from
// null. A missing attribute therefore reads like an empty one.
std::string Text(const char* iText) { return iText ? iText : ""; }

// The result points into iDescription.elements, so it lasts as long as that vector is neither
// changed nor destroyed. Of two elements with the same name the first is found.
const ElementDescription* FindElement(const ComponentDescription& iDescription, const std::string& iName) {
  for (const ElementDescription& element : iDescription.elements)
    if (element.name == iName) return &element;
  return nullptr;
}

// Reads the description of iComponent from iFile in the description folder; nullopt when the file
// cannot be read or does not describe that component.
std::optional<ComponentDescription> ReadDescription(const std::string& iFile, const std::string& iComponent) {
  tinyxml2::XMLDocument document;
  const std::string path = Frame().descriptionFolder + "/" + iFile;
  if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  // Component elements are looked for at the top level of the document, as siblings; those wrapped
  // in another root element are not found. The first one with the wanted name wins.
  for (const tinyxml2::XMLElement* component = document.FirstChildElement("Component"); component;
       component = component->NextSiblingElement("Component")) {
    if (Text(component->Attribute("name")) != iComponent) continue;
    ComponentDescription description{iFile, iComponent, {}};
    for (const tinyxml2::XMLElement* element = component->FirstChildElement("Element"); element;
         element = element->NextSiblingElement("Element")) {
      // The reference into the vector is good until the next emplace_back, which comes with the
      // next Element, after this one's properties have been read. The strings are copies, since
      // the attribute texts die with the document.
      ElementDescription& out = description.elements.emplace_back();
      out.name = Text(element->Attribute("name"));
      out.type = Text(element->Attribute("type"));
      for (const tinyxml2::XMLElement* property = element->FirstChildElement("Property"); property;
           property = property->NextSiblingElement("Property"))
        out.properties.push_back(Text(property->Attribute("name")));
    }
    return description;
  }
  return std::nullopt;
}

// An element of a component; it keeps its component alive so that a late call is caught as misuse.
class FrameElement final : public ZORICAfrComponentElement, public Describable {
 public:
  // The description is copied into the element and the component is shared, so the element depends
  // on no table entry: after a deletion it can still reach the component and ask its Stop.
  FrameElement(FrameComponent* iComponent, const ElementDescription& iDescription)
      : m_component(ZORHandle<FrameComponent>::Share(iComponent)), m_description(iDescription) {}

  HRESULT GetProperty(const ZORString& iName, ZORICAfrProperty*& oProperty) override;
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::FrameElement", ZORBaseUnknown::MetaObject(), Implementation);
  }
  std::string Describe() const override { return m_component->instanceName + "/" + m_description.name; }

  FrameComponent& Component() const { return *m_component.get(); }
  const std::string& Name() const { return m_description.name; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override;

 private:
  ZORHandle<FrameComponent> m_component;
  const ElementDescription m_description;
};

class FrameProperty final : public ZORICAfrProperty, public Describable {
 public:
  FrameProperty(FrameElement* iElement, std::string iName)
      : m_element(ZORHandle<FrameElement>::Share(iElement)), m_name(std::move(iName)) {}

  HRESULT SetValue(const ZORBaseUnknown_var& iValue, bool iNotify) override;
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::FrameProperty", ZORBaseUnknown::MetaObject(), Implementation);
  }
  // The parents' names are chained: property "Url" of element "view" in the instance "main" is
  // described as "main/view/Url".
  std::string Describe() const override { return m_element->Describe() + "/" + m_name; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    if (iIID != IID_ZORICAfrProperty) return E_NOINTERFACE;
    // The reference is counted before the pointer goes out, since the caller has to release it.
    // The cast selects the interface's part of the object; a void pointer carries no type with
    // which to adjust it later.
    AddRef();
    *oPPV = static_cast<ZORICAfrProperty*>(this);
    return S_OK;
  }

 private:
  ZORHandle<FrameElement> m_element;
  const std::string m_name;
};

class FrameUrlViewer final : public ZORICAfrUrlViewer, public Describable {
 public:
  explicit FrameUrlViewer(FrameElement* iElement) : m_element(ZORHandle<FrameElement>::Share(iElement)) {}

  HRESULT ExecuteScript(const ZORUnicodeString& iScript) override;
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::FrameUrlViewer", ZORBaseUnknown::MetaObject(), Implementation);
  }
  // A viewer goes by its element's name, as it is another side of the same element and has no name
  // of its own.
  std::string Describe() const override { return m_element->Describe(); }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    if (iIID != IID_ZORICAfrUrlViewer) return E_NOINTERFACE;
    AddRef();
    *oPPV = static_cast<ZORICAfrUrlViewer*>(this);
    return S_OK;
  }

 private:
  ZORHandle<FrameElement> m_element;
};

Json ComponentArgs(const FrameComponent& iComponent) {
  Json args = Json::object();
  args["component"] = iComponent.instanceName;
  return args;
}

// Starts from the component's arguments and adds the element, so that records of element, property
// and script calls name the component under the same key.
Json ElementArgs(const FrameElement& iElement) {
  Json args = ComponentArgs(iElement.Component());
  args["element"] = iElement.Name();
  return args;
}

// Looks the name up among the properties the element's description lists and makes a new
// FrameProperty for a match, so two calls for one name give two objects. A name that is not listed
// gives E_FAIL and a null result.
HRESULT FrameElement::GetProperty(const ZORString& iName, ZORICAfrProperty*& oProperty) {
  const void* caller = HOSTSIM_CALLER();
  CheckOutEmpty(caller, oProperty, "GetProperty");
  CheckName(caller, iName, "GetProperty");
  // The verdict has two ways to spoil a call: as a condition it demands failure, and its
  // nullResult demands S_OK with a null pointer. The second is looked at after Stop, so a deleted
  // component is noticed first.
  const CallVerdict verdict = RecordPointerCall("GetProperty", [&] {
    Json args = ElementArgs(*this);
    args["property"] = Utf8(iName);
    return args;
  });
  // Cleared after CheckOutEmpty has seen what the caller passed in; clearing it earlier would hide
  // a pointer that was not empty. The failing returns below thus leave null behind.
  oProperty = nullptr;
  if (verdict) return E_FAIL;
  if (const auto stop = m_component->Stop("GetProperty", true)) return *stop;
  if (verdict.nullResult) return S_OK;
  for (const std::string& property : m_description.properties) {
    if (property != iName.StdString()) continue;
    return HostService(E_OUTOFMEMORY, [&] {
      oProperty = MakeHostObject<FrameProperty>(this, property);
      HandToModule(caller, oProperty, "GetProperty");
      return S_OK;
    });
  }
  return E_FAIL;
}

HRESULT FrameElement::QueryNativeInterface(const IID& iIID, void** oPPV) {
  if (iIID == IID_ZORICAfrComponentElement) {
    AddRef();
    *oPPV = static_cast<ZORICAfrComponentElement*>(this);
    return S_OK;
  }
  // The URL viewer is offered by elements whose description gives the type "UrlViewer"; others
  // answer as if the interface were unknown.
  if (iIID != IID_ZORICAfrUrlViewer || m_description.type != "UrlViewer") return E_NOINTERFACE;
  // Asked here and not for the element's own interface, because this branch makes a new object on
  // the component. The FrameUrlViewer below is a separate object, and its creation reference
  // becomes the caller's.
  if (const auto stop = m_component->Stop("QueryInterface for ZORICAfrUrlViewer", true)) return *stop;
  *oPPV = static_cast<ZORICAfrUrlViewer*>(MakeHostObject<FrameUrlViewer>(this));
  return S_OK;
}

// Whether the change is notified to the page's listeners is the caller's choice; both are valid.
HRESULT FrameProperty::SetValue(const ZORBaseUnknown_var& iValue, bool /*iNotify*/) {
  const void* caller = HOSTSIM_CALLER();
  ZORUnicodeString text;
  int number = 0;
  // The value is tried as a string first and as an int only when that fails, so at most one of the
  // two flags is set. With neither, the value is recorded as null.
  const bool isText = SUCCEEDED(ZORBoxingOfZORUnicodeString::Unbox(iValue, text));
  const bool isNumber = !isText && SUCCEEDED(ZORBoxingOfint::Unbox(iValue, number));
  // A value of the wrong type is reported before the call is recorded; further down it is refused
  // with E_FAIL and the URL stays as it was.
  if (m_name == "Url" && !isText)
    ModuleMisuse(caller, "SetValue of \"Url\" with a value that is no boxed string");
  // The number itself is judged here alone: an int other than 0 and 1 is reported as misuse, but
  // the code below stores whatever int was unboxed.
  if (m_name == "UseContextMenuFlag" && (!isNumber || (number != 0 && number != 1)))
    ModuleMisuse(caller, "SetValue of \"UseContextMenuFlag\" with a value that is no boxed 0 or 1");
  if (RecordCall("SetValue", [&] {
        Json args = ElementArgs(*m_element.get());
        args["property"] = m_name;
        if (isText)
          args["value"] = Utf8(text);
        else if (isNumber)
          args["value"] = number;
        else
          args["value"] = nullptr;
        return args;
      }))
    return E_FAIL;
  FrameComponent& component = m_element->Component();
  if (const auto stop = component.Stop("SetValue")) return *stop;
  // Noted once the component is known to be live, but before the value's type is judged, so a set
  // refused below for its type still counts as an act on the window.
  NoteAct(component.serial, WindowAct::Property);
  if (m_name == "Url") {
    if (!isText) return E_FAIL;
    return HostService(E_OUTOFMEMORY, [&] {
      component.url = hostsim::U16String(text);
      // The URL is stored first and the page loads the stored one. A component without a page
      // merely remembers it.
      if (component.page) component.page->Load(component.url);
      return S_OK;
    });
  } else if (m_name == "UseContextMenuFlag") {
    if (!isNumber) return E_FAIL;
    component.contextMenuFlag = number;
  }
  // Other properties a description names have no effect in the stand-in.
  return S_OK;
}

HRESULT FrameUrlViewer::ExecuteScript(const ZORUnicodeString& iScript) {
  // Recorded before the component is asked whether it is deleted, because recording may reenter
  // the module and the deletion may happen right there.
  if (RecordCall("ExecuteScript", [&] {
        Json args = ElementArgs(*m_element.get());
        args["script"] = Utf8(iScript);
        return args;
      }))
    return E_FAIL;
  FrameComponent& component = m_element->Component();
  if (const auto stop = component.Stop("ExecuteScript")) return *stop;
  // The component keeps the script as a copy that shares its storage: no copy of the units. The
  // script is recorded as handed over; a page that runs out of memory running it fails the call.
  return HostService(E_OUTOFMEMORY, [&] {
    component.scripts.push_back(iScript);
    // A limit of 0 keeps the whole history. Otherwise the oldest scripts go: with a limit of 3 and
    // four scripts, end minus 3 is the second one, so the first is erased.
    if (const std::size_t kept = HistoryLimit(); kept && component.scripts.size() > kept)
      component.scripts.erase(component.scripts.begin(), component.scripts.end() - static_cast<std::ptrdiff_t>(kept));
    // An empty script stays in the history but is not noted as an act; RunScriptInPage makes the
    // same exception when it notes page calls.
    if (OutcomeOn() && !iScript.IsEmpty()) NoteAct(component.serial, WindowAct::Script);
    // Under this form the script is queued with a counted reference to its component, which
    // therefore lives until the queue lets go of it even if it is deleted meanwhile.
    if (FormValue(Form::ScriptRun) != 0) {
      // Run when the host's event loop turns, from a copy: the caller may change its text meanwhile.
      Frame().pendingScripts.emplace_back(ZORHandle<FrameComponent>::Share(&component), iScript);
      return S_OK;
    }
    RunScriptInPage(component, iScript);
    return S_OK;
  });
}

// The class itself serves as the mark of a host viewer: SetViewerFrom and ViewerIdOf recognize one
// by a dynamic_cast to it, and Describe gives the id it was made with.
class HostViewer final : public ZORVizViewer, public Describable {
 public:
  explicit HostViewer(std::string iId) : m_id(std::move(iId)) {}
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::HostViewer", ZORBaseUnknown::MetaObject(), Implementation);
  }
  std::string Describe() const override { return m_id; }

 private:
  const std::string m_id;
};

class HostLayout final : public ZORFrmLayout {
 public:
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::HostLayout", ZORBaseUnknown::MetaObject(), Implementation);
  }
};

}  // namespace

// Runs the script in the component's page and, when outcomes are on, notes the page calls that
// were added while it ran, with their first argument or an empty text.
void RunScriptInPage(FrameComponent& ioComponent, const ZORUnicodeString& iScript) {
  // DeleteComponent takes the page away, so a script that was queued before the deletion and runs
  // after it ends here without effect.
  if (!ioComponent.page) return;
  const bool recorded = OutcomeOn() && !iScript.IsEmpty();
  // The count marks where this script's calls begin: with 2 calls already listed and 1 made by the
  // script, reading from position 2 gives just the new one.
  const std::size_t callsBefore = recorded ? PageCallCount(ioComponent.instanceName) : 0;
  ioComponent.page->RunScript(hostsim::View(iScript));
  if (recorded) {
    // The script has already run, so the notes about it are made where no memory failure is
    // injected; one here would fail a call whose effect has taken place.
    const NoFailureScope sure;
    for (const PageCall& call : PageCallsFrom(ioComponent.instanceName, callsBefore))
      NotePageCall(ioComponent.serial, call.function, call.arguments.empty() ? std::u16string() : call.arguments[0]);
  }
}

// Stands for a component under the component-lookup form: every call is the component's own, made
// for the proxy's caller, and it presents the component (GetImpl, IsEqual).
class FrameComponentProxy final : public ZORICAfrComponent, public Describable {
 public:
  // The proxy holds a reference of its own and can outlive the table's entry. Calls made after the
  // deletion still reach the component, whose Stop answers them.
  explicit FrameComponentProxy(FrameComponent* iComponent) : m_component(ZORHandle<FrameComponent>::Share(iComponent)) {}

  HRESULT SetVisible(bool iVisible) override { return m_component->SetVisible(iVisible); }
  HRESULT SetTitle(const ZORUnicodeString& iTitle) override { return m_component->SetTitle(iTitle); }
  // The caller is read in the proxy's own method and passed along. Going through the component's
  // SetViewer would read it there, and the proxy would be taken for the caller.
  HRESULT SetViewer(const ZORBaseUnknown_var& iViewer) override {
    return m_component->SetViewerFrom(HOSTSIM_CALLER(), iViewer);
  }
  HRESULT GetViewer(ZORBaseUnknown_var& oViewer) override { return m_component->GetViewerFrom(HOSTSIM_CALLER(), oViewer); }
  HRESULT GetComponentElement(ZORICAfrComponentElement*& oElement, const ZORString& iName) override {
    return m_component->GetComponentElementFrom(HOSTSIM_CALLER(), oElement, iName);
  }
  HRESULT SetController(ZORICAfrComponentController* iController) override {
    return m_component->SetControllerFrom(HOSTSIM_CALLER(), iController);
  }
  ZORBaseUnknown* GetImpl(int iFlag) override {
    if (iFlag != 0) ModuleMisuse(HOSTSIM_CALLER(), "GetImpl with the flag " + std::to_string(iFlag));
    // The component is lent, not handed over: no reference is added, so the module must not
    // release the pointer, and the proxy's own reference is what keeps it valid.
    LendToModule(HOSTSIM_CALLER(), m_component.get(), "GetImpl");
    return m_component.get();
  }
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::FrameComponentProxy", ZORBaseUnknown::MetaObject(), Implementation);
  }
  std::string Describe() const override { return m_component->instanceName; }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    if (iIID != IID_ZORICAfrComponent) return E_NOINTERFACE;
    AddRef();
    *oPPV = static_cast<ZORICAfrComponent*>(this);
    return S_OK;
  }

 private:
  ZORHandle<FrameComponent> m_component;
};

namespace {

// Shared by both public overloads. It refuses a live or held name, reads the description, builds
// the component with its page, enters it in the table and gives the caller a reference. The lookup
// comes after the recording, so it sees components made or deleted by reentry.
HRESULT InstantiateComponent(const void* iCaller, const ZORString& iDescriptionFile, const ZORString& iComponentName,
                             const ZORString& iInstanceName, ZORICAfrComponent*& oComponent) {
  CheckOutEmpty(iCaller, oComponent, "ZORCAfrInstantiateComponent");
  CheckName(iCaller, iDescriptionFile, "ZORCAfrInstantiateComponent");
  CheckName(iCaller, iComponentName, "ZORCAfrInstantiateComponent");
  CheckName(iCaller, iInstanceName, "ZORCAfrInstantiateComponent");
  const CallVerdict verdict = RecordPointerCall("ZORCAfrInstantiateComponent", [&] {
    Json args = Json::object();
    args["file"] = Utf8(iDescriptionFile);
    args["component"] = Utf8(iComponentName);
    args["instance"] = Utf8(iInstanceName);
    return args;
  });
  oComponent = nullptr;
  if (verdict) return E_FAIL;
  // Nothing made, yet success reported.
  if (verdict.nullResult) return S_OK;
  FrameWorld& world = Frame();
  const std::string& instance = iInstanceName.StdString();
  if (auto live = world.components.find(instance); live != world.components.end()) {
    // A name in use is normally refused before the description file is read. Under the other form
    // the file and component names are not compared with those of the live component.
    if (FormValue(Form::UsedName) == 0) return E_FAIL;
    // The used-name form: the live component of that name, with a reference for the caller.
    oComponent = live->second.component.get();
    oComponent->AddRef();
    HandToModule(iCaller, oComponent, "ZORCAfrInstantiateComponent");
    return S_OK;
  }
  // DeleteComponent puts names here when a module deletes under the deleted-name form; they stay
  // refused although the table no longer lists them.
  if (world.heldNames.count(instance)) return E_FAIL;
  // Out of memory, nothing is made: the component and its page go again before the table knows it.
  return HostService(E_OUTOFMEMORY, [&] {
    std::optional<ComponentDescription> description =
        ReadDescription(iDescriptionFile.StdString(), iComponentName.StdString());
    if (!description) return E_FAIL;
    // Adopt takes the creation reference without counting another. Should the table's insertion
    // fail, the handle drops that reference and the half-made component goes with its page.
    auto component = ZORHandle<FrameComponent>::Adopt(
        MakeHostObject<FrameComponent>(instance, std::move(*description), MakePage(instance)));
    // The number is taken now but the counter moves after the insertion, so a failure uses up
    // none. With the counter at 7, this component gets 7 and the next one 8.
    component->serial = world.nextSequence;
    // The table takes the creation reference over; the caller gets a reference of its own.
    world.components.emplace(instance, ComponentEntry{component->serial, component});
    ++world.nextSequence;
    // The name is read from the component, because the local description was moved into it.
    NoteWindowOpened(component->serial, instance, component->description.name);
    // Detach empties the handle without releasing, which turns its reference into the caller's. It
    // comes last because the lines above still use the handle.
    oComponent = component.Detach();
    HandToModule(iCaller, oComponent, "ZORCAfrInstantiateComponent");
    return S_OK;
  });
}

}  // namespace

FrameComponent::FrameComponent(std::string iInstanceName, ComponentDescription iDescription,
                               std::unique_ptr<Page> iPage)
    : instanceName(std::move(iInstanceName)), description(std::move(iDescription)), page(std::move(iPage)) {}

FrameComponent::~FrameComponent() = default;

ZORMetaClass* FrameComponent::GetMetaObject() const {
  return HostMetaClass("hostsim::FrameComponent", ZORBaseUnknown::MetaObject(), Implementation);
}

// Tells a call whether to go on: nullopt means yes, a value is the result to return at once. It
// has to be asked after the call was recorded, since a deletion by that call's own reentry is
// judged differently from an earlier one.
std::optional<HRESULT> FrameComponent::Stop(const char* iCall, bool iGetter) const {
  if (!deleted) return std::nullopt;
  // The component was live when this call began and went while it was being recorded, so the
  // module is not blamed. By default the call fails, and for a getter the event is noted.
  if (DeletedByThisCallsReentry(deletedAt)) {
    if (FormValue(Form::DeletedDuringCall) == 0) {
      if (iGetter) NoteWindowGoneInThisCall();
      return E_FAIL;
    }
    // Under the other form a getter still reads the deleted object, which its holders keep in
    // memory, while a setter reports success and changes nothing.
    if (iGetter) return std::nullopt;
    return S_OK;
  }
  // Deleted before this call began: the module used a component it should have let go, so this is
  // reported as misuse as well as failed.
  ReportMisuse(std::string(iCall) + " on the deleted component \"" + instanceName + "\"");
  return E_FAIL;
}

HRESULT FrameComponent::QueryNativeInterface(const IID& iIID, void** oPPV) {
  if (iIID != IID_ZORICAfrComponent) return E_NOINTERFACE;
  AddRef();
  *oPPV = static_cast<ZORICAfrComponent*>(this);
  return S_OK;
}

// The setters share this order: record, which may fail the call, then Stop, then note the act,
// then change the state. A call that fails or meets a deleted component is thus neither noted nor
// carried out.
HRESULT FrameComponent::SetVisible(bool iVisible) {
  if (RecordCall("SetVisible", [&] {
        Json args = ComponentArgs(*this);
        args["visible"] = iVisible;
        return args;
      }))
    return E_FAIL;
  if (const auto stop = Stop("SetVisible")) return *stop;
  NoteAct(serial, WindowAct::Visible);
  visible = iVisible;
  return S_OK;
}

HRESULT FrameComponent::SetTitle(const ZORUnicodeString& iTitle) {
  if (RecordCall("SetTitle", [&] {
        Json args = ComponentArgs(*this);
        args["title"] = Utf8(iTitle);
        return args;
      }))
    return E_FAIL;
  if (const auto stop = Stop("SetTitle")) return *stop;
  NoteAct(serial, WindowAct::Title);
  // Converting the title needs memory, so the work is done inside HostService, which answers
  // E_OUTOFMEMORY when there is none.
  return HostService(E_OUTOFMEMORY, [&] {
    title = hostsim::U16String(iTitle);
    return S_OK;
  });
}

HRESULT FrameComponent::SetViewer(const ZORBaseUnknown_var& iViewer) { return SetViewerFrom(HOSTSIM_CALLER(), iViewer); }

// An empty viewer is accepted and detaches the present one; it is recorded as null.
HRESULT FrameComponent::SetViewerFrom(const void* iCaller, const ZORBaseUnknown_var& iViewer) {
  // Only the host's viewers are attached; anything else is refused.
  if (iViewer && !dynamic_cast<HostViewer*>(iViewer.get())) {
    // Refused before RecordCall is reached, so a foreign object leaves no SetViewer record and the
    // attached viewer stays.
    ModuleMisuse(iCaller, "SetViewer with a " + DescribeObject(iViewer.get()) + ", which is no viewer of the host");
    return E_INVALIDARG;
  }
  if (RecordCall("SetViewer", [&] {
        Json args = ComponentArgs(*this);
        const std::optional<std::string> id = ViewerIdOf(iViewer.get());
        args["viewer"] = id ? Json(*id) : Json(nullptr);
        return args;
      }))
    return E_FAIL;
  if (const auto stop = Stop("SetViewer")) return *stop;
  NoteAct(serial, WindowAct::Viewer);
  viewer = iViewer;
  return S_OK;
}

HRESULT FrameComponent::GetViewer(ZORBaseUnknown_var& oViewer) { return GetViewerFrom(HOSTSIM_CALLER(), oViewer); }

// Gives S_OK with an empty result when no viewer is attached. On the failing returns oViewer keeps
// what the caller had in it, unlike the raw out pointers of the other getters, which are cleared
// first.
HRESULT FrameComponent::GetViewerFrom(const void* iCaller, ZORBaseUnknown_var& oViewer) {
  const CallVerdict verdict = RecordPointerCall("GetViewer", [&] { return ComponentArgs(*this); });
  if (verdict) return E_FAIL;
  if (const auto stop = Stop("GetViewer", true)) return *stop;
  if (verdict.nullResult) {
    oViewer.Reset();
    return S_OK;
  }
  oViewer = viewer;
  HandToModule(iCaller, oViewer.get(), "GetViewer");
  return S_OK;
}

HRESULT FrameComponent::GetComponentElement(ZORICAfrComponentElement*& oElement, const ZORString& iName) {
  return GetComponentElementFrom(HOSTSIM_CALLER(), oElement, iName);
}

// Finds the element in the component's own description and wraps it in a new FrameElement, so
// asking twice for one name gives two objects. An unknown name gives E_FAIL with a null pointer.
HRESULT FrameComponent::GetComponentElementFrom(const void* iCaller, ZORICAfrComponentElement*& oElement,
                                                const ZORString& iName) {
  CheckOutEmpty(iCaller, oElement, "GetComponentElement");
  CheckName(iCaller, iName, "GetComponentElement");
  const CallVerdict verdict = RecordPointerCall("GetComponentElement", [&] {
    Json args = ComponentArgs(*this);
    args["element"] = Utf8(iName);
    return args;
  });
  oElement = nullptr;
  if (verdict) return E_FAIL;
  if (const auto stop = Stop("GetComponentElement", true)) return *stop;
  if (verdict.nullResult) return S_OK;
  const ElementDescription* element = FindElement(description, iName.StdString());
  if (!element) return E_FAIL;
  return HostService(E_OUTOFMEMORY, [&] {
    oElement = MakeHostObject<FrameElement>(this, *element);
    HandToModule(iCaller, oElement, "GetComponentElement");
    return S_OK;
  });
}

HRESULT FrameComponent::SetController(ZORICAfrComponentController* iController) {
  return SetControllerFrom(HOSTSIM_CALLER(), iController);
}

HRESULT FrameComponent::SetControllerFrom(const void* iCaller, ZORICAfrComponentController* iController) {
  // A missing controller is reported but not refused here: the call is still recorded, with null
  // as its controller.
  if (!iController) ModuleMisuse(iCaller, "SetController without a controller on \"" + instanceName + "\"");
  if (RecordCall("SetController", [&] {
        Json args = ComponentArgs(*this);
        // The record names the class of the object behind the interface, which is asked of the
        // controller itself; the null checks cover a missing controller and one without an
        // implementation.
        ZORBaseUnknown* impl = iController ? iController->GetImpl() : nullptr;
        args["controller"] = impl ? Json(impl->IsA()) : Json(nullptr);
        return args;
      }))
    return E_FAIL;
  if (const auto stop = Stop("SetController")) return *stop;
  NoteAct(serial, WindowAct::Controller);
  // The previous controller is released only after the new one is in place, so that its
  // destructor sees the component's final state.
  ZORHandle<ZORICAfrComponentController> previous =
      std::exchange(controller, ZORHandle<ZORICAfrComponentController>::Share(iController));
  previous.Reset();
  return S_OK;
}

// A host viewer gives its bare id, another object a general description, and null gives nothing.
// Because SetViewerFrom refuses foreign objects before it records, its records hold an id or null.
std::optional<std::string> ViewerIdOf(ZORBaseUnknown* iViewer) {
  if (!iViewer) return std::nullopt;
  if (auto* viewer = dynamic_cast<HostViewer*>(iViewer)) return viewer->Describe();
  return DescribeObject(iViewer);
}

// Takes the component out of the table, marks it deleted, then destroys its page and lets go of
// its controller, now or at a later turn. Returns false when the name is unknown. iMadeFrom is the
// sequence counter as it stood when the deleting call began.
bool DeleteComponent(const std::string& iInstanceName, bool iByModule, uint64_t iMadeFrom) {
  FrameWorld& world = Frame();
  auto entry = world.components.find(iInstanceName);
  if (entry == world.components.end()) return false;
  // This handle keeps the component alive for the rest of the function, since erasing the entry
  // takes the table's reference away.
  ZORHandle<FrameComponent> component = std::move(entry->second.component);
  world.components.erase(entry);
  // Tells a component the module meant from one made under the same name during the call. With
  // iMadeFrom 7, serial 5 already existed and counts as the module's choice; serial 7 was made
  // meanwhile and does not.
  const bool chosenByModule = iByModule && component->serial < iMadeFrom;
  if (chosenByModule) NoteAct(component->serial, WindowAct::Delete);
  NoteWindowGone(component->serial, chosenByModule);
  component->deleted = true;
  // The stamp is what lets Stop tell a deletion within a running call from an earlier one.
  component->deletedAt = NextStamp();
  // The page and controller are moved out first, so that code running during their destruction
  // finds the component already marked deleted and without either.
  std::unique_ptr<Page> page = std::move(component->page);
  ZORHandle<ZORICAfrComponentController> controller = std::move(component->controller);
  page.reset();
  if (iByModule && FormValue(Form::DeletedName) != 0) world.heldNames.insert(iInstanceName);
  if (iByModule && FormValue(Form::ControllerRelease) != 0) {
    // Both references move to the queue, so the controller's destructor does not run inside the
    // module's delete call. The name is free in the table all the same.
    world.pendingReleases.emplace_back(std::move(component), std::move(controller));
    return true;
  }
  // The controller may die here, and may call the host from its destructor: the table no longer
  // knows the component.
  controller.Reset();
  component.Reset();
  return true;
}

namespace {
// Counts the nested HostDispatch objects of this thread, so that inner ones do not turn the loop
// in the middle of an outer dispatch.
thread_local int t_dispatchDepth = 0;
}  // namespace

// The old depth is tested: the outermost object sees 0 and turns the loop, a nested one sees 1 and
// does not. During reentry the loop is left alone, as a host call is still under way.
HostDispatch::HostDispatch() {
  if (t_dispatchDepth++ == 0 && !InReentry()) hostsim::TurnHostLoop();
}

HostDispatch::~HostDispatch() {
  // The new depth is tested here: leaving a nested dispatch goes from 2 to 1 and does nothing,
  // leaving the outermost reaches 0 and turns the loop for work queued meanwhile.
  if (--t_dispatchDepth == 0 && !InReentry()) hostsim::TurnHostLoop();
}

// Setting a form back to 0 turns the loop at once, so that work queued under the former value does
// not wait for the next dispatch.
void HostLoopFormSet(int iValue) {
  if (iValue == 0) hostsim::TurnHostLoop();
}

// The world's viewer of iId, made on first use.
ZORVizViewer* WorldViewer(const std::string& iId) {
  // Indexing the map creates an empty handle for a new id, which the next line fills. The world
  // keeps the reference, so the returned pointer is borrowed and one id keeps giving the same
  // viewer.
  ZORHandle<ZORVizViewer>& slot = Frame().viewers[iId];
  if (!slot) slot = ZORHandle<ZORVizViewer>::Adopt(MakeHostObject<HostViewer>(iId));
  return slot.get();
}

// The layout is returned with its creation reference, which whoever calls this has to adopt or
// release.
ZORFrmLayout* MakeLayout() { return MakeHostObject<HostLayout>(); }

}  // namespace hostsim::internal

using hostsim::Json;
using hostsim::CallVerdict;
using hostsim::RecordCall;
using hostsim::RecordPointerCall;
using hostsim::Utf8;
using hostsim::internal::Frame;
using hostsim::internal::HostMetaClass;

ZORICAfrProperty::ZORICAfrProperty() = default;
ZORICAfrProperty::~ZORICAfrProperty() = default;
ZORICAfrUrlViewer::ZORICAfrUrlViewer() = default;
ZORICAfrUrlViewer::~ZORICAfrUrlViewer() = default;
ZORICAfrComponentElement::ZORICAfrComponentElement() = default;
ZORICAfrComponentElement::~ZORICAfrComponentElement() = default;
ZORICAfrComponent::ZORICAfrComponent() = default;
ZORICAfrComponent::~ZORICAfrComponent() = default;
ZORICAfrComponentController::ZORICAfrComponentController() = default;
ZORICAfrComponentController::~ZORICAfrComponentController() = default;

ZORMetaClass* ZORICAfrComponentController::MetaObject() {
  return HostMetaClass("ZORICAfrComponentController", ZORBaseUnknown::MetaObject(), Interface,
                       &IID_ZORICAfrComponentController);
}

ZORCAfrComponentControllerArg::ZORCAfrComponentControllerArg(ZORString iEventID, ZORString iPropertyID,
                                                             ZORListValZORBaseUnknown_var iArguments)
    : m_eventID(std::move(iEventID)), m_propertyID(std::move(iPropertyID)), m_arguments(std::move(iArguments)) {}

ZORCAfrComponentControllerArg::~ZORCAfrComponentControllerArg() = default;

ZORCommand::ZORCommand(ZORCommand* /*iFather*/) {}
ZORCommand::~ZORCommand() = default;

ZORMetaClass* ZORCommand::MetaObject() {
  return HostMetaClass("ZORCommand", ZOREventSubscriber::MetaObject(), Implementation);
}

ZORMetaClass* ZORCommand::GetMetaObject() const { return MetaObject(); }

// A component controller stands in no command tree and on no editor, with its three flags off: that
// is the one form of the base this host defines, and the stand-in keeps none of them.
ZORCAfrAdapterCAfrComponentController::ZORCAfrAdapterCAfrComponentController(ZORCommand* iParent,
                                                                             ZORFrmEditor* iEditor, bool iFlag1,
                                                                             bool iFlag2, bool iFlag3)
    : ZORCommand(iParent) {
  // The findings go into one message: with a parent, no editor and just the first flag set, it
  // reads "a parent command, the flags 100" in its middle part.
  if (iParent || iEditor || iFlag1 || iFlag2 || iFlag3)
    hostsim::internal::ModuleMisuse(
        HOSTSIM_CALLER(), std::string("a component controller constructed with ") + (iParent ? "a parent command, " : "") +
                              (iEditor ? "an editor, " : "") + "the flags " + (iFlag1 ? "1" : "0") + (iFlag2 ? "1" : "0") +
                              (iFlag3 ? "1" : "0") + ": a controller of this host has no parent, no editor and no flag set");
}

ZORCAfrAdapterCAfrComponentController::~ZORCAfrAdapterCAfrComponentController() = default;

// The adapter handles no event by itself and says so with E_NOTIMPL; it does not look at the
// argument, so null does no harm here.
HRESULT ZORCAfrAdapterCAfrComponentController::ComponentActionOnEvent(ZORCAfrComponentControllerArg*) {
  return E_NOTIMPL;
}

HRESULT ZORCAfrAdapterCAfrComponentController::ComponentActionOnDisplayMenu(ZORCAfrComponentControllerArg*) {
  return E_NOTIMPL;
}

// The two overloads differ just in where the out pointer stands. Both read the caller here, before
// the shared function is entered, so that reports name the module's code.
HRESULT ZORCAfrComponentServices::ZORCAfrInstantiateComponent(const ZORString& iDescriptionFile,
                                                              const ZORString& iComponentName,
                                                              const ZORString& iInstanceName,
                                                              ZORICAfrComponent*& oComponent) {
  return hostsim::internal::InstantiateComponent(HOSTSIM_CALLER(), iDescriptionFile, iComponentName, iInstanceName,
                                                 oComponent);
}

HRESULT ZORCAfrComponentServices::ZORCAfrInstantiateComponent(ZORICAfrComponent*& oComponent,
                                                              const ZORString& iDescriptionFile,
                                                              const ZORString& iComponentName,
                                                              const ZORString& iInstanceName) {
  return hostsim::internal::InstantiateComponent(HOSTSIM_CALLER(), iDescriptionFile, iComponentName, iInstanceName,
                                                 oComponent);
}

// Finds a live component by name and returns it in one of three ways chosen by forms: a new proxy,
// the component lent without a reference, or the component with a reference added. The proxy form
// is tested first and so outranks the lending one.
HRESULT ZORCAfrComponentServices::ZORCAfrGetComponent(const ZORString& iInstanceName, ZORICAfrComponent*& oComponent) {
  hostsim::internal::CheckOutEmpty(HOSTSIM_CALLER(), oComponent, "ZORCAfrGetComponent");
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iInstanceName, "ZORCAfrGetComponent");
  const CallVerdict verdict = RecordPointerCall("ZORCAfrGetComponent", [&] {
    Json args = Json::object();
    args["instance"] = Utf8(iInstanceName);
    return args;
  });
  oComponent = nullptr;
  if (verdict) return E_FAIL;
  if (verdict.nullResult) return S_OK;
  auto& components = Frame().components;
  auto entry = components.find(iInstanceName.StdString());
  // Looked up after the recording, so a component deleted by reentry is already missing. An
  // unknown name is a plain failure, not a misuse.
  if (entry == components.end()) return E_FAIL;
  using hostsim::internal::Form;
  using hostsim::internal::FormValue;
  if (FormValue(Form::ComponentLookup) != 0) {
    // The component-lookup form: a new object standing for the component, with its one reference.
    oComponent = hostsim::MakeHostObject<hostsim::internal::FrameComponentProxy>(entry->second.component.get());
    hostsim::internal::HandToModule(HOSTSIM_CALLER(), oComponent, "ZORCAfrGetComponent");
    return S_OK;
  }
  // The default path adds a reference that the caller must release; the lending form adds none,
  // and a release by the caller would take away the table's.
  oComponent = entry->second.component.get();
  if (FormValue(Form::LookupReference) != 0) {
    // The lookup-reference form: the component is lent.
    hostsim::internal::LendToModule(HOSTSIM_CALLER(), oComponent, "ZORCAfrGetComponent");
    return S_OK;
  }
  oComponent->AddRef();
  hostsim::internal::HandToModule(HOSTSIM_CALLER(), oComponent, "ZORCAfrGetComponent");
  return S_OK;
}

// An unknown name fails without a report: modules delete by name whether or not the component
// still exists.
HRESULT ZORCAfrComponentServices::ZORCAfrDeleteComponent(const ZORString& iInstanceName) {
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iInstanceName, "ZORCAfrDeleteComponent");
  // The host looks the name up once the call's own reentry is over: a component made meanwhile.
  const uint64_t madeFrom = Frame().nextSequence;
  // The recording may run module code that makes or deletes components, which is why the sequence
  // counter was read above it and the name is looked up below it.
  const CallVerdict verdict = RecordCall("ZORCAfrDeleteComponent", [&] {
    Json args = Json::object();
    args["instance"] = Utf8(iInstanceName);
    return args;
  });
  // The request is noted before the verdict is looked at, so an attempt that is made to fail, or
  // that names no component, counts as asked too.
  hostsim::internal::NoteDeletionAsked(iInstanceName.StdString());
  if (verdict) return E_FAIL;
  return hostsim::internal::DeleteComponent(iInstanceName.StdString(), true, madeFrom) ? S_OK : E_FAIL;
}

ZORFrmLayout::ZORFrmLayout() = default;
ZORFrmLayout::~ZORFrmLayout() = default;

// The layout is lent: the world keeps the reference and the caller must not release the pointer. A
// failing verdict shows as null, there being no result code to carry it.
ZORFrmLayout* ZORFrmLayout::GetCurrentLayout() {
  if (RecordCall("GetCurrentLayout")) return nullptr;
  ZORFrmLayout* layout = Frame().layout.get();
  hostsim::internal::LendToModule(HOSTSIM_CALLER(), layout, "GetCurrentLayout");
  return layout;
}

ZORVizViewer::ZORVizViewer() = default;
ZORVizViewer::~ZORVizViewer() = default;

// Lends the world's current viewer on the same terms as the layout above: no reference is added,
// and null stands for a call that was made to fail.
ZORVizViewer* ZORVizViewer::GetCurrentViewer() {
  if (RecordCall("GetCurrentViewer")) return nullptr;
  ZORVizViewer* viewer = Frame().currentViewer;
  hostsim::internal::LendToModule(HOSTSIM_CALLER(), viewer, "GetCurrentViewer");
  return viewer;
}

