// The registration calls and record builds, made from test code with one argument wrong each, as a
// module might make them: the host reports each and makes no registration of it.
#include <gtest/gtest.h>

#include <functional>

#include "ZORFrame.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"

namespace {

// Identifies the interface record the test makes for itself. The row that builds a tie record with
// another identifier relies on this value differing from IID_ZORBaseUnknown.
const IID IID_TestRegistered = {0x7E570010, 0x0010, 0x0010, {1, 2, 3, 4, 5, 6, 7, 8}};

// This function and the next two serve through their addresses. They lie in the test's own image,
// which is the registering module here, so they pass the host's check of origin and leave a row's
// intended mistake as the only one.
ZORBaseUnknown* CreateNothing() { return nullptr; }
IUnknown* CreateNoTie(ZORBaseUnknown*, ZORBaseUnknown*) { return nullptr; }
ZORBaseUnknown* MakeNoFactoryObject(void*) { return nullptr; }
// A host function taken for a function of another kind: it lies outside the test's own image.
template <class F, class G>
F HostFunction(G iFunction) {
  // The step through void (*)() is the usual way to convert between unlike function types without
  // a compiler warning. The result is good only as an address: calling it through F would be
  // undefined.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(iFunction));
}

// An implementation record of the test's own, built as a module builds its records.
const ZORMetaClass* TestImplementationRecord() {
  // The static makes the record once, on the first call, and later calls return the same pointer.
  static const ZORMetaClass* record = [] {
    // Records have to be built under the object model's lock. Without the guard this helper would
    // itself cause the report that the row for an unlocked build expects.
    qmt::internal::om_guard guard;
    return qmt::internal::fct_RetrieveMetaObject("RegistrationCallsTestImplementation", Implementation,
                                                 ZORBaseUnknown::MetaObject(), "Null", "Tests", sizeof(ZORBaseUnknown));
  }();
  return record;
}

const ZORMetaClass* TestInterfaceRecord() { return hostsim::HostInterfaceRecord("TestRegistered", IID_TestRegistered); }

// Each row makes one call that is right except for one argument. The loop then expects exactly one
// misuse, whose text names that argument, and an unchanged list of registrations.
TEST(RegistrationCalls, EachWrongArgumentIsReportedAndNothingRegistered) {
  // Any function that lives in the host would do. Only its place outside the test's image matters,
  // not what it does.
  const auto hostCreation = HostFunction<ZORCreationFunction>(&ZORBaseUnknown::MetaObject);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"late type without name", [] { ZORFillDictionary::RegisterFunctionCreation("", &CreateNothing); },
       "late type registered without a name"},
      {"late type without function", [] { ZORFillDictionary::RegisterFunctionCreation("TestLate", nullptr); },
       "late type TestLate registered without a creation function"},
      {"late type with a function of another module",
       [hostCreation] { ZORFillDictionary::RegisterFunctionCreation("TestLate", hostCreation); },
       "late type TestLate registered with a creation function outside the registering module"},
      {"interface with flags 0",
       [] { ZORFillDictionary::Register(TestImplementationRecord(), TestInterfaceRecord(), &CreateNoTie, nullptr, 0); },
       "the flags 0 (this host knows 1)"},
      {"interface with an implementation record as interface",
       [] {
         // The implementation record stands in both places. It is right as the first argument, so
         // only the second can be reported.
         ZORFillDictionary::Register(TestImplementationRecord(), TestImplementationRecord(), &CreateNoTie, nullptr, 1);
       },
       "the interface is no interface record"},
      {"interface with an interface record as implementation",
       [] { ZORFillDictionary::Register(TestInterfaceRecord(), TestInterfaceRecord(), &CreateNoTie, nullptr, 1); },
       "the implementation is no implementation record"},
      {"interface with a tie creation function of another module",
       [] {
         ZORFillDictionary::Register(TestImplementationRecord(), TestInterfaceRecord(),
                                     HostFunction<ZORTieCreationFunction>(&Tie_Link), nullptr, 1);
       },
       "the tie creation function lies outside the registering module"},
      {"interface with a condition function of another module",
       [] {
         // The tie creation function is the test's own here, unlike in the row before, so the
         // check gets past it and reaches the condition function.
         ZORFillDictionary::Register(TestImplementationRecord(), TestInterfaceRecord(), &CreateNoTie,
                                     HostFunction<ZORConditionFunction>(&Tie_Link), 1);
       },
       "the condition function lies outside the registering module"},
      {"factory without name", [] { ZORFillDictionary::Register("", &MakeNoFactoryObject); },
       "factory registered without a name"},
      {"factory with a function of another module",
       [] {
         ZORFillDictionary::Register("TestFactory",
                                     HostFunction<ZORFactoryFunction>(&hostsim::CreateFromFactory));
       },
       "factory TestFactory registered with a function outside the registering module"},
      {"record built outside the lock",
       [] {
         // No guard is taken here on purpose; the remaining arguments are valid.
         qmt::internal::fct_RetrieveMetaObject("RegistrationCallsTestUnlocked", Implementation,
                                               ZORBaseUnknown::MetaObject(), "Null", "Tests", sizeof(ZORBaseUnknown));
       },
       "built outside the object model's lock"},
      {"record with another type code",
       [] {
         // The guard is held so that the lock is not reported as well. TIE has the value 6, the
         // number in the expected message.
         qmt::internal::om_guard guard;
         qmt::internal::fct_RetrieveMetaObject("RegistrationCallsTestTyped", TIE, ZORBaseUnknown::MetaObject(),
                                               "Null", "Tests", sizeof(ZORBaseUnknown));
       },
       "the type code 6 is no implementation's"},
      {"tie record of an implementation record as interface",
       [] {
         qmt::internal::om_guard guard;
         qmt::internal::Tie_InitMetaObject(IID_TestRegistered, "TestRegistered", TestImplementationRecord(),
                                           TestImplementationRecord(), TIE);
       },
       "the interface is no interface record"},
      {"tie record with another identifier",
       [] {
         qmt::internal::om_guard guard;
         // The record passed is a true interface record, but it was made for IID_TestRegistered,
         // so only the identifier disagrees.
         qmt::internal::Tie_InitMetaObject(IID_ZORBaseUnknown, "TestRegistered", TestInterfaceRecord(),
                                           ZORCommand::MetaObject(), TIEchain);
       },
       "the identifier is not the interface record's"},
  };
  // Taken once before the loop. Comparing every row with this number shows that no row added a
  // registration, not even one that a later row could hide.
  const std::size_t registrations = hostsim::Registrations().size();
  // Builds the shared implementation record before the first row. Otherwise it would be built
  // inside whichever row asks first, and its build would mix with the effects that row checks.
  TestImplementationRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostsim::ClearMisuses();
    c.call();
    // An ASSERT because the next line reads element 0. Exactly one report also shows that the
    // other arguments of the row were accepted.
    ASSERT_EQ(hostsim::Misuses().size(), 1u);
    EXPECT_NE(hostsim::Misuses()[0].find(c.reported), std::string::npos) << hostsim::Misuses()[0];
    EXPECT_EQ(hostsim::Registrations().size(), registrations);
  }
  // The last row leaves its expected misuse behind, which would otherwise be there for whichever
  // test runs next.
  hostsim::ClearMisuses();
}

}  // namespace
