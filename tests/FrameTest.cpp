// Tests of the stand-in host's application frame on its own, with a test playing the module:
// components from description files, their lifetime and controllers, events and the JavaScript
// page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"
#include "support/TestController.h"
#include "hostsim/Text.h"

namespace {

using mektest::TakeMisuses;
using mektest::TestController;
using mektest::U16;
using mektest::U8;
using mektest::WorldReset;

// The Viewer element has type UrlViewer but lists only the Url property, and Label has no type at
// all. The tests need both gaps: one gives a viewer without UseContextMenuFlag, the other an
// element that is no URL viewer.
constexpr const char* kSmallDescription = R"(<Component name="Small">
  <Element name="Viewer" type="UrlViewer"><Property name="Url"/></Element>
  <Element name="Label"><Property name="Text"/></Element>
</Component>)";

// Gives an empty handle when the host makes no component, so callers test the handle first.
// iInstance is the name under which hostsim::Component and the delete and get services find the
// component afterwards. oResult is for the tests that also check the HRESULT.
ZORHandle<ZORICAfrComponent> Instantiate(const char* iFile, const char* iComponent, const char* iInstance,
                                         HRESULT* oResult = nullptr) {
  ZORHandle<ZORICAfrComponent> component;
  const HRESULT hr =
      ZORCAfrComponentServices::ZORCAfrInstantiateComponent(iFile, iComponent, iInstance, component.Receive());
  if (oResult) *oResult = hr;
  return component;
}

// Drops the HRESULT, so a missing element shows only as an empty handle. iComponent is
// dereferenced without a check: the caller must have a component.
ZORHandle<ZORICAfrComponentElement> Element(ZORICAfrComponent* iComponent, const char* iName) {
  ZORHandle<ZORICAfrComponentElement> element;
  iComponent->GetComponentElement(element.Receive(), iName);
  return element;
}

// Works like Element: a property that the description does not list comes back as an empty handle,
// and iElement must not be null.
ZORHandle<ZORICAfrProperty> Property(ZORICAfrComponentElement* iElement, const char* iName) {
  ZORHandle<ZORICAfrProperty> property;
  iElement->GetProperty(iName, property.Receive());
  return property;
}

// The URL viewer of the explicit filter dialog's description, in a component named iInstance.
ZORHandle<ZORICAfrUrlViewer> DialogViewer(const char* iInstance) {
  // The local component handle ends with this function, yet the viewer it returns stays usable:
  // the host keeps the component under iInstance until it is deleted by that name.
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", iInstance);
  // Element would dereference the null component, so a failed instantiation ends here and reaches
  // the caller as an empty viewer.
  if (!component) return {};
  ZORHandle<ZORICAfrComponentElement> element = Element(component.get(), "WebFilterUrlViewer");
  return ZORHandle<ZORICAfrUrlViewer>::Query(element.get());
}

// One case succeeds and each other one breaks a single condition: the file does not exist, the
// file names another component, or the XML lacks its closing tag. All three failures must look the
// same to the caller, E_FAIL and no component.
TEST(FrameTest, InstantiationNeedsAFileNamingTheComponent) {
  // Declared first in each test of this file, so C++ destroys it last, after the handles that the
  // test still holds.
  WorldReset reset;
  mektest::TemporaryDescriptions folder({{"Small.xml", kSmallDescription}, {"Broken.xml", "<Component name=\"Small\">"}});
  struct Case {
    const char* file;
    const char* component;
    bool made;
  } cases[] = {
      {"Small.xml", "Small", true},
      {"Absent.xml", "Small", false},
      {"Small.xml", "Other", false},
      {"Broken.xml", "Small", false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.component);
    // Each case gets a name of its own, Instance1 to Instance4, so that no case can fail merely
    // because an earlier one took the name.
    const std::string instance = "Instance" + std::to_string(++number);
    HRESULT hr = S_OK;
    ZORHandle<ZORICAfrComponent> component = Instantiate(c.file, c.component, instance.c_str(), &hr);
    EXPECT_EQ(static_cast<bool>(component), c.made);
    EXPECT_EQ(hr, c.made ? S_OK : E_FAIL);
    std::optional<hostsim::ComponentState> state = hostsim::Component(instance);
    // An ASSERT because the state is dereferenced below when a component was expected. For the
    // failing cases it checks that the host registered nothing under the name.
    ASSERT_EQ(state.has_value(), c.made);
    if (c.made) {
      EXPECT_EQ(state->componentName, c.component);
      EXPECT_EQ(state->descriptionFile, c.file);
    }
  }
  // Only the first case succeeds, so its name is the only one left. A failed instantiation that
  // still reserved its name would show up here.
  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{"Instance1"});
}

