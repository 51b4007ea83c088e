// The host object model: counted objects, handles, meta-class records, the dictionary, ties and modules.
#pragma once

#include <cstddef>
#include <exception>
#include <utility>

#include "ZORHostAPI.h"

class ZORMetaClass;
class ZOROMModule;

extern ZOR_HOST_API const IID IID_IUnknown;
extern ZOR_HOST_API const IID IID_ZORBaseUnknown;

// The three counting and query operations every object answers.
class ZOR_HOST_API IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iIID, void** oPPV) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  IUnknown() = default;
  IUnknown(const IUnknown&) = default;
  IUnknown& operator=(const IUnknown&) = default;
  ~IUnknown() = default;
};

// Root of every object-model object.
//
// Reference counting follows COM: a new object holds one reference, owned by its creator; the last
// Release destroys it (the count is held high while the destructor runs, so that references taken
// and given back during destruction do not destroy it twice). Objects are allocated with the
// object model's operator new, which returns null instead of throwing when memory cannot be had.
// QueryInterface answers IID_IUnknown and IID_ZORBaseUnknown with the object itself, then the
// interfaces the object implements natively, then the interfaces the dictionary registers for its
// class or a base class, through a tie.
class ZOR_HOST_API ZORBaseUnknown : public IUnknown {
 public:
  ZORBaseUnknown();
  ZORBaseUnknown(const ZORBaseUnknown&) = delete;
  ZORBaseUnknown& operator=(const ZORBaseUnknown&) = delete;

  HRESULT QueryInterface(const IID& iIID, void** oPPV) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Query by the class name of an interface; answered like QueryInterface.
  virtual HRESULT QueryInterfaceByName(const char* iInterfaceName, void** oPPV);

  virtual ~ZORBaseUnknown();

  virtual ZORMetaClass* GetMetaObject() const;
  virtual const char* IsA() const;
  virtual int IsAKindOf(const char* iClassName) const;
  // The object that implements this one: itself, or for a tie the object it presents. Borrowed.
  virtual ZORBaseUnknown* GetImpl(int iFlag = 0);
  virtual int IsNull() const;
  // Non-zero when both present the same implementation object.
  virtual int IsEqual(ZORBaseUnknown* iOther);
  virtual HRESULT ChangeComponentState(int iFromState, int iToState);

  static ZORMetaClass* MetaObject();
  static const char* ClassName();
  static const IID& ClassId() { return IID_ZORBaseUnknown; }

  static void* operator new(std::size_t iSize) noexcept;
  static void operator delete(void* iPtr) noexcept;

 protected:
  // Interfaces the class implements itself, without a tie: set *oPPV with a reference and return
  // S_OK, or return E_NOINTERFACE. The default answers nothing.
  virtual HRESULT QueryNativeInterface(const IID& iIID, void** oPPV);

 private:
  int32_t m_cRef;
  uint32_t m_state;
};

// The object model's error for using an empty handle. It is the one exception that may pass
// through a module.
class ZOR_HOST_API ZORNullHandleError : public std::exception {
 public:
  explicit ZORNullHandleError(const char* iHandleType) noexcept;
  ~ZORNullHandleError() override;
  const char* what() const noexcept override;
  const char* HandleType() const noexcept { return m_type; }

 private:
  const char* m_type;
};

// Reports the use of an empty handle to the host, then raises ZORNullHandleError.
[[noreturn]] ZOR_HOST_API void ZORRaiseNullHandle(const char* iHandleType);

// A counted handle to an object presenting interface T (T derives from ZORBaseUnknown).
//
// Ownership is explicit at every entry, and each way in has its own name:
// - Adopt takes over a reference the caller already owns: a new object's first reference, the one
//   a function returned with its result;
// - Share takes a further reference on an object the caller only borrows (a getter's result, an
//   argument);
// - Receive empties the handle and gives its slot to an out-parameter that carries a reference;
// - Query asks an object for T and holds the reference that the query returned;
// - copying a handle takes a further reference, moving one hands its reference over.
// The handle gives its reference back when it is destroyed or reset; Detach hands it over to the
// caller instead. Using an empty handle through -> raises the object model's null-handle error.
template <class T>
class ZORHandle {
 public:
  ZORHandle() noexcept = default;
  ZORHandle(std::nullptr_t) noexcept {}
  ZORHandle(const ZORHandle& iOther) noexcept : m_p(iOther.m_p) {
    if (m_p) m_p->AddRef();
  }
  ZORHandle(ZORHandle&& iOther) noexcept : m_p(std::exchange(iOther.m_p, nullptr)) {}
  template <class U>
  ZORHandle(const ZORHandle<U>& iOther) noexcept : m_p(iOther.get()) {
    if (m_p) m_p->AddRef();
  }
  ~ZORHandle() { Reset(); }

