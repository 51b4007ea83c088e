// The module's bounds on re-entrance: the nesting of host entries, the epoch that tells an
// operation to look its component up again, and the live component it keeps.
#include "MEKReentrance.h"

#include <utility>

namespace {

// One host thread: host calls, page events and selection callbacks arrive on it synchronously.
int HostEntryDepth = 0;
uint64_t Epoch = 0;

}  // namespace

uint64_t MEKEpoch() { return Epoch; }
void MEKNoteObjectGone() { ++Epoch; }

MEKHostEntry::MEKHostEntry() : m_admitted(HostEntryDepth < kMEKMaxNesting) {
  if (HostEntryDepth > 0) ++Epoch;
  ++HostEntryDepth;
}

MEKHostEntry::~MEKHostEntry() { --HostEntryDepth; }

HRESULT MEKResultOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

MEKLiveComponent::MEKLiveComponent(const ZORString& iInstanceName, ZORHandle<ZORICAfrComponent> iComponent)
    : m_name(iInstanceName), m_component(std::move(iComponent)), m_epoch(MEKEpoch()) {}

bool MEKLiveComponent::Live() {
  if (!m_component) return false;
  if (m_epoch == MEKEpoch()) return true;
  ZORHandle<ZORICAfrComponent> found;
  ZORCAfrComponentServices::ZORCAfrGetComponent(m_name, found.Receive());
  m_epoch = MEKEpoch();
  // The reference held keeps the old component's memory: a newer one cannot bear its address.
  if (found.get() != m_component.get()) {
    m_replaced = static_cast<bool>(found);
    m_component.Reset();
  }
  return static_cast<bool>(m_component);
}
