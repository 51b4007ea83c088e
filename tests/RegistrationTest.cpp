// The module's registration with the host's object model: its table, meta-class records, class
// identity, ties and what its other exports do. Which symbols the image exports is checked on the
// built image itself (cmake/CheckModuleImage.cmake).
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/SharedLibrary.h"
#include "support/HostFixture.h"

namespace {

using mektest::Calls;

// Symbols are looked up by their mangled names in the Itanium C++ scheme, where each name is
// preceded by its length: the 48 is the length of the tie's class name. Renaming a class therefore
// means changing both the name and the number.
constexpr char kFilterServiceTieMeta[] = "_ZN48TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl10MetaObjectEv";
constexpr char kPanelControllerTieMeta[] =
    "_ZN57TIEZORICAfrComponentControllerMEKAdvFilterPanelController10MetaObjectEv";
constexpr char kDialogControllerTieMeta[] =
    "_ZN57TIEZORICAfrComponentControllerMEKWebInWinFilterController10MetaObjectEv";
// A free function, so the number covers the single name: 6 for "Create" and 48 for the class name
// give 54. The closing S0_ repeats the first parameter's type, a pointer to ZORBaseUnknown.
constexpr char kFilterServiceCreateTie[] = "_Z54CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImplP14ZORBaseUnknownS0_";
constexpr char kDialogControllerCreateTie[] =
    "_Z63CreateTIEZORICAfrComponentControllerMEKWebInWinFilterControllerP14ZORBaseUnknownS0_";
constexpr char kPanelControllerCreateTie[] =
    "_Z63CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelControllerP14ZORBaseUnknownS0_";

using MetaObjectFunction = ZORMetaClass* (*)();
using CreateTieFunction = IUnknown* (*)(ZORBaseUnknown*, ZORBaseUnknown*);

// The loaded module, reached the way a test may reach it: by its path, without loading it again.
class ModuleHandle {
 public:
  // The lookup adds a handle for this object alone. The module has to be loaded already, so an
  // instance is created inside a test body.
  ModuleHandle() : m_handle(hostsim::FindMappedLibrary(hostsim::LoadedModuleFile())) {}
  ~ModuleHandle() { hostsim::CloseSharedLibrary(m_handle); }
  // A copy would close the same handle a second time in its destructor.
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  template <class F>
  F Find(const char* iSymbol) const {
    // As with any such cast, F must match the symbol's real signature, because nothing verifies
    // it.
    return reinterpret_cast<F>(hostsim::SharedLibrarySymbol(m_handle, iSymbol));
  }

