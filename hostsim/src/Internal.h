// What the stand-in host's sources share and the module never sees.
#pragma once

#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ZORObjectModel.h"
#include "hostsim/Adversary.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"

// The stand-in's writing into a text's own storage, for writers that take room once and fill it.
class ZORUnicodeStringHostAccess {
 public:
  // The units of iText, in a storage of its own with room for iCapacity units at least.
  static char16_t* Room(ZORUnicodeString& ioText, int iCapacity) { return ioText.Own(iCapacity); }
  static int Capacity(const ZORUnicodeString& iText) { return iText.m_storage ? iText.m_storage->capacity : 0; }
  // Sets the length after units were written through Room (within its capacity).
  static void SetLength(ZORUnicodeString& ioText, int iLength) {
    if (!ioText.m_storage) return;
    ioText.m_storage->Units()[iLength] = 0;
    ioText.m_length = iLength;
  }
};

namespace hostsim::internal {

// Names of interface identifiers, for the journal. Every source registers the identifiers it
// defines (at static initialisation).
void RegisterIIDName(const IID& iIID, const char* iName);
// The registered name, or the identifier's hexadecimal text.
std::string IIDName(const IID& iIID);

// The calling thread becomes the host's UI thread (the loader claims it for the thread that loads a
// module). From then on a journaled call from any other thread is refused and reported as misuse
// before it touches the host's world; only the pointer-check report is still recorded.
void ClaimUIThread();

// Serialises the host's deliveries into a module (events, notifications, the dictionary's
// creations, deletions of components, the world's reset): a host that breaks the one-thread rule
// and delivers from two threads has them run one after the other, each with the module's code it
// calls. Re-entrant, for deliveries made from inside a module's call on the same thread.
std::recursive_mutex& DispatchMutex();
class Dispatch {
 public:
  Dispatch() : m_lock(DispatchMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> m_lock;
};


// Records a call the host never fails (meta-class builds, registrations, the null-handle report):
// it is journaled like RecordCall but neither counted for injected failures nor made to fail.
void RecordInfallibleCall(std::string_view iCall, const std::function<Json()>& iMakeArgs);

// The memory of text storages (GuardedTexts.cpp): before a guard page while GuardTextEnds is on.
void* AllocateTextStorage(std::size_t iSize);
void FreeTextStorage(void* iStorage) noexcept;

// ---- Host forms (HostForms.cpp) ----

// In the order of the registry's table.
enum class Form : unsigned {
  FailedCallOutputs,
  TieSecondObject,
  TieReleaseFlag,
  DeletedDuringCall,
  ControllerRelease,
  // The deviations.
  ScriptRun,
  DeletedName,
  UsedName,
  ComponentLookup,
  LookupReference,
  GetterReferences,
  JsonLineFeeds,
  TokenizerEmptyPieces,
  NarrowText,
  CallbackRemoval,
  SelectionFirstList,
  OmGuard,
  RegistrationOrder,
  NullHandleError,
  Count
};
// The index of the form's value now (0: the stand-in's usual behaviour); one atomic load.
int FormValue(Form iForm);
// Called when a form changes, for the layer that keeps state for it.
void NoteHostFormSet(Form iForm, int iValue);
// The layers' parts of NoteHostFormSet.
void TieSecondObjectFormSet(int iValue);
// The object the host hands tie creations as their second argument while the form says so.
ZORBaseUnknown* TieSecondObject();
// A form that puts work off until the host's event loop turns, set: set back, what it put off is
// done now.
void HostLoopFormSet(int iValue);

// ---- The adversary (Adversary.cpp) ----

// What the plan in force says about one call point.
struct CallPointVerdict {
  bool fail = false;
  bool nullResult = false;
  // Set when the host acts re-entrantly at this point: RunReentry runs it once the call is
  // journaled.
  std::function<void(const PointInfo&)> reentry;
  PointInfo point;
};
// Counts a call point (switched-off calls fail whether or not the plan counts them).
CallPointVerdict CountCallPoint(std::string_view iCall, bool iGivesPointer);
void RunReentry(const CallPointVerdict& iVerdict, std::string_view iCall);
// Counts an allocation through the object model's operator new; true when it must give null.
bool CountObjectAllocation();
// Counts a throwing call point; true when the call must throw the host's exception.
bool CountThrowingPoint(std::string_view iCall);

// The host's own exception, which a throwing call point raises: the host ran out of memory inside
// the call. A tie creation function passes it back to the host that asked for the tie.
struct HostOutOfMemory : std::bad_alloc {
  const char* what() const noexcept override { return "the host ran out of memory inside one of its calls"; }
};
// Raises HostOutOfMemory when the plan in force has iCall throw now.
void ThrowingPoint(std::string_view iCall);
// How many HostOutOfMemory the throwing points raised on this thread so far.
uint64_t HostExceptionsThrown();
// Stamps order reentries and deletions. A component deleted after the stamp of the reentry its
// own call just ran was deleted by that reentry: the call fails quietly instead of reporting.
uint64_t NextStamp();
bool DeletedByThisCallsReentry(uint64_t iDeletedAt);
// A getter on a component that went away during that very call gave nothing: noted until the next
// host call, so that a pointer-check report right after it (a window gone reported as a missing
// pointer) is told apart.
void NoteWindowGoneInThisCall();
bool WindowWentAwayInLastCall();

// Runs a call into a module from a place of the host that nothing may unwind through (event
// dispatch, notification, the dictionary's creation functions). The host's null-handle error goes
// on (the one exception that may pass through a module); any other exception is reported as misuse
// ("... let an exception out") and iOnException is returned.
template <class Call, class Result>
Result CallModule(const char* iWhere, Call&& iCall, Result iOnException) {
  try {
    return iCall();
  } catch (const ZORNullHandleError&) {
    throw;
  } catch (const HostOutOfMemory&) {
    // The host's own, passed back through the module: the host call that raised it handles it.
    throw;
  } catch (const std::exception& e) {
    ReportMisuse(std::string(iWhere) + " let an exception out into the host: " + e.what());
  } catch (...) {
    ReportMisuse(std::string(iWhere) + " let an exception out into the host");
  }
  return iOnException;
}

// The body of a host service. The host's services throw nothing: when the host's own memory runs
// out, the service fails with iOutOfMemory instead (its body leaves nothing behind on the way).
template <class Result, class Body>
Result HostService(Result iOutOfMemory, Body&& iBody) {
  try {
    return iBody();
  } catch (const std::bad_alloc&) {
    return iOutOfMemory;
  }
}
template <class Body>
void HostService(Body&& iBody) {
  try {
    iBody();
  } catch (const std::bad_alloc&) {
  }
}

// QueryInterface as the host itself asks it: not recorded, never made to fail (E_OUTOFMEMORY when
// the host's memory runs out).
HRESULT QueryInternal(IUnknown* iObject, const IID& iIID, void** oPPV);

// The record of a host class, built on first call (thread-safe) and kept for the process. Later
// calls with the same name return the same record; iInterfaceId, when given, becomes its m_classId
// (otherwise a fresh identifier is made).
ZORMetaClass* HostMetaClass(const char* iName, const ZORMetaClass* iBase, ENUMTypeOfClass iType,
                            const IID* iInterfaceId = nullptr);

// Between the loader and the object model: registrations and meta-class records made from now on
// belong to module iModule (0: the host, kept for the process); DropStateOf forgets what a module
// made (with iKeepRecords, its records are only retired: objects of a module that stays mapped may
// still read them, and a fresh load builds its own). LiveObjectsIn lists the live objects whose
// class lives in the shared object mapped at iImageBase, with their class names; KeepObjects takes
// those of them still alive out of the live registry, for a module left mapped for them, and tells
// each one's class and reference count.
void SetStateOwner(int iModule);
void DropStateOf(int iModule, bool iKeepRecords);
using LiveObjectList = std::vector<std::pair<ZORBaseUnknown*, std::string>>;
LiveObjectList LiveObjectsIn(const void* iImageBase);
std::vector<KeptObject> KeepObjects(const LiveObjectList& iObjects);

// Reference accounting of host objects with the module (ObjectModelAccounting.cpp). Entry points
// pass their return address (HOSTSIM_CALLER, taken in the entry point itself): only calls from a
// module's code are accounted. HandToModule: the call hands iObject with a reference (iWay names
// the call); LendToModule: it lends iObject without one. AccountRelease: the module gives one back
// (iHow "Release", or the service that releases for it); false, with a misuse report, when that is
// beyond the balance, and then the release must not be made. ForgetAccount: iObject is destroyed.
#define HOSTSIM_CALLER() __builtin_return_address(0)
// OpenAccount: iObject is being constructed (the one accounting step that allocates; it throws
// std::bad_alloc when memory runs out).
void OpenAccount(const ZORBaseUnknown* iObject);
void HandToModule(const void* iCaller, ZORBaseUnknown* iObject, const char* iWay);
void LendToModule(const void* iCaller, ZORBaseUnknown* iObject, const char* iWay);
void AccountAddRef(const void* iCaller, ZORBaseUnknown* iObject);
bool AccountRelease(const void* iCaller, ZORBaseUnknown* iObject, const char* iHow);
void ForgetAccount(const ZORBaseUnknown* iObject);
// Argument checks for a module's calls (nothing is checked for other callers, such as tests playing
// the module on purpose): an out-parameter must come empty, since what it holds would be
// overwritten and its reference lost; a name must not be empty.
void CheckOutEmpty(const void* iCaller, const void* iValue, const char* iCall);
void CheckName(const void* iCaller, const ZORString& iName, const char* iCall);
void CheckName(const void* iCaller, const char* iName, const char* iCall);
// Reports iWhat as misuse when iCaller is a module's code.
void ModuleMisuse(const void* iCaller, const std::string& iWhat);
// The memory of object-model objects (ObjectModelMemory.cpp): a block for an object the code at
// iCaller asks for, and its return; a module's object's memory is poisoned and kept a while. The
// class of a module object about to be destroyed is noted, so that a write after its deletion is
// reported by name.
void* AllocateObject(std::size_t iSize, const void* iCaller) noexcept;
void FreeObject(void* iObject) noexcept;
void NoteDyingObject(const ZORBaseUnknown* iObject);
// An object kept alive with a module left mapped: its memory is no longer looked after.
void KeepObjectMemory(const ZORBaseUnknown* iObject);
void NoteDyingObject(const ZORBaseUnknown* iObject, const char* iClassName);

// True while iObject is a live object-model object.
bool IsLiveObject(const ZORBaseUnknown* iObject);
// A pointer list the host hands to a module's code (iCaller), which deletes it: counted until then.
void HandListToModule(const void* iCaller, const void* iList, const char* iWay);

// Parts of ResetWorld, one per source that keeps world state.
void ResetFrameWorld();
void ResetPlmWorld();
// The histories' bound SetHistoryLimit set (0: none); the frame keeps each component's scripts within it.
std::size_t HistoryLimit();

// The identity under which journal entries name an object of the stand-in (a component's instance
// name, an object's physical id, ...); the class name when it has none.
std::string DescribeObject(ZORBaseUnknown* iObject);
// Stand-in objects that can name themselves implement this.
class Describable {
 public:
  virtual std::string Describe() const = 0;

