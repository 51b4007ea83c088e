// The two threads' meeting points in `zorhost serve`: the host UI thread that alone calls the
// module and the stand-in, and the browser bridge through which pages receive their script calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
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

// The host UI thread. HTTP worker threads hand it work and wait for the answer; the work runs
// one task at a time, in arrival order, on this one thread.
class UiThread {
 public:
  UiThread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs iTask on the UI thread and returns its result. Once Stop was called, tasks are refused:
  // the result is then nullopt.
  std::optional<hostsim::Json> Call(std::function<hostsim::Json()> iTask);
  // Runs what is queued, then ends the thread.
  void Stop();
  bool OnThisThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void Loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::packaged_task<hostsim::Json()>> m_tasks;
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
  std::vector<std::string> scripts;  // non-empty script texts, UTF-8, in order
  bool closed = false;               // the component was deleted or loaded another page
};

// The browser side of every component's page. Pages are made and driven on the UI thread; HTTP
// threads wait here for scripts.
class PageHub {
 public:
  // The page factory to hand to hostsim::SetPageFactory.
  std::function<std::unique_ptr<hostsim::Page>(const std::string&)> Factory();

  // The live load of a component (a copy), or none.
  std::optional<PageLoad> CurrentLoad(const std::string& iComponent);
  // Whether iKey is the key of the live load of iComponent.
  bool IsCurrentKey(const std::string& iComponent, const std::string& iKey);
  // Waits up to iWait until the load keyed iKey of iComponent has more than iAfter scripts or was
  // closed. False when no load of that component ever had that key.
  bool WaitForScripts(const std::string& iComponent, const std::string& iKey, std::size_t iAfter,
                      std::chrono::milliseconds iWait, std::vector<std::string>& oScripts, bool& oClosed);
  // Wakes every waiter for good (shutdown).
  void Shutdown();

  // Called by the pages.
  void Load(const std::string& iComponent, const std::u16string& iUrl, std::shared_ptr<PageLoad>& ioLoad);
  void Run(const std::shared_ptr<PageLoad>& iLoad, const std::u16string& iScript);
  void Close(const std::shared_ptr<PageLoad>& iLoad);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, std::shared_ptr<PageLoad>> m_current;      // by component
  std::map<std::string, std::shared_ptr<PageLoad>> m_byKey;        // every load, by key
  uint64_t m_loads = 0;
  bool m_shutdown = false;
};

}  // namespace zorhost::serve