 private:
  void* m_handle;
};

// Tests that run with the module loaded by ModuleTest. That base also supplies the filter service
// and the helper that opens a filter dialog, both used below.
class RegistrationTest : public mektest::ModuleTest {
 protected:
  // Returns a reference the caller has to release, or null if the object could not be made.
  ZORBaseUnknown* ImplementationFor(const char* iCreateTieSymbol);
};

// The host runs through the module's registration table in order, so the recorded registrations
// show the order of the entries. The leading null entry is counted separately and makes no
// registration, which leaves five calls for five records.
TEST_F(RegistrationTest, FiveRegistrationsInTableOrderAfterNullEntry) {
  EXPECT_EQ(hostsim::NullRegistrationEntries(), 1);
  EXPECT_EQ(hostsim::RegistrationEntriesCalled(), 5);
  const struct {
    std::string kind, name, interfaceName;
  } expected[] = {
      {"late type", "ZORImmFilterWebInWinImpl", ""},
      {"interface", "ZORImmFilterWebInWinImpl", "ZORIImmFilterWebInWin"},
      {"factory", "MEKAdvFilterPanel", ""},
      {"interface", "MEKAdvFilterPanelController", "ZORICAfrComponentController"},
      {"interface", "MEKWebInWinFilterController", "ZORICAfrComponentController"},
  };
  const std::vector<hostsim::Registration> registrations = hostsim::Registrations();
  // Both arrays are indexed with the same i below, so unequal lengths must stop the test here.
  ASSERT_EQ(registrations.size(), std::size(expected));
  for (std::size_t i = 0; i < registrations.size(); ++i) {
    EXPECT_EQ(registrations[i].kind, expected[i].kind) << "entry " << i + 1;
    EXPECT_EQ(registrations[i].name, expected[i].name) << "entry " << i + 1;
    // Only an interface registration names an interface. The empty strings in the other rows are
    // placeholders and are not compared.
    if (expected[i].kind == "interface") {
      EXPECT_EQ(registrations[i].interfaceName, expected[i].interfaceName) << "entry " << i + 1;
    }
  }
  // Loading creates no object of the module.
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

TEST_F(RegistrationTest, ImplementationRecordsCarryTheirClassDescription) {
  // The base is compared by address, so the record must point to the host's one record of that
  // class and not to an equal copy. The filter service derives from its interface's record, the
  // controllers from ZORCommand. The second names differ in spelling as well, "ZORnull" against
  // "Null", and the comparison is exact.
  const struct {
    const char* className;
    const ZORMetaClass* base;
    const char* secondName;
  } expected[] = {
      {"ZORImmFilterWebInWinImpl", ZORIImmFilterWebInWin::MetaObject(), "ZORnull"},
      {"MEKAdvFilterPanelController", ZORCommand::MetaObject(), "Null"},
      {"MEKWebInWinFilterController", ZORCommand::MetaObject(), "Null"},
  };
  for (const auto& e : expected) {
    const ZORMetaClass* record = hostsim::FindMetaClass(e.className);
    ASSERT_NE(record, nullptr) << e.className;
    // One build, although the record is needed both by the registration and by the class itself.
    EXPECT_EQ(hostsim::MetaClassBuildCount(e.className), 1) << e.className;
    EXPECT_STREQ(record->m_className, e.className);
    EXPECT_EQ(record->m_typeOfClass, Implementation) << e.className;
    EXPECT_EQ(record->m_base, e.base) << e.className;
    EXPECT_STREQ(record->m_secondName, e.secondName) << e.className;
    EXPECT_STREQ(record->m_frameworkName, "MEKStrRefinementWebInWin") << e.className;
    // The classes add data to ZORBaseUnknown, so a size equal to the base's would mean that the
    // wrong class's size was recorded.
    EXPECT_GT(record->m_instanceSize, sizeof(ZORBaseUnknown)) << e.className;
  }
}

TEST_F(RegistrationTest, FilterServiceAnswersClassIdentityFromItsOwnRecord) {
  ZORBaseUnknown* service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  ASSERT_NE(service, nullptr);
  const ZORMetaClass* record = hostsim::FindMetaClass("ZORImmFilterWebInWinImpl");
  EXPECT_EQ(service->GetMetaObject(), record);
  EXPECT_STREQ(service->IsA(), "ZORImmFilterWebInWinImpl");
  // The first three names are the class itself, its base and the root, and each must be accepted.
  // The rest must be refused: classes outside the chain, the right name in lower case, since the
  // comparison heeds case, and the empty name.
  const struct {
    const char* name;
    int kind;
  } kinds[] = {
      {"ZORImmFilterWebInWinImpl", 1}, {"ZORIImmFilterWebInWin", 1},       {"ZORBaseUnknown", 1},
      {"ZORCommand", 0},               {"MEKWebInWinFilterController", 0}, {"zorimmfilterwebinwinimpl", 0},
      {"", 0},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(service->IsAKindOf(k.name) != 0, k.kind != 0) << k.name;
    // The record was not asserted above, so a missing one fails there and must not be dereferenced
    // here.
    if (record) {
      // Here the exact values are compared and not just true or false, so the object and its
      // record must give the same answer.
      EXPECT_EQ(service->IsAKindOf(k.name), record->IsAKindOf(k.name)) << k.name;
    }
  }
  // Gives back the reference that came with the creation above.
  service->Release();
}

TEST_F(RegistrationTest, ControllersAreKnownToTheHostByTheirOwnClassNames) {
  hostsim::SetStartupArg("Url", "http://h");
  hostsim::SetLayout(true);
  hostsim::AddObject({"PRD-1", "LOG-1", "Product 1", 0, true});
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"PRD-1"}});
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->OpenExplicitFilterDialog(0, "F", "", "", "", nullptr, nullptr, paths, paths), S_OK);
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("PRD-1")), S_OK);

  // The host names a controller by asking the implementation behind the tie for IsA.
  const auto dialog = hostsim::Component("ZORWebFilterViewer1");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->controllerClass, "MEKWebInWinFilterController");
  const auto panel = hostsim::Component(mektest::kPanelComponent);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->controllerClass, "MEKAdvFilterPanelController");

  for (const char* controller : {"MEKWebInWinFilterController", "MEKAdvFilterPanelController"}) {
    const ZORMetaClass* record = hostsim::FindMetaClass(controller);
    ASSERT_NE(record, nullptr) << controller;
    EXPECT_EQ(record->IsAKindOf("ZORCommand"), 1) << controller;
    EXPECT_EQ(record->IsAKindOf("ZORIImmFilterWebInWin"), 0) << controller;
  }
}

