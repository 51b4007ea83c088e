/*
 * Carries work and scripts between HTTP threads and the one host UI thread. Call queues a task
 * that Loop runs on that thread, and the caller blocks on a future until the answer is there. In
 * the other direction, BrowserPage turns page loads and script calls into PageLoad records in
 * PageHub, where WaitForScripts lets an HTTP thread sleep until there is something to fetch.
 * PageHub's mutex guards both maps and the scripts and closed flag of each load, so these change
 * only under it.
 */
#include "ServeBridge.h"

#include <fstream>
#include <stdexcept>

namespace zorhost::serve {

std::string RandomHex(std::size_t iBytes) {
  std::ifstream source("/dev/urandom", std::ios::binary);
  std::string bytes(iBytes, '\0');
  if (!source.read(bytes.data(), static_cast<std::streamsize>(iBytes)))
    throw std::runtime_error("cannot read /dev/urandom");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(iBytes * 2);
  for (unsigned char byte : bytes) {
    // High half first: byte 58 gives 58 >> 4 = 3 and 58 & 15 = 10, so "3a". The bytes are read as
    // unsigned because a negative char would index outside kDigits.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// ---- UiThread ----

UiThread::UiThread() : m_thread([this] { Loop(); }) {}

UiThread::~UiThread() { Stop(); }

std::optional<hostsim::Json> UiThread::Call(std::function<hostsim::Json()> iTask) {
  // A task that calls back in here must run at once: queued, it would wait for the very thread it
  // occupies.
  if (OnThisThread()) return iTask();
  std::future<hostsim::Json> answer;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return std::nullopt;
    m_tasks.emplace_back(std::move(iTask));
    // Taken under the lock, before Loop can move the task out of the queue.
    answer = m_tasks.back().get_future();
  }
  m_wake.notify_one();
  return answer.get();
}

void UiThread::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  // A second Stop, such as the destructor's, finds the thread no longer joinable. A task that
  // calls Stop only sets the flag, since a thread cannot join itself.
  if (m_thread.joinable() && !OnThisThread()) m_thread.join();
}

void UiThread::Loop() {
  for (;;) {
    std::packaged_task<hostsim::Json()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      // Stopping ends the loop only once the queue is empty, so every accepted caller still gets
      // its answer.
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();  // an exception of the task reaches its caller through the future
  }
}

// ---- Pages ----

namespace {

// The page behind a component's URL viewer in the host program: each script the module runs is
// queued for the browser page shown in the component's window.
class BrowserPage final : public hostsim::Page {
 public:
  BrowserPage(PageHub& iHub, std::string iComponent) : m_hub(iHub), m_component(std::move(iComponent)) {}
  ~BrowserPage() override {
    if (m_load) m_hub.Close(m_load);
  }
  void Load(const std::u16string& iUrl) override { m_hub.Load(m_component, iUrl, m_load); }
  // A script before any page was loaded has no page to run in, as in a web view showing nothing.
  void RunScript(std::u16string_view iScript) override {
    if (m_load) m_hub.Run(m_load, std::u16string(iScript));
  }

 private:
  PageHub& m_hub;
  std::string m_component;
  std::shared_ptr<PageLoad> m_load;
};

}  // namespace

std::function<std::unique_ptr<hostsim::Page>(const std::string&)> PageHub::Factory() {
  return [this](const std::string& iComponent) -> std::unique_ptr<hostsim::Page> {
    return std::make_unique<BrowserPage>(*this, iComponent);
  };
}

void PageHub::Load(const std::string& iComponent, const std::u16string& iUrl, std::shared_ptr<PageLoad>& ioLoad) {
  auto load = std::make_shared<PageLoad>();
  load->component = iComponent;
  load->key = RandomHex(16);
  load->url = hostsim::Utf8(ZORUnicodeString(iUrl));
  {
    std::lock_guard lock(m_mutex);
    // Closing the old load and publishing the new one under one lock leaves no moment with two
    // live loads; waiters on the old key wake and see it closed.
    if (ioLoad) ioLoad->closed = true;
    load->number = ++m_loads;
    m_current[iComponent] = load;
    // Replaced loads stay here, so a page with an old key can still fetch its remaining scripts
    // and learn that it was closed.
    m_byKey[load->key] = load;
  }
  ioLoad = std::move(load);
  m_changed.notify_all();
}

void PageHub::Run(const std::shared_ptr<PageLoad>& iLoad, const std::u16string& iScript) {
  // The module follows every call with an empty one; it gives the page nothing to run.
  if (iScript.empty()) return;
  std::string text = hostsim::Utf8(ZORUnicodeString(iScript));
  {
    std::lock_guard lock(m_mutex);
    iLoad->scripts.push_back(std::move(text));
  }
  m_changed.notify_all();
}

void PageHub::Close(const std::shared_ptr<PageLoad>& iLoad) {
  {
    std::lock_guard lock(m_mutex);
    iLoad->closed = true;
    auto current = m_current.find(iLoad->component);
    // A newer load may already stand under the same component name; it must survive the closing of
    // an older one.
    if (current != m_current.end() && current->second == iLoad) m_current.erase(current);
  }
  m_changed.notify_all();
}

std::optional<PageLoad> PageHub::CurrentLoad(const std::string& iComponent) {
  std::lock_guard lock(m_mutex);
  auto current = m_current.find(iComponent);
  if (current == m_current.end()) return std::nullopt;
  // Scripts and the closed flag are not copied and keep their defaults.
  PageLoad copy;
  copy.component = current->second->component;
  copy.key = current->second->key;
  copy.url = current->second->url;
  copy.number = current->second->number;
  return copy;
}

bool PageHub::IsCurrentKey(const std::string& iComponent, const std::string& iKey) {
  std::lock_guard lock(m_mutex);
  auto current = m_current.find(iComponent);
  return current != m_current.end() && !iKey.empty() && current->second->key == iKey;
}

bool PageHub::WaitForScripts(const std::string& iComponent, const std::string& iKey, std::size_t iAfter,
                             std::chrono::milliseconds iWait, std::vector<std::string>& oScripts, bool& oClosed) {
  std::unique_lock lock(m_mutex);
  auto found = m_byKey.find(iKey);
  if (found == m_byKey.end() || found->second->component != iComponent) return false;
  // Shares ownership, as the wait releases the mutex.
  std::shared_ptr<PageLoad> load = found->second;
  m_changed.wait_for(lock, iWait, [&] { return m_shutdown || load->closed || load->scripts.size() > iAfter; });
  // With 5 scripts and iAfter 2 the last 3 are returned; with iAfter 9 the clamp gives none. A
  // timeout also yields an empty list and still returns true.
  oScripts.assign(load->scripts.begin() + static_cast<std::ptrdiff_t>(std::min(iAfter, load->scripts.size())),
                  load->scripts.end());
  oClosed = load->closed || m_shutdown;
  return true;
}

void PageHub::Shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
  }
  m_changed.notify_all();
}

}  // namespace zorhost::serve
