// Reference accounting of the host's objects with the module. For each host object the module
// touches, the stand-in counts the references it handed the module (out-parameters and results
// that carry one, queries the module made, AddRef calls the module made) and the ones the module
// gave back (its Release calls, and the releases it asked a service to make for it). A release
// beyond that balance is misuse: the module gives back a reference it never had, typically one of a
// pointer it was only lent (the current viewer, editor, layout, selection, GetImpl's result). The
// report names the object's class, the module's operation and how the object last reached the
// module; the release is not made, so that the host's own references stay whole.
//
// Objects of the module's own classes are not accounted: their references pass between the
// module's code and the host's in ways only the module's design tells (a tie's count is kept by
// the module's code for everyone).
//
// Every object's account is opened when it is constructed, the one step that allocates: counting
// a reference later allocates nothing and cannot fail, so that no reference handed out is ever
// left uncounted (a release of it would then be reported falsely) when memory runs out.

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/Callers.h"
#include "Internal.h"
#include "objectmodel/ObjectModelState.h"
#include "hostsim/SharedLibrary.h"

namespace hostsim::internal {
namespace {

struct Account {
  // Whether the object's class is the host's (or a test's) rather than a module's; told at the first
  // accounting, once the object's function table is its own.
  enum Owner : uint8_t { Unknown, Host, Module } owner = Unknown;
  int64_t handed = 0;
  int64_t givenBack = 0;
  const char* lastWay = nullptr;  // how it last reached the module
  bool lastWayBorrowed = false;
};

struct Accounts {
  std::mutex mutex;
  std::unordered_map<const ZORBaseUnknown*, Account> byObject;
};

Accounts& State() {
  static Accounts* accounts = new Accounts;  // used from static destructors
  return *accounts;
}

// A module object's function table lies in a module image.
bool IsHostObject(const ZORBaseUnknown* iObject) {
  return !InModuleImage(*reinterpret_cast<void* const*>(iObject));
}

// The account of a host object, or null (a module's object, or one that was never constructed as
// an object-model object). Under the lock.
Account* HostAccountOf(Accounts& ioState, const ZORBaseUnknown* iObject) {
  auto it = ioState.byObject.find(iObject);
  if (it == ioState.byObject.end()) return nullptr;
  Account& account = it->second;
  if (account.owner == Account::Unknown) account.owner = IsHostObject(iObject) ? Account::Host : Account::Module;
  return account.owner == Account::Host ? &account : nullptr;
}

}  // namespace

void OpenAccount(const ZORBaseUnknown* iObject) {
  Accounts& s = State();
  std::lock_guard lock(s.mutex);
  s.byObject.try_emplace(iObject);
}

void HandToModule(const void* iCaller, ZORBaseUnknown* iObject, const char* iWay) {
  if (!iObject || !InModuleCode(iCaller)) return;
  Accounts& s = State();
  std::lock_guard lock(s.mutex);
  Account* account = HostAccountOf(s, iObject);
  if (!account) return;
  ++account->handed;
  account->lastWay = iWay;
  account->lastWayBorrowed = false;
}

void LendToModule(const void* iCaller, ZORBaseUnknown* iObject, const char* iWay) {
  if (!iObject || !InModuleCode(iCaller)) return;
  if (FormValue(Form::GetterReferences) != 0) {
    // The getter-references form: what a getter gives carries a reference for the module.
    iObject->AddRef();
    HandToModule(iCaller, iObject, iWay);
    return;
  }
  Accounts& s = State();
  std::lock_guard lock(s.mutex);
  Account* account = HostAccountOf(s, iObject);
  if (!account) return;
  account->lastWay = iWay;
  account->lastWayBorrowed = true;
}

void AccountAddRef(const void* iCaller, ZORBaseUnknown* iObject) { HandToModule(iCaller, iObject, "AddRef"); }

bool AccountRelease(const void* iCaller, ZORBaseUnknown* iObject, const char* iHow) {
  if (!InModuleCode(iCaller)) return true;
  const NoFailureScope sure;
  std::string report;
  {
    Accounts& s = State();
    std::lock_guard lock(s.mutex);
    Account* found = HostAccountOf(s, iObject);
    if (!found) return true;
    Account& account = *found;
    if (account.givenBack < account.handed) {
      ++account.givenBack;
      return true;
    }
    report = std::string(iHow) + " of a " + ClassOf(iObject) + " by the module beyond the references it was handed (" +
             std::to_string(account.handed) + " handed, " + std::to_string(account.givenBack) + " given back)";
    if (account.lastWay)
      report += account.lastWayBorrowed ? std::string("; it was only lent by ") + account.lastWay
                                        : std::string("; it last came through ") + account.lastWay;
  }
  const std::string operation = ModuleOperation(CallStack());
  if (!operation.empty()) report += ", in " + operation;
  hostsim::ReportMisuse(report);
  return false;
}

void CheckOutEmpty(const void* iCaller, const void* iValue, const char* iCall) {
  if (iValue && InModuleCode(iCaller))
    hostsim::ReportMisuse(std::string(iCall) + " with an out-parameter that is not empty: the reference it holds " +
                          "would be lost");
}

void CheckName(const void* iCaller, const char* iName, const char* iCall) {
  if ((!iName || !*iName) && InModuleCode(iCaller)) hostsim::ReportMisuse(std::string(iCall) + " with an empty name");
}

void CheckName(const void* iCaller, const ZORString& iName, const char* iCall) {
  CheckName(iCaller, iName.CastToCharPtr(), iCall);
}

void ModuleMisuse(const void* iCaller, const std::string& iWhat) {
  if (InModuleCode(iCaller)) hostsim::ReportMisuse(iWhat);
}

bool IsLiveObject(const ZORBaseUnknown* iObject) {
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  return live.objects.count(iObject) != 0;
}

namespace {

struct Outstanding {
  ZORBaseUnknown* object;
  int64_t references;
  std::string what;  // class, and how it last came
};

std::vector<Outstanding> OutstandingReferences() {
  std::vector<Outstanding> outstanding;
  Accounts& s = State();
  std::lock_guard lock(s.mutex);
  for (const auto& [object, account] : s.byObject) {
    if (account.owner != Account::Host || account.handed <= account.givenBack || !IsLiveObject(object)) continue;
    auto* live = const_cast<ZORBaseUnknown*>(object);
    outstanding.push_back({live, account.handed - account.givenBack,
                           ClassOf(live) + (account.lastWay ? std::string(" (") + account.lastWay + ")" : "")});
  }
  return outstanding;
}

std::string Describe(const std::vector<Outstanding>& iOutstanding) {
  if (iOutstanding.empty()) return "";
  std::map<std::string, int64_t> byWhat;
  int64_t total = 0;
  for (const Outstanding& item : iOutstanding) {
    byWhat[item.what] += item.references;
    total += item.references;
  }
  std::string text = std::to_string(total) + (total == 1 ? " reference" : " references") + " the module holds:";
  const char* separator = " ";
  for (const auto& [what, count] : byWhat) {
    text += separator + std::to_string(count) + " " + what;
    separator = ", ";
  }
  return text;
}

}  // namespace

}  // namespace hostsim::internal

namespace hostsim {

std::string DescribeOutstandingReferences() { return internal::Describe(internal::OutstandingReferences()); }

std::string TakeBackOutstandingReferences() {
  const std::vector<internal::Outstanding> outstanding = internal::OutstandingReferences();
  {
    internal::Accounts& s = internal::State();
    std::lock_guard lock(s.mutex);
    for (const internal::Outstanding& item : outstanding) {
      internal::Account& account = s.byObject[item.object];
      account.givenBack = account.handed;
    }
  }
  for (const internal::Outstanding& item : outstanding)
    for (int64_t i = 0; i < item.references; ++i) item.object->Release();
  return internal::Describe(outstanding);
}

}  // namespace hostsim

namespace hostsim::internal {

void ForgetAccount(const ZORBaseUnknown* iObject) {
  Accounts& s = State();
  std::lock_guard lock(s.mutex);
  s.byObject.erase(iObject);
}

}  // namespace hostsim::internal
