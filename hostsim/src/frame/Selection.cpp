// The stand-in's editor and selection set, selection paths and their elements, event subscription
// and notifications, the occurrence services, and the selection side of the world.
#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Internal.h"
#include "ZORPLM.h"
#include "frame/FrameWorld.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"

namespace hostsim::internal {

// Defined in PlmServices.cpp.
const Outcome* FindOutcome(std::string_view iService);
void ResetSelectionWorld();

namespace {

ZORMetaClass* SelectionMeta(const char* iName) {
  return HostMetaClass(iName, ZORBaseUnknown::MetaObject(), Implementation);
}

Json Described(ZORBaseUnknown* iObject) { return iObject ? Json(DescribeObject(iObject)) : Json(nullptr); }

}  // namespace

// The stand-in's selection objects, named (not file-local) so that the live-object report names
// them readably.

// What an element of a selection path stands for.
class PathElementInfo : public Describable {
 public:
  explicit PathElementInfo(PathElementSpec iSettings) : settings(std::move(iSettings)) {}
  std::string Describe() const override {
    if (!settings.alias.empty()) return settings.alias;
    std::string text;
    for (const std::string& id : settings.plmid) {
      if (!text.empty()) text += '/';
      text += id;
    }
    return text;
  }

  const PathElementSpec settings;

 protected:
  ~PathElementInfo() = default;
};

// An element answering interface I natively: a product (ZORBaseUnknown, answering nothing), an
// occurrence or a representation occurrence.
template <class I>
class PathNode final : public I, public PathElementInfo {
 public:
  explicit PathNode(PathElementSpec iSettings) : PathElementInfo(std::move(iSettings)) {}
  ZORMetaClass* GetMetaObject() const override {
    if constexpr (std::is_same_v<I, ZORIPLMNavOccurrence>) return SelectionMeta("hostsim::PathOccurrence");
    if constexpr (std::is_same_v<I, ZORIPLMNavRepOccurrence>) return SelectionMeta("hostsim::PathRepOccurrence");
    return SelectionMeta("hostsim::PathProduct");
  }

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    if constexpr (!std::is_same_v<I, ZORBaseUnknown>) {
      if (iIID == I::ClassId() && oPPV) {
        this->AddRef();
        *oPPV = static_cast<I*>(this);
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }
};

static ZORBaseUnknown_var MakeElement(const PathElementSpec& iSettings) {
  switch (iSettings.kind) {
    case PathElementSpec::Occurrence:
      return ZORBaseUnknown_var::Adopt(MakeHostObject<PathNode<ZORIPLMNavOccurrence>>(iSettings));
    case PathElementSpec::RepOccurrence:
      return ZORBaseUnknown_var::Adopt(MakeHostObject<PathNode<ZORIPLMNavRepOccurrence>>(iSettings));
    case PathElementSpec::Product: break;
  }
  return ZORBaseUnknown_var::Adopt(MakeHostObject<PathNode<ZORBaseUnknown>>(iSettings));
}

// A path from the root to a selected object; it holds a reference on each element.
class SelectionPath final : public ZORPathElement, public Describable {
 public:
  explicit SelectionPath(std::vector<ZORBaseUnknown_var> iElements) : m_elements(std::move(iElements)) {}

  ZORBaseUnknown* SearchElement(const IID& iIID) override {
    if (RecordCall("SearchElement", [&] {
          Json args = Json::object();
          args["interface"] = IIDName(iIID);
          return args;
        }))
      return nullptr;
    const int index = LastAnswering(iIID);
    if (index < 0) return nullptr;
    void* found = nullptr;
    QueryInternal(m_elements[static_cast<std::size_t>(index)].get(), iIID, &found);
    auto* element = static_cast<ZORBaseUnknown*>(found);
    HandToModule(HOSTSIM_CALLER(), element, "SearchElement");
    return element;
  }

