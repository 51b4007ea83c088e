// Shared harness of the fuzz targets.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace mekfuzz {

namespace {

// Gives each fuzz input a module and a world to run in, and aborts the process when an input
// leaves something behind. A Round loads the module if needed and resets the world or takes over
// the kept one; its destructor then checks controllers, misuses and live objects. The globals
// outlive the rounds: the service pair is created on first use and held until the exit check, and
// gWorldKept carries one round's KeepWorld to the next. Rounds must therefore follow one another
// and not overlap.
ZORBaseUnknown* gService = nullptr;
ZORIImmFilterWebInWin* gServiceInterface = nullptr;
int gRounds = 0;
bool gWorldKept = false;
bool gExitCheckRegistered = false;

// The interface goes before the object it was queried from. Both pointers are nulled, so a second
// call does nothing and Service() would create the pair anew.
void ReleaseService() {
  if (gServiceInterface) gServiceInterface->Release();
  if (gService) gService->Release();
  gServiceInterface = nullptr;
  gService = nullptr;
}

void CheckMisuses() {
  const std::vector<std::string>& misuses = hostsim::Misuses();
  if (misuses.empty()) return;
  std::string all;
  // Joined into one message because Fail does not return, so reporting them singly would show only
  // the first.
  for (const std::string& misuse : misuses) all += "\n  " + misuse;
  Fail("host misuse:" + all);
}

// libFuzzer keeps reading the coverage counters of every library loaded at start, so the module
// stays loaded while inputs run. What may stay alive then is the module's own state: the filter
// service with its interface and the current advanced panel, one of each.
void CheckOnlyModuleStateAlive() {
  static const std::map<std::string, int> kModuleState = {
      {"ZORImmFilterWebInWinImpl", 1},
      {"TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl", 1},
      {"MEKAdvFilterPanel", 1},
  };
  for (const auto& [className, count] : hostsim::LiveObjectsByClass()) {
    const auto allowed = kModuleState.find(className);
    // A class outside the table fails at any count; a listed one fails from its second live
    // object, as the limits are all 1.
    Check(allowed != kModuleState.end() && count <= allowed->second,
          "objects left alive after the world was reset: " + hostsim::DescribeLiveObjects());
  }
}

void CheckAtExit() {
  // A crash already reported leaves the world as it was; only a clean exit is checked.
  CheckNoLiveObjects();
}

}  // namespace

void Fail(const std::string& iWhy) {
  std::fprintf(stderr, "mekfuzz: %s\n", iWhy.c_str());
  std::fflush(stderr);
  std::abort();
}

void CheckNoLiveObjects() {
  // The held references must go while the module is still loaded: releasing them after the unload
  // would call into code that is gone.
  ReleaseService();
  hostsim::ResetWorld();
  if (hostsim::ModuleLoaded()) hostsim::UnloadModule();
  CheckMisuses();
  const std::string live = hostsim::DescribeLiveObjects();
  Check(live.empty(), "objects left alive after the module was unloaded: " + live);
  const std::string kept = hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState());
  Check(kept.empty(), "module objects alive at the unload beyond the module's own state: " + kept);
}

Round::Round() {
  // Rounds are built once per input but the handler must be registered once per process, or the
  // exit check would run as many times as there were inputs.
  if (!gExitCheckRegistered) {
    gExitCheckRegistered = true;
    std::atexit(CheckAtExit);
  }
  if (!hostsim::ModuleLoaded()) {
    const char* path = std::getenv("MEK_MODULE_PATH");
    Check(hostsim::LoadModule(path ? path : MEK_MODULE_PATH) == S_OK, "the module did not load");
  }
  // Read and cleared at once, so a kept world serves one more input and no longer, unless that
  // input calls KeepWorld too.
  m_kept = gWorldKept;
  gWorldKept = false;
  if (m_kept)
    hostsim::ClearJournal();
  else
    hostsim::ResetWorld();
  // Comes after the reset, so that anything recorded up to here is not charged to this input.
  hostsim::ClearMisuses();
}

