// The threads' meeting points in `zorhost serve`: the host UI thread that alone calls the module
// and the stand-in, and the browser bridge through which pages receive their script calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/Journal.h"
#include "hostsim/World.h"

namespace zorhost::serve {

// A fresh random text of iBytes bytes from /dev/urandom, in hexadecimal.
std::string RandomHex(std::size_t iBytes);

// The host UI thread. The network thread hands it work and is told the answer; the work runs
// one task at a time, in arrival order, on this one thread.
class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs iTask on the UI thread, then iDone with its result, also on the UI thread. Once Stop was
  // called, tasks are refused: iDone then gets nullopt at once, on the calling thread. A task that
  // throws gives iDone a 500 answer naming the exception.
  void Post(std::function<hostsim::Json()> iTask, std::function<void(std::optional<hostsim::Json>)> iDone);
  // Runs iTask on the UI thread and waits for its result; nullopt once Stop was called.
  std::optional<hostsim::Json> Call(std::function<hostsim::Json()> iTask);
  // Runs what is queued, then ends the thread.
  void Stop();
  bool OnThisThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void Loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_stopping = false;
  std::thread m_thread;
};

// One load of a page into a component's URL viewer: the script calls the module ran in it, kept
// for the browser page, which fetches them in order. A new load (another Url set, or the component
// rebuilt) gets a new key, so that an old page can no longer speak for the component.
struct PageLoad {
  std::string component;
  std::string key;
  std::string url;
  uint64_t number = 0;
  // The newest non-empty script texts, UTF-8, in order; script number `dropped` is the first kept.
  // Only the newest ones are kept (kKeptScripts and kKeptScriptBytes, at least the newest one), so
  // that a page that runs for long does not grow the host: a page that asks for older ones gets
  // the kept ones.
  std::deque<std::string> scripts;
  std::size_t dropped = 0;
  std::size_t bytes = 0;
  bool closed = false;  // the component was deleted or loaded another page
  // The load that took this one's place when the browser reloaded the page (Reload).
  std::shared_ptr<PageLoad> next;
};

// The browser side of every component's page. Pages are made and driven on the UI thread; the
// network thread reads the scripts for the browser.
class PageHub {
 public:
  static constexpr std::size_t kKeptScripts = 256;
  static constexpr std::size_t kKeptScriptBytes = 8u << 20;
  // Loads whose keys still open their scripts, the live ones and the newest closed ones.
  static constexpr std::size_t kKeptLoads = 64;

  // The page factory to hand to hostsim::SetPageFactory.
  std::function<std::unique_ptr<hostsim::Page>(const std::string&)> Factory();
  // Called after every change (a load, a script, a close, the shutdown), on the thread that made
  // it.
  void SetOnChange(std::function<void()> iOnChange);

  // The live load of a component (a copy, without its scripts), or none.
  std::optional<PageLoad> CurrentLoad(const std::string& iComponent);
  // Whether iKey is the key of the live load of iComponent.
  bool IsCurrentKey(const std::string& iComponent, const std::string& iKey);
  // The load keyed iKey of iComponent, or null when no kept load of that component has that key.
  std::shared_ptr<const PageLoad> Find(const std::string& iComponent, const std::string& iKey);
  // The kept load keyed iKey, whatever its component, or null.
  std::shared_ptr<const PageLoad> FindByKey(const std::string& iKey);
  // Whether the load has a script numbered iAfter or later, or was closed.
  bool HasNews(const PageLoad& iLoad, std::size_t iAfter);
  // The kept scripts numbered iAfter on, the number that follows the last one, and whether the
  // load was closed.
  void Take(const PageLoad& iLoad, std::size_t iAfter, std::vector<std::string>& oScripts, std::size_t& oNext,
            bool& oClosed);
  // Marks every load closed for good (shutdown).
  void Shutdown();

  // Called by the pages.
  void Load(const std::string& iComponent, const std::u16string& iUrl, std::shared_ptr<PageLoad>& ioLoad);
  void Run(const std::shared_ptr<PageLoad>& iLoad, const std::u16string& iScript);
  void Close(const std::shared_ptr<PageLoad>& iLoad);
  // The browser loads the page of iComponent's live load again, as a web view reloading its page:
  // a new load with a new key at the same address; the module's next scripts go to it. False
  // when the component has no live load.
  bool Reload(const std::string& iComponent);
  // The load that now stands for ioLoad: its successor after reloads.
  void Follow(std::shared_ptr<PageLoad>& ioLoad);

 private:
  void Changed();
  void Keep(const std::shared_ptr<PageLoad>& iLoad);  // with m_mutex held

  std::mutex m_mutex;
  std::function<void()> m_onChange;
  std::map<std::string, std::shared_ptr<PageLoad>> m_current;  // by component
  std::map<std::string, std::shared_ptr<PageLoad>> m_byKey;    // kept loads, by key
  std::deque<std::string> m_keyOrder;                          // kept keys, oldest first
  uint64_t m_loads = 0;
  bool m_shutdown = false;
};

}  // namespace zorhost::serve
