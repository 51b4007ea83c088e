// A component controller as a module would write one, for the tests of the stand-in host on its
// own: it records the events it is given and runs what the test gives it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ZORFrame.h"

namespace mektest {

// What the controller saw of one event.
struct SeenEvent {
  bool hasArgument = true;  // false: the host delivered the event without its argument object
  std::string eventId;
  std::string propertyId;
  std::vector<std::string> arguments;  // "text:...", "int:N", "null", "other"
};

class TestController final : public ZORICAfrComponentController {
 public:
  // Answers every event with iResult; counts its destructions in ioDestructions when given.
  explicit TestController(int* ioDestructions = nullptr, HRESULT iResult = S_OK)
      : m_destructions(ioDestructions), m_result(iResult) {}
  ~TestController() override {
    if (m_destructions) ++*m_destructions;
  }

  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override {
    SeenEvent seen;
    seen.hasArgument = iArg != nullptr;
    if (iArg) {
      seen.eventId = iArg->GetEventID().StdString();
      seen.propertyId = iArg->GetPropertyID().StdString();
      const ZORListValZORBaseUnknown_var& arguments = iArg->GetArguments();
      for (int i = 1; i <= arguments.Size(); ++i) {
        ZORUnicodeString text;
        int number = 0;
        if (!arguments[i])
          seen.arguments.push_back("null");
        else if (SUCCEEDED(ZORBoxingOfZORUnicodeString::Unbox(arguments[i], text)))
          seen.arguments.push_back("text:" + text.ToUTF8());
        else if (SUCCEEDED(ZORBoxingOfint::Unbox(arguments[i], number)))
          seen.arguments.push_back("int:" + std::to_string(number));
        else
          seen.arguments.push_back("other");
      }
    }
    events.push_back(std::move(seen));
    const HRESULT result = m_result;
    // The action may destroy this object: it runs from a copy, and nothing of this object is
    // touched afterwards.
    if (const std::function<void()> act = action) act();
    return result;
  }
  const char* IsA() const override { return "mektest::TestController"; }

  std::vector<SeenEvent> events;
  std::function<void()> action;

 private:
  int* m_destructions;
  const HRESULT m_result;
};

}  // namespace mektest
