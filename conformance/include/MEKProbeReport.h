// The probe's report: one item per assumption a plug-in makes about its host, each with its verdict
// and what the probe saw, and the report's JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class MEKVerdict { Holds, DoesNotHold, CannotBeObserved, Pending };

struct MEKProbeItem {
  const char* id;
  const char* assumption;
  MEKVerdict verdict;
  std::string observed;  // what the probe saw, or why it cannot see it
};

class MEKProbeReport {
 public:
  // Every item, in the report's order: those a probe observes pending, the others with the reason
  // why a plug-in cannot observe them.
  MEKProbeReport();

  // Sets an item's verdict; an unknown id is a fault of the probe and changes nothing.
  void Set(std::string_view iId, MEKVerdict iVerdict, std::string iObserved);
  const MEKProbeItem* Find(std::string_view iId) const;
  // No item is pending.
  bool Complete() const;
  const std::vector<MEKProbeItem>& Items() const { return m_items; }

  // The report as JSON, all in ASCII (other characters as \u escapes); docs/conformance.md
  // describes it.
  std::string Json() const;

 private:
  std::vector<MEKProbeItem> m_items;
};

// Quoted ASCII form of a text for an observation: other characters as \u escapes.
std::string MEKProbeQuote(std::u16string_view iText);
// A result code as "0x" and eight hexadecimal digits.
std::string MEKProbeHex(long iResult);