TEST(FrameTest, StandInDescriptionsGiveAUrlViewerWithBothProperties) {
  WorldReset reset;
  struct Case {
    const char* file;
    const char* component;
    const char* element;
  } cases[] = {
      {"ZORFilterWebViewer.xml", "ZORWebFilterViewer", "WebFilterUrlViewer"},
      {"MEKStrRefinementAdvFilterViewer.xml", "AdvancedFilterViewer", "AdvancedFilterUrlViewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The component name doubles as the instance name. The two differ, so both cases can run in
    // one world without a clash.
    ZORHandle<ZORICAfrComponent> component = Instantiate(c.file, c.component, c.component);
    ASSERT_TRUE(component);
    ZORHandle<ZORICAfrComponentElement> element = Element(component.get(), c.element);
    ASSERT_TRUE(element);
    EXPECT_TRUE(ZORHandle<ZORICAfrUrlViewer>::Query(element.get()));
    EXPECT_TRUE(Property(element.get(), "Url"));
    EXPECT_TRUE(Property(element.get(), "UseContextMenuFlag"));
  }
}

TEST(FrameTest, MissingElementPropertyOrViewerGivesNull) {
  WorldReset reset;
  mektest::TemporaryDescriptions folder({{"Small.xml", kSmallDescription}});
  ZORHandle<ZORICAfrComponent> component = Instantiate("Small.xml", "Small", "Small1");
  ASSERT_TRUE(component);

  // A non-null start value that is never dereferenced. It shows that the failing call itself
  // writes null to its output; a call that left the output alone would leave 0x1 here.
  ZORICAfrComponentElement* absent = reinterpret_cast<ZORICAfrComponentElement*>(0x1);
  EXPECT_EQ(component->GetComponentElement(absent, "Absent"), E_FAIL);
  EXPECT_EQ(absent, nullptr);

  ZORHandle<ZORICAfrComponentElement> viewerElement = Element(component.get(), "Viewer");
  ASSERT_TRUE(viewerElement);
  EXPECT_TRUE(Property(viewerElement.get(), "Url"));
  // The host offers only what the description lists: Viewer is a URL viewer, but its description
  // has no UseContextMenuFlag, and being a viewer does not add one.
  EXPECT_FALSE(Property(viewerElement.get(), "UseContextMenuFlag"));
  EXPECT_TRUE(ZORHandle<ZORICAfrUrlViewer>::Query(viewerElement.get()));

  // An element of another type is no URL viewer.
  ZORHandle<ZORICAfrComponentElement> label = Element(component.get(), "Label");
  ASSERT_TRUE(label);
  // The raw call checks the failure code. The handle query after it checks that the same refusal
  // reaches users of handles as an empty handle.
  void* viewer = reinterpret_cast<void*>(0x1);
  EXPECT_TRUE(FAILED(label->QueryInterface(IID_ZORICAfrUrlViewer, &viewer)));
  EXPECT_FALSE(ZORHandle<ZORICAfrUrlViewer>::Query(label.get()));
}

TEST(FrameTest, InstanceNameInUseGivesNoComponent) {
  WorldReset reset;
  ZORHandle<ZORICAfrComponent> first = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(first);
  HRESULT hr = S_OK;
  // Asks for a different file and component under the taken name, so that the state read below can
  // tell which of the two holds it. The refused attempt must leave the first component in place.
  EXPECT_FALSE(Instantiate("MEKStrRefinementAdvFilterViewer.xml", "AdvancedFilterViewer", "Dialog", &hr));
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(hostsim::Component("Dialog")->componentName, "ZORWebFilterViewer");

  ASSERT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog"), S_OK);
  ZORHandle<ZORICAfrComponent> second = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  EXPECT_TRUE(second);
  // The test still holds the deleted first component, so its address cannot have been used again.
  // Different pointers therefore prove that the name now belongs to a new object.
  EXPECT_NE(second.get(), first.get());
}

TEST(FrameTest, DeleteReleasesTheControllerAtOnce) {
  WorldReset reset;
  int destructions = 0;
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  {
    // Adopt takes over the reference that new created, and the end of the block gives it back.
    // From then on the component alone keeps the controller alive, which the count of 0 after the
    // block relies on.
    auto controller = ZORHandle<TestController>::Adopt(new TestController(&destructions, S_OK));
    ASSERT_EQ(component->SetController(controller.get()), S_OK);
  }
  EXPECT_EQ(destructions, 0) << "the component keeps its controller";
  EXPECT_EQ(hostsim::Component("Dialog")->controllerClass, "mektest::TestController");

  // The test still holds the component, yet the controller goes with the deletion.
  ASSERT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog"), S_OK);
  // The component handle is still held here, so the controller's release must come from the
  // deletion and not from the last reference to the component going away.
  EXPECT_EQ(destructions, 1);
  EXPECT_FALSE(hostsim::Component("Dialog"));
  ZORHandle<ZORICAfrComponent> again;
  EXPECT_EQ(ZORCAfrComponentServices::ZORCAfrGetComponent("Dialog", again.Receive()), E_FAIL);
  EXPECT_FALSE(again);

  // Deleting by a name no longer in use fails quietly.
  EXPECT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog"), E_FAIL);
  EXPECT_TRUE(hostsim::Misuses().empty());
}

TEST(FrameTest, ReplacedControllerIsReleased) {
  WorldReset reset;
  int destructions = 0;
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  // The first pass attaches one controller, the second replaces it. The local handle ends with
  // each pass, so only the component's reference counts: one destruction after the loop, and the
  // second once null detaches the remaining controller.
  for (int i = 0; i < 2; ++i) {
    auto controller = ZORHandle<TestController>::Adopt(new TestController(&destructions, S_OK));
    component->SetController(controller.get());
  }
  EXPECT_EQ(destructions, 1);
  component->SetController(nullptr);
  EXPECT_EQ(destructions, 2);
  EXPECT_FALSE(hostsim::Component("Dialog")->hasController);
}

TEST(FrameTest, CallsOnADeletedComponentAreReportedMisuse) {
  WorldReset reset;
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  // Element, property and viewer have to be fetched while the component is alive, since the
  // getters themselves fail after the deletion. The cases then call through these old handles.
  ZORHandle<ZORICAfrComponentElement> element = Element(component.get(), "WebFilterUrlViewer");
  ZORHandle<ZORICAfrProperty> property = Property(element.get(), "Url");
  auto viewer = ZORHandle<ZORICAfrUrlViewer>::Query(element.get());
  ASSERT_TRUE(element && property && viewer);
  ASSERT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog"), S_OK);

  int destructions = 0;
  auto controller = ZORHandle<TestController>::Adopt(new TestController(&destructions, S_OK));
  ZORBaseUnknown_var url;
  // The box has the type that Url accepts, so the SetValue case can fail only because the
  // component is deleted.
  ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString("http://host/page"), url);
  // The name is more than a trace label: it must appear in the misuse text that the call causes,
  // so it has to match the name of the method called.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"SetVisible", [&] { return component->SetVisible(true); }},
      {"SetTitle", [&] { return component->SetTitle(ZORUnicodeString("Title")); }},
      {"SetViewer", [&] { return component->SetViewer(ZORBaseUnknown_var()); }},
      {"GetViewer",
       [&] {
         ZORBaseUnknown_var attached;
         return component->GetViewer(attached);
       }},
      {"GetComponentElement",
       [&] {
         ZORHandle<ZORICAfrComponentElement> late;
         const HRESULT hr = component->GetComponentElement(late.Receive(), "WebFilterUrlViewer");
         // An element handed out together with a failure code would be wrong too. Turning any
         // output into S_OK makes the FAILED check below catch both; the GetProperty and
         // QueryInterface cases do the same.
         return late ? S_OK : hr;
       }},
      {"SetController", [&] { return component->SetController(controller.get()); }},
      {"GetProperty",
       [&] {
         ZORHandle<ZORICAfrProperty> late;
         const HRESULT hr = element->GetProperty("Url", late.Receive());
         return late ? S_OK : hr;
       }},
      {"QueryInterface",
       [&] {
         void* late = nullptr;
         const HRESULT hr = element->QueryInterface(IID_ZORICAfrUrlViewer, &late);
         // A successful QueryInterface hands out a reference, which is given back here so that a
         // failing case does not also leak.
         if (late) static_cast<ZORICAfrUrlViewer*>(late)->Release();
         return late ? S_OK : hr;
       }},
      {"SetValue", [&] { return property->SetValue(url, false); }},
      {"ExecuteScript", [&] { return viewer->ExecuteScript(ZORUnicodeString("Init('x');")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(FAILED(c.call()));
    // TakeMisuses also empties the list, so each pass sees only the misuse of its own call.
    // Without that the count would grow from case to case.
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_NE(misuses[0].find(c.name), std::string::npos) << misuses[0];
    EXPECT_NE(misuses[0].find("Dialog"), std::string::npos) << misuses[0];
  }
  // The test's own handle still holds the controller, so a count above zero would mean that the
  // refused SetController released a reference it had never taken.
  EXPECT_EQ(destructions, 0) << "a deleted component takes no controller";
}

// Crosses both properties with both box types: Url takes only boxed text, UseContextMenuFlag only
// a boxed int. After a mismatch the component's state must look as if nothing had been set.
TEST(FrameTest, PropertyValueNeedsItsBoxType) {
  WorldReset reset;
  struct Case {
    const char* property;
    bool boxText;
    HRESULT result;
    std::u16string url;
    // Empty means that the flag was never set, which a plain int could not tell apart from a value
    // of 0.
    std::optional<int> flag;
  } cases[] = {
      {"Url", true, S_OK, u"http://host/p\u00e4ge", std::nullopt},
      {"Url", false, E_FAIL, u"", std::nullopt},
      {"UseContextMenuFlag", false, S_OK, u"", 1},
      {"UseContextMenuFlag", true, E_FAIL, u"", std::nullopt},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + (c.boxText ? " text" : " int"));
    // A new component for each case, Dialog1 to Dialog4, so that a value set by one case cannot
    // pass for the result of the next.
    const std::string instance = "Dialog" + std::to_string(++number);
    ZORHandle<ZORICAfrComponent> component =
        Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", instance.c_str());
    ZORHandle<ZORICAfrComponentElement> element = Element(component.get(), "WebFilterUrlViewer");
    ZORHandle<ZORICAfrProperty> property = Property(element.get(), c.property);
    ASSERT_TRUE(property);
    ZORBaseUnknown_var value;
    if (c.boxText)
      ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(u"http://host/p\u00e4ge"), value);
    else
      ZORBoxingOfint::Box(1, value);
    EXPECT_EQ(property->SetValue(value, false), c.result);
    const hostsim::ComponentState state = *hostsim::Component(instance);
    EXPECT_EQ(state.url, c.url);
    EXPECT_EQ(state.contextMenuFlag, c.flag);
  }
}

