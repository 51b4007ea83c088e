// The folders for private copies of a reloaded module on Windows, where a mapped copy cannot be
// deleted: each process keeps its copies in a folder of its own beside an open lock file, and the
// next process to make copies removes the folders of processes that have ended. The host program
// runs as child processes, each reloading the module while an earlier load stays mapped (the panel
// is open at the unload), which makes its folder and cleans the others'. On POSIX systems a copy
// is removed as soon as it is mapped: there is nothing of this to test there.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/HostFixture.h"
#include "support/WindowsProcess.h"

namespace {

namespace fs = std::filesystem;

// A scenario whose second load needs a private copy of the module.
fs::path WriteReloadScenario(const std::string& iName) {
  const fs::path scenario = fs::temp_directory_path() / (iName + "-" + std::to_string(mektest::windows::ProcessId()) + ".jsonl");
  std::ofstream out(scenario);
  out << R"({"do":"layout","exists":true})" "\n"
      << R"({"do":"viewer","id":"3D-1"})" "\n"
      << R"({"do":"editor","exists":true})" "\n"
      << R"({"do":"open panel","id":"P-1"})" "\n"
      << R"({"do":"unload"})" "\n"
      << R"({"do":"load"})" "\n";
  return scenario;
}

// `zorhost run iScenario`, its standard streams on NUL; the process handle, or null.
void* StartProgram(const fs::path& iScenario) {
  unsigned long error = 0;
  void* program = mektest::windows::StartProcess(L"\"" + fs::path(ZORHOST_PROGRAM_PATH).wstring() + L"\" run \"" +
                                                     iScenario.wstring() + L"\" --module \"" +
                                                     fs::path(mektest::ModulePath()).wstring() + L"\"",
                                                 error);
  EXPECT_TRUE(program) << "the host program does not start: error " << error;
  return program;
}

using mektest::windows::WaitForAll;

// A folder of copies as an ended process leaves it: its copies, and its lock file beside it that
// nobody holds any more.
fs::path MakeEndedFolder(const std::string& iName, int iCopies) {
  const fs::path folder = fs::temp_directory_path() / iName;
  fs::create_directories(folder);
  for (int i = 0; i < iCopies; ++i) std::ofstream(folder / ("zorhost-1-" + std::to_string(i) + "-copy.dll")) << i;
  std::ofstream(fs::path(folder.string() + ".lock"));
  return folder;
}

void RemoveQuietly(const fs::path& iPath) {
  std::error_code ignored;
  fs::remove_all(iPath, ignored);
}

TEST(PrivateCopyFolder, EndedProcessesFoldersGoAndALiveProcessesFolderStays) {
  const std::string tag = std::to_string(mektest::windows::ProcessId()) + "-" + std::to_string(mektest::windows::Ticks());
  const fs::path ended = MakeEndedFolder("zorhost-copies-ended-" + tag, 3);
  // A live process's folder: its lock open as that process holds it, without sharing its deletion.
  const fs::path live = fs::temp_directory_path() / ("zorhost-copies-live-" + tag);
  fs::create_directories(live);
  std::ofstream(live / "zorhost-2-1-copy.dll") << "mapped";
  void* lock = mektest::windows::HoldFile(live.wstring() + L".lock");
  ASSERT_TRUE(lock);
  const fs::path scenario = WriteReloadScenario("mek-reload");

  void* program = StartProgram(scenario);
  ASSERT_TRUE(program);
  EXPECT_EQ(WaitForAll({program}, 120), std::vector<long>{0});

  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended.string() + ".lock"));
  EXPECT_TRUE(fs::exists(live / "zorhost-2-1-copy.dll"));
  EXPECT_TRUE(fs::exists(live.string() + ".lock"));
  mektest::windows::CloseHeld(lock);
  RemoveQuietly(live);
  RemoveQuietly(live.string() + ".lock");
  RemoveQuietly(ended);
  RemoveQuietly(ended.string() + ".lock");
  fs::remove(scenario);
}

// Processes that start at once all find the same ended folders and clean them together: each one
// meets copies that another has just removed. Every process finishes, and the folders are gone.
// (libstdc++'s remove_all for MinGW kept trying such a vanished copy without end, and a test
// program making its first private copy alongside others hung.)
TEST(PrivateCopyFolder, ProcessesCleaningTheSameEndedFoldersAtOnceAllFinish) {
  const std::string tag = std::to_string(mektest::windows::ProcessId()) + "-" + std::to_string(mektest::windows::Ticks());
  std::vector<fs::path> ended;
  for (int i = 0; i < 6; ++i) ended.push_back(MakeEndedFolder("zorhost-copies-ended-" + tag + "-" + std::to_string(i), 400));
  const fs::path scenario = WriteReloadScenario("mek-reload-together");

  std::vector<void*> programs;
  for (int i = 0; i < 6; ++i)
    if (void* program = StartProgram(scenario)) programs.push_back(program);
  // Far beyond the few seconds the runs take: a run still going then is stuck.
  EXPECT_EQ(WaitForAll(programs, 120), std::vector<long>(programs.size(), 0));

  for (const fs::path& folder : ended) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    RemoveQuietly(folder);
    RemoveQuietly(folder.string() + ".lock");
  }
  fs::remove(scenario);
}

}  // namespace

#endif
