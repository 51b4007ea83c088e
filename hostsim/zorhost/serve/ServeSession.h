// The session of `zorhost serve`: its configuration, the bounded state the shell and the pages
// fetch, and the host it drives on the UI thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/Journal.h"
#include "hostsim/World.h"
#include "scenario/ScenarioRunner.h"
#include "serve/ServeBridge.h"
#include "serve/ServeSample.h"

namespace zorhost::serve {

using hostsim::Json;

class HttpServer;

struct ServeConfig {
  int port = 0;
  std::string modulePath;  // --module: another build of the module
  std::string worldFile;   // --world: a scenario whose world-setup lines set up the world
  std::string pagesDir;    // --pages: a folder with the two pages' folders, the page author's build
  std::string recordFile;  // --record: the session written as a scenario
  std::string tokenFile;   // --token-file: where the run's token is kept across restarts
};

// The JSON text of an answer or a log entry, on one line; ill-formed bytes become U+FFFD.
std::string Dump(const Json& iValue);

// The state of one version, built once on the UI thread and shared by every request that answers
// with it (long polls woken by the same change all do). Immutable once built, but for the bodies
// it caches, which the network thread alone makes and reads.
struct StateSnapshot {
  uint64_t version = 0;
  // The state's JSON object without its log and without the closing brace.
  std::string head;
  // The JSON texts of the log entries kept: entry n is log[n - logBase].
  std::vector<std::shared_ptr<const std::string>> log;
  std::size_t logBase = 0;

  // The whole state's JSON text with the newest entries from iLogFrom on, within the count and
  // size of one fetch. Network thread only.
  std::shared_ptr<const std::string> Body(std::size_t iLogFrom) const;

 private:
  mutable std::deque<std::pair<std::size_t, std::shared_ptr<const std::string>>> m_bodies;  // by log=, the newest few
};

// A version that grows with every change of the host's state, for the shell's long poll.
class Changes {
 public:
  // Set before the server runs.
  void SetNotify(std::function<void()> iNotify) { m_notify = std::move(iNotify); }
  void Bump() {
    ++m_version;
    if (m_notify) m_notify();
  }
  uint64_t Version() const { return m_version; }
  // Whether a long poll that saw iVersion has something to answer.
  bool MovedPast(uint64_t iVersion) const { return m_shutdown || m_version != iVersion; }
  void Shutdown() {
    m_shutdown = true;
    if (m_notify) m_notify();
  }

 private:
  std::atomic<uint64_t> m_version{1};
  std::atomic<bool> m_shutdown{false};
  std::function<void()> m_notify;
};

// The host program's session: everything below is touched on the UI thread only, except the
// members that say otherwise.
class Session {
 public:
  explicit Session(std::string iToken) : m_token(std::move(iToken)) {}

  // Thread-safe members, and members set before the server runs.
  UiThread ui;
  PageHub pages;
  Changes changes;
  HttpServer* server = nullptr;
  const std::string& Token() const { return m_token; }
  int port = 0;
  std::string origin;  // http://127.0.0.1:PORT, the shell's
  // The pages' own port and origin: another origin than the shell's, so that a page, which may be
  // someone else's code, can reach neither the shell's document nor the run's token.
  int pagesPort = 0;
  std::string pagesOrigin;
  // --pages: the pages are the page author's build, which may hold inline scripts.
  bool authorPages = false;

  // ---- UI thread ----

  // Loads the module, with the browser bridge's pages, and sets up the world: the world-setup
  // lines of iConfig's scenario, or the built-in sample. Every line goes through the scenario
  // runner, and into the recording when there is one.
  HRESULT Start(const ServeConfig& iConfig);

  // Why Start failed, in words.
  std::string failure;

  // The pages' folder changed: the browser loads the page of each open window again, and each
  // page's handshake with the module runs anew.
  void ReloadPages();

  // Gives back what the host holds, deletes the components and unloads the module, as the end of
  // a scenario does; 0 when nothing was left alive and no misuse reported (the reasons otherwise
  // go to standard error).
  int Finish();

  // After each host action: the host program keeps its own bounded log of the module's calls
  // (Record), so the stand-in's journal is emptied rather than left to grow with the session.
  void Settle();
  // The state as it is now.
  std::shared_ptr<const StateSnapshot> Snapshot();

