// The fixture every module test uses: a fresh host world with the module loaded the way the host
// loads it, and at the end no component, no live object and no misuse left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace mektest {

// Path of the module's shared library under test.
std::string ModulePath();

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The filter service through its interface, as the host's filtering commands reach it. The
  // fixture gives the reference back at teardown.
  ZORIImmFilterWebInWin* FilterService();

 private:
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_serviceInterface = nullptr;
};

// UTF-8 <-> UTF-16 for test texts.
std::u16string U16(const std::string& iUtf8);
std::string U8(const std::u16string& iText);

// Journal entries of one call, with their arguments.
std::vector<hostsim::JournalEntry> Calls(const std::string& iCall);

}  // namespace mektest
