// The probe's module object, its registration table and the tie that presents its controller.
#pragma once

#include <atomic>

#include "MEKProbePortability.h"
#include "ZORFrame.h"

// How the host called the registration table's entries, as the registration probe reads it.
struct MEKRegistrationCalls {
  int entries = 0;          // non-empty entries in the table
  int calls[4] = {};        // calls of each entry, by table position
  int firstCall[4] = {};    // the ordinal of each entry's first call (from 1), 0 before it
  int callsBeforeUse = 0;   // entry calls made before the late type was first created
  bool used = false;        // the late type was created
};
const MEKRegistrationCalls& MEKRegistrationCallsSoFar();
// The late type's creation notes the first use.
void MEKNoteFirstUse();

// A meta-class record built on first use: read outside the object model's lock, built and stored
// under it (om_guard), so that it is built once.
template <class Build>
ZORMetaClass* MEKProbeLazyRecord(std::atomic<ZORMetaClass*>& ioCell, Build&& iBuild) {
  if (ZORMetaClass* meta = ioCell.load(std::memory_order_acquire)) return meta;
  qmt::internal::om_guard guard;
  ZORMetaClass* meta = ioCell.load(std::memory_order_relaxed);
  if (!meta) {
    meta = iBuild();
    ioCell.store(meta, std::memory_order_release);
  }
  return meta;
}

// Presents a MEKProbeController as a ZORICAfrComponentController. Right after the interface base
// come the members the host's tie services own (ZORTieLayout); counting and queries go to them.
class TIEZORICAfrComponentControllerMEKProbeController final : public ZORICAfrComponentController {
 public:
  static ZORMetaClass* MetaObject();
  ZORMetaClass* GetMetaObject() const override { return MetaObject(); }

  HRESULT QueryInterface(const IID& iIID, void** oPPV) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;
  ~TIEZORICAfrComponentControllerMEKProbeController() override;

  ZORBaseUnknown* m_pImpl = nullptr;
  int32_t m_cRef = 0;
  void* m_pHostData = nullptr;
};
static_assert(sizeof(TIEZORICAfrComponentControllerMEKProbeController) == sizeof(ZORBaseUnknown) + sizeof(ZORTieLayout));

MEK_PROBE_EXPORT IUnknown* CreateTIEZORICAfrComponentControllerMEKProbeController(ZORBaseUnknown* iImplementation,
                                                                                  ZORBaseUnknown* iSecond);
