// The object model without a module: counting, stabilised destruction, misuse reports, the
// null-handle error, the lock, the live-object registry, allocation failures, queries and ties.
// The tie services' argument checks are in TieServicesTest.cpp.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/ObjectModelTestObjects.h"

namespace objectmodeltest {

// A new object starts with a count of 1, so AddRef answers 2 and the two releases answer 1 and 0.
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
    // Adopt takes over the reference the new object was born with. The copy and Share below add
    // their own, and the move only transfers one.
    auto h = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
    ZORBaseUnknown_var copy = h;
    ZORBaseUnknown_var moved = std::move(copy);
    EXPECT_FALSE(copy);
    ZORBaseUnknown_var shared = ZORBaseUnknown_var::Share(moved.get());
    h.Reset();
    // Assigns over a handle that already points to the same object. Two handles remain, each with
    // one reference, so the object must survive until the scope ends.
    moved = shared;
    EXPECT_EQ(m_counters.destroyed, 0);
  }
  EXPECT_EQ(m_counters.destroyed, 1);
}

// The destructor takes and gives back a reference to the object being destroyed.
TEST_F(ObjectModelCoreTest, ReferenceTakenDuringDestructionDoesNotDestroyTwice) {
  // The callback runs inside the destructor. The temporary handle gives its reference back at the
  // end of the statement, and that release must not start a second destruction.
  auto* object = new CountedObject(m_counters, [](CountedObject* self) { ZORBaseUnknown_var::Share(self); });
  object->Release();
  EXPECT_EQ(m_counters.destroyed, 1);
  EXPECT_TRUE(TakeMisuses().empty());
}

TEST_F(ObjectModelCoreTest, ReleaseBeyondTheCountIsReportedNotFreedAgain) {
  struct Case {
    int extraReleases;
    // Text expected in each report, in the order of the releases. With two extra releases the
    // first is reported as made during destruction and the second as made on a count already 0.
    std::vector<std::string> reportsContaining;
  };
  const Case cases[] = {
      {1, {"during its own destruction"}},
      {2, {"during its own destruction", "already 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraReleases);
    // Fresh counters for each round keep the destroyed count at 1 per case.
    Counters counters;
    const int extra = c.extraReleases;
    auto* object = new CountedObject(counters, [extra](CountedObject* self) {
      for (int i = 0; i < extra; ++i) self->Release();
    });
    // This is the one rightful release; the extra ones happen in the callback while the destructor
    // runs.
    object->Release();
    EXPECT_EQ(counters.destroyed, 1);
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_EQ(misuses.size(), c.reportsContaining.size());
    for (std::size_t i = 0; i < misuses.size(); ++i) {
      EXPECT_NE(misuses[i].find(c.reportsContaining[i]), std::string::npos) << misuses[i];
      EXPECT_NE(misuses[i].find("objectmodeltest::CountedObject"), std::string::npos) << misuses[i];
    }
    // Each misuse is journaled as well as collected. The journal is cleared afterwards because the
    // next round counts its entries from zero.
    EXPECT_EQ(hostsim::JournalOf("misuse").size(), c.reportsContaining.size());
    hostsim::ClearJournal();
  }
}

TEST_F(ObjectModelCoreTest, EmptyHandleRaisesTheNullHandleErrorAndIsJournaled) {
  ZORHandle<TestGreeter> empty;
  try {
    empty->Greet();
    // Reached only if the call through the empty handle returns instead of raising the error.
    ADD_FAILURE() << "no error raised";
  } catch (const ZORNullHandleError& error) {
    // The error names the interface type alone, without the handle template around it.
    EXPECT_STREQ(error.HandleType(), "TestGreeter");
  }
  const auto entries = hostsim::JournalOf("null handle");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].args, (hostsim::Json{{"type", "TestGreeter"}}));
}

// Taking the guard again on the same thread must raise the depth instead of blocking, and each
// scope end lowers it by one.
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
  // Declared outside the guarded scope so that it can be joined after the guard is gone. A join
  // inside would wait forever for a thread that is waiting for the lock.
  std::thread other;
  {
    qmt::internal::om_guard held;
    other = std::thread([&] {
      qmt::internal::om_guard guard;
      depthSeenThere = hostsim::OmGuardDepth();
      entered = true;
    });
    // Gives the other thread time to reach the lock. A slow start cannot make the next check fail;
    // it only makes the check weaker.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());
  }
  other.join();
  EXPECT_TRUE(entered.load());
  // The other thread sees a depth of 1, its own guard, because the first holder has left by then.
  EXPECT_EQ(depthSeenThere.load(), 1);
  EXPECT_EQ(hostsim::OmGuardDepth(), 0);
}

