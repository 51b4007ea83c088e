// The frame side of the stand-in's world: settings a test or the host program makes, the state of
// components as the host sees them, and the events the host delivers to their controllers.
#include <algorithm>
#include <utility>

#include "frame/FrameWorld.h"
#include "hostsim/HostForms.h"
#include "hostsim/Journal.h"
#include "hostsim/Text.h"

#ifndef HOSTSIM_DESCRIPTION_FOLDER
#error "HOSTSIM_DESCRIPTION_FOLDER must name the stand-in's description folder"
#endif

namespace hostsim {
namespace internal {

FrameWorld& Frame() {
  static FrameWorld* const world = [] {
    auto* created = new FrameWorld;
    created->descriptionFolder = DefaultDescriptionFolder();
    return created;
  }();
  return *world;
}

void ResetFrameWorld() {
  FrameWorld& world = Frame();
  hostsim::TurnHostLoop();
  // Controllers released here may delete or even create components from their destructors: names
  // already gone are skipped, and components made meanwhile are deleted in a further round.
  while (!world.components.empty())
    for (const std::string& name : ComponentNames()) DeleteComponent(name, false);
  world.currentViewer = nullptr;
  std::map<std::string, ZORHandle<ZORVizViewer>> viewers = std::move(world.viewers);
  world.viewers.clear();
  viewers.clear();
  world.layout.Reset();
  world.startupArgs.clear();
  world.environment.clear();
  world.catalog.clear();
  world.descriptionFolder = DefaultDescriptionFolder();
  ResetPages();
}

std::vector<LiveWindow> LiveWindows() {
  std::vector<LiveWindow> windows;
  for (const std::string& name : ComponentNames()) {
    const FrameComponent& component = *Frame().components.at(name).component.get();
    windows.push_back({component.serial, component.instanceName, component.description.name, component.visible,
                       static_cast<bool>(component.controller)});
  }
  return windows;
}

uint64_t WindowOfController(const ZORBaseUnknown* iController) {
  if (!iController) return 0;
  for (const auto& [name, entry] : Frame().components) {
    const FrameComponent& component = *entry.component.get();
    if (component.controller && component.controller->GetImpl() == iController) return component.serial;
  }
  return 0;
}

}  // namespace internal

using internal::Frame;

void TurnHostLoop() {
  internal::FrameWorld& world = Frame();
  // The names deleted before this turn are free again.
  world.heldNames.clear();
  // Scripts and releases may lead to more of both (a page's answer deletes a component, a
  // controller's destructor deletes by name); each round takes what is there, and a turn started
  // from inside one (a page's message delivered) takes what comes meanwhile.
  while (!world.pendingScripts.empty() || !world.pendingReleases.empty()) {
    auto scripts = std::move(world.pendingScripts);
    world.pendingScripts.clear();
    for (auto& [component, script] : scripts)
      if (!component->deleted) RunScriptInPage(*component.get(), script);
    scripts.clear();
    auto pending = std::move(world.pendingReleases);
    world.pendingReleases.clear();
    for (auto& [component, controller] : pending) {
      controller.Reset();
      component.Reset();
    }
  }
}

void ResetWorld() {
  const internal::Dispatch dispatch;
  // Faults go first, so that what the module does while its objects are torn down cannot fail; the
  // outcome record ends with the run it was kept for; then the forms, so that the host tears its
  // world down in its usual way.
  ClearFaults();
  internal::StopOutcomes();
  ResetHostForms();
  internal::ResetFrameWorld();
  internal::ResetPlmWorld();
  ClearJournal();
  CheckFreedObjects();
}

HostDelivery::HostDelivery() { internal::DispatchMutex().lock(); }
HostDelivery::~HostDelivery() { internal::DispatchMutex().unlock(); }

void SetStartupArg(const std::string& iName, const std::string& iValue) { Frame().startupArgs[iName] = iValue; }
void UnsetStartupArg(const std::string& iName) { Frame().startupArgs.erase(iName); }
void SetEnv(const std::string& iName, const std::string& iValue) { Frame().environment[iName] = iValue; }
void UnsetEnv(const std::string& iName) { Frame().environment.erase(iName); }

void SetLayout(bool iExists) {
  internal::FrameWorld& world = Frame();
  if (!iExists)
    world.layout.Reset();
  else if (!world.layout)
    world.layout = ZORHandle<ZORFrmLayout>::Adopt(internal::MakeLayout());
}

void SetCurrentViewer(std::optional<std::string> iViewerId) {
  Frame().currentViewer = iViewerId ? internal::WorldViewer(*iViewerId) : nullptr;
}

ZORVizViewer* Viewer(const std::string& iViewerId) { return internal::WorldViewer(iViewerId); }

void SetCatalogMessage(const std::string& iCatalog, const std::string& iKey, const std::string& iText) {
  Frame().catalog[{iCatalog, iKey}] = iText;
}

void SetDescriptionFolder(const std::string& iFolder) { Frame().descriptionFolder = iFolder; }
const std::string& DescriptionFolder() { return Frame().descriptionFolder; }
std::string DefaultDescriptionFolder() { return HOSTSIM_DESCRIPTION_FOLDER; }

std::vector<std::string> ComponentNames() {
  std::vector<std::pair<uint64_t, std::string>> ordered;
  for (const auto& [name, entry] : Frame().components) ordered.emplace_back(entry.sequence, name);
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> names;
  names.reserve(ordered.size());
  for (auto& item : ordered) names.push_back(std::move(item.second));
  return names;
}

std::optional<ComponentState> Component(const std::string& iInstanceName) {
  const auto& components = Frame().components;
  auto entry = components.find(iInstanceName);
  if (entry == components.end()) return std::nullopt;
  const internal::FrameComponent& component = *entry->second.component.get();
  ComponentState state;
  state.instanceName = component.instanceName;
  state.componentName = component.description.name;
  state.descriptionFile = component.description.file;
  state.visible = component.visible;
  state.title = component.title;
  state.viewerId = internal::ViewerIdOf(component.viewer.get());
  state.hasController = static_cast<bool>(component.controller);
  if (component.controller) {
    ZORBaseUnknown* impl = component.controller->GetImpl();
    state.controllerClass = impl ? impl->IsA() : "";
  }
  state.url = component.url;
  state.contextMenuFlag = component.contextMenuFlag;
  state.scripts.reserve(component.scripts.size());
  for (const ZORUnicodeString& script : component.scripts) state.scripts.push_back(hostsim::U16String(script));
  return state;
}

std::optional<bool> ComponentHasController(const std::string& iInstanceName) {
  const auto& components = Frame().components;
  auto entry = components.find(iInstanceName);
  if (entry == components.end()) return std::nullopt;
  return static_cast<bool>(entry->second.component->controller);
}

ZORBaseUnknown* ControllerOf(const std::string& iInstanceName) {
  const auto& components = Frame().components;
  auto entry = components.find(iInstanceName);
  if (entry == components.end() || !entry->second.component->controller) return nullptr;
  return entry->second.component->controller->GetImpl();
}

Payload Payload::Of(const std::string& iUtf8) {
  return Of(hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iUtf8.data(), iUtf8.size())));
}