// ---- Ties ----

TEST_F(RegistrationTest, FilterServiceTieIsReusedThroughTieLink) {
  ZORBaseUnknown* service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  ASSERT_NE(service, nullptr);
  const int tiesBefore = hostsim::LiveTieCount();
  // Cleared after the service was created, so the calls counted below come from the two queries
  // alone.
  hostsim::ClearJournal();

  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(service->QueryInterface(IID_ZORIImmFilterWebInWin, &first), S_OK);
  ASSERT_EQ(service->QueryInterface(IID_ZORIImmFilterWebInWin, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore + 1);
  // Both queries look for an existing tie, but only the first finds none and allocates, which
  // gives two Tie_Link calls against one operator new.
  EXPECT_EQ(Calls("Tie_Link").size(), 2u);
  EXPECT_EQ(Calls("operator new").size(), 1u) << "the second query allocated a tie";

  ModuleHandle module;
  auto createTie = module.Find<CreateTieFunction>(kFilterServiceCreateTie);
  ASSERT_NE(createTie, nullptr);
  // Calls the module's function directly, without the host's QueryInterface in between, to show
  // that the reuse happens in the module.
  IUnknown* third = createTie(service, nullptr);
  EXPECT_EQ(third, first);
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore + 1);

  auto* tie = static_cast<ZORIImmFilterWebInWin*>(first);
  auto tieMeta = module.Find<MetaObjectFunction>(kFilterServiceTieMeta);
  ASSERT_NE(tieMeta, nullptr);
  // The tie answers with its own record, while GetImpl leads back to the service behind it. The
  // two must not be confused, as they have different class names.
  EXPECT_EQ(tie->GetMetaObject(), tieMeta());
  EXPECT_EQ(tie->GetImpl(), service);

  // The equality above is only an EXPECT, so a null result can get this far.
  if (third) third->Release();
  // All three pointers are the same tie holding three references. It goes away with the last
  // release, and only then may the live count return to its starting value.
  static_cast<IUnknown*>(second)->Release();
  static_cast<IUnknown*>(first)->Release();
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore);
  service->Release();
}

// The object each tie creation function presents, with a reference for the caller: the filter
// service, or the controller of a dialog or panel opened for it.
ZORBaseUnknown* RegistrationTest::ImplementationFor(const char* iCreateTieSymbol) {
  if (std::string(iCreateTieSymbol) == kFilterServiceCreateTie)
    return hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  std::string instance = mektest::kPanelComponent;
  if (std::string(iCreateTieSymbol) == kDialogControllerCreateTie) {
    instance = OpenFilterDialog();
  } else {
    mektest::SetUpPanelWorld();
    FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P-1"));
  }
  ZORBaseUnknown* controller = hostsim::ControllerOf(instance);
  if (controller) controller->AddRef();
  return controller;
}