// Writes iText as the content of a single-quoted script string, the way the module does.
std::u16string ScriptString(const std::u16string& iText) {
  std::u16string out;
  // Works on UTF-16 code units, not characters. Both halves of a surrogate pair, and a lone half,
  // take the default branch and pass through unchanged.
  for (const char16_t c : iText) {
    // A backslash or quote would change how the literal is read, and a raw line break would end
    // it. U+2028 and U+2029 count as line terminators in older JavaScript, so they are escaped as
    // well. For example, it's becomes it\'s.
    switch (c) {
      case u'\\': out += u"\\\\"; break;
      case u'\'': out += u"\\'"; break;
      case u'\r': out += u"\\r"; break;
      case u'\n': out += u"\\n"; break;
      case u'\u2028': out += u"\\u2028"; break;
      case u'\u2029': out += u"\\u2029"; break;
      default: out += c;
    }
  }
  return out;
}

TEST(FrameTest, JavaScriptPageReceivesArgumentsUnchanged) {
  WorldReset reset;
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  ZORHandle<ZORICAfrUrlViewer> viewer = DialogViewer("Dialog");
  ASSERT_TRUE(viewer);
  // Each text is awkward for some layer: quotes and backslashes, line terminators, JSON, markup,
  // surrogate halves, or sheer length. A backslash followed by a quote is the telling one: it
  // becomes four characters in the script, two escaped pairs, and must come back as the original
  // two.
  const std::u16string cases[] = {
      u"",
      u"plain",
      u"it's",
      u"back\\slash",
      u"\\'",
      u"\\\\''",
      u"line\r\nbreak\n",
      u"sep\u2028ara\u2029tors",
      u"{\"paths\":[[\"a\",\"b\"]]}",
      u"%3A %22 \" ` ${x} </script>",
      u"non-BMP \U0001F600 and \U00010000",
      u"lone high \xD800 end",
      u"lone low \xDC00",
      u"\xDBFF",
      u"caf\u00e9 \u4e2d\u6587",
      std::u16string(5000, u'x') + u"'",
  };
  for (const std::u16string& argument : cases) {
    // The label is cut to 40 code units because the last case has 5001.
    SCOPED_TRACE(U8(argument.substr(0, 40)));
    const std::u16string script = u"BuildGoodPaths('" + ScriptString(argument) + u"');";
    ASSERT_EQ(viewer->ExecuteScript(ZORUnicodeString(script)), S_OK);
    const std::vector<hostsim::PageCall> calls = hostsim::PageCalls("Dialog");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, "BuildGoodPaths");
    EXPECT_EQ(calls.back().arguments, std::vector<std::u16string>{argument});
    // The component records the script text as sent, still escaped, while the page call above
    // holds the decoded argument.
    EXPECT_EQ(hostsim::Component("Dialog")->scripts.back(), script);
  }
  EXPECT_TRUE(hostsim::Misuses().empty());

  // Several arguments, and calls that outlive the component.
  const std::u16string init = u"Init('a\\'','','c\\\\');";
  // The script reads Init('a\'','','c\\'); once C++ has processed its own escapes. The escaped
  // quote must not end the first argument, and the doubled backslash must not escape the quote
  // that closes the third.
  ASSERT_EQ(viewer->ExecuteScript(ZORUnicodeString(init)), S_OK);
  const std::vector<hostsim::JournalEntry> journal = hostsim::JournalOf("ExecuteScript");
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().args["component"], "Dialog");
  EXPECT_EQ(journal.back().args["element"], "WebFilterUrlViewer");
  EXPECT_EQ(journal.back().args["script"], U8(init));
  ASSERT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog"), S_OK);
  // Read by name after the component is gone. The 16 cases and the Init call make 17, so no call
  // was lost with the component and none was counted twice.
  const std::vector<hostsim::PageCall> calls = hostsim::PageCalls("Dialog");
  ASSERT_EQ(calls.size(), std::size(cases) + 1);
  EXPECT_EQ(calls.back().function, "Init");
  EXPECT_EQ(calls.back().arguments, (std::vector<std::u16string>{u"a'", u"", u"c\\"}));
}

