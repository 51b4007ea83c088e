// The object model without a module: counting, stabilised destruction, misuse reports, the
// null-handle error, the lock, the live-object registry, allocation failures, queries and ties.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ZORObjectModel.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"

namespace objectmodeltest {

struct Counters {
  int constructed = 0;
  int destroyed = 0;
};

// Counts its constructions and destructions; runs a hook from its destructor.
class CountedObject : public ZORBaseUnknown {
 public:
  explicit CountedObject(Counters& ioCounters, std::function<void(CountedObject*)> iOnDestroy = {})
      : m_counters(ioCounters), m_onDestroy(std::move(iOnDestroy)) {
    ++m_counters.constructed;
  }
  ~CountedObject() override {
    ++m_counters.destroyed;
    if (m_onDestroy) m_onDestroy(this);
  }

 private:
  Counters& m_counters;
  std::function<void(CountedObject*)> m_onDestroy;
};

const IID IID_TestNative = {0x7E570001, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID IID_TestGreeter = {0x7E570002, 0x0002, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID IID_TestUnknown = {0x7E570003, 0x0003, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};

// Answers IID_TestNative itself.
class NativeObject : public ZORBaseUnknown {
 protected:
  HRESULT QueryNativeInterface(const IID& iIID, void** oPPV) override {
    if (iIID != IID_TestNative) return ZORBaseUnknown::QueryNativeInterface(iIID, oPPV);
    AddRef();
    *oPPV = this;
    return S_OK;
  }
};

// An interface and a tie presenting it, laid out the way module ties are.
class TestGreeter : public ZORBaseUnknown {
 public:
  virtual int Greet() = 0;
  static const IID& ClassId() { return IID_TestGreeter; }
  static const char* ClassName() { return "TestGreeter"; }
};

class GreeterTie final : public TestGreeter {
 public:
  static ZORMetaClass* Meta() {
    static ZORMetaClass* meta = [] {
      qmt::internal::om_guard guard;
      return qmt::internal::Tie_InitMetaObject(IID_TestGreeter, "TestGreeter",
                                               hostsim::HostInterfaceRecord("TestGreeter", IID_TestGreeter),
                                               ZORBaseUnknown::MetaObject(), TIE);
    }();
    return meta;
  }
  HRESULT QueryInterface(const IID& iIID, void** oPPV) override { return Tie_Query(this, Meta(), 1, iIID, oPPV); }
  uint32_t AddRef() override { return Tie_AddRef(m_implementation, TIE, &m_count); }
  uint32_t Release() override {
    int destroy = 0;
    const uint32_t count = Tie_Release(&destroy, this, TIE);
    if (destroy) delete this;
    return count;
  }
  ~GreeterTie() override { Tie_Destruct(this, TIE); }
  int Greet() override { return 42; }

  ZORMetaClass* GetMetaObject() const override { return Meta(); }
  static ZORBaseUnknown* NoCreation() { return nullptr; }
  // The class's cell for the tie services.
  static ZORBaseUnknown*& Cell() {
    static ZORBaseUnknown* cell = nullptr;
    return cell;
  }

  // Makes a tie of iImplementation, as a tie creation function does.
  static GreeterTie* Make(ZORBaseUnknown* iImplementation) {
    auto* tie = new GreeterTie;
    if (!tie) return nullptr;
    Tie_Construct(tie, Meta(), iImplementation, iImplementation->GetMetaObject()->m_classId,
                  iImplementation->GetMetaObject()->m_typeOfClass, Cell(), &NoCreation, nullptr);
    return tie;
  }

  ZORBaseUnknown* m_implementation = nullptr;
  int32_t m_count = 0;
  void* m_hostData = nullptr;
};
static_assert(sizeof(GreeterTie) == sizeof(ZORBaseUnknown) + sizeof(ZORTieLayout));

const IID IID_TestFarewell = {0x7E570004, 0x0004, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}};

// A second tie class, made with the greeter's class cell by mistake.
class FarewellTie final : public TestGreeter {
 public:
  static ZORMetaClass* Meta() {
    static ZORMetaClass* meta = [] {
      qmt::internal::om_guard guard;
      return qmt::internal::Tie_InitMetaObject(IID_TestFarewell, "TestFarewell",
                                               hostsim::HostInterfaceRecord("TestFarewell", IID_TestFarewell),
                                               ZORBaseUnknown::MetaObject(), TIE);
    }();
    return meta;
  }
  ZORMetaClass* GetMetaObject() const override { return Meta(); }
  HRESULT QueryInterface(const IID& iIID, void** oPPV) override { return Tie_Query(this, Meta(), 1, iIID, oPPV); }
  uint32_t AddRef() override { return Tie_AddRef(m_implementation, TIE, &m_count); }
  uint32_t Release() override {
    int destroy = 0;
    const uint32_t count = Tie_Release(&destroy, this, TIE);
    if (destroy) delete this;
    return count;
  }
  ~FarewellTie() override { Tie_Destruct(this, TIE); }
  int Greet() override { return 0; }

  ZORBaseUnknown* m_implementation = nullptr;
  int32_t m_count = 0;
  void* m_hostData = nullptr;
};

class ObjectModelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(hostsim::ModuleLoaded());
    hostsim::ClearFaults();
    hostsim::ClearJournal();
  }
  void TearDown() override { hostsim::ClearFaults(); }