HRESULT SendEvent(const std::string& iInstanceName, const std::string& iEventId, const Payload& iPayload,
                  const std::string& iPropertyId) {
  const internal::Dispatch serialised;
  const internal::HostDispatch dispatch;
  const auto& components = Frame().components;
  auto entry = components.find(iInstanceName);
  if (entry == components.end()) {
    ReportMisuse("event \"" + iEventId + "\" sent to \"" + iInstanceName + "\", which no live component has");
    return E_FAIL;
  }
  // The host keeps the component, not the controller, alive while it delivers: a controller that
  // deletes its own component dies inside its handler.
  ZORHandle<internal::FrameComponent> component = entry->second.component;
  ZORICAfrComponentController* controller = component->controller.get();
  if (!controller) {
    ReportMisuse("event \"" + iEventId + "\" sent to the component \"" + iInstanceName + "\", which has no controller");
    return E_FAIL;
  }
  ZORListValZORBaseUnknown_var arguments;
  switch (iPayload.kind) {
    case Payload::Text: {
      ZORBaseUnknown_var boxed;
      ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(iPayload.text), boxed);
      arguments.Append(std::move(boxed));
      break;
    }
    case Payload::BoxedInt: {
      ZORBaseUnknown_var boxed;
      ZORBoxingOfint::Box(iPayload.number, boxed);
      arguments.Append(std::move(boxed));
      break;
    }
    case Payload::NoObject:
      arguments.Append(ZORBaseUnknown_var());
      break;
    case Payload::NoArguments:
    case Payload::NoArgumentObject:
      break;
  }
  if (iPayload.kind != Payload::NoArguments && iPayload.kind != Payload::NoArgumentObject) {
    for (const std::u16string& text : iPayload.further) {
      ZORBaseUnknown_var boxed;
      ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(text), boxed);
      arguments.Append(std::move(boxed));
    }
  }
  ZORHandle<ZORCAfrComponentControllerArg> arg;
  if (iPayload.kind != Payload::NoArgumentObject)
    arg = ZORHandle<ZORCAfrComponentControllerArg>::Adopt(MakeHostObject<ZORCAfrComponentControllerArg>(
        ZORString(iEventId), ZORString(iPropertyId), std::move(arguments)));
  internal::DispatchScope delivery(component->serial, "event " + iEventId,
                                   iPayload.kind == Payload::Text ? iPayload.text : std::u16string());
  const HRESULT result = internal::CallModule(("the controller of \"" + iInstanceName + "\"").c_str(),
                                              [&] { return controller->ComponentActionOnEvent(arg.get()); }, E_FAIL);
  delivery.Result(result);
  return result;
}

HRESULT SendPageMessage(const std::string& iInstanceName, const Payload& iPayload) {
  return SendEvent(iInstanceName, "JSMessage", iPayload);
}

bool DestroyComponent(const std::string& iInstanceName) {
  const internal::Dispatch serialised;
  const internal::HostDispatch dispatch;
  return internal::DeleteComponent(iInstanceName, false);
}

// The closing event carries no arguments.
HRESULT CloseWindow(const std::string& iInstanceName) {
  return SendEvent(iInstanceName, "PanelClosed", Payload{Payload::NoArguments, {}, 0});
}

}  // namespace hostsim