  ZORPathElement* GetSubPath(const char* iClassName) override {
    if (RecordCall("GetSubPath", [&] {
          Json args = Json::object();
          args["class"] = iClassName ? Json(iClassName) : Json(nullptr);
          return args;
        }))
      return nullptr;
    const std::string className = iClassName ? iClassName : "";
    int index = -1;
    if (className == ZORIPLMNavOccurrence::ClassName())
      index = LastAnswering(IID_ZORIPLMNavOccurrence);
    else if (className == ZORIPLMNavRepOccurrence::ClassName())
      index = LastAnswering(IID_ZORIPLMNavRepOccurrence);
    if (index < 0) return nullptr;
    const void* caller = HOSTSIM_CALLER();
    return HostService(static_cast<ZORPathElement*>(nullptr), [&]() -> ZORPathElement* {
      std::vector<ZORBaseUnknown_var> elements(m_elements.begin(), m_elements.begin() + index + 1);
      ZORPathElement* subPath = MakeHostObject<SelectionPath>(std::move(elements));
      HandToModule(caller, subPath, "GetSubPath");
      return subPath;
    });
  }

  void InitToLeafElement() override {
    // A walk asked for is started even when the call is made to fail: it then walks nothing.
    m_walkStarted = true;
    if (RecordCall("InitToLeafElement")) return;
    m_walk = m_elements.size();
  }

  ZORBaseUnknown* NextFatherElement() override {
    if (RecordCall("NextFatherElement")) return nullptr;
    if (!m_walkStarted) ModuleMisuse(HOSTSIM_CALLER(), "NextFatherElement before InitToLeafElement");
    if (m_walk == 0) return nullptr;
    ZORBaseUnknown* element = m_elements[--m_walk].get();
    LendToModule(HOSTSIM_CALLER(), element, "NextFatherElement");
    return element;
  }

  ZORMetaClass* GetMetaObject() const override { return SelectionMeta("hostsim::SelectionPath"); }
  std::string Describe() const override {
    return m_elements.empty() ? std::string("empty path") : DescribeObject(m_elements.back().get());
  }
  // Whether iElement is an element of this path.
  bool Holds(const ZORBaseUnknown* iElement) const {
    return std::any_of(m_elements.begin(), m_elements.end(),
                       [iElement](const ZORBaseUnknown_var& e) { return e.get() == iElement; });
  }

