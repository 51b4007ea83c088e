// `zorhost run` of a scenario with the module under test, as a child process, on both systems.
#pragma once

#include <filesystem>
#include <string>

namespace mektest {

// How a run of the host program ended and what it printed.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when the program did not start or did not exit
  std::string out;
  std::string err;
};

// Runs `zorhost run iScenario --module <the module under test>` to its end; with iModule, that
// plug-in instead.
ProgramRun RunScenario(const std::filesystem::path& iScenario, const std::string& iModule = "");
// The same for a scenario given as its text, written to a temporary file for the run.
ProgramRun RunScenarioText(const std::string& iText, const std::string& iModule = "");

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& iPath);

}  // namespace mektest
