// What `zorhost serve` offers a page developer: the checks of a --pages folder, the run's token
// kept in a --token-file across restarts, and the watch of the pages' folder for live reload.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zorhost::serve {

// The page files a --pages folder must hold, relative to it: the two pages' folders with their
// pages, at the addresses the module loads them from (below /webapps/).
extern const char* const kPageFiles[2];

// The pages' host adapter in the host's own form, below the host's web folder: served from there
// at /webapps/host-adapter.js also when the pages come from a --pages folder.
extern const char* const kHostAdapterFile;

// The first of kPageFiles missing from iFolder, as a path (empty when both are there).
std::string MissingPageFile(const std::filesystem::path& iFolder);

// The token kept in iFile: read from it when it exists, else a new one written to a new file of
// mode 0600. The token is 64 hexadecimal digits. Empty, with oError saying why, when the file
// cannot be read or made, holds no such token, or can be read by other users than its owner.
std::string TokenFromFile(const std::string& iFile, std::string& oError);

// Watches a folder's files (names, sizes, modification times) on a thread of its own, every
// iInterval, and calls iChanged on that thread once the folder changed and then held still for
// one more look, so that an editor's save of several files gives one call.
class FolderWatch {
 public:
  FolderWatch(std::filesystem::path iFolder, std::chrono::milliseconds iInterval, std::function<void()> iChanged);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  std::string Signature() const;
  void Loop();

  const std::filesystem::path m_folder;
  const std::chrono::milliseconds m_interval;
  const std::function<void()> m_changed;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace zorhost::serve