TEST_F(ObjectModelCoreTest, LiveRegistryNamesTheClassOfALeakedObject) {
  // Counts are compared with this starting value, so objects that were already alive do not
  // matter.
  const std::size_t before = hostsim::LiveObjectCount();
  auto* object = new CountedObject(m_counters);
  EXPECT_EQ(hostsim::LiveObjectCount(), before + 1);
  EXPECT_EQ(hostsim::LiveObjectsByClass()["objectmodeltest::CountedObject"], 1);
  EXPECT_NE(hostsim::DescribeLiveObjects().find("1 objectmodeltest::CountedObject"), std::string::npos)
      << hostsim::DescribeLiveObjects();
  object->Release();
  EXPECT_EQ(hostsim::LiveObjectCount(), before);
  // The class entry disappears with its last object instead of staying with a count of 0.
  EXPECT_EQ(hostsim::LiveObjectsByClass().count("objectmodeltest::CountedObject"), 0u);
}

TEST_F(ObjectModelCoreTest, InjectedAllocationFailureGivesNullAndIsRecorded) {
  // Fails the first counted call only, as the second argument is false.
  hostsim::FailNthCall(1, false);
  CountedObject* failed = new CountedObject(m_counters);
  EXPECT_EQ(failed, nullptr);
  // When the allocation gives null, the new expression skips the constructor, so nothing was
  // counted as constructed.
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
  // Setting a new fault restarts the count: one successful and two failed allocations make 3. The
  // earlier ones are not included.
  EXPECT_EQ(hostsim::CountedCalls(), 3u);
  if (first) first->Release();

  // The host's own allocations are neither counted nor failed.
  hostsim::FailNthCall(1, true);
  auto* host = hostsim::MakeHostObject<CountedObject>(m_counters);
  EXPECT_NE(host, nullptr);
  // The fault was set to hit the first counted call, yet the host object was created and the count
  // is still 0.
  EXPECT_EQ(hostsim::CountedCalls(), 0u);
  hostsim::ClearFaults();
  if (host) host->Release();
  // The failed allocations add to neither side, so the two numbers match once each object that was
  // created has been released.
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
    // Starts as a non-null dummy so that the refused query must be seen to write null.
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &answer), c.result);
    EXPECT_EQ(answer, c.result == S_OK ? static_cast<void*>(object.get()) : nullptr);
    if (answer) {
      // The handle holds one reference and the answer a second, so giving back the answer leaves
      // 1.
      EXPECT_EQ(object->Release(), 1u) << "the answer carries one reference";
    }
  }
  const auto queries = hostsim::JournalOf("QueryInterface");
  ASSERT_EQ(queries.size(), 4u);
  // The journal shows known interfaces by name rather than by their id.
  EXPECT_EQ(queries[0].args, (hostsim::Json{{"object", "objectmodeltest::NativeObject"}, {"interface", "IUnknown"}}));
  EXPECT_EQ(queries[1].args["interface"], "ZORBaseUnknown");
}

TEST_F(ObjectModelCoreTest, InjectedQueryFailureGivesNoInterfaceAndNull) {
  auto object = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
  // Fails the query by name, even though the object does support IUnknown.
  hostsim::FailCall("QueryInterface");
  void* answer = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(hostsim::InjectedFailures(), 1u);
  hostsim::ClearFaults();
  // The same object answers again once the fault is cleared, so the failure left no trace in it.
  EXPECT_TRUE(ZORBaseUnknown_var::Query(object.get()));
}

TEST_F(ObjectModelCoreTest, ClassIdentityComesFromTheRecordChain) {
  auto object = ZORBaseUnknown_var::Adopt(new CountedObject(m_counters));
  // CountedObject has no class record of its own here, so the answer is the name of its base.
  EXPECT_STREQ(object->IsA(), "ZORBaseUnknown");
  EXPECT_EQ(object->IsAKindOf("ZORBaseUnknown"), 1);
  // Names are compared whole: "ZORBase" is only the beginning of a name in the chain and does not
  // match. The same holds for "TIETest" below.
  EXPECT_EQ(object->IsAKindOf("ZORBase"), 0);

  const ZORMetaClass* tieMeta = GreeterTie::Meta();
  EXPECT_STREQ(tieMeta->m_className, "TIETestGreeterZORBaseUnknown");
  EXPECT_EQ(tieMeta->m_classId, IID_TestGreeter);
  EXPECT_EQ(tieMeta->m_typeOfClass, TIE);
  EXPECT_EQ(tieMeta->IsAKindOf("TIETestGreeterZORBaseUnknown"), 1);
  EXPECT_EQ(tieMeta->IsAKindOf("ZORBaseUnknown"), 1);
  EXPECT_EQ(tieMeta->IsAKindOf("TIETest"), 0);
  EXPECT_EQ(hostsim::FindMetaClass("TIETestGreeterZORBaseUnknown"), tieMeta);
  // The record is built once, however often it is asked for or looked up.
  EXPECT_EQ(hostsim::MetaClassBuildCount("TIETestGreeterZORBaseUnknown"), 1);
}