// In contrast to the filter service, the controllers' creation functions do not look for an
// existing tie. Two calls for one implementation must give two separate ties and no Tie_Link call.
TEST_F(RegistrationTest, ControllerTieCreationMakesANewTieOnEveryCall) {
  ModuleHandle module;
  for (const char* symbol : {kDialogControllerCreateTie, kPanelControllerCreateTie}) {
    ZORBaseUnknown* implementation = ImplementationFor(symbol);
    ASSERT_NE(implementation, nullptr) << symbol;
    auto createTie = module.Find<CreateTieFunction>(symbol);
    ASSERT_NE(createTie, nullptr) << symbol;
    // Taken after the controller was opened, because the host already holds a tie to it. The count
    // is therefore not zero, and only the difference matters.
    const int tiesBefore = hostsim::LiveTieCount();
    hostsim::ClearJournal();
    IUnknown* first = createTie(implementation, nullptr);
    IUnknown* second = createTie(implementation, nullptr);
    ASSERT_NE(first, nullptr) << symbol;
    ASSERT_NE(second, nullptr) << symbol;
    EXPECT_NE(first, second) << symbol;
    EXPECT_TRUE(Calls("Tie_Link").empty()) << symbol;
    EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore + 2) << symbol;
    // A creation function returns IUnknown, so the pointer is cast down in two steps. That is
    // valid only because the function is known to make a tie for this interface.
    auto* tie = static_cast<ZORICAfrComponentController*>(static_cast<ZORBaseUnknown*>(first));
    EXPECT_EQ(tie->GetMetaObject()->m_typeOfClass, TIE) << symbol;
    EXPECT_EQ(tie->GetImpl(), implementation) << symbol;
    second->Release();
    first->Release();
    // The second release is what brings the number back: each tie has its own count, so each needs
    // its own release.
    EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore) << symbol;
    // Gives back the reference from ImplementationFor, after the ties that refer to the
    // implementation are gone.
    implementation->Release();
  }
}

// All three creation functions must turn a failed allocation into a null result, without a
// half-made tie staying in the host's count and without trying again.
TEST_F(RegistrationTest, FailedTieAllocationGivesNullAndLeavesNothing) {
  ModuleHandle module;
  for (const char* symbol : {kFilterServiceCreateTie, kDialogControllerCreateTie, kPanelControllerCreateTie}) {
    ZORBaseUnknown* implementation = ImplementationFor(symbol);
    ASSERT_NE(implementation, nullptr) << symbol;
    auto createTie = module.Find<CreateTieFunction>(symbol);
    ASSERT_NE(createTie, nullptr) << symbol;
    // Build the tie record first, so that the allocation is the next counted call after Tie_Link.
    auto* probe = createTie(implementation, nullptr);
    ASSERT_NE(probe, nullptr);
    // The probe must be gone before the real call. The filter service would otherwise find it
    // through Tie_Link and return it without allocating, and the injected failure would never be
    // met.
    probe->Release();
    const int tiesBefore = hostsim::LiveTieCount();
    hostsim::ClearJournal();
    // Set up immediately before the call, so that no other allocation counted by the host uses up
    // the failure.
    hostsim::FailCall("operator new");
    EXPECT_EQ(createTie(implementation, nullptr), nullptr) << symbol;
    // Removed at once, so that the next round can create its implementation normally.
    hostsim::ClearFaults();
    EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore) << symbol;
    // One attempt only: the failure is accepted, not answered with a second allocation.
    EXPECT_EQ(Calls("operator new").size(), 1u) << symbol;
    implementation->Release();
  }
}

// ---- Meta-class records ----

struct TieRecordCase {
  const char* symbol;
  const char* className;
  const char* implementation;
  // Held by address, so filling the table at program start does not read an identifier that might
  // not be initialised yet.
  const IID* interfaceId;
  // TIEchain for the filter service, whose tie is found again, and TIE for the controllers, whose
  // ties are new on every call.
  ENUMTypeOfClass type;
};

const TieRecordCase kTieRecords[] = {
    {kFilterServiceTieMeta, "TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl", "ZORImmFilterWebInWinImpl",
     &IID_ZORIImmFilterWebInWin, TIEchain},
    {kPanelControllerTieMeta, "TIEZORICAfrComponentControllerMEKAdvFilterPanelController",
     "MEKAdvFilterPanelController", &IID_ZORICAfrComponentController, TIE},
    {kDialogControllerTieMeta, "TIEZORICAfrComponentControllerMEKWebInWinFilterController",
     "MEKWebInWinFilterController", &IID_ZORICAfrComponentController, TIE},
};