TEST(FrameTest, JavaScriptPageRejectsScriptsThatAreNotOneCall) {
  WorldReset reset;
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  ZORHandle<ZORICAfrUrlViewer> viewer = DialogViewer("Dialog");
  ASSERT_TRUE(viewer);
  // Each script breaks the form of a single known call differently: two calls at once, an open
  // string, a real line break inside a string, a statement, an unknown function, and trailing text
  // after a call.
  const std::u16string cases[] = {
      u"Init('a');Init('b');",
      u"BuildGoodPaths('a');PassCSOToUI('b');",
      u"Init('unterminated);",
      u"Init('a\n');",
      u"var x = 1;",
      u"Unknown('a');",
      u"Init('" + std::u16string(300, u'y') + u"') +",
  };
  for (const std::u16string& script : cases) {
    SCOPED_TRACE(U8(script.substr(0, 40)));
    // ExecuteScript answers S_OK even for a script that the page rejects. The rejection shows only
    // in the misuse list, so a caller cannot learn of it from the result.
    EXPECT_EQ(viewer->ExecuteScript(ZORUnicodeString(script)), S_OK);
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    // The report quotes at most the first 200 code units. Only the last case is longer, with 6 +
    // 300 + 4 = 310: its first 200 must appear in the report and its first 201 must not. For the
    // shorter scripts substr gives the whole text.
    const std::string head = U8(script.substr(0, 200));
    EXPECT_NE(misuses[0].find(head), std::string::npos) << misuses[0];
    if (script.size() > 200) {
      EXPECT_EQ(misuses[0].find(U8(script.substr(0, 201))), std::string::npos);
    }
  }
  // The empty script a module sends after each call is not run at all.
  EXPECT_EQ(viewer->ExecuteScript(ZORUnicodeString()), S_OK);
  EXPECT_TRUE(TakeMisuses().empty());
  // The list holds what was sent, not what ran: the seven rejected scripts and the empty one give
  // eight entries.
  EXPECT_EQ(hostsim::Component("Dialog")->scripts.size(), std::size(cases) + 1);
}