 protected:
  ~Describable() = default;
};

// ---- The outcome record (control/Outcome.cpp) ----

// Whether the record is being kept; every Note below does nothing while it is not.
bool OutcomeOn();
// What a module's call did to a window.
enum class WindowAct { Script, Visible, Title, Viewer, Controller, Property, Delete };
// A window the module instantiated, by its serial (the component's order of creation).
void NoteWindowOpened(uint64_t iSerial, const std::string& iInstance, const std::string& iKind);
// The window went: deleted at the module's request, or by the host on its own (also when the
// module asked by name and the host gave the name to another window before deleting it).
void NoteWindowGone(uint64_t iSerial, bool iByModule);
void NoteAct(uint64_t iSerial, WindowAct iAct);
// A page function the window's page received.
void NotePageCall(uint64_t iSerial, const std::string& iFunction, const std::u16string& iFirstArgument);
// The module asked the host to delete the component of that name (whether or not it was there).
void NoteDeletionAsked(const std::string& iInstance);
// The module called the host's apply service, its store service, its notification.
void NoteApplyAsked();
void NoteStoreAsked();
void NoteNotificationAsked();
// A completion the module asked for: the number of identifiers, the identifiers' physical ids it
// gave and its result.
void NoteCompletion(int iIdentifiers, std::vector<std::string> iPhysicalIds, HRESULT iResult);
// A path the module put into a query filter (added or written into a repaired node).
void NotePathPut(std::vector<std::string> iPhysicalIds);
// The host delivers an event or a notification to a controller, for the length of the scope: the
// window whose controller it is delivered to (0: the controller is attached to none), what it is
// ("event JSMessage", "selection change") and the page message it carries.
class DispatchScope {
 public:
  DispatchScope(uint64_t iWindow, std::string iName, std::u16string iMessage);
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
  void Result(HRESULT iResult);

 private:
  int m_index;
  uint64_t m_generation;
};
// A live window as the record reads it.
struct LiveWindow {
  uint64_t serial = 0;
  std::string instance;
  std::string kind;  // the component's name in its description
  bool visible = false;
  bool hasController = false;
};
std::vector<LiveWindow> LiveWindows();
// The serial of the live window whose controller is implemented by iController, or 0.
uint64_t WindowOfController(const ZORBaseUnknown* iController);
// Ends the record (ResetWorld).
void StopOutcomes();

}  // namespace hostsim::internal