  // The misuse reports so far, taken out of the host.
  static std::vector<std::string> TakeMisuses() {
    std::vector<std::string> misuses = hostsim::Misuses();
    hostsim::ClearMisuses();
    return misuses;
  }

  Counters m_counters;
};

TEST_F(ObjectModelCoreTest, LastReleaseDestroysExactlyOnce) {
  auto* object = new CountedObject(m_counters);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(m_counters.destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(m_counters.constructed, 1);
  EXPECT_EQ(m_counters.destroyed, 1);
}

TEST_F(ObjectModelCoreTest, HandleCopiesAndMovesDoNotLeakOrOverRelease) {
  {
    auto h = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
    ZORBaseUnknown_var copy = h;
    ZORBaseUnknown_var moved = std::move(copy);
    EXPECT_FALSE(copy);
    ZORBaseUnknown_var shared = ZORBaseUnknown_var::Share(moved.get());
    h.Reset();
    moved = shared;
    EXPECT_EQ(m_counters.destroyed, 0);
  }
  EXPECT_EQ(m_counters.destroyed, 1);
}

// The destructor takes and gives back a reference to the object being destroyed.
TEST_F(ObjectModelCoreTest, ReferenceTakenDuringDestructionDoesNotDestroyTwice) {
  auto* object = new CountedObject(m_counters, [](CountedObject* self) { ZORBaseUnknown_var::Share(self); });
  object->Release();
  EXPECT_EQ(m_counters.destroyed, 1);
  EXPECT_TRUE(TakeMisuses().empty());
}

TEST_F(ObjectModelCoreTest, ReleaseBeyondTheCountIsReportedNotFreedAgain) {
  struct Case {
    int extraReleases;
    std::vector<std::string> reportsContaining;
  };
  const Case cases[] = {
      {1, {"during its own destruction"}},
      {2, {"during its own destruction", "already 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraReleases);
    Counters counters;
    const int extra = c.extraReleases;
    auto* object = new CountedObject(counters, [extra](CountedObject* self) {
      for (int i = 0; i < extra; ++i) self->Release();
    });
    object->Release();
    EXPECT_EQ(counters.destroyed, 1);
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_EQ(misuses.size(), c.reportsContaining.size());
    for (std::size_t i = 0; i < misuses.size(); ++i) {
      EXPECT_NE(misuses[i].find(c.reportsContaining[i]), std::string::npos) << misuses[i];
      EXPECT_NE(misuses[i].find("objectmodeltest::CountedObject"), std::string::npos) << misuses[i];
    }
    EXPECT_EQ(hostsim::JournalOf("misuse").size(), c.reportsContaining.size());
    hostsim::ClearJournal();
  }
}

TEST_F(ObjectModelCoreTest, EmptyHandleRaisesTheNullHandleErrorAndIsJournaled) {
  ZORHandle<TestGreeter> empty;
  try {
    empty->Greet();
    ADD_FAILURE() << "no error raised";
  } catch (const ZORNullHandleError& error) {
    EXPECT_STREQ(error.HandleType(), "TestGreeter");
  }
  const auto entries = hostsim::JournalOf("null handle");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].args, (hostsim::Json{{"type", "TestGreeter"}}));
}

TEST_F(ObjectModelCoreTest, OmGuardIsReentrantOnItsThread) {
  EXPECT_EQ(hostsim::OmGuardDepth(), 0);
  {
    qmt::internal::om_guard outer;
    EXPECT_EQ(hostsim::OmGuardDepth(), 1);
    {
      qmt::internal::om_guard inner;
      EXPECT_EQ(hostsim::OmGuardDepth(), 2);
    }
    EXPECT_EQ(hostsim::OmGuardDepth(), 1);
  }
  EXPECT_EQ(hostsim::OmGuardDepth(), 0);
}

TEST_F(ObjectModelCoreTest, OmGuardBlocksAnotherThreadUntilReleased) {
  std::atomic<bool> entered{false};
  std::atomic<int> depthSeenThere{-1};
  std::thread other;
  {
    qmt::internal::om_guard held;
    other = std::thread([&] {
      qmt::internal::om_guard guard;
      depthSeenThere = hostsim::OmGuardDepth();
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());
  }
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(depthSeenThere.load(), 1);
  EXPECT_EQ(hostsim::OmGuardDepth(), 0);
}

TEST_F(ObjectModelCoreTest, LiveRegistryNamesTheClassOfALeakedObject) {
  const std::size_t before = hostsim::LiveObjectCount();
  auto* object = new CountedObject(m_counters);
  EXPECT_EQ(hostsim::LiveObjectCount(), before + 1);
  EXPECT_EQ(hostsim::LiveObjectsByClass()["objectmodeltest::CountedObject"], 1);
  EXPECT_NE(hostsim::DescribeLiveObjects().find("1 objectmodeltest::CountedObject"), std::string::npos)
      << hostsim::DescribeLiveObjects();
  object->Release();
  EXPECT_EQ(hostsim::LiveObjectCount(), before);
  EXPECT_EQ(hostsim::LiveObjectsByClass().count("objectmodeltest::CountedObject"), 0u);
}

TEST_F(ObjectModelCoreTest, InjectedAllocationFailureGivesNullAndIsRecorded) {
  hostsim::FailNthCall(1, false);
  CountedObject* failed = new CountedObject(m_counters);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(m_counters.constructed, 0);
  EXPECT_EQ(hostsim::InjectedFailures(), 1u);
  const auto allocations = hostsim::JournalOf("operator new");
  ASSERT_EQ(allocations.size(), 1u);
  EXPECT_EQ(allocations[0].args, (hostsim::Json{{"size", sizeof(CountedObject)}}));

  // A transient failure: the next allocation succeeds.
  auto* next = new CountedObject(m_counters);
  ASSERT_NE(next, nullptr);
  next->Release();

  // A persistent one: every allocation from the second on fails.
  hostsim::FailNthCall(2, true);
  auto* first = new CountedObject(m_counters);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(new CountedObject(m_counters), nullptr);
  EXPECT_EQ(new CountedObject(m_counters), nullptr);
  EXPECT_EQ(hostsim::CountedCalls(), 3u);
  if (first) first->Release();

  // The host's own allocations are neither counted nor failed.
  hostsim::FailNthCall(1, true);
  auto* host = hostsim::MakeHostObject<CountedObject>(m_counters);
  EXPECT_NE(host, nullptr);
  EXPECT_EQ(hostsim::CountedCalls(), 0u);
  hostsim::ClearFaults();
  if (host) host->Release();
  EXPECT_EQ(m_counters.constructed, m_counters.destroyed);
}

TEST_F(ObjectModelCoreTest, QueryAnswersItselfNativeInterfacesAndNothingElse) {
  auto object = ZORBaseUnknown_var::Adopt(new NativeObject);
  struct Case {
    const IID* iid;
    HRESULT result;
  };
  const Case cases[] = {{&IID_IUnknown, S_OK}, {&IID_ZORBaseUnknown, S_OK}, {&IID_TestNative, S_OK},
                        {&IID_TestUnknown, E_NOINTERFACE}};
  for (const Case& c : cases) {
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &answer), c.result);
    EXPECT_EQ(answer, c.result == S_OK ? static_cast<void*>(object.get()) : nullptr);
    if (answer) {
      EXPECT_EQ(object->Release(), 1u) << "the answer carries one reference";
    }
  }
  const auto queries = hostsim::JournalOf("QueryInterface");
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries[0].args, (hostsim::Json{{"object", "objectmodeltest::NativeObject"}, {"interface", "IUnknown"}}));
  EXPECT_EQ(queries[1].args["interface"], "ZORBaseUnknown");
}

