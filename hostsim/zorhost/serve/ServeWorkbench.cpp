// What `zorhost serve` offers a page developer: the --pages folder's check, the token kept in a
// --token-file, and the folder watch behind live reload.
#include "serve/ServeWorkbench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "serve/ServeBridge.h"

namespace zorhost::serve {

namespace fs = std::filesystem;

// Finds the first required page file missing from a folder, makes or reads back a token file, and
// polls a folder for changes. The first two are plain calls that report problems through what they
// return. The watch runs Loop on its own thread, which compares each Signature with the one
// before; the destructor stops and joins that thread through the flag that m_mutex guards.
const char* const kPageFiles[2] = {"MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html",
                                   "MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html"};
const char* const kHostAdapterFile = "webapps/host-adapter.js";

std::string MissingPageFile(const fs::path& iFolder) {
  for (const char* file : kPageFiles) {
    std::error_code error;
    const fs::path path = iFolder / file;
    // With the error_code overload, a missing file, a folder of that name and a failed lookup all
    // count as missing, without an exception.
    if (!fs::is_regular_file(path, error)) return path.string();
  }
  return {};
}

namespace {

bool IsToken(const std::string& iText) {
  if (iText.size() != 64) return false;
  for (char c : iText)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string TokenFromFile(const std::string& iFile, std::string& oError) {
  const std::string fresh = RandomHex(32);
  // O_EXCL: a file that appears between two runs' starts is read, never overwritten.
  const int fd = open(iFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string line = fresh + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Closed even after a failed write, so the descriptor does not leak; the result counts too,
    // since some write errors show only at close.
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
      oError = "--token-file " + iFile + ": cannot write it";
      return {};
    }
    return fresh;
  }
  if (errno != EEXIST) {
    oError = "--token-file " + iFile + ": cannot make it (" + std::strerror(errno) + ")";
    return {};
  }
  struct stat info {};
  if (stat(iFile.c_str(), &info) != 0) {
    oError = "--token-file " + iFile + ": cannot read it (" + std::strerror(errno) + ")";
    return {};
  }
  // Any permission bit for group or others refuses the file: 0644 & 077 leaves 044, while 0600
  // leaves 0.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    oError = "--token-file " + iFile + ": other users can read or write it (mode " + mode +
             "); make it 0600, or delete it for a new token";
    return {};
  }
  std::ifstream in(iFile);
  std::string token;
  if (!in || !std::getline(in, token)) {
    oError = "--token-file " + iFile + ": cannot read it";
    return {};
  }
  if (!IsToken(token)) {
    oError = "--token-file " + iFile + ": holds no token of 64 hexadecimal digits; delete it for a new one";
    return {};
  }
  return token;
}

// Loop starts during construction, so m_thread must stay the last member declared: the mutex, the
// condition variable and the flag have to exist before it runs.
FolderWatch::FolderWatch(fs::path iFolder, std::chrono::milliseconds iInterval, std::function<void()> iChanged)
    : m_folder(std::move(iFolder)), m_interval(iInterval), m_changed(std::move(iChanged)), m_thread([this] { Loop(); }) {}

FolderWatch::~FolderWatch() {
  {
    // Without the lock, the flag could be set between Loop's check and its wait; the wake-up would
    // be lost and the join would last another interval.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  // Waits for a look or a callback still running, so m_changed must not destroy the watch: a
  // thread cannot join itself.
  m_thread.join();
}

std::string FolderWatch::Signature() const {
  std::ostringstream signature;
  std::error_code error;
  for (fs::recursive_directory_iterator it(m_folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // Kept apart from the walk's own error, so that a file vanishing during the look does not end
    // the walk.
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const auto size = it->file_size(entryError);
    const auto time = it->last_write_time(entryError);
    signature << it->path().native() << '\n' << size << ' ' << time.time_since_epoch().count() << '\n';
  }
  return signature.str();
}

// Looks that give A, B, C, C lead to one call, at the second C: each difference sets changing, and
// the first equal look after it reports.
void FolderWatch::Loop() {
  std::string seen = Signature();
  bool changing = false;
  for (;;) {
    {
      // Held for the wait only, so the destructor can set the flag while a look or a callback
      // runs.
      std::unique_lock lock(m_mutex);
      if (m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) return;
    }
    const std::string now = Signature();
    if (now != seen) {
      seen = now;
      changing = true;
    } else if (changing) {
      changing = false;
      m_changed();
    }
  }
}

}  // namespace zorhost::serve