bool LeftWithoutController(const std::string& iInstanceName) {
  const std::optional<bool> hasController = hostsim::ComponentHasController(iInstanceName);
  if (!hasController || *hasController) return false;
  // Both end up as the index of the last matching entry; -1 means there was none.
  long instantiated = -1;
  long deleted = -1;
  const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (journal[i].args.is_object() && journal[i].args.value("instance", "") == iInstanceName) {
      if (journal[i].call == "ZORCAfrInstantiateComponent") instantiated = static_cast<long>(i);
      if (journal[i].call == "ZORCAfrDeleteComponent") deleted = static_cast<long>(i);
    }
  }
  // Instantiated at 3 and deleted at 7 is excused. Deleted at 3 and instantiated at 7 is not, nor
  // is an instantiation with no deletion, since -1 is below any index.
  return instantiated < 0 || deleted < instantiated;
}

Round::~Round() {
  for (const std::string& name : hostsim::ComponentNames())
    Check(!LeftWithoutController(name), "component \"" + name + "\" left without its controller");
  // Kept rounds count too, so rounds 64, 128 and so on take the full path below whatever KeepWorld
  // asked.
  const bool leakCheck = ++gRounds % kLeakCheckPeriod == 0;
  if (m_keep && !leakCheck) {
    gWorldKept = true;
    // Needed on this path as well, because the next round's constructor clears the misuses.
    CheckMisuses();
    return;
  }
  hostsim::ResetWorld();
  CheckMisuses();
  // The world was reset: beyond the module's own state nothing may be alive, after every input.
  CheckOnlyModuleStateAlive();
}

ZORIImmFilterWebInWin& Round::Service() {
  if (!gServiceInterface) {
    gService = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
    Check(gService != nullptr, "no filter service");
    void* itf = nullptr;
    // The reference gained here is separate from the one in gService, which is why ReleaseService
    // releases both.
    Check(SUCCEEDED(gService->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)) && itf,
          "the filter service has no ZORIImmFilterWebInWin");
    gServiceInterface = static_cast<ZORIImmFilterWebInWin*>(itf);
  }
  return *gServiceInterface;
}

std::u16string Units(std::string_view iBytes) {
  std::u16string units;
  units.reserve(iBytes.size());
  for (std::size_t i = 0; i < iBytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(iBytes[i]);
    // The bytes F0 D8 00 become the single unit 0xD800. A marker with fewer than two bytes after
    // it is dropped, and a byte left behind it is then read on its own.
    if (byte < 0xF0) {
      units.push_back(byte);
    } else if (i + 2 < iBytes.size()) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(iBytes[i + 1]) << 8 |
                                            static_cast<unsigned char>(iBytes[i + 2])));
      i += 2;
    }
  }
  return units;
}

std::string JournalText(const hostsim::Json& iValue) {
  return iValue.is_string() ? iValue.get<std::string>() : std::string("<not a string>");
}

void AddObjects() {
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h", "x"})
    hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, 1});
}

std::string OpenDialog(ZORIImmFilterWebInWin& iService, ZORIPLMSpecification* iSpecification) {
  // Taken before the call, so that the check below can tell that exactly one component was added.
  // The returned name is the last in the list, which relies on the host listing a new component
  // last.
  const std::size_t open = hostsim::ComponentNames().size();
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  const auto& additional = hostsim::MakePathList({});
  Check(iService.OpenExplicitFilterDialog(5, u"My filter", u"two", u"three", u"four", iSpecification,
                                          hostsim::Identificator("x"), paths, additional) == S_OK,
        "the dialog did not open");
  const std::vector<std::string> names = hostsim::ComponentNames();
  Check(names.size() == open + 1, "the dialog made no component");
  // Callers judge the journal from here on, so the entries of the opening itself must not be in
  // it.
  hostsim::ClearJournal();
  return names.back();
}

}  // namespace mekfuzz
