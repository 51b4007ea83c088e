// The object model's tie services against tie classes of the tests that hand them wrong
// arguments: each is reported, naming the tie class.
#include <functional>
#include <string>
#include <vector>

#include "support/ObjectModelTestObjects.h"

namespace objectmodeltest {

// Runs a table of wrong calls, each against a fresh implementation and tie. Each case spoils one
// argument and keeps the others fitting, so that the first report can be matched to that argument
// alone.
TEST_F(ObjectModelCoreTest, TieServicesReportArgumentsThatAreNotTheTiesOwn) {
  // Static, so that a lambda without captures can name it; its place differs from the cell
  // GreeterTie::Cell() gives.
  static ZORBaseUnknown* otherCell = nullptr;
  // Only the address matters here: it belongs to a function outside the test's module. The
  // signature does not match ZORCreationFunction, so calling through this pointer would be
  // undefined.
  const ZORCreationFunction hostFunction =
      reinterpret_cast<ZORCreationFunction>(reinterpret_cast<void (*)()>(&ZORBaseUnknown::MetaObject));
  struct Case {
    const char* name;
    // A std::function rather than a plain function pointer, because one case captures
    // hostFunction.
    std::function<void(GreeterTie*, ZORBaseUnknown*)> act;  // the tie, its implementation
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"AddRef with another type code",
       [](GreeterTie* t, ZORBaseUnknown* i) {
         // The call works on the count of the loop's tie, so the Release that follows pairs with
         // it and leaves the handle its own reference.
         Tie_AddRef(i, TIEchain, &t->m_count);
         t->Release();
       },
       "Tie_AddRef of a TIETestGreeterZORBaseUnknown with the type code 7 (TIEchain); its record has 6 (TIE)"},
      {"AddRef with another implementation",
       [](GreeterTie* t, ZORBaseUnknown*) {
         // The type code is right this time; the tie itself stands where its implementation
         // belongs.
         Tie_AddRef(t, TIE, &t->m_count);
         t->Release();
       },
       "Tie_AddRef of a TIETestGreeterZORBaseUnknown with another implementation than the tie presents"},
      {"AddRef with a count of no tie",
       [](GreeterTie*, ZORBaseUnknown* i) {
         // A local count belongs to no tie, so there is no tie reference to give back afterwards.
         int32_t count = 1;
         Tie_AddRef(i, TIE, &count);
       },
       "Tie_AddRef with a count that is no live tie's"},
      {"Release with another type code",
       [](GreeterTie* t, ZORBaseUnknown*) {
         // Takes an extra reference first, so that the wrong release does not use up the one the
         // loop's handle gives back later.
         t->AddRef();
         int destroy = 0;
         Tie_Release(&destroy, t, Implementation);
       },
       "Tie_Release of a TIETestGreeterZORBaseUnknown with the type code 1 (Implementation); its record has 6 (TIE)"},
      {"Release without a destroy flag",
       [](GreeterTie* t, ZORBaseUnknown*) {
         // As above, the extra reference is the one this release is meant for, not the handle's.
         t->AddRef();
         Tie_Release(nullptr, t, TIE);
       },
       "Tie_Release of a TIETestGreeterZORBaseUnknown without a destroy flag"},
      {"Release of no tie",
       [](GreeterTie*, ZORBaseUnknown* i) {
         // The implementation is a live object but no tie, which is why the report names its
         // class, NativeObject.
         int destroy = 0;
         Tie_Release(&destroy, i, TIE);
       },
       "Tie_Release of a objectmodeltest::NativeObject that is not a live tie"},
      {"Query with another record",
       [](GreeterTie* t, ZORBaseUnknown*) {
         void* answer = nullptr;
         // The flags and the out pointer are as a proper query has them; only the record is that
         // of another class.
         Tie_Query(t, ZORBaseUnknown::MetaObject(), 1, IID_TestUnknown, &answer);
       },
       "Tie_Query of a TIETestGreeterZORBaseUnknown with the record ZORBaseUnknown instead of its own"},
      {"Query with other flags",
       [](GreeterTie* t, ZORBaseUnknown*) {
         void* answer = nullptr;
         // The other queries in this table pass 1, so the 2 is the only thing out of place.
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
         // IID_TestGreeter names the interface, whereas this argument takes the class identifier
         // of the implementation. The report prints the identifier that was passed.
         Tie_Construct(tie, GreeterTie::Meta(), i, IID_TestGreeter, Implementation, GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "the implementation identifier {7E570002-0002-0002-0102-030405060708} is not the one of the record"},
      {"Construct with another type code",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         // The class identifier still fits; Interface has the code 2 where the record has 1, and
         // the report gives both.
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
         // The address taken at the top of the test is handed in as the creation function in place
         // of GreeterTie::NoCreation.
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation, GreeterTie::Cell(),
                       hostFunction, nullptr);
         tie->Release();
       },
       "the creation function lies outside the tie class's module"},
      {"Construct without an implementation",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         // The object still supplies the class identifier, so the null implementation is the only
         // wrong argument.
         Tie_Construct(tie, GreeterTie::Meta(), nullptr, i->GetMetaObject()->m_classId, Implementation, GreeterTie::Cell(),
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "no implementation"},
      {"Construct with another cell",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new GreeterTie;
         // The loop has already made a GreeterTie for this case, so the class has an earlier tie
         // whose cell this one can disagree with.
         Tie_Construct(tie, GreeterTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation, otherCell,
                       &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "another tie-class cell than the class's earlier ties"},
      {"Construct with the cell of another tie class",
       [](GreeterTie*, ZORBaseUnknown* i) {
         auto* tie = new FarewellTie;
         // The record is FarewellTie's own, but the cell is the one of GreeterTie, a class that
         // already has a tie from the loop.
         Tie_Construct(tie, FarewellTie::Meta(), i, i->GetMetaObject()->m_classId, Implementation,
                       GreeterTie::Cell(), &GreeterTie::NoCreation, nullptr);
         tie->Release();
       },
       "a tie-class cell another tie class uses"},
      {"Destruct with another type code",
       [](GreeterTie*, ZORBaseUnknown* i) {
         // Uses a second tie, so that the loop's handle still holds an intact one when the case
         // ends.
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
    // Both objects are new in each round, so a tie spoiled by one case cannot affect the next.
    // Adopt takes over the reference that creation gave, without adding another.
    auto implementation = ZORBaseUnknown_var::Adopt(new NativeObject);
    ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Adopt(GreeterTie::Make(implementation.get()));
    ASSERT_TRUE(tie);
    // Empties the list of reports, including those from releasing the previous round's objects, so
    // that misuses[0] can only come from this case.
    TakeMisuses();
    // The downcast is valid because GreeterTie::Make built the object behind this handle.
    c.act(static_cast<GreeterTie*>(tie.get()), implementation.get());
    // The wrong call is reported first; a tie left unusable by it may be reported again later.
    const std::vector<std::string> misuses = TakeMisuses();
    // Must stop the test here, since the next line reads the first element.
    ASSERT_FALSE(misuses.empty());
    EXPECT_NE(misuses[0].find(c.reported), std::string::npos) << misuses[0];
    // Later reports may only be the consequence of a dead tie; an unrelated second complaint fails
    // the case.
    for (std::size_t m = 1; m < misuses.size(); ++m)
      EXPECT_NE(misuses[m].find("that is not a live tie"), std::string::npos) << misuses[m];
  }
}

// A class of the test's own, registered for TestGreeter with a tie creation function that hands
// the tie services another second argument than the host passed.
const ZORMetaClass* WrongSecondRecord() {
  // The record is made on the first call and the same pointer returned afterwards, so the
  // registration and GetMetaObject speak of the same class. The guard is held while the record is
  // retrieved.
  static const ZORMetaClass* record = [] {
    qmt::internal::om_guard guard;
    return qmt::internal::fct_RetrieveMetaObject("objectmodeltest::WrongSecond", Implementation,
                                                 ZORBaseUnknown::MetaObject(), "Null", "Tests", sizeof(ZORBaseUnknown));
  }();
  return record;
}

class WrongSecond final : public ZORBaseUnknown {
 public:
  // The override links an instance to the registered record; the cast only drops the const that
  // the inherited signature lacks.
  ZORMetaClass* GetMetaObject() const override { return const_cast<ZORMetaClass*>(WrongSecondRecord()); }
};

// The second parameter is left unnamed and iImplementation is passed in its place, both to
// Tie_Link and to Tie_Construct. An existing tie is returned at once; otherwise a new one is
// built.
IUnknown* CreateTieWithWrongSecond(ZORBaseUnknown* iImplementation, ZORBaseUnknown*) {
  if (IUnknown* linked = Tie_Link(iImplementation, iImplementation, IID_TestGreeter)) return linked;
  auto* tie = new GreeterTie;
  // The wrong value is the last argument; the record, identifier, type code and cell follow the
  // pattern of the table above.
  Tie_Construct(tie, GreeterTie::Meta(), iImplementation, ZORBaseUnknown::MetaObject()->m_classId, Implementation,
                GreeterTie::Cell(), &GreeterTie::NoCreation, iImplementation);
  return tie;
}

TEST_F(ObjectModelCoreTest, TieServicesInsideAHostTieCreationGetTheHostsArguments) {
  // A static initializer registers the class once per process, even when the test is repeated.
  static const bool registered = [] {
    ZORFillDictionary::Register(WrongSecondRecord(), hostsim::HostInterfaceRecord("TestGreeter", IID_TestGreeter),
                                &CreateTieWithWrongSecond, nullptr, 1);
    return true;
  }();
  ASSERT_TRUE(registered);
  // Drops earlier reports, because the final comparison covers the whole list.
  TakeMisuses();
  auto object = ZORBaseUnknown_var::Adopt(new WrongSecond);
  // The query makes the host call the registered creation function, which is where both reports
  // arise.
  ZORHandle<TestGreeter> tie = ZORHandle<TestGreeter>::Query(object.get());
  // The wrong second argument is reported, yet the query still delivers a tie.
  ASSERT_TRUE(tie);
  // Compares the complete list, so number and order count: first the Tie_Link that found no tie,
  // then the Tie_Construct that followed it.
  EXPECT_EQ(TakeMisuses(),
            (std::vector<std::string>{"Tie_Link with other arguments than the tie creation the host asked for "
                                      "(implementation objectmodeltest::WrongSecond, interface "
                                      "{7E570002-0002-0002-0102-030405060708})",
                                      "Tie_Construct of a objectmodeltest::GreeterTie: another second argument than "
                                      "the host passed"}));
}

}  // namespace objectmodeltest