TEST_F(ObjectModelCoreTest, TieHoldsItsImplementationAndAnswersForIt) {
  auto implementation = ZORBaseUnknown_var::Adopt(new NativeObject);
  const int tiesBefore = hostsim::LiveTieCount();
  ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Adopt(GreeterTie::Make(implementation.get()));
  ASSERT_TRUE(tie);
  EXPECT_EQ(hostsim::LiveTieCount(), tiesBefore + 1);
  EXPECT_EQ(tie->GetImpl(), implementation.get());
  // Identity holds in both directions, whether the tie is asked about its implementation or the
  // implementation about its tie.
  EXPECT_EQ(tie->IsEqual(implementation.get()), 1);
  EXPECT_EQ(implementation->IsEqual(tie.get()), 1);
  // The handle holds one reference, the tie another, and this call adds the third, which is given
  // back at once.
  EXPECT_EQ(implementation->AddRef(), 3u) << "the tie holds a reference on its implementation";
  implementation->Release();

  // The tie answers its interface and IUnknown; the rest goes to the implementation.
  EXPECT_EQ(ZORHandle<TestGreeter>::Query(tie.get()).get(), tie.get());
  void* answer = nullptr;
  ASSERT_EQ(tie->QueryInterface(IID_IUnknown, &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(tie.get()));
  // The answer was the tie itself, so the query's reference is given back there. For the native
  // interface below it belongs to the implementation.
  tie->Release();
  ASSERT_EQ(tie->QueryInterface(IID_TestNative, &answer), S_OK);
  EXPECT_EQ(answer, static_cast<void*>(implementation.get()));
  implementation->Release();
  EXPECT_EQ(tie->QueryInterface(IID_TestUnknown, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);

  // An existing tie is found again for its implementation and interface only.
  IUnknown* linked = Tie_Link(implementation.get(), nullptr, IID_TestGreeter);
  // Tie_Link finds the existing tie and makes no new one. The pointer it gives carries a reference
  // that the caller must release.
  EXPECT_EQ(linked, static_cast<IUnknown*>(tie.get()));
  if (linked) linked->Release();
  // An interface that no tie class presents gives null and also a misuse report, which is
  // collected next.
  EXPECT_EQ(Tie_Link(implementation.get(), nullptr, IID_TestUnknown), nullptr);
  EXPECT_EQ(TakeMisuses(), std::vector<std::string>{"Tie_Link for the interface {7E570003-0003-0003-0102-030405060708}, "
                                                    "which no tie class presents"});
  EXPECT_EQ(hostsim::JournalOf("Tie_Link").back().args,
            (hostsim::Json{{"implementation", "objectmodeltest::NativeObject"}}));

  // Dropping the last handle destroys the tie and ends the link, so the same lookup now finds
  // nothing, without a further misuse check here.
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
  // Tie_Release does not delete the tie; it sets this flag to tell the caller to do so.
  int destroy = 0;
  EXPECT_EQ(Tie_Release(&destroy, tie, TIE), 0u);
  EXPECT_NE(destroy, 0);
  // Cleared again, so that a value left by the first release cannot hide what the second one does.
  destroy = 0;
  EXPECT_EQ(Tie_Release(&destroy, tie, TIE), 0u);
  EXPECT_EQ(destroy, 0) << "a tie released at zero must not be destroyed again";
  const std::vector<std::string> misuses = TakeMisuses();
  ASSERT_EQ(misuses.size(), 1u);
  EXPECT_NE(misuses[0].find("GreeterTie"), std::string::npos) << misuses[0];
  // The test acts on the flag itself, as the caller would. The implementation lives on because its
  // handle still holds a reference.
  delete tie;
  EXPECT_EQ(m_counters.destroyed, 0);
}

// Each tie service checks the arguments a tie class hands it against the tie: what a module gets
// wrong there must not pass.
TEST_F(ObjectModelCoreTest, QueryWithoutOutPointerIsReported) {
  auto object = ZORBaseUnknown_var::Adopt(new NativeObject);
  // Without an out pointer there is nowhere to put the answer, so the call gives E_POINTER and a
  // report naming the object's class, even for an interface the object supports.
  EXPECT_EQ(object->QueryInterface(IID_TestNative, nullptr), E_POINTER);
  EXPECT_EQ(TakeMisuses(), std::vector<std::string>{"QueryInterface of a objectmodeltest::NativeObject without an out pointer"});
}

}  // namespace objectmodeltest