TEST_F(RegistrationTest, TieRecordsAreBuiltOnFirstUseOnceAndLinkTheirImplementation) {
  ModuleHandle module;
  for (const TieRecordCase& c : kTieRecords) {
    // Loading the module registers the creation functions but must not build tie records. This
    // check has to come before the first call of the symbol, which builds the record.
    EXPECT_EQ(hostsim::FindMetaClass(c.className), nullptr) << c.className << " built before first use";
    auto metaObject = module.Find<MetaObjectFunction>(c.symbol);
    ASSERT_NE(metaObject, nullptr) << c.symbol;
    const ZORMetaClass* record = metaObject();
    ASSERT_NE(record, nullptr) << c.className;
    // Further calls must return the stored pointer. A rebuild would show here as another address
    // or below as a build count above one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(metaObject(), record) << c.className;
    EXPECT_EQ(hostsim::FindMetaClass(c.className), record) << c.className;
    EXPECT_EQ(hostsim::MetaClassBuildCount(c.className), 1) << c.className;
    EXPECT_EQ(record->m_typeOfClass, c.type) << c.className;
    EXPECT_EQ(record->m_classId, *c.interfaceId) << c.className;
    EXPECT_EQ(record->m_tieImplementation, hostsim::FindMetaClass(c.implementation)) << c.className;
    // The implementation's record already exists from the registration, so linking it must not
    // build it a second time.
    EXPECT_EQ(hostsim::MetaClassBuildCount(c.implementation), 1) << c.implementation;
  }
  // Every build enters the object model's guard. A depth other than zero would mean that one of
  // them left it held.
  EXPECT_EQ(hostsim::OmGuardDepth(), 0);
}

TEST_F(RegistrationTest, SimultaneousFirstRequestsBuildEachTieRecordOnce) {
  ModuleHandle module;
  std::vector<MetaObjectFunction> functions;
  for (const TieRecordCase& c : kTieRecords) {
    // The lookups happen before any thread starts, so the threads go straight to the first request
    // and the ASSERT runs on the main thread, where it can end the test.
    functions.push_back(module.Find<MetaObjectFunction>(c.symbol));
    ASSERT_NE(functions.back(), nullptr) << c.symbol;
  }
  constexpr int kThreads = 16;
  // Releases all threads together, which makes it likely that several reach an unbuilt record at
  // once.
  std::barrier start(kThreads);
  // One row per thread. Each thread writes only to its own row, so no lock is needed, and a lock
  // could also have put the requests in sequence.
  std::vector<std::vector<const ZORMetaClass*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread asks in its own order, so that every record has several first askers.
      const std::size_t n = functions.size();
      seen[t].assign(n, nullptr);
      for (std::size_t i = 0; i < n; ++i) {
        // A rotation by the thread's number. With three functions, thread 0 asks in the order 0,
        // 1, 2 and thread 1 in the order 1, 2, 0, so with 16 threads each record is the first
        // request of at least five. Results are stored under k, the index of the function, not
        // under the order of asking.
        const std::size_t k = (i + static_cast<std::size_t>(t)) % n;
        seen[t][k] = functions[k]();
      }
    });
  }
  // The rows of seen may be read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < std::size(kTieRecords); ++i) {
    const ZORMetaClass* record = hostsim::FindMetaClass(kTieRecords[i].className);
    ASSERT_NE(record, nullptr) << kTieRecords[i].className;
    EXPECT_EQ(hostsim::MetaClassBuildCount(kTieRecords[i].className), 1) << kTieRecords[i].className;
    // The count of builds alone is not enough: a thread could have been given a pointer before the
    // record was published. Every thread must have seen the final one.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][i], record) << "thread " << t << ", " << kTieRecords[i].className;
  }
}

// The checks of the test below, run in its child process: 0 when all hold, otherwise 10 plus the
// index of the fault in kNestedBuildFaults.
int CheckNestedBuildInFreshProcess(const std::string& iPath) {
  std::string error;
  void* handle = hostsim::OpenSharedLibrary(iPath, error);
  if (!handle) return 10;
  auto metaObject = reinterpret_cast<MetaObjectFunction>(hostsim::SharedLibrarySymbol(handle, kFilterServiceTieMeta));
  if (!metaObject) return 11;
  // The implementation's record must not exist yet. If it did, the tie's build would simply find
  // it and the nested build would not take place.
  if (hostsim::FindMetaClass("ZORImmFilterWebInWinImpl")) return 12;
  // The step under examination. With a guard that cannot be entered twice by one thread, this call
  // does not return, and the caller's time limit ends the process.
  const ZORMetaClass* tie = metaObject();
  const ZORMetaClass* implementation = hostsim::FindMetaClass("ZORImmFilterWebInWinImpl");
  if (!tie || !implementation) return 13;
  if (tie->m_tieImplementation != implementation) return 14;
  if (hostsim::MetaClassBuildCount("ZORImmFilterWebInWinImpl") != 1 ||
      hostsim::MetaClassBuildCount("TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl") != 1)
    return 15;
  // The guard was entered twice, once for each record, so it must also have been left twice.
  if (hostsim::OmGuardDepth() != 0) return 16;
  if (metaObject() != tie) return 17;
  return 0;
}