 private:
  // Position of the last element answering iIID, or -1.
  int LastAnswering(const IID& iIID) const {
    for (std::size_t i = m_elements.size(); i-- > 0;) {
      void* answer = nullptr;
      if (SUCCEEDED(QueryInternal(m_elements[i].get(), iIID, &answer)) && answer) {
        static_cast<ZORBaseUnknown*>(answer)->Release();
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  const std::vector<ZORBaseUnknown_var> m_elements;
  std::size_t m_walk = 0;  // elements not yet walked, counted from the root
  bool m_walkStarted = false;
};

class SelectionCSO final : public ZORCSO, public Describable {
 public:
  int GetSize() override {
    if (RecordCall("GetSize")) return 0;
    return static_cast<int>(content.size());
  }
  ZORMetaClass* GetMetaObject() const override { return SelectionMeta("hostsim::SelectionCSO"); }
  std::string Describe() const override { return "selection set"; }

  // The selected paths, null for null entries, and what each was made from.
  std::vector<ZORHandle<ZORPathElement>> content;
  std::vector<SelectionEntry> entries;
};

class SelectionEditor final : public ZORFrmEditor, public Describable {
 public:
  ZORCSO* GetCSO() override;
  ZORMetaClass* GetMetaObject() const override { return SelectionMeta("hostsim::SelectionEditor"); }
  std::string Describe() const override { return "editor"; }
};

namespace {

struct Subscription {
  int id = 0;
  ZOREventSubscriber* subscriber = nullptr;
  ZORBaseUnknown* publisher = nullptr;
  std::string event;
  ZORSubscriberMethod method = nullptr;
  void* clientData = nullptr;
  // Removed under the callback-removal form: it still receives the next notification, then ends.
  bool ending = false;
};

struct SelectionWorld {
  bool editorExists = true;
  bool hasSelectionSet = true;
  ZORHandle<SelectionEditor> editor;  // made on first use
  ZORHandle<SelectionCSO> cso;        // made on first use; it outlives the editor's absence
  std::vector<Subscription> subscriptions;
  // The last selection-change notification sent and the paths it carries, for
  // SendSelectionChangeAgain.
  ZORHandle<ZORCSOChangeNotification> lastChange;
  std::vector<ZORHandle<ZORPathElement>> lastPaths;
  // The paths its second list names (those taken out, under the selection-first-list form).
  std::vector<ZORHandle<ZORPathElement>> lastRemoved;
  int nextId = 1;  // not reset with the world, so that an old identifier never names a new subscription
  // The paths of each selection-change notification being delivered, innermost last.
  std::vector<std::vector<const ZORPathElement*>> delivered;
};

// Never destroyed, so objects still in it at exit are not torn down after the object model.
SelectionWorld& Selection() {
  static SelectionWorld* const world = new SelectionWorld;
  return *world;
}

// The paths of a selection-change notification, for the length of its delivery.
class DeliveringPaths {
 public:
  explicit DeliveringPaths(const std::vector<ZORHandle<ZORPathElement>>& iPaths) {
    std::vector<const ZORPathElement*> paths;
    paths.reserve(iPaths.size());
    for (const ZORHandle<ZORPathElement>& path : iPaths) paths.push_back(path.get());
    Selection().delivered.push_back(std::move(paths));
  }
  ~DeliveringPaths() { Selection().delivered.pop_back(); }
  DeliveringPaths(const DeliveringPaths&) = delete;
  DeliveringPaths& operator=(const DeliveringPaths&) = delete;
};

SelectionCSO* WorldCSO() {
  SelectionWorld& world = Selection();
  if (!world.cso) world.cso = ZORHandle<SelectionCSO>::Adopt(MakeHostObject<SelectionCSO>());
  return world.cso.get();
}

SelectionEditor* WorldEditor() {
  SelectionWorld& world = Selection();
  if (!world.editor) world.editor = ZORHandle<SelectionEditor>::Adopt(MakeHostObject<SelectionEditor>());
  return world.editor.get();
}

bool IsSubscribed(int iId) {
  const std::vector<Subscription>& subscriptions = Selection().subscriptions;
  return std::any_of(subscriptions.begin(), subscriptions.end(), [&](const Subscription& s) { return s.id == iId; });
}

// Calls every subscription on the selection set for the selection-change event. A subscription
// that ends while another one is being called is not called any more.
void Publish(ZORNotification* iNotification) {
  const auto cso = ZORHandle<SelectionCSO>::Share(WorldCSO());
  ZORBaseUnknown* publisher = cso.get();
  const std::string event = ZORCSOChangeNotification::ClassName();
  std::vector<Subscription> targets;
  for (const Subscription& subscription : Selection().subscriptions)
    if (subscription.publisher == publisher && subscription.event == event) targets.push_back(subscription);
  for (const Subscription& target : targets) {
    if (!IsSubscribed(target.id)) continue;
    // A controller's selection change is for the window it is attached to, if any.
    DispatchScope delivery(WindowOfController(target.subscriber), "selection change", {});
    CallModule("a selection callback", [&] {
      (target.subscriber->*target.method)(ZORCSOChangeNotification::ClassName(), target.publisher, iNotification,
                                          target.clientData, target.id);
      return true;
    }, false);
  }
  // Subscriptions removed before this notification have had it now.
  std::vector<Subscription>& subscriptions = Selection().subscriptions;
  subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                     [&](const Subscription& s) {
                                       return s.ending && std::any_of(targets.begin(), targets.end(),
                                                                      [&](const Subscription& t) { return t.id == s.id; });
                                     }),
                      subscriptions.end());
}

bool SameEntry(const SelectionEntry& a, const SelectionEntry& b) {
  if (a.isNull != b.isNull || a.elements.size() != b.elements.size()) return false;
  for (std::size_t i = 0; i < a.elements.size(); ++i)
    if (a.elements[i].kind != b.elements[i].kind || a.elements[i].plmid != b.elements[i].plmid ||
        a.elements[i].alias != b.elements[i].alias)
      return false;
  return true;
}

bool AmongEntries(const SelectionEntry& iEntry, const std::vector<SelectionEntry>& iEntries) {
  return std::any_of(iEntries.begin(), iEntries.end(), [&](const SelectionEntry& e) { return SameEntry(e, iEntry); });
}

// The identifier of an occurrence from the physical ids it stands for: one makes a simple
// identifier, more a complex one.
ZORPLMID IdOf(const std::vector<std::string>& iPhysicalIds) {
  return iPhysicalIds.size() == 1 ? SimpleId(iPhysicalIds.front()) : ComplexId(iPhysicalIds);
}

}  // namespace

// The selection set is made on first use: out of the host's memory there is none.
ZORCSO* SelectionEditor::GetCSO() {
  if (RecordCall("GetCSO")) return nullptr;
  ZORCSO* cso = Selection().hasSelectionSet ? HostService(static_cast<ZORCSO*>(nullptr), [] { return WorldCSO(); })
                                            : nullptr;
  LendToModule(HOSTSIM_CALLER(), cso, "GetCSO");
  return cso;
}

void ResetSelectionWorld() {
  SelectionWorld& world = Selection();
  // Subscriptions end with the objects they were made on; a subscriber destroyed later finds none.
  world.subscriptions.clear();
  ZORHandle<ZORCSOChangeNotification> lastChange = std::move(world.lastChange);
  lastChange.Reset();
  std::vector<ZORHandle<ZORPathElement>> lastPaths = std::move(world.lastPaths);
  world.lastPaths.clear();
  lastPaths.clear();
  std::vector<ZORHandle<ZORPathElement>> lastRemoved = std::move(world.lastRemoved);
  world.lastRemoved.clear();
  lastRemoved.clear();
  ZORHandle<SelectionCSO> cso = std::move(world.cso);
  ZORHandle<SelectionEditor> editor = std::move(world.editor);
  world.editorExists = true;
  world.hasSelectionSet = true;
  cso.Reset();
  editor.Reset();
}

}  // namespace hostsim::internal

using hostsim::Json;
using hostsim::RecordCall;
using hostsim::Utf8;
using namespace hostsim::internal;

namespace {
HRESULT PLMIDOfOccurrence(ZORBaseUnknown* iOccurrence, ZORPLMID& oId);
}  // namespace

// ---- Frame classes of the selection ----

ZOREventSubscriber::ZOREventSubscriber() = default;

// A subscriber may end on any thread (the last reference given back there): its subscriptions end
// in turn with the host's deliveries.
ZOREventSubscriber::~ZOREventSubscriber() {
  const Dispatch dispatch;
  std::vector<Subscription>& subscriptions = Selection().subscriptions;
  subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                     [this](const Subscription& s) { return s.subscriber == this; }),
                      subscriptions.end());
}

