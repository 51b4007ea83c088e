// The host program: `zorhost run SCENARIO` plays a scripted session, `zorhost serve` serves the
// host shell and the two pages to a browser.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <iostream>
#include <string>

#include "scenario/Scenario.h"

#ifdef _WIN32
// `serve` is built on Linux only. Output goes out byte for byte: journal lines end in "\n" alone.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include "serve/Serve.h"
#endif

namespace {

const char* const kUsage =
    "usage: zorhost run FILE|- [--module PATH] [--sources DIR]\n"
    "       zorhost run --sweep FILE [--module PATH] [--jobs N] [--reentry-limit N] [--sources DIR]\n"
    "       zorhost serve [--port N] [--module PATH] [--world SCENARIO] [--pages DIR] [--record FILE]\n"
    "                     [--token-file FILE]   (zorhost serve --help says more)\n";

int Usage() {
  std::cerr << kUsage;
  return zorhost::kScenarioInvalid;
}

// Refuses signs, blanks and the empty text, then leaves oValue as it was. The limit of 18 digits
// keeps every accepted number below 2^64, so std::stoull cannot throw. "007" passes as 7, while
// "-1" fails on its sign, which std::stoull alone would have wrapped to a huge value.
bool Count(const std::string& iText, uint64_t& oValue) {
  if (iText.empty() || iText.find_first_not_of("0123456789") != std::string::npos || iText.size() > 18) return false;
  oValue = std::stoull(iText);
  return true;
}

// "--at KIND:N[:ACTION]": the one point of a sweep this run misbehaves at (count: none, it counts).
bool ParsePoint(const std::string& iText, zorhost::SweepPoint& oPoint) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Cuts at every colon and keeps empty pieces: "reentry:2:1" gives {"reentry", "2", "1"}, and
  // "call:" gives {"call", ""}, whose empty number is turned down by Count below.
  for (std::size_t colon; (colon = iText.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(iText.substr(start, colon - start));
  parts.push_back(iText.substr(start));
  using zorhost::SweepPoint;
  if (parts.size() == 1 && parts[0] == "count") {
    oPoint.kind = SweepPoint::Count;
    return true;
  }
  const std::map<std::string, SweepPoint::Kind> kinds = {{"call", SweepPoint::Call},
                                                         {"onwards", SweepPoint::CallOnwards},
                                                         {"allocation", SweepPoint::Allocation},
                                                         {"reentry", SweepPoint::Reentry}};
  auto kind = kinds.find(parts[0]);
  // A re-entry needs its action as a third part; the other kinds must not have one. "call:3:1" and
  // "reentry:3" are therefore both refused.
  if (kind == kinds.end() || parts.size() != (kind->second == SweepPoint::Reentry ? 3u : 2u)) return false;
  oPoint.kind = kind->second;
  // Points are numbered from 1, so 0 is refused here, whereas an action of 0 is accepted below.
  // oPoint may be half filled when this fails; Run gives up on the command line in that case.
  if (!Count(parts[1], oPoint.number) || oPoint.number == 0) return false;
  uint64_t action = 0;
  if (parts.size() == 3 && !Count(parts[2], action)) return false;
  oPoint.action = static_cast<std::size_t>(action);
  return true;
}

int Run(int argc, char** argv) {
  std::string scenario;
  // The module MEK_MODULE_PATH names, as the test suite's programs take it, else the one built
  // beside this program; --module wins over both.
  const char* modulePath = std::getenv("MEK_MODULE_PATH");
  std::string module = modulePath && *modulePath ? modulePath : MEK_MODULE_PATH;
  bool sweep = false;
  zorhost::RunOptions options;
  uint64_t jobs = 4;
  uint64_t reentryLimit = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (argument == "--sweep") {
      sweep = true;
    } else if (argument == "--at" && i + 1 < argc) {
      if (!ParsePoint(argv[++i], options.point)) return Usage();
    } else if (argument == "--jobs" && i + 1 < argc) {
      if (!Count(argv[++i], jobs) || jobs == 0 || jobs > 64) return Usage();
    } else if (argument == "--reentry-limit" && i + 1 < argc) {
      if (!Count(argv[++i], reentryLimit)) return Usage();
    } else if (argument == "--sources" && i + 1 < argc) {
      options.sources = argv[++i];
    } else if (scenario.empty() && (argument == "-" || argument.rfind("--", 0) != 0)) {
      scenario = argument;
    } else {
      return Usage();
    }
  }
  if (scenario.empty()) return Usage();
  // A module built from a copy of its tree (as the seeded-fault run builds them) names its sources
  // through the environment, which the test suite shares with its other programs.
  if (const char* sources = std::getenv("MEK_MODULE_SOURCE_DIR"); sources && *sources) options.sources = sources;
  if (sweep) {
#ifdef _WIN32
    std::cerr << "zorhost: run --sweep is not built on Windows\n";
    return zorhost::kScenarioInvalid;
#else
    if (scenario == "-" || options.point.kind != zorhost::SweepPoint::None) return Usage();
    if (!std::ifstream(scenario)) {
      std::cerr << "zorhost: cannot read " << scenario << "\n";
      return zorhost::kScenarioInvalid;
    }
    zorhost::SweepOptions sweepOptions;
    // The runs of the sweep are this very program.
    std::error_code error;
    sweepOptions.program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) sweepOptions.program = argv[0];
    sweepOptions.scenarioFile = scenario;
    sweepOptions.modulePath = module;
    sweepOptions.jobs = static_cast<int>(jobs);
    sweepOptions.reentryLimit = static_cast<std::size_t>(reentryLimit);
    sweepOptions.sources = options.sources;
    return zorhost::RunSweep(sweepOptions, std::cout, std::cerr);
#endif
  }
  if (scenario == "-") return zorhost::RunScenario(std::cin, std::cout, std::cerr, module, options);
  std::ifstream file(scenario, std::ios::binary);
  if (!file) {
    std::cerr << "zorhost: cannot read " << scenario << "\n";
    return zorhost::kScenarioInvalid;
  }
  return zorhost::RunScenario(file, std::cout, std::cerr, module, options);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "run") return Run(argc, argv);
#ifdef _WIN32
  if (command == "serve") {
    std::cerr << "zorhost: serve is not built on Windows\n";
    return zorhost::kScenarioInvalid;
  }
#else
  if (command == "serve") return RunServe(argc - 1, argv + 1);
#endif
  return Usage();
}