TEST(FrameTest, EventDeliveryCarriesThePayloadAndReturnsTheControllerResult) {
  WorldReset reset;
  // Differs from both S_OK and E_FAIL, so when SendEvent returns it, the value can only have come
  // from the controller. The cast is needed because the literal has its top bit set and HRESULT is
  // signed.
  constexpr HRESULT kResult = static_cast<HRESULT>(0x80040123u);
  int destructions = 0;
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  auto controller = ZORHandle<TestController>::Adopt(new TestController(&destructions, kResult));
  component->SetController(controller.get());

  // The expected arguments are in the controller's notation, the kind of value and then its
  // content. The last two cases keep apart what is easily confused: NoObject delivers one argument
  // that is null, NoArguments delivers an empty list.
  struct Case {
    hostsim::Payload payload;
    std::vector<std::string> arguments;
  } cases[] = {
      {hostsim::Payload::Of("Filter_Ready=\xc3\xa4"), {"text:Filter_Ready=\xc3\xa4"}},
      {hostsim::Payload::Of(u""), {"text:"}},
      {{hostsim::Payload::BoxedInt, u"", 7}, {"int:7"}},
      {{hostsim::Payload::NoObject, u"", 0}, {"null"}},
      {{hostsim::Payload::NoArguments, u"", 0}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostsim::SendEvent("Dialog", "JSMessage", c.payload, "Prop"), kResult);
    ASSERT_FALSE(controller->events.empty());
    EXPECT_EQ(controller->events.back().eventId, "JSMessage");
    EXPECT_EQ(controller->events.back().propertyId, "Prop");
    EXPECT_EQ(controller->events.back().arguments, c.arguments);
  }
  // Closing the window reaches the controller as a PanelClosed event without arguments, and the
  // controller's result comes back in the same way as for a sent event.
  EXPECT_EQ(hostsim::CloseWindow("Dialog"), kResult);
  EXPECT_EQ(controller->events.back().eventId, "PanelClosed");
  EXPECT_TRUE(controller->events.back().arguments.empty());
  // Five payloads and the close make six events, so each delivery reached the controller exactly
  // once.
  EXPECT_EQ(controller->events.size(), std::size(cases) + 1);
}

