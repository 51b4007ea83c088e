// Shared harness of the fuzz targets: the module loaded through the stand-in host, a fresh world
// per input, and the checks every input ends with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Adversary.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace mekfuzz {

// Prints the reason and aborts, which libFuzzer reports as a crash with the input that caused it.
[[noreturn]] void Fail(const std::string& iWhy);
inline void Check(bool iCondition, const std::string& iWhy) {
  if (!iCondition) Fail(iWhy);
}

// One input's life. The constructor loads the module when it is not loaded and resets the world;
// the destructor resets the world, fails on any host misuse or any component left without its
// controller, and on any live object-model object beyond the module's own state: after every input
// that did not keep its world, and every kLeakCheckPeriod inputs for those that did. At exit the
// module is unloaded and no object may be left at all.
class Round {
 public:
  Round();
  ~Round();
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // The filter service through its interface, as the host's commands reach it.
  ZORIImmFilterWebInWin& Service();

  // Lets the next input start from this input's world, with only the journal cleared: for inputs
  // that changed nothing beyond the journal. The leak check still resets it every period.
  void KeepWorld() { m_keep = true; }
  // Whether this input starts from a world the previous input kept.
  bool KeptWorld() const { return m_kept; }

 private:
  bool m_keep = false;
  bool m_kept = false;
};

inline constexpr int kLeakCheckPeriod = 64;

// Whether a live component has no controller without excuse. The one excuse: the module asked
// for the component's deletion after it last instantiated it, and the host refused.
bool LeftWithoutController(const std::string& iInstanceName);

// Resets the world, unloads the module and fails when any object-model object is still alive.
void CheckNoLiveObjects();

// Fuzzer bytes as UTF-16: a byte below 0xF0 is the code unit of the same value; 0xF0 and above
// start a raw unit given by the two bytes that follow (so lone surrogates, U+2028 and the like are
// reachable while dictionary words stay plain ASCII).
std::u16string Units(std::string_view iBytes);

// Text of a JSON string value as the journal records it.
std::string JournalText(const hostsim::Json& iValue);

// Opens an explicit filter dialog on the specification "setup" (or none) with one filter path "a"
// and returns its instance name.
std::string OpenDialog(ZORIImmFilterWebInWin& iService, ZORIPLMSpecification* iSpecification);

// Objects "a".."h" and "x" of the product database.
void AddObjects();

}  // namespace mekfuzz