  ZORHandle& operator=(const ZORHandle& iOther) noexcept {
    ZORHandle(iOther).Swap(*this);
    return *this;
  }
  ZORHandle& operator=(ZORHandle&& iOther) noexcept {
    ZORHandle(std::move(iOther)).Swap(*this);
    return *this;
  }

  static ZORHandle Share(T* iPtr) noexcept {
    ZORHandle h;
    h.m_p = iPtr;
    if (iPtr) iPtr->AddRef();
    return h;
  }
  static ZORHandle Adopt(T* iPtr) noexcept {
    ZORHandle h;
    h.m_p = iPtr;
    return h;
  }
  // Empty when iObject is null or does not answer T.
  static ZORHandle Query(IUnknown* iObject) {
    HRESULT ignored = S_OK;
    return Query(iObject, ignored);
  }
  // The same, with the query's result in oResult (E_POINTER for a null iObject). A query that
  // claims success and gives nothing leaves the handle empty.
  static ZORHandle Query(IUnknown* iObject, HRESULT& oResult) {
    ZORHandle h;
    if (!iObject) {
      oResult = E_POINTER;
      return h;
    }
    void* p = nullptr;
    oResult = iObject->QueryInterface(T::ClassId(), &p);
    if (SUCCEEDED(oResult)) h.m_p = static_cast<T*>(p);
    return h;
  }