  // A host command from the shell; {"status": HTTP status, ...}. The request's members were
  // checked to be texts where they are given.
  Json Command(const Json& iRequest);

  // A page message from the browser page of a component. Only the page of the component's live
  // load, which alone was given its key, may speak for the component. The message goes to the
  // module as the UTF-16 code units the page sent, lone surrogates included.
  Json PageMessage(const std::string& iComponent, const std::string& iKey, const std::u16string& iMessage);

 private:
  struct LogEntry {
    Json entry;
    std::shared_ptr<const std::string> text;  // its JSON text, shared with the snapshots
  };
  // A filter the host applied as the state shows it.
  struct AppliedView {
    std::size_t number = 0;  // among the world's applied filters
    Json entry;
  };
  // A highlight as the state shows it, with the component whose page asked for it ("" for none):
  // a highlight ends with its dialog.
  struct HighlightView {
    Json ids;
    std::string owner;
  };
  static bool IsLive(const std::string& iName);

  // iEntry's arguments are cut already (Shortened), once: a second cut would count the first.
  std::size_t AddLog(Json iEntry);
  // Takes what the world's histories gained since the last look into the bounded view the state
  // shows, and the stored mark of the filters in it: new highlights as iOwner's, a filter the
  // action applied with the paths its calls put into the query filter (m_pathCalls, then
  // emptied).
  void Observe(const std::string& iOwner = "");
  void Record(const hostsim::JournalEntry& iEntry);

  // What a page message left in the host: the filter it applied, with the paths the module put
  // into its query filter; once stored, the paths the dialog shows when it opens again; the
  // highlights it asked for, with the component they belong to.
  class Aftermath {
   public:
    Aftermath(Session& iSession, std::string iComponent);
    ~Aftermath();
    Aftermath(const Aftermath&) = delete;
    Aftermath& operator=(const Aftermath&) = delete;

   private:
    Session& m_session;
    const std::string m_component;
    const std::size_t m_applied;
  };

  // The module's calls that put paths into a query filter, in order: AddPath a plain path, each
  // GetEntryList the start of a repaired one (RepairPath), whose SetPLMIDs give its ids,
  // AddPathAfterRepair a path after the repair range.
  void NotePathCall(const hostsim::JournalEntry& iEntry);

  // The host's own action goes into the log before the module's calls it causes; its result is
  // filled in when the action returns. Snapshots run on this thread, so none sees it unfilled.
  std::size_t AddHostRecord(const std::string& iCall, Json iArgs);

  // The host's action as a scenario line: written to the recording, then run by the scenario
  // runner. Its result record, or {"error": why} when the line could not be run.
  Json Perform(const Json& iLine);
  void Write(const Json& iLine);

  const TreeNode* FindNode(const std::string& iId) const;

  // The answer to a host command from the line's result record: its result code (E_FAIL when the
  // module gave no filter service or the component had no controller to deliver to).
  Json HostResult(std::size_t iRecord, const Json& iResult);

  std::string m_token;
  // The scenario runner plays the host's side; what it prints is not needed here (the log is kept
  // from the journal), so it writes into a stream without buffer.
  std::ostream m_discard{nullptr};
  std::unique_ptr<scenario::Runner> m_runner;
  std::ofstream m_record;
  int m_lines = 0;  // scenario lines performed, the line numbers the runner reports
  Json m_dialogLine;
  std::string m_filterName;
  std::vector<TreeNode> m_tree;
  std::string m_selection;
  std::deque<LogEntry> m_log;  // the newest journal entries and host actions; entry n is m_log[n - m_logBase]
  std::size_t m_logBase = 0;
  std::deque<Json> m_notifications;  // the newest ones
  std::size_t m_notificationsCount = 0;
  std::string m_worldLabel = "sample product structure";
  std::map<std::pair<std::string, std::string>, std::string> m_catalog;  // (catalog, key) -> text
  std::vector<hostsim::AddedPath> m_pathCalls;  // of the current host action
  std::deque<HighlightView> m_highlighted;      // the newest highlights, cut
  std::size_t m_highlightedCount = 0;
  std::deque<AppliedView> m_applied;  // the newest applied filters, cut
  std::size_t m_appliedCount = 0;
};

}  // namespace zorhost::serve
