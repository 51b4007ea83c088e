#include "support/ScenarioProgram.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/HostFixture.h"

namespace mektest {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The command line goes to cmd.exe, which takes the first and the last quote off a line that starts
// with one: every argument is in double quotes (no path here holds one), and so is the whole line.
// The pipe passes the program's bytes as they are; _pclose gives the exit status itself.
std::string ShellQuoted(const std::string& iText) { return "\"" + iText + "\""; }
std::string ShellLine(const std::string& iCommand) { return "\"" + iCommand + "\""; }
constexpr const char kPipeMode[] = "rb";
int ExitStatus(int iStatus) { return iStatus; }
#else
std::string ShellQuoted(const std::string& iText) {
  std::string quoted = "'";
  for (const char c : iText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
std::string ShellLine(const std::string& iCommand) { return iCommand; }
constexpr const char kPipeMode[] = "r";
int ExitStatus(int iStatus) { return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1; }
#endif

// A file name of this process's own in the temporary folder.
fs::path TemporaryFile(const std::string& iStem, const std::string& iExtension) {
  static int counter = 0;
  return fs::temp_directory_path() /
         (iStem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + iExtension);
}

}  // namespace

std::string FileText(const fs::path& iPath) {
  std::ifstream stream(iPath, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Standard error goes through a file, standard output through the pipe.
ProgramRun RunScenario(const fs::path& iScenario, const std::string& iModule) {
  const fs::path errFile = TemporaryFile("zorhost-test", ".err");
  const std::string command = ShellQuoted(ZORHOST_PROGRAM_PATH) + " run " + ShellQuoted(iScenario.string()) +
                              " --module " + ShellQuoted(iModule.empty() ? ModulePath() : iModule) + " 2>" +
                              ShellQuoted(errFile.string());
  ProgramRun run;
  FILE* pipe = ::popen(ShellLine(command).c_str(), kPipeMode);
  if (!pipe) return run;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, count);
  run.status = ExitStatus(::pclose(pipe));
  run.err = FileText(errFile);
  std::error_code ignored;
  fs::remove(errFile, ignored);
  return run;
}

ProgramRun RunScenarioText(const std::string& iText, const std::string& iModule) {
  const fs::path file = TemporaryFile("zorhost-scenario", ".jsonl");
  std::ofstream(file, std::ios::binary) << iText;
  ProgramRun run = RunScenario(file, iModule);
  std::error_code ignored;
  fs::remove(file, ignored);
  return run;
}

}  // namespace mektest
