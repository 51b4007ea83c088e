#include "serve/ServeBridge.h"

#include <algorithm>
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
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// ---- UiThread ----

UiThread::UiThread() : m_thread([this] { Loop(); }) {}

UiThread::~UiThread() { Stop(); }

void UiThread::Post(std::function<hostsim::Json()> iTask, std::function<void(std::optional<hostsim::Json>)> iDone) {
  auto run = [task = std::move(iTask), done = iDone]() mutable {
    std::optional<hostsim::Json> result;
    try {
      result = task();
    } catch (const std::exception& e) {
      result = hostsim::Json{{"status", 500}, {"error", std::string("zorhost: internal error: ") + e.what()}};
    }
    done(std::move(result));
  };
  {
    std::lock_guard lock(m_mutex);
    if (!m_stopping) {
      m_tasks.emplace_back(std::move(run));
      m_wake.notify_one();
      return;
    }
  }
  iDone(std::nullopt);
}

std::optional<hostsim::Json> UiThread::Call(std::function<hostsim::Json()> iTask) {
  if (OnThisThread()) return iTask();
  std::packaged_task<hostsim::Json()> task(std::move(iTask));
  std::future<hostsim::Json> answer = task.get_future();
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return std::nullopt;
    m_tasks.emplace_back([&task] { task(); });
  }
  m_wake.notify_one();
  return answer.get();  // an exception of the task reaches its caller
}

void UiThread::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable() && !OnThisThread()) m_thread.join();
}

void UiThread::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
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
    if (!m_load) return;
    m_hub.Follow(m_load);
    m_hub.Close(m_load);
  }
  void Load(const std::u16string& iUrl) override { m_hub.Load(m_component, iUrl, m_load); }
  // A script before any page was loaded has no page to run in, as in a web view showing nothing.
  void RunScript(std::u16string_view iScript) override {
    if (!m_load) return;
    m_hub.Follow(m_load);
    m_hub.Run(m_load, std::u16string(iScript));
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

void PageHub::SetOnChange(std::function<void()> iOnChange) {
  std::lock_guard lock(m_mutex);
  m_onChange = std::move(iOnChange);
}

void PageHub::Changed() {
  std::function<void()> onChange;
  {
    std::lock_guard lock(m_mutex);
    onChange = m_onChange;
  }
  if (onChange) onChange();
}

void PageHub::Load(const std::string& iComponent, const std::u16string& iUrl, std::shared_ptr<PageLoad>& ioLoad) {
  auto load = std::make_shared<PageLoad>();
  load->component = iComponent;
  load->key = RandomHex(16);
  load->url = hostsim::Utf8(ZORUnicodeString(iUrl));
  {
    std::lock_guard lock(m_mutex);
    if (ioLoad) {
      while (ioLoad->next) ioLoad = ioLoad->next;
      ioLoad->closed = true;
    }
    Keep(load);
  }
  ioLoad = std::move(load);
  Changed();
}

void PageHub::Keep(const std::shared_ptr<PageLoad>& iLoad) {
  iLoad->number = ++m_loads;
  m_current[iLoad->component] = iLoad;
  m_byKey[iLoad->key] = iLoad;
  m_keyOrder.push_back(iLoad->key);
  // The oldest loads that are no longer live are forgotten; their pages are told they closed.
  for (auto key = m_keyOrder.begin(); m_byKey.size() > kKeptLoads && key != m_keyOrder.end();) {
    auto kept = m_byKey.find(*key);
    if (kept != m_byKey.end() && kept->second->closed) {
      m_byKey.erase(kept);
      key = m_keyOrder.erase(key);
    } else {
      ++key;
    }
  }
}

bool PageHub::Reload(const std::string& iComponent) {
  {
    std::lock_guard lock(m_mutex);
    auto current = m_current.find(iComponent);
    if (current == m_current.end() || current->second->closed) return false;
    auto load = std::make_shared<PageLoad>();
    load->component = iComponent;
    load->key = RandomHex(16);
    load->url = current->second->url;
    const std::shared_ptr<PageLoad> old = current->second;
    old->closed = true;
    old->next = load;
    Keep(load);
  }
  Changed();
  return true;
}

void PageHub::Follow(std::shared_ptr<PageLoad>& ioLoad) {
  std::lock_guard lock(m_mutex);
  while (ioLoad->next) ioLoad = ioLoad->next;
}

void PageHub::Run(const std::shared_ptr<PageLoad>& iLoad, const std::u16string& iScript) {
  // The module follows every call with an empty one; it gives the page nothing to run.
  if (iScript.empty()) return;
  std::string text = hostsim::Utf8(ZORUnicodeString(iScript));
  {
    std::lock_guard lock(m_mutex);
    iLoad->bytes += text.size();
    iLoad->scripts.push_back(std::move(text));
    while (iLoad->scripts.size() > 1 &&
           (iLoad->scripts.size() > kKeptScripts || iLoad->bytes > kKeptScriptBytes)) {
      iLoad->bytes -= iLoad->scripts.front().size();
      iLoad->scripts.pop_front();
      ++iLoad->dropped;
    }
  }
  Changed();
}

void PageHub::Close(const std::shared_ptr<PageLoad>& iLoad) {
  {
    std::lock_guard lock(m_mutex);
    iLoad->closed = true;
    auto current = m_current.find(iLoad->component);
    if (current != m_current.end() && current->second == iLoad) m_current.erase(current);
  }
  Changed();
}

std::optional<PageLoad> PageHub::CurrentLoad(const std::string& iComponent) {
  std::lock_guard lock(m_mutex);
  auto current = m_current.find(iComponent);
  if (current == m_current.end()) return std::nullopt;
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

std::shared_ptr<const PageLoad> PageHub::Find(const std::string& iComponent, const std::string& iKey) {
  std::lock_guard lock(m_mutex);
  auto found = m_byKey.find(iKey);
  if (found == m_byKey.end() || found->second->component != iComponent) return nullptr;
  return found->second;
}

std::shared_ptr<const PageLoad> PageHub::FindByKey(const std::string& iKey) {
  if (iKey.empty()) return nullptr;
  std::lock_guard lock(m_mutex);
  auto found = m_byKey.find(iKey);
  return found == m_byKey.end() ? nullptr : found->second;
}

bool PageHub::HasNews(const PageLoad& iLoad, std::size_t iAfter) {
  std::lock_guard lock(m_mutex);
  return m_shutdown || iLoad.closed || iLoad.dropped + iLoad.scripts.size() > iAfter;
}

void PageHub::Take(const PageLoad& iLoad, std::size_t iAfter, std::vector<std::string>& oScripts, std::size_t& oNext,
                   bool& oClosed) {
  std::lock_guard lock(m_mutex);
  const std::size_t from = std::max(iAfter, iLoad.dropped) - iLoad.dropped;
  oScripts.assign(iLoad.scripts.begin() + static_cast<std::ptrdiff_t>(std::min(from, iLoad.scripts.size())),
                  iLoad.scripts.end());
  oNext = iLoad.dropped + iLoad.scripts.size();
  oClosed = iLoad.closed || m_shutdown;
}

void PageHub::Shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
  }
  Changed();
}

}  // namespace zorhost::serve
