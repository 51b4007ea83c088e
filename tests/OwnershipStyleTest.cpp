// The module's one ownership style, read from its sources: every counted reference it holds is held
// by a handle (or by the owned-list holder for the lists services hand out), so that no exception
// passing through can leak one, and every transfer shows at the call site. A reference given back
// by hand is the sign of a raw counted pointer, which an exception between its acquisition and its
// Release would leak; no sweep of this suite raises exceptions at every host call, so the sources
// are read instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The places where the module counts by hand on purpose, each with the reason.
struct Allowed {
  const char* file;
  const char* text;
};
const Allowed kAllowed[] = {
    // The owned-list holder gives back the references of the lists it holds.
    {"MEKOwnedList.h", "element->Release()"},
    // The filter service's creation function hands the caller one more reference on the single
    // instance, which the module-level cell holds with its creation reference.
    {"ZORImmFilterWebInWinImpl.cpp", "FilterServiceInstance->AddRef()"},
};

TEST(OwnershipStyle, NoReferenceIsCountedByHandOutsideAHandle) {
  const char* sources = std::getenv("MEK_MODULE_SOURCE_DIR");
  const fs::path module = fs::path(sources ? sources : MEK_SOURCE_DIR) / "MEKStrRefinementWebInWin" / "MEKExplicitWebInWin.m";
  // A call of AddRef, Release or Detach on anything but the tie's own overrides' declarations.
  const std::regex byHand(R"((->|\.)\s*(AddRef|Release|Detach)\s*\(\s*\))");
  std::vector<std::string> found;
  int files = 0;
  for (const char* folder : {"src", "include"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(module / folder)) {
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const std::string code = line.substr(0, line.find("//"));
        if (!std::regex_search(code, byHand)) continue;
        bool allowed = false;
        for (const Allowed& a : kAllowed)
          if (entry.path().filename() == a.file && code.find(a.text) != std::string::npos) allowed = true;
        if (!allowed) found.push_back(entry.path().filename().string() + ":" + std::to_string(n) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 10) << "no module sources under " << module;
  std::string shown;
  for (const std::string& f : found) shown += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "references counted by hand:" << shown;
}

}  // namespace