TEST(FrameTest, ControllerDeletingItsComponentDiesInsideItsHandler) {
  WorldReset reset;
  int destructions = 0;
  // No destruction count can be -1, so this value would show that the handler never ran.
  int destructionsAfterDelete = -1;
  {
    ZORHandle<ZORICAfrComponent> component =
        Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
    ASSERT_TRUE(component);
    // A raw pointer, so that the action can be set before the test gives up its own reference.
    // After SetController and Release the component is the only owner, and deleting the component
    // destroys the controller.
    auto* controller = new TestController(&destructions, S_FALSE);
    controller->action = [&destructions, &destructionsAfterDelete] {
      ZORCAfrComponentServices::ZORCAfrDeleteComponent("Dialog");
      destructionsAfterDelete = destructions;
    };
    component->SetController(controller);
    controller->Release();
  }
  // The host held the component during delivery, not the controller.
  EXPECT_EQ(hostsim::SendPageMessage("Dialog", hostsim::Payload::Of("CancelButton")), S_FALSE);
  // The count was taken inside the handler, right after the deletion: the controller was already
  // destroyed while its handler was still running. The delivery nevertheless returned the
  // handler's S_FALSE.
  EXPECT_EQ(destructionsAfterDelete, 1);
  EXPECT_FALSE(hostsim::Component("Dialog"));
  EXPECT_TRUE(hostsim::Misuses().empty());
}