TEST_F(ObjectModelCoreTest, InjectedQueryFailureGivesNoInterfaceAndNull) {
  auto object = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
  hostsim::FailCall("QueryInterface");
  void* answer = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(hostsim::InjectedFailures(), 1u);
  hostsim::ClearFaults();
  EXPECT_TRUE(ZORBaseUnknown_var::Query(object.get()));
}

TEST_F(ObjectModelCoreTest, ClassIdentityComesFromTheRecordChain) {
  auto object = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
  EXPECT_STREQ(object->IsA(), "ZORBaseUnknown");
  EXPECT_EQ(object->IsAKindOf("ZORBaseUnknown"), 1);
  EXPECT_EQ(object->IsAKindOf("ZORBase"), 0);

  const ZORMetaClass* tieMeta = GreeterTie::Meta();
  EXPECT_STREQ(tieMeta->m_className, "TIETestGreeterZORBaseUnknown");
  EXPECT_EQ(tieMeta->m_classId, IID_TestGreeter);
  EXPECT_EQ(tieMeta->m_typeOfClass, TIE);
  EXPECT_EQ(tieMeta->IsAKindOf("TIETestGreeterZORBaseUnknown"), 1);
  EXPECT_EQ(tieMeta->IsAKindOf("ZORBaseUnknown"), 1);
  EXPECT_EQ(tieMeta->IsAKindOf("TIETest"), 0);
  EXPECT_EQ(hostsim::FindMetaClass("TIETestGreeterZORBaseUnknown"), tieMeta);
  EXPECT_EQ(hostsim::MetaClassBuildCount("TIETestGreeterZORBaseUnknown"), 1);
}