int ZOREventSubscriber::AddCallback(ZORBaseUnknown* iPublisher, const char* iEventName, ZORSubscriberMethod iMethod,
                                    void* iClientData) {
  if (RecordCall("AddCallback", [&] {
        Json args = Json::object();
        args["event"] = iEventName ? Json(iEventName) : Json(nullptr);
        return args;
      }))
    return 0;
  const void* caller = HOSTSIM_CALLER();
  if (!iPublisher || !IsLiveObject(iPublisher))
    ModuleMisuse(caller, "AddCallback without a live publisher");
  else if (!iEventName || std::string(iEventName) != ZORCSOChangeNotification::ClassName())
    ModuleMisuse(caller, "AddCallback for the notification \"" + std::string(iEventName ? iEventName : "") +
                             "\", which no publisher of the host sends");
  if (!iMethod) ModuleMisuse(caller, "AddCallback without a method");
  if (!iPublisher || !iEventName || !iMethod) return 0;
  // Out of the host's memory nothing is subscribed (0, as a refused subscription).
  return HostService(0, [&] {
    SelectionWorld& world = Selection();
    world.subscriptions.reserve(world.subscriptions.size() + 1);
    Subscription subscription{world.nextId, this, iPublisher, iEventName, iMethod, iClientData};
    world.subscriptions.push_back(std::move(subscription));
    return world.nextId++;
  });
}