TEST(FrameTest, EventWithoutControllerOrComponentIsMisuse) {
  WorldReset reset;
  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  // Dialog exists but has no controller, Nobody does not exist. Both fail alike with E_FAIL, and
  // the name in the misuse text tells which window was meant.
  for (const char* name : {"Dialog", "Nobody"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hostsim::SendPageMessage(name, hostsim::Payload::Of("x")), E_FAIL);
    const std::vector<std::string> misuses = TakeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_NE(misuses[0].find(name), std::string::npos) << misuses[0];
  }
}

TEST(FrameTest, EnvironmentArgumentsAndCatalogComeFromTheWorld) {
  WorldReset reset;
  ::setenv("HOSTSIM_FRAME_TEST", "process", 1);
  EXPECT_EQ(ZORGetEnv("HOSTSIM_FRAME_TEST"), nullptr) << "the process environment is not the host's";
  ::unsetenv("HOSTSIM_FRAME_TEST");
  hostsim::SetEnv("ZORCEF_DEVTOOLS", "");
  ASSERT_NE(ZORGetEnv("ZORCEF_DEVTOOLS"), nullptr);
  EXPECT_STREQ(ZORGetEnv("ZORCEF_DEVTOOLS"), "");

  int index = 0, count = 0;
  // The start text shows that a failed lookup leaves the output alone, so a caller may put a
  // default there beforehand.
  ZORUnicodeString value("untouched");
  EXPECT_EQ(QMTSysTSGetArg("Url", index, count, value), E_FAIL);
  EXPECT_EQ(hostsim::U16String(value), u"untouched");
  // Startup arguments are given in UTF-8 and read back as UTF-16: the bytes C3 B6 come back as the
  // single unit U+00F6.
  hostsim::SetStartupArg("Url", "http://h\xc3\xb6st:8080/");
  EXPECT_EQ(QMTSysTSGetArg("Url", index, count, value), S_OK);
  EXPECT_EQ(hostsim::U16String(value), u"http://h\u00f6st:8080/");

  const ZORUnicodeString fallback("fallback");
  EXPECT_EQ(ZORMsgCatalog::BuildMessage("Cat", "Key", nullptr, 0, fallback), fallback);
  // The markers /p1 and /p2 stand for the first and second parameter, so A and B turn the text
  // into "Panel A – B". Without a catalog entry the fallback comes back, as checked before this
  // and again after the reset.
  hostsim::SetCatalogMessage("Cat", "Key", "Panel /p1 \xe2\x80\x93 /p2");
  const ZORUnicodeString parameters[] = {ZORUnicodeString("A"), ZORUnicodeString("B")};
  EXPECT_EQ(hostsim::U16String(ZORMsgCatalog::BuildMessage("Cat", "Key", parameters, 2, fallback)), u"Panel A \u2013 B");

  // Resets in the middle of the test to show that environment, startup arguments and catalog are
  // all part of the world and go with it.
  hostsim::ResetWorld();
  EXPECT_EQ(ZORGetEnv("ZORCEF_DEVTOOLS"), nullptr);
  EXPECT_EQ(QMTSysTSGetArg("Url", index, count, value), E_FAIL);
  EXPECT_EQ(ZORMsgCatalog::BuildMessage("Cat", "Key", nullptr, 0, fallback), fallback);
}