TEST_F(ObjectModelCoreTest, TieHoldsItsImplementationAndAnswersForIt) {
  auto implementation = ZORBaseUnknown_var::Adopt(new NativeObject);
  const int tiesBefore = hostsim::LiveTieCount();
  ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Adopt(GreeterTie::Make(implementation.get()));
  ASSERT_TRUE(tie);
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore + 1);
  EXPECT_EQ(tie->GetImpl(), implementation.get());
  EXPECT_EQ(tie->IsEqual(implementation.get()), 1);
  EXPECT_EQ(implementation->IsEqual(tie.get()), 1);
  EXPECT_EQ(implementation->AddRef(), 3u) << "the tie holds a reference on its implementation";
  implementation->Release();

  // The tie answers its interface and IUnknown; the rest goes to the implementation.
  EXPECT_EQ(ZORHandle<TestGreeter>::Query(tie.get()).get(), tie.get());
  void* answer = nullptr;
  ASSERT_EQ(tie->QueryInterface(IID_IUnknown, &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(tie.get()));
  tie->Release();
  ASSERT_EQ(tie->QueryInterface(IID_TestNative, &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(implementation.get()));
  implementation->Release();
  EXPECT_EQ(tie->QueryInterface(IID_TestUnknown, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);

  // An existing tie is found again for its implementation and interface only.
  IUnknown* linked = Tie_Link(implementation.get(), nullptr, IID_TestGreeter);
  EXPECT_EQ(linked, static_cast<IUnknown*>(tie.get()));
  if (linked) linked->Release();
  EXPECT_EQ(Tie_Link(implementation.get(), nullptr, IID_TestUnknown), nullptr);
  EXPECT_EQ(TakeMisuses(), std::vector<std::string>{"Tie_Link for the interface {7E570003-0003-0003-0102-030405060708}, "
                                                    "which no tie class presents"});
  EXPECT_EQ(hostsim::JournalOf("Tie_Link").back().args,
            (hostsim::Json{{"implementation", "objectmodeltest::NativeObject"}}));

  tie.Reset();
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore);
  EXPECT_EQ(Tie_Link(implementation.get(), nullptr, IID_TestGreeter), nullptr);
  EXPECT_EQ(implementation->AddRef(), 2u) << "the destroyed tie gave its reference back";
  implementation->Release();
}

TEST_F(ObjectModelCoreTest, TieReleasedAtZeroIsReported) {
  auto implementation = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
  GreeterTie* tie = GreeterTie::Make(implementation.get());
  ASSERT_NE(tie, nullptr);
  int destroy = 0;
  EXPECT_EQ(Tie_Release(&destroy, tie, TIE), 0u);
  EXPECT_NE(destroy, 0);
  destroy = 0;
  EXPECT_EQ(Tie_Release(&destroy, tie, TIE), 0u);
  EXPECT_EQ(destroy, 0) << "a tie released at zero must not be destroyed again";
  const std::vector<std::string> misuses = TakeMisuses();
  ASSERT_EQ(misuses.size(), 1u);
  EXPECT_NE(misuses[0].find("GreeterTie"), std::string::npos) << misuses[0];
  delete tie;
  EXPECT_EQ(m_counters.destroyed, 0);
}

// Each tie service checks the arguments a tie class hands it against the tie: what a module gets
// wrong there must not pass.
TEST_F(ObjectModelCoreTest, TieServicesReportArgumentsThatAreNotTheTiesOwn) {
  static ZORBaseUnknown* otherCell = nullptr;
  const ZORCreationFunction hostFunction =
      reinterpret_cast<ZORCreationFunction>(reinterpret_cast<void (*)()>(&ZORBaseUnknown::MetaObject));
  struct Case {
    const char* name;
    std::function<void(GreeterTie*, ZORBaseUnknown*)> act;  // the tie, its implementation
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"AddRef with another type code",
       [](GreeterTie* t, ZORBaseUnknown* i) {
         Tie_AddRef(i, TIEchain, &t->m_count);
         t->Release();
       },
       "Tie_AddRef of a TIETestGreeterZORBaseUnknown with the type code 7 (TIEchain); its record has 6 (TIE)"},
      {"AddRef with another implementation",
       [](GreeterTie* t, ZORBaseUnknown*) {
         Tie_AddRef(t, TIE, &t->m_count);
         t->Release();
       },
       "Tie_AddRef of a TIETestGreeterZORBaseUnknown with another implementation than the tie presents"},
      {"AddRef with a count of no tie",
       [](GreeterTie*, ZORBaseUnknown* i) {
         int32_t count = 1;
         Tie_AddRef(i, TIE, &count);
       },
       "Tie_AddRef with a count that is no live tie's"},
      {"Release with another type code",
       [](GreeterTie* t, ZORBaseUnknown*) {
         t->AddRef();
         int destroy = 0;
         Tie_Release(&destroy, t, Implementation);
       },
       "Tie_Release of a TIETestGreeterZORBaseUnknown with the type code 1 (Implementation); its record has 6 (TIE)"},
      {"Release without a destroy flag",
       [](GreeterTie* t, ZORBaseUnknown*) {
         t->AddRef();
         Tie_Release(nullptr, t, TIE);
       },
       "Tie_Release of a TIETestGreeterZORBaseUnknown without a destroy flag"},
      {"Release of no tie",
       [](GreeterTie*, ZORBaseUnknown* i) {
         int destroy = 0;
         Tie_Release(&destroy, i, TIE);
       },
       "Tie_Release of a objectmodeltest::NativeObject that is not a live tie"},
      {"Query with another record",
       [](GreeterTie* t, ZORBaseUnknown*) {
         void* answer = nullptr;
         Tie_Query(t, ZORBaseUnknown::MetaObject(), 1, IID_TestUnknown, &answer);
       },
       "Tie_Query of a TIETestGreeterZORBaseUnknown with the record ZORBaseUnknown instead of its own"},
      {"Query with other flags",
       [](GreeterTie* t, ZORBaseUnknown*) {
         void* answer = nullptr;
         Tie_Query(t, GreeterTie::Meta(), 2, IID_TestUnknown, &answer);
       },
       "Tie_Query of a TIETestGreeterZORBaseUnknown with the flags 2"},
      {"Query without an out pointer",
       [](GreeterTie* t, ZORBaseUnknown*) { Tie_Query(t, GreeterTie::Meta(), 1, IID_TestUnknown, nullptr); },
       "Tie_Query without an out pointer"},
      {"Construct with a record of no tie",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, ZORBaseUnknown::MetaObject(), i, i->GetMetaObject()->m_classId, Implementation,
                       GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         delete tie;  // never constructed as a tie: its destructor's Tie_Destruct is a second report
       },
       "the record ZORBaseUnknown is no tie record built by Tie_InitMetaObject"},
      {"Construct with another identifier",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), i, IID_TestGreeter, Implementation, GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "the implementation identifier {7E570002-0002-0002-0102-030405060708} is not the one of the record"},
      {"Construct with another type code",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Interface, GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "the type code 2 (Interface) is not the one of the record ZORBaseUnknown, 1 (Implementation)"},
      {"Construct without a creation function",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation, GreeterTie::Cell(),
                       nullptr, nullptr);
         tie->Release();
       },
       "no creation function"},
      {"Construct with a creation function of another module",
       [hostFunction](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation, GreeterTie::Cell(),
                       hostFunction, nullptr);
         tie->Release();
       },
       "the creation function lies outside the tie class's module"},
      {"Construct without an implementation",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), nullptr, i->GetMetaObject()->m_classId, Implementation, GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "no implementation"},
      {"Construct with another cell",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation, otherCell,
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "another tie-class cell than the class's earlier ties"},
      {"Construct with the cell of another tie class",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new FarewellTie;
         Tie_Construct(tie, FarewellTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation,
                       GreeterTie::Cell(), &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "a tie-class cell another tie class uses"},
      {"Destruct with another type code",
       [](GreeterTie*, ZORBaseUnknown* i) {
         GreeterTie* tie = GreeterTie::Make(i);
         Tie_Destruct(tie, Implementation);
         delete tie;  // its own destructor then finds no tie any more, a second report
       },
       "Tie_Destruct of a TIETestGreeterZORBaseUnknown with the type code 1 (Implementation); its record has 6 (TIE)"},
      {"Link without an implementation",
       [](GreeterTie*, ZORBaseUnknown*) { Tie_Link(nullptr, nullptr, IID_TestGreeter); },
       "Tie_Link without an implementation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto implementation = ZORBaseUnknown_var::Adopt(new NativeObject);
    ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Adopt(GreeterTie::Make(implementation.get()));
    ASSERT_TRUE(tie);
    TakeMisuses();
    c.act(static_cast<GreeterTie*>(tie.get()), implementation.get());
    // The wrong call is reported first; a tie left unusable by it may be reported again later.
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_FALSE(misuses.empty());
    EXPECT_NE(misuses[0].find(c.reported), std::string::npos) << misuses[0];
    for (std::size_t m = 1; m < misuses.size(); ++m)
      EXPECT_NE(misuses[m].find("that is not a live tie"), std::string::npos) << misuses[m];
  }
}