// Indexed by the code minus 10, so the order must follow the return statements above: 10 is the
// first entry and 17 the eighth. A new check needs a new entry and a higher limit in both range
// tests that use 18.
const char* const kNestedBuildFaults[] = {"module not loaded",
                                          "tie MetaObject not exported",
                                          "implementation record existed before",
                                          "no record built",
                                          "tie record does not link the implementation record",
                                          "a record was built more than once",
                                          "guard still held afterwards",
                                          "second call gave another record"};

#ifdef _WIN32
// The child of the death test below: the checks, the fault on standard error, their code as exit
// status. A watchdog ends a child hung on the guard.
[[noreturn]] void ExitWithNestedBuildCheck(const std::string& iPath) {
  // Detached because nobody waits for it: either the checks finish first and the process ends, or
  // this thread ends it. Its status 9 lies below the codes of the checks, so it cannot be taken
  // for one of them.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::fputs("the nested build hung on the guard", stderr);
    std::_Exit(9);
  }).detach();
  const int code = CheckNestedBuildInFreshProcess(iPath);
  if (code >= 10 && code < 18) std::fputs(kNestedBuildFaults[code - 10], stderr);
  std::fflush(stderr);
  // Ends the process without static destructors or exit handlers, which could touch the module or
  // wait for the guard.
  std::_Exit(code);
}
#endif

// Maps the module without its registrations (in a child process, so that nothing of it stays in this
// one; from a copy of its own, since an earlier test may have left the library mapped), then asks a
// tie record first: the implementation record is then built inside the tie
// record's build, under the guard already held. A guard that is not re-entrant hangs the child.
TEST(RegistrationGuardTest, TieRecordAskedFirstBuildsImplementationRecordUnderHeldGuard) {
  // The test uses no fixture, because a fixture would load the module and build the
  // implementation's record. This makes sure that no earlier test left the module loaded.
  ASSERT_FALSE(hostsim::ModuleLoaded());
  const std::string path = mektest::ModulePath();
#ifdef _WIN32
  // No fork on Windows: GoogleTest's death test runs the checks in a new process of this program,
  // which has mapped nothing of the module.
  EXPECT_EXIT(ExitWithNestedBuildCheck(path), ::testing::ExitedWithCode(0), "");
#else
  // The process number keeps test programs running side by side from using the same copy. It is
  // taken before the fork, so it is the parent's.
  const std::string copy = ::testing::TempDir() + "mek-guard-" + std::to_string(::getpid()) + ".so";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Ends a hung child by SIGALRM after 20 seconds. Without it the waitpid below would block for
    // good.
    alarm(20);
    std::error_code error;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
    // Uses the code for a module that could not be loaded, as a copy that was not made has the
    // same result.
    if (error) _exit(10);
    const int code = CheckNestedBuildInFreshProcess(copy);
    // Removing the file while it is still mapped is allowed here, and the mapping stays usable
    // until the child ends. The result is ignored so that it cannot hide the code of the checks.
    std::filesystem::remove(copy, error);
    // Leaves without exit handlers. The child is a copy of the test program and would otherwise
    // flush the parent's buffered output a second time or run its cleanup.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status)
                                 << " (SIGALRM: the nested build hung on the guard)";
  const int code = WEXITSTATUS(status);
  // Codes 10 to 17 have a text in the table; the range is tested first so that another status does
  // not index outside it.
  EXPECT_EQ(code, 0) << (code >= 10 && code < 18 ? kNestedBuildFaults[code - 10] : "unexpected exit");
#endif
}

// ---- Other exports ----