HRESULT ZOREventSubscriber::RemoveCallback(int iCallbackId) {
  if (RecordCall("RemoveCallback", [&] {
        Json args = Json::object();
        args["id"] = iCallbackId;
        return args;
      }))
    return E_FAIL;
  if (iCallbackId <= 0)
    ModuleMisuse(HOSTSIM_CALLER(), "RemoveCallback of " + std::to_string(iCallbackId) + ", which is no subscription");
  std::vector<Subscription>& subscriptions = Selection().subscriptions;
  auto found = std::find_if(subscriptions.begin(), subscriptions.end(),
                            [&](const Subscription& s) { return s.id == iCallbackId; });
  // An unknown identifier may have ended with the world it was made in.
  if (found == subscriptions.end() || found->ending) return E_FAIL;
  if (found->subscriber != this) {
    hostsim::ReportMisuse("RemoveCallback of subscription " + std::to_string(iCallbackId) +
                          ", which another subscriber made");
    return E_FAIL;
  }
  if (FormValue(Form::CallbackRemoval) != 0)
    found->ending = true;
  else
    subscriptions.erase(found);
  return S_OK;
}

ZORMetaClass* ZOREventSubscriber::MetaObject() {
  return HostMetaClass("ZOREventSubscriber", ZORBaseUnknown::MetaObject(), Implementation);
}
ZORMetaClass* ZOREventSubscriber::GetMetaObject() const { return MetaObject(); }

ZORNotification::ZORNotification() = default;
ZORNotification::~ZORNotification() = default;
ZORMetaClass* ZORNotification::MetaObject() {
  return HostMetaClass("ZORNotification", ZORBaseUnknown::MetaObject(), Implementation);
}
ZORMetaClass* ZORNotification::GetMetaObject() const { return MetaObject(); }

ZORCSOChangeNotification::ZORCSOChangeNotification(ZORListPtrZORBaseUnknown iFirst, ZORListPtrZORBaseUnknown iSecond)
    : m_first(std::move(iFirst)), m_second(std::move(iSecond)) {}
ZORCSOChangeNotification::~ZORCSOChangeNotification() = default;
ZORMetaClass* ZORCSOChangeNotification::MetaObject() {
  return HostMetaClass("ZORCSOChangeNotification", ZORNotification::MetaObject(), Implementation);
}
ZORMetaClass* ZORCSOChangeNotification::GetMetaObject() const { return MetaObject(); }

ZORCSO::ZORCSO() = default;
ZORCSO::~ZORCSO() = default;

ZORFrmEditor::ZORFrmEditor() = default;
ZORFrmEditor::~ZORFrmEditor() = default;

ZORFrmEditor* ZORFrmEditor::GetCurrentEditor() {
  if (RecordCall("GetCurrentEditor")) return nullptr;
  // The editor is made on first use: out of the host's memory there is none.
  ZORFrmEditor* editor =
      Selection().editorExists ? HostService(static_cast<ZORFrmEditor*>(nullptr), [] { return WorldEditor(); }) : nullptr;
  hostsim::internal::LendToModule(HOSTSIM_CALLER(), editor, "GetCurrentEditor");
  return editor;
}

ZORPathElement::ZORPathElement() = default;
ZORPathElement::~ZORPathElement() = default;

// ---- Occurrence services ----

namespace {

// Whether iPath is a path of the selection: one the selection set holds, or one a notification
// being delivered carries (a nested change may have replaced the selection meanwhile).
bool IsSelectedPath(const ZORPathElement* iPath) {
  const SelectionWorld& world = Selection();
  if (world.cso)
    for (const ZORHandle<ZORPathElement>& path : world.cso->content)
      if (path.get() == iPath) return true;
  for (const std::vector<const ZORPathElement*>& paths : world.delivered)
    if (std::find(paths.begin(), paths.end(), iPath) != paths.end()) return true;
  return false;
}

// An occurrence service's occurrence must be a live object.
void CheckOccurrence(const void* iCaller, ZORBaseUnknown* iOccurrence, const char* iCall) {
  if (!iOccurrence)
    ModuleMisuse(iCaller, std::string(iCall) + " without an occurrence");
  else if (!IsLiveObject(iOccurrence))
    ModuleMisuse(iCaller, std::string(iCall) + " with an occurrence that is not a live object");
}

}  // namespace

