// The module's bounds on re-entrance: the UI thread and the nesting of its host entries, the epoch
// that tells an operation to look its component up again, the messages in progress, and the live
// component an operation keeps.
#include "MEKReentrance.h"

#include <atomic>
#include <thread>
#include <utility>

struct MEKEntries {
  int depth = 0;
};

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKReentrance";

// Host calls, page events and selection callbacks arrive on the UI thread, synchronously. Its
// entries are counted here, reached only once the calling thread is found to be that thread: an
// entry on another thread touches nothing. (No thread-local variable: a module that is loaded and
// unloaded again and again would leave the loader's thread vectors pointing at blocks of unmapped
// copies, which the leak checker's stop-the-world walks.)
MEKEntries UIThreadEntries;
// The UI thread, none until it is claimed.
std::atomic<std::thread::id> UIThread{};
// Moved also by an object of the module that the host ends on another thread.
std::atomic<uint64_t> Epoch{0};
// The innermost page message in progress on the UI thread, or null.
MEKMessageInProgress* MessagesInProgress = nullptr;

// The UI thread's entries, claiming the thread when none is claimed yet; null on another thread.
MEKEntries* ThisThreadsEntries() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id ui = UIThread.load(std::memory_order_acquire);
  if (ui == self) return &UIThreadEntries;
  if (ui == std::thread::id() && UIThread.compare_exchange_strong(ui, self)) return &UIThreadEntries;
  return nullptr;
}

// The UI thread's entries, or null after the entry was reported.
MEKEntries* UIThreadEntriesOrReport() {
  MEKEntries* pUIThreadEntries = ThisThreadsEntries();
  if (!pUIThreadEntries) Check_Pointer_Failed__("pUIThreadEntries", kSourceFile, __LINE__);
  return pUIThreadEntries;
}

}  // namespace

uint64_t MEKEpoch() { return Epoch.load(std::memory_order_relaxed); }
void MEKNoteObjectGone() { Epoch.fetch_add(1, std::memory_order_relaxed); }

void MEKClaimUIThread() { ThisThreadsEntries(); }

bool MEKOnUIThread() { return UIThreadEntriesOrReport() != nullptr; }

MEKHostEntry::MEKHostEntry() : m_entries(UIThreadEntriesOrReport()), m_admitted(false) {
  if (!m_entries) return;
  m_admitted = m_entries->depth < kMEKMaxNesting;
  if (m_entries->depth > 0) MEKNoteObjectGone();
  ++m_entries->depth;
}

MEKHostEntry::~MEKHostEntry() {
  if (m_entries) --m_entries->depth;
}

MEKMessageInProgress::MEKMessageInProgress(const void* iController, const ZORUnicodeString& iName,
                                           const ZORUnicodeString& iValue)
    : m_controller(iController), m_name(iName), m_value(iValue), m_outer(MessagesInProgress) {
  for (const MEKMessageInProgress* outer = m_outer; outer && !m_repeated; outer = outer->m_outer)
    m_repeated = outer->m_controller == iController && outer->m_name == iName && outer->m_value == iValue;
  MessagesInProgress = this;
}

MEKMessageInProgress::~MEKMessageInProgress() { MessagesInProgress = m_outer; }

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