TEST_F(RegistrationTest, CollectionManagerAssignmentsReturnTheirTargetUnchanged) {
  ModuleHandle module;
  // The copy and the move assignment for each of four element types. In the mangled names aS
  // stands for operator=, RKS3_ for a const reference and OS3_ for an rvalue reference.
  const char* const symbols[] = {
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI17ZORIPLMRecordReadEEaSERKS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI17ZORIPLMRecordReadEEaSEOS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI15ZORPLMAttributeEEaSERKS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI15ZORPLMAttributeEEaSEOS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI22ZORPLMStreamDescriptorEEaSERKS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI22ZORPLMStreamDescriptorEEaSEOS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI10ZORPLMTypeEEaSERKS3_",
      "_ZN26ZOROmxDefaultCollecManagerI10ZOROmxListI10ZORPLMTypeEEaSEOS3_",
  };
  // The member functions take the target and the source by address and return the target's.
  using Assign = void* (*)(void* iTarget, const void* iSource);
  for (const char* symbol : symbols) {
    auto assign = module.Find<Assign>(symbol);
    ASSERT_NE(assign, nullptr) << symbol;
    // Raw bytes stand in for the objects. The operators are expected to touch neither side, so no
    // constructed object is needed, and a write would show up in the pattern.
    unsigned char target[8];
    unsigned char source[8];
    // The two patterns are bitwise opposites, so any byte copied from source to target would be
    // noticed.
    std::memset(target, 0xA5, sizeof target);
    std::memset(source, 0x5A, sizeof source);
    // An assignment operator returns a reference to its target, which at this level is the
    // target's address.
    EXPECT_EQ(assign(target, source), static_cast<void*>(target)) << symbol;
    for (unsigned char byte : target) EXPECT_EQ(byte, 0xA5) << symbol;
    for (unsigned char byte : source) EXPECT_EQ(byte, 0x5A) << symbol;
  }
}

TEST_F(RegistrationTest, MarkerReturnsOne) {
  ModuleHandle module;
  auto marker = module.Find<int (*)()>("HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker(), 1);
  EXPECT_EQ(hostsim::JournalCalls(), std::vector<std::string>{});
}

// Each tie's destructor handed Tie_Destruct the type code of the interface's record (1) instead of
// its own record's (7 or 6): the virtual call in the base's destructor no longer reached the tie.
TEST_F(RegistrationTest, EveryTieServiceGetsTheTypeCodeOfItsOwnRecord) {
  // Drops calls made before this point, so the destructions counted at the end belong to the ties
  // of this test.
  hostsim::ClearTieServiceCalls();
  void* service = nullptr;
  ASSERT_EQ(FilterService()->QueryInterface(IID_ZORIImmFilterWebInWin, &service), S_OK);
  static_cast<IUnknown*>(service)->Release();
  ZORBaseUnknown* dialog = ImplementationFor(kDialogControllerCreateTie);
  ZORBaseUnknown* panel = ImplementationFor(kPanelControllerCreateTie);
  ASSERT_TRUE(dialog && panel);
  // Gives back only the reference ImplementationFor took. The controllers and their ties stay
  // until the world is reset.
  dialog->Release();
  panel->Release();
  ReleaseFilterService();
  // Ties are destroyed when their last holder goes, so the service is released and the world reset
  // before the calls are read. Otherwise some destructions would not have been recorded yet.
  hostsim::ResetWorld();

  std::map<std::string, int> destructions;
  for (const auto& [call, count] : hostsim::TieServiceCalls()) {
    // The key has the form "Tie_Destruct <class> 7": the call, the tie's class and the type code,
    // with single spaces between. The class is the text between the first and the last space.
    const std::string tieClass = call.substr(call.find(' ') + 1, call.rfind(' ') - call.find(' ') - 1);
    const ZORMetaClass* record = hostsim::FindMetaClass(tieClass);
    ASSERT_NE(record, nullptr) << call;
    // The code in the key is what the tie passed, and the record holds what it should be, so the
    // expected number is not written out per class.
    EXPECT_EQ(call.substr(call.rfind(' ') + 1), std::to_string(static_cast<int>(record->m_typeOfClass))) << call;
    // Sums over all keys of a class, so a destruction recorded with another code would still be
    // counted.
    if (call.rfind("Tie_Destruct ", 0) == 0) destructions[tieClass] += count;
  }
  // One destruction for each of the three classes: every tie is destroyed, and none twice. It also
  // keeps the loop above from passing on an empty list of calls.
  EXPECT_EQ(destructions, (std::map<std::string, int>{
                              {"TIEZORICAfrComponentControllerMEKAdvFilterPanelController", 1},
                              {"TIEZORICAfrComponentControllerMEKWebInWinFilterController", 1},
                              {"TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl", 1},
                          }));
}

}  // namespace