// The identifier of an occurrence is resolved through the selection path the module names: the
// path must be one of the selection's own (not a sub-path made of it) and hold the occurrence;
// through any other path the host finds no identifier.
HRESULT MEKNavServices::fltGetPLMIDFromOccurrence(ZORBaseUnknown* iOccurrence, ZORPLMID& oId, ZORPathElement* iPath) {
  const void* caller = HOSTSIM_CALLER();
  CheckOccurrence(caller, iOccurrence, "fltGetPLMIDFromOccurrence");
  bool resolvable = true;
  if (!iPath) {
    ModuleMisuse(caller, "fltGetPLMIDFromOccurrence without the selection path");
    resolvable = false;
  } else if (!IsSelectedPath(iPath)) {
    ModuleMisuse(caller, "fltGetPLMIDFromOccurrence through a path that is none of the selection's (" +
                             DescribeObject(iPath) + "): a sub-path made of one is not the selection path");
    resolvable = false;
  } else if (const auto* path = dynamic_cast<const SelectionPath*>(iPath);
             iOccurrence && (!path || !path->Holds(iOccurrence))) {
    ModuleMisuse(caller, "fltGetPLMIDFromOccurrence through a selection path that does not hold the occurrence " +
                             std::string(Described(iOccurrence).dump()));
    resolvable = false;
  }
  if (RecordCall("fltGetPLMIDFromOccurrence", [&] {
        Json args = Json::object();
        args["occurrence"] = Described(iOccurrence);
        return args;
      }))
    return E_FAIL;
  if (!resolvable || !iOccurrence) return E_FAIL;
  return HostService(E_OUTOFMEMORY, [&] { return PLMIDOfOccurrence(iOccurrence, oId); });
}

namespace {

// The identifier is given out only once it is made.
HRESULT PLMIDOfOccurrence(ZORBaseUnknown* iOccurrence, ZORPLMID& oId) {
  const hostsim::Outcome* outcome = FindOutcome("fltGetPLMIDFromOccurrence");
  if (outcome && outcome->outputs) {
    std::vector<std::string> ids;
    for (const std::u16string& text : *outcome->outputs) ids.push_back(Utf8(ZORUnicodeString(text)));
    if (!ids.empty()) oId = IdOf(ids);
    return outcome->result;
  }
  HRESULT result = E_FAIL;
  const auto* element = dynamic_cast<const PathElementInfo*>(iOccurrence);
  if (element && !element->settings.plmid.empty()) {
    oId = IdOf(element->settings.plmid);
    result = S_OK;
  }
  return outcome ? outcome->result : result;
}

}  // namespace

HRESULT MEKNavServices::fltGetAliasOfOccurrence(ZORBaseUnknown* iOccurrence, ZORUnicodeString& oAlias) {
  CheckOccurrence(HOSTSIM_CALLER(), iOccurrence, "fltGetAliasOfOccurrence");
  if (RecordCall("fltGetAliasOfOccurrence", [&] {
        Json args = Json::object();
        args["occurrence"] = Described(iOccurrence);
        return args;
      }))
    return E_FAIL;
  return HostService(E_OUTOFMEMORY, [&] {
    const hostsim::Outcome* outcome = FindOutcome("fltGetAliasOfOccurrence");
    if (outcome && outcome->outputs) {
      if (!outcome->outputs->empty()) oAlias = ZORUnicodeString(outcome->outputs->front());
      return outcome->result;
    }
    HRESULT result = E_FAIL;
    if (const auto* element = dynamic_cast<const PathElementInfo*>(iOccurrence)) {
      // Converted whole: an alias may hold a NUL.
      const std::string& alias = element->settings.alias;
      oAlias = ZORUnicodeString::BuildFromUTF8(alias.data(), alias.size());
      result = S_OK;
    }
    return outcome ? outcome->result : result;
  });
}