TEST(FrameTest, ViewersAreKnownByIdentity) {
  WorldReset reset;
  EXPECT_EQ(ZORVizViewer::GetCurrentViewer(), nullptr);
  hostsim::SetCurrentViewer("A");
  // The pointer is kept to be compared after switching to B and back. One id must always give the
  // same object, because callers tell viewers apart by address alone.
  ZORVizViewer* a = ZORVizViewer::GetCurrentViewer();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, hostsim::Viewer("A"));
  hostsim::SetCurrentViewer("B");
  EXPECT_NE(ZORVizViewer::GetCurrentViewer(), a);
  hostsim::SetCurrentViewer("A");
  EXPECT_EQ(ZORVizViewer::GetCurrentViewer(), a);

  ZORHandle<ZORICAfrComponent> component = Instantiate("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog");
  ASSERT_TRUE(component);
  component->SetViewer(ZORBaseUnknown_var::Share(a));
  EXPECT_EQ(hostsim::Component("Dialog")->viewerId, "A");
  EXPECT_EQ(hostsim::JournalOf("SetViewer").back().args["viewer"], "A");
  ZORBaseUnknown_var attached;
  component->GetViewer(attached);
  EXPECT_EQ(attached.get(), a);
  // An empty value detaches the viewer. The state then has no viewer id, and the journal records
  // the call with a null viewer instead of leaving it out.
  component->SetViewer(ZORBaseUnknown_var());
  EXPECT_EQ(hostsim::Component("Dialog")->viewerId, std::nullopt);
  EXPECT_TRUE(hostsim::JournalOf("SetViewer").back().args["viewer"].is_null());

  hostsim::SetCurrentViewer(std::nullopt);
  EXPECT_EQ(ZORVizViewer::GetCurrentViewer(), nullptr);
  // The layout is set separately from the viewer: it is null until SetLayout(true), whatever
  // viewers were current before.
  EXPECT_EQ(ZORFrmLayout::GetCurrentLayout(), nullptr);
  hostsim::SetLayout(true);
  EXPECT_NE(ZORFrmLayout::GetCurrentLayout(), nullptr);
}

}  // namespace
