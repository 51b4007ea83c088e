// The host program: `zorhost run SCENARIO` plays a scripted session, `zorhost serve` serves the
// host shell and the two pages to a browser.
#include <fstream>
#include <iostream>
#include <string>

#include "Scenario.h"
#include "Serve.h"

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
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "run") return Run(argc, argv);
  if (command == "serve") return RunServe(argc - 1, argv + 1);
  return Usage();
}
