// The host program: `zorhost run SCENARIO` plays a scripted session, `zorhost serve` serves the
// host shell and the two pages to a browser.
#include <fstream>
#include <iostream>
#include <string>

#include "Scenario.h"

#ifdef _WIN32
// `serve` is built on Linux only. Output goes out byte for byte: journal lines end in "\n" alone.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include "Serve.h"
#endif

namespace {

int Usage() {
  std::cerr << "usage: zorhost run FILE|- [--module PATH]\n"
               "       zorhost serve [--port N]\n";
  return zorhost::kScenarioInvalid;
}

int Run(int argc, char** argv) {
  std::string scenario;
  std::string module = MEK_MODULE_PATH;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (scenario.empty() && (argument == "-" || argument.rfind("--", 0) != 0)) {
      scenario = argument;
    } else {
      return Usage();
    }
  }
  if (scenario.empty()) return Usage();
  if (scenario == "-") return zorhost::RunScenario(std::cin, std::cout, std::cerr, module);
  std::ifstream file(scenario, std::ios::binary);
  if (!file) {
    std::cerr << "zorhost: cannot read " << scenario << "\n";
    return zorhost::kScenarioInvalid;
  }
  return zorhost::RunScenario(file, std::cout, std::cerr, module);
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