  T* operator->() const {
    if (!m_p) ZORRaiseNullHandle(T::ClassName());
    return m_p;
  }
  T& operator*() const { return *operator->(); }
  T* get() const noexcept { return m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  // Gives the reference back and leaves the handle empty.
  void Reset() noexcept {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Hands the reference over to the caller and leaves the handle empty.
  T* Detach() noexcept { return std::exchange(m_p, nullptr); }
  // Empties the handle and returns its slot, for an out-parameter that carries a reference.
  T*& Receive() noexcept {
    Reset();
    return m_p;
  }
  void Swap(ZORHandle& iOther) noexcept { std::swap(m_p, iOther.m_p); }

 private:
  T* m_p = nullptr;
};

using ZORBaseUnknown_var = ZORHandle<ZORBaseUnknown>;

// Kind of a class as its meta-class record tells it.
enum ENUMTypeOfClass : uint8_t {
  Typeless = 0,
  Implementation = 1,
  Interface = 2,
  DataExtension = 3,
  CodeExtension = 4,
  CacheExtension = 5,
  TIE = 6,
  TIEchain = 7,
};

// A class's record in the object model. Built by the host on first use and never freed while the
// module that asked for it is loaded. Modules read its first three members and the type code.
class ZOR_HOST_API ZORMetaClass {
 public:
  IID m_classId;            // identifier of the class (for an interface, its interface identifier)
  const char* m_className;  // class name
  ENUMTypeOfClass m_typeOfClass;
  const ZORMetaClass* m_base;         // base class's record, or null
  const char* m_secondName;
  const char* m_frameworkName;
  std::size_t m_instanceSize;
  const ZORMetaClass* m_tieInterface;       // tie records: the interface presented
  const ZORMetaClass* m_tieImplementation;  // tie records: the implementation presented

  const IID& GetClassId() const { return m_classId; }
  const char* GetClassName() const { return m_className; }
  ENUMTypeOfClass GetTypeOfClass() const { return m_typeOfClass; }
  // Non-zero when this record's class is, or derives from, the named class.
  int IsAKindOf(const char* iClassName) const;
};

using ZORCreationFunction = ZORBaseUnknown* (*)();
using ZORTieCreationFunction = IUnknown* (*)(ZORBaseUnknown* iImplementation, ZORBaseUnknown* iSecond);
using ZORConditionFunction = int (*)(ZORBaseUnknown* iObject, const IID& iIID);
using ZORFactoryFunction = ZORBaseUnknown* (*)(void* iIgnored);

// Registrations made by a module's registration entries.
class ZOR_HOST_API ZORFillDictionary {
 public:
  // Late type name -> creation function.
  static void RegisterFunctionCreation(const char* iLateType, ZORCreationFunction iCreate);
  // Implementation class provides an interface through a tie creation function.
  static void Register(const ZORMetaClass* iImplementation, const ZORMetaClass* iInterface,
                       ZORTieCreationFunction iCreateTie, ZORConditionFunction iCondition, int iFlags);
  // Factory name -> factory.
  static void Register(const char* iFactoryName, ZORFactoryFunction iFactory);
};

using ZORRegistrationEntry = ZOROMModule* (*)();

// Bounds of a module's registration table: its first and one-past-the-last entry.
struct ZOROMModuleInfo {
  const ZORRegistrationEntry* m_first;
  const ZORRegistrationEntry* m_end;
};

// A module's object. Constructed by the module's static initialisers; the host loader calls each
// non-empty entry of its table once after the module's shared library is loaded. It has no
// destructor of its own: the module never destroys it.
class ZOR_HOST_API ZOROMModule {
 public:
  explicit ZOROMModule(const ZOROMModuleInfo& iInfo);
  const ZOROMModuleInfo& GetInfo() const { return m_info; }

 private:
  ZOROMModuleInfo m_info;
};

namespace qmt::internal {

// Builds the record of an implementation class.
ZOR_HOST_API ZORMetaClass* fct_RetrieveMetaObject(const char* iClassName, ENUMTypeOfClass iType,
                                                  const ZORMetaClass* iBase, const char* iSecondName,
                                                  const char* iFrameworkName, std::size_t iInstanceSize);
// Builds the record of a tie class.
ZOR_HOST_API ZORMetaClass* Tie_InitMetaObject(const IID& iInterfaceId, const char* iInterfaceName,
                                              const ZORMetaClass* iInterface,
                                              const ZORMetaClass* iImplementation, ENUMTypeOfClass iType);

// Scoped hold of the object model's lock. Re-entrant: the thread holding it may take it again.
class ZOR_HOST_API om_guard {
 public:
  om_guard();
  ~om_guard();
  om_guard(const om_guard&) = delete;
  om_guard& operator=(const om_guard&) = delete;
};

}  // namespace qmt::internal

// Ties.
//
// A tie is an object of a module's tie class: its base is the interface class, and right after the
// base come exactly the members of ZORTieLayout, which the tie services own. The tie's class
// checks its size against this layout.
struct ZORTieLayout {
  ZORBaseUnknown* m_implementation;  // the object presented; the tie holds a reference on it
  int32_t m_refCount;
  void* m_hostData;
};

// An existing tie of iImplementation for iIID, with a reference for the caller, or null.
ZOR_HOST_API IUnknown* Tie_Link(ZORBaseUnknown* iImplementation, ZORBaseUnknown* iSecond, const IID& iIID);
// Makes a freshly allocated tie usable: it presents iImplementation and holds one reference.
ZOR_HOST_API void Tie_Construct(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta,
                                ZORBaseUnknown* iImplementation, const IID& iImplementationId,
                                ENUMTypeOfClass iType, ZORBaseUnknown*& ioTieClassCell,
                                ZORCreationFunction iCreate, ZORBaseUnknown* iSecond);
ZOR_HOST_API uint32_t Tie_AddRef(ZORBaseUnknown* iImplementation, ENUMTypeOfClass iType, int32_t* ioCount);
// Sets *oDestroy non-zero when the tie is to be destroyed by its caller.
ZOR_HOST_API uint32_t Tie_Release(int* oDestroy, ZORBaseUnknown* iTie, ENUMTypeOfClass iType);
ZOR_HOST_API HRESULT Tie_Query(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta, int iFlags,
                               const IID& iIID, void** oPPV);
// Tears the tie's host state down and gives back its reference on the implementation.
ZOR_HOST_API void Tie_Destruct(ZORBaseUnknown* iTie, ENUMTypeOfClass iType);

// The collection manager of the host's object lists. It has no state.
template <class T>
class ZOR_HOST_API ZOROmxList;

template <class C>
class ZOR_HOST_API ZOROmxDefaultCollecManager {
 public:
  ZOROmxDefaultCollecManager() = default;
  ZOROmxDefaultCollecManager(const ZOROmxDefaultCollecManager&) = default;
  ZOROmxDefaultCollecManager& operator=(const ZOROmxDefaultCollecManager& iOther);
  ZOROmxDefaultCollecManager& operator=(ZOROmxDefaultCollecManager&& iOther);
};

class ZOR_HOST_API ZORIPLMRecordRead;
class ZOR_HOST_API ZORPLMAttribute;
class ZOR_HOST_API ZORPLMStreamDescriptor;
class ZOR_HOST_API ZORPLMType;
