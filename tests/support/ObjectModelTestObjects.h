// Objects of the object-model tests without a module: counted objects, a native interface, two
// test interfaces with tie classes laid out the way module ties are, and the fixture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZORObjectModel.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "support/HostFixture.h"

namespace objectmodeltest {

using mektest::TakeMisuses;

// Kept apart from the objects it counts, so a test can still read it once they are gone. While an
// object lives, constructed is ahead of destroyed.
struct Counters {
  int constructed = 0;
  int destroyed = 0;
};

// Counts its constructions and destructions; runs a hook from its destructor.
class CountedObject : public ZORBaseUnknown {
 public:
  // The counters are held by reference, so they must outlive the object, including its final
  // Release.
  explicit CountedObject(Counters& ioCounters, std::function<void(CountedObject*)> iOnDestroy = {})
      : m_counters(ioCounters), m_onDestroy(std::move(iOnDestroy)) {
    ++m_counters.constructed;
  }
  ~CountedObject() override {
    ++m_counters.destroyed;
    // The destruction is already counted when the hook runs, and the members still exist. The
    // pointer given to the hook is good only until the hook returns.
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
    // Other interface ids are left to the base class. On a match the AddRef below gives the caller
    // a reference of its own, to be released by the caller.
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
    // The lambda runs once, on the first call, and later calls return the same pointer. The guard
    // is held until Tie_InitMetaObject has returned.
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
    // Tie_Release says through destroy whether this tie has to go. The count is kept in a local
    // because no member may be touched after the delete.
    int destroy = 0;
    const uint32_t count = Tie_Release(&destroy, this, TIE);
    if (destroy) delete this;
    return count;
  }
  // Runs in the destructor body, while the tie's fields can still be read.
  ~GreeterTie() override { Tie_Destruct(this, TIE); }
  int Greet() override { return 42; }

  ZORMetaClass* GetMetaObject() const override { return Meta(); }
  static ZORBaseUnknown* NoCreation() { return nullptr; }
  // The class's cell for the tie services.
  static ZORBaseUnknown*& Cell() {
    // One cell for the whole class, null at first. It is returned by reference so that callers can
    // change the cell itself.
    static ZORBaseUnknown* cell = nullptr;
    return cell;
  }

  // Makes a tie of iImplementation, as a tie creation function does.
  static GreeterTie* Make(ZORBaseUnknown* iImplementation) {
    auto* tie = new GreeterTie;
    if (!tie) return nullptr;
    // iImplementation must not be null: its meta object is read here for the class id and the
    // class type.
    Tie_Construct(tie, Meta(), iImplementation, iImplementation->GetMetaObject()->m_classId,
                  iImplementation->GetMetaObject()->m_typeOfClass, Cell(), &NoCreation, nullptr);
    return tie;
  }

  // These fields stand directly after the base part, in the order the tie services expect, so they
  // must not be reordered or added to.
  ZORBaseUnknown* m_implementation = nullptr;
  int32_t m_count = 0;
  void* m_hostData = nullptr;
};
// Compares sizes only: swapping the two pointer fields would still compile.
static_assert(sizeof(GreeterTie) == sizeof(ZORBaseUnknown) + sizeof(ZORTieLayout));

const IID IID_TestFarewell = {0x7E570004, 0x0004, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}};

// A second tie class, made with the greeter's class cell by mistake.
class FarewellTie final : public TestGreeter {
 public:
  // Has its own static, so this class gets a meta object separate from GreeterTie's, under
  // IID_TestFarewell.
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
  // Differs from GreeterTie's 42, so the answer tells which tie class was called.
  int Greet() override { return 0; }

  // Same fields in the same order as in GreeterTie; change the two together.
  ZORBaseUnknown* m_implementation = nullptr;
  int32_t m_count = 0;
  void* m_hostData = nullptr;
};

class ObjectModelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here ends SetUp and GoogleTest skips the test body, but TearDown still runs.
    ASSERT_FALSE(hostsim::ModuleLoaded());
    hostsim::ClearFaults();
    hostsim::ClearJournal();
  }
  // Keeps faults armed by one test from reaching the next. The journal stays until the next SetUp
  // clears it.
  void TearDown() override { hostsim::ClearFaults(); }

  // GoogleTest makes a new fixture for each test, so the counts start at zero.
  Counters m_counters;
};

}  // namespace objectmodeltest
