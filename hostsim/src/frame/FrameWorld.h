// The application frame's world state and the host objects behind components, shared by the
// frame's entry points, the world's frame settings and the pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Internal.h"
#include "ZORFrame.h"
#include "hostsim/World.h"

namespace hostsim::internal {

// What a description file says about one element of a component.
struct ElementDescription {
  std::string name;
  std::string type;  // "UrlViewer" for a page viewer
  std::vector<std::string> properties;
};

struct ComponentDescription {
  std::string file;
  std::string name;
  std::vector<ElementDescription> elements;
};

// A component instance. The world's table holds one reference while it is live; once deleted it
// keeps answering, but every operation on it (or on its elements) is a reported misuse.
class FrameComponent final : public ZORICAfrComponent, public Describable {
 public:
  FrameComponent(std::string iInstanceName, ComponentDescription iDescription, std::unique_ptr<Page> iPage);
  ~FrameComponent() override;

  HRESULT SetVisible(bool iVisible) override;
  HRESULT SetTitle(const ZORUnicodeString& iTitle) override;
  HRESULT SetViewer(const ZORBaseUnknown_var& iViewer) override;
  HRESULT GetViewer(ZORBaseUnknown_var& oViewer) override;
  HRESULT GetComponentElement(ZORICAfrComponentElement*& oElement, const ZORString& iName) override;
  HRESULT SetController(ZORICAfrComponentController* iController) override;
  ZORMetaClass* GetMetaObject() const override;
  // The operations above that check or account what they are handed, for the code at iCaller (a
  // proxy of the component-lookup form passes its own caller on).
  HRESULT SetViewerFrom(const void* iCaller, const ZORBaseUnknown_var& iViewer);
  HRESULT GetViewerFrom(const void* iCaller, ZORBaseUnknown_var& oViewer);
  HRESULT GetComponentElementFrom(const void* iCaller, ZORICAfrComponentElement*& oElement, const ZORString& iName);
  HRESULT SetControllerFrom(const void* iCaller, ZORICAfrComponentController* iController);
  std::string Describe() const override { return instanceName; }

  // Whether a call on the component goes on: nullopt when it does, else the result it returns. A
  // call on a deleted component is reported and fails. A component that the reentry of the
  // current call deleted went away during that call, which is no misuse: the call fails, or under
  // the deleted-during-call form succeeds doing nothing (a getter, iGetter, goes on and gives what
  // it would have given).
  std::optional<HRESULT> Stop(const char* iCall, bool iGetter = false) const;

  const std::string instanceName;
  const ComponentDescription description;
  uint64_t serial = 0;  // the order of creation, never reused
  bool deleted = false;
  uint64_t deletedAt = 0;  // the adversary's stamp at deletion
  bool visible = false;
  std::u16string title;
  ZORBaseUnknown_var viewer;
  ZORHandle<ZORICAfrComponentController> controller;
  std::u16string url;
  std::optional<int> contextMenuFlag;
  std::vector<ZORUnicodeString> scripts;  // shared with the texts the module handed over
  std::unique_ptr<Page> page;  // dropped when the component is deleted: its window closes

 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override;
};

// The identity of a viewer for the journal and the component state: the world's viewer id, or
// the object's description for any other object; nullopt for none.
std::optional<std::string> ViewerIdOf(ZORBaseUnknown* iViewer);

struct ComponentEntry {
  uint64_t sequence = 0;  // order of creation
  ZORHandle<FrameComponent> component;
};

struct FrameWorld {
  std::map<std::string, ComponentEntry> components;
  // Deleted components whose release waits for the host's event loop, with their controllers.
  std::vector<std::pair<ZORHandle<FrameComponent>, ZORHandle<ZORICAfrComponentController>>> pendingReleases;
  // Scripts waiting for the host's event loop (the script-run form), each with its component.
  std::vector<std::pair<ZORHandle<FrameComponent>, ZORUnicodeString>> pendingScripts;
  // Instance names of deleted components that cannot be used before the loop turns (deleted-name).
  std::set<std::string> heldNames;
  uint64_t nextSequence = 1;
  // Found by any narrow text, so that a service looks one up without a copy of the name.
  std::map<std::string, std::string, std::less<>> startupArgs;
  std::map<std::string, std::string, std::less<>> environment;
  ZORHandle<ZORFrmLayout> layout;
  std::map<std::string, ZORHandle<ZORVizViewer>> viewers;
  ZORVizViewer* currentViewer = nullptr;  // one of viewers, or null
  std::map<std::pair<std::string, std::string>, std::string> catalog;
  std::string descriptionFolder;
};

// The one frame world. It is never destroyed, so objects still in it at exit are not torn down
// after the object model.
FrameWorld& Frame();

// Removes a live component from the table, marks it deleted, closes its page and releases its
// controller and the table's reference, in that order. False when no live component has the name.
// iByModule: the module asked for it (otherwise the host deletes it on its own); a component made
// from serial iMadeFrom on was made while the module's request was under way, from inside the
// call, and is the host's choice rather than the module's. With iByModule and the controller-release
// form at the host loop, the controller and the table's reference are released when the loop next
// turns; with the deleted-name form, the name stays held until then.
bool DeleteComponent(const std::string& iInstanceName, bool iByModule, uint64_t iMadeFrom = UINT64_MAX);

// Runs a script in the component's page, if it has one, noting the page's calls for the outcome
// record; ExecuteScript, or the host's loop for a script it put off.
void RunScriptInPage(FrameComponent& ioComponent, const ZORUnicodeString& iScript);

// The host's dispatch of an event, a notification or a command into a module, for the length of
// its scope: the host's event loop turns (TurnHostLoop) before the outermost one starts and after
// it ends, unless it runs from inside a host call (a re-entrant action).
class HostDispatch {
 public:
  HostDispatch();
  ~HostDispatch();
  HostDispatch(const HostDispatch&) = delete;
  HostDispatch& operator=(const HostDispatch&) = delete;
};

// The world's viewer of iId, made on first use.
ZORVizViewer* WorldViewer(const std::string& iId);
// A new layout object, with its creation reference.
ZORFrmLayout* MakeLayout();

// The page a new component loads, from the factory or the page kind set.
std::unique_ptr<Page> MakePage(const std::string& iInstanceName);
// Drops the page calls recorded and sets the page kind and factory back to their defaults.
void ResetPages();
// How many page-function calls the page of that instance name received so far, and the calls from
// position iFrom (0-based) on.
std::size_t PageCallCount(const std::string& iInstanceName);
std::vector<PageCall> PageCallsFrom(const std::string& iInstanceName, std::size_t iFrom);

}  // namespace hostsim::internal