// ---- The world's selection side ----

namespace hostsim {

void SetEditor(bool iExists, bool iHasSelectionSet) {
  SelectionWorld& world = Selection();
  world.editorExists = iExists;
  world.hasSelectionSet = iHasSelectionSet;
}

ZORCSO* SelectionSet() { return WorldCSO(); }

void ChangeSelection(const std::vector<SelectionEntry>& iEntries) {
  const Dispatch serialised;
  const HostDispatch dispatch;
  SelectionCSO* cso = WorldCSO();
  std::vector<ZORHandle<ZORPathElement>> content;
  content.reserve(iEntries.size());
  ZORListPtrZORBaseUnknown first;
  first.Reserve(static_cast<int>(iEntries.size()));
  for (const SelectionEntry& entry : iEntries) {
    if (entry.isNull) {
      content.emplace_back();
      first.Append(nullptr);
      continue;
    }
    std::vector<ZORBaseUnknown_var> elements;
    elements.reserve(entry.elements.size());
    for (const PathElementSpec& settings : entry.elements) elements.push_back(MakeElement(settings));
    auto path = ZORHandle<ZORPathElement>::Adopt(MakeHostObject<SelectionPath>(std::move(elements)));
    first.Append(path.get());
    content.push_back(std::move(path));
  }
  // The paths selected before stay alive until the notification has been handled, and so do the
  // paths it carries, also when a subscriber changes the selection again from inside its callback.
  std::vector<ZORHandle<ZORPathElement>> previous = std::move(cso->content);
  std::vector<SelectionEntry> previousEntries = std::move(cso->entries);
  const std::vector<ZORHandle<ZORPathElement>> published = content;
  cso->content = std::move(content);
  cso->entries = iEntries;
  ZORListPtrZORBaseUnknown second;
  if (FormValue(Form::SelectionFirstList) != 0) {
    // The selection-first-list form: the first list holds the paths added, the second those taken
    // out, an entry known by what it was made from.
    first.RemoveAll();
    for (std::size_t i = 0; i < iEntries.size(); ++i)
      if (!AmongEntries(iEntries[i], previousEntries)) first.Append(published[i].get());
    for (std::size_t i = 0; i < previousEntries.size(); ++i)
      if (!AmongEntries(previousEntries[i], iEntries)) second.Append(previous[i].get());
  }
  auto notification = ZORHandle<ZORCSOChangeNotification>::Adopt(
      MakeHostObject<ZORCSOChangeNotification>(std::move(first), std::move(second)));
  // The notification and the paths it carries stay for as long as it may be sent again.
  SelectionWorld& world = Selection();
  world.lastChange = notification;
  world.lastPaths = published;
  world.lastRemoved = FormValue(Form::SelectionFirstList) != 0 ? previous : std::vector<ZORHandle<ZORPathElement>>();
  const DeliveringPaths delivering(published);
  Publish(notification.get());
}

void SendSelectionChangeAgain() {
  const Dispatch serialised;
  const HostDispatch dispatch;
  const ZORHandle<ZORCSOChangeNotification> notification = Selection().lastChange;
  if (!notification) return;
  const std::vector<ZORHandle<ZORPathElement>> paths = Selection().lastPaths;
  const DeliveringPaths delivering(paths);
  Publish(notification.get());
}

void SendOtherNotification() {
  const Dispatch serialised;
  const HostDispatch dispatch;
  auto notification = ZORHandle<ZORNotification>::Adopt(MakeHostObject<ZORNotification>());
  Publish(notification.get());
}

int SubscriptionCount() {
  const SelectionWorld& world = Selection();
  if (!world.cso) return 0;
  const ZORBaseUnknown* publisher = world.cso.get();
  const std::string event = ZORCSOChangeNotification::ClassName();
  return static_cast<int>(std::count_if(world.subscriptions.begin(), world.subscriptions.end(), [&](const Subscription& s) {
    return s.publisher == publisher && s.event == event;
  }));
}

}  // namespace hostsim