// A class of the test's own, registered for TestGreeter with a tie creation function that hands
// the tie services another second argument than the host passed.
const ZORMetaClass* WrongSecondRecord() {
  static const ZORMetaClass* record = [] {
    qmt::internal::om_guard guard;
    return qmt::internal::fct_RetrieveMetaObject("objectmodeltest::WrongSecond", Implementation,
                                                 ZORBaseUnknown::MetaObject(), "Null", "Tests", sizeof(ZORBaseUnknown));
  }();
  return record;
}

class WrongSecond final : public ZORBaseUnknown {
 public:
  ZORMetaClass* GetMetaObject() const override { return const_cast<ZORMetaClass*>(WrongSecondRecord()); }
};

IUnknown* CreateTieWithWrongSecond(ZORBaseUnknown* iImplementation, ZORBaseUnknown*) {
  if (IUnknown* linked = Tie_Link(iImplementation, iImplementation, IID_TestGreeter)) return linked;
  auto* tie = new GreeterTie;
  Tie_Construct(tie, GreeterTie::Meta(), iImplementation, ZORBaseUnknown::MetaObject()->m_classId, Implementation,
                GreeterTie::Cell(), &GreeterTie::NoCreation, iImplementation);
  return tie;
}

TEST_F(ObjectModelCoreTest, TieServicesInsideAHostTieCreationGetTheHostsArguments) {
  static const bool registered = [] {
    ZORFillDictionary::Register(WrongSecondRecord(), hostsim::HostInterfaceRecord("TestGreeter", IID_TestGreeter),
                                &CreateTieWithWrongSecond, nullptr, 1);
    return true;
  }();
  ASSERT_TRUE(registered);
  TakeMisuses();
  auto object = ZORBaseUnknown_var::Adopt(new WrongSecond);
  ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Query(object.get());
  ASSERT_TRUE(tie);
  EXPECT_EQ(TakeMisuses(),
            (std::vector<std::string>{"Tie_Link with other arguments than the tie creation the host asked for "
                                      "(implementation objectmodeltest::WrongSecond, interface "
                                      "{7E570002-0002-0002-0102-030405060708})",
                                      "Tie_Construct of a objectmodeltest::GreeterTie: another second argument than "
                                      "the host passed"}));
}

TEST_F(ObjectModelCoreTest, QueryWithoutOutPointerIsReported) {
  auto object = ZORBaseUnknown_var::Adopt(new NativeObject);
  EXPECT_EQ(object->QueryInterface(IID_TestNative, nullptr), E_POINTER);
  EXPECT_EQ(TakeMisuses(), std::vector<std::string>{"QueryInterface of a objectmodeltest::NativeObject without an out pointer"});
}

}  // namespace objectmodeltest
