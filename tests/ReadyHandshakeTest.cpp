// The dialog's answer to its page's ready message: the BuildGoodPaths call with the paths JSON and
// the connection values, as the page function receives them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using mektest::U16;
using mektest::U8;
using Json = nlohmann::ordered_json;
using PathList = std::vector<std::optional<std::vector<std::string>>>;

// Each test fills the simulated host with objects and a specification, opens the dialog with
// OpenDialog and calls Ready, which sends the page's message and hands back the ten arguments. The
// first argument is the paths JSON, parsed by PathsJson; the other nine are plain strings. Ready
// needs an open dialog, since it addresses the one named in Dialog.
class ReadyHandshakeTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    mektest::ModuleTest::SetUp();
    // Ready reads the page's calls already split into function and arguments. The test with many
    // paths switches to the Recording kind instead and cuts the raw script itself.
    hostsim::SetPageKind(hostsim::PageKind::JavaScript);
    hostsim::SetStartupArg("Url", "https://apps.example:444/base");
  }

  // An entry of iPaths without a value becomes a list entry without a path. The second list is
  // empty in every test. Dialog is overwritten, so a test that opens several dialogs in a loop
  // talks to the newest.
  void OpenDialog(ZORIPLMSpecification* iSpecification, const PathList& iPaths) {
    DialogArguments arguments;
    arguments.specification = iSpecification;
    Dialog = OpenFilterDialog(arguments, hostsim::MakePathList(iPaths), hostsim::MakePathList({}));
  }

  // Sends the ready message and returns the arguments of the one BuildGoodPaths call it caused.
  std::vector<std::u16string> Ready() {
    // The calls add up over the dialog's life, so the new one is found by growth: a second Ready
    // on the same dialog starts at 1 and must end at 2.
    const std::size_t before = hostsim::PageCalls(Dialog).size();
    EXPECT_EQ(hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(u"Filter_Ready")), S_OK);
    const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(Dialog);
    if (calls.size() != before + 1) {
      ADD_FAILURE() << "expected one page call, got " << calls.size() - before;
      // An empty result stands for a failed handshake. Tests that index the arguments therefore
      // assert the size of 10 first, and PathsJson checks for it.
      return {};
    }
    // These are EXPECT checks because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(calls.back().function, "BuildGoodPaths");
    EXPECT_EQ(calls.back().arguments.size(), 10u);
    return calls.back().arguments;
  }

  std::string Dialog;

  static Json PathsJson(const std::vector<std::u16string>& iArguments) {
    if (iArguments.empty()) return Json();
    // A line break inside a name has to be escaped in the JSON, so a raw one in the argument is an
    // error even where the parser would accept it as white space.
    EXPECT_EQ(iArguments[0].find(u'\n'), std::u16string::npos);
    return Json::parse(U8(iArguments[0]));
  }
};

// Builds an expected node. The order of the members matters: ordered_json keeps insertion order
// and compares objects in that order, so the repair mark has to come last.
Json Node(const std::string& iPhysical, const std::string& iLogical, const std::string& iCore,
          const std::string& iName, bool iMarked) {
  Json node = {{"physicalid", iPhysical}, {"logicalid", iLogical}, {"coretype", iCore}, {"name", iName}};
  if (iMarked) node["RepairPathType"] = "ProximityPathDoesNotMatchConfig";
  return node;
}

// Seven paths go in and six arrays come out: the entry without a path vanishes, while the path of
// two empty entries stays as an empty array. The mark depends on the first position of the path,
// not on the first node sent: "noid" is dropped but is of kind 0, so "repinst" after it is marked,
// whereas "ref" behind an empty entry is not.
TEST_F(ReadyHandshakeTest, PathsJsonMarksPathsStartingAtAReferenceAndSkipsWhatHasNoIdentity) {
  hostsim::AddObject({"ref", "lref", "Reference", 0});
  hostsim::AddObject({"inst", "linst", "Instance", 1});
  hostsim::AddObject({"rep", "lrep", "Rep reference", 2});
  hostsim::AddObject({"repinst", "lrepinst", "Rep instance", 3});
  // Kinds 0 to 3 have a core type name. Kind 7, like the object without a type below, still goes
  // out, with an empty core type.
  hostsim::AddObject({"odd", "lodd", "Kind seven", 7});
  hostsim::AddObject({"untyped", "luntyped", "No type", std::nullopt});
  hostsim::AddObject({"noid", "lnoid", "No PLMID", 0, false});
  hostsim::SpecificationSpec setup;
  setup.configuration = {"cfg one", "cfg 'two'"};
  OpenDialog(hostsim::AddSpecification("setup", setup),
             {std::vector<std::string>{"ref", "inst", "rep"},
              std::vector<std::string>{"inst", "ref"},
              std::nullopt,
              std::vector<std::string>{"noid", "repinst"},
              std::vector<std::string>{"", ""},
              std::vector<std::string>{"", "ref", "odd", "untyped"},
              std::vector<std::string>{"repinst"}});

  const Json expected = {
      {"paths",
       {
           {Node("ref", "lref", "PLMCoreReference", "Reference", true),
            Node("inst", "linst", "PLMCoreInstance", "Instance", true),
            Node("rep", "lrep", "PLMCoreRepReference", "Rep reference", true)},
           {Node("inst", "linst", "PLMCoreInstance", "Instance", false),
            Node("ref", "lref", "PLMCoreReference", "Reference", false)},
           {Node("repinst", "lrepinst", "PLMCoreRepInstance", "Rep instance", true)},
           Json::array(),
           {Node("ref", "lref", "PLMCoreReference", "Reference", false),
            Node("odd", "lodd", "", "Kind seven", false), Node("untyped", "luntyped", "", "No type", false)},
           {Node("repinst", "lrepinst", "PLMCoreRepInstance", "Rep instance", false)},
       }},
      {"configuration", {"cfg one", "cfg 'two'"}},
  };
  EXPECT_EQ(PathsJson(Ready()), expected);
}

// An identificator whose identifier is complex (it stands for a path) has no physical or logical
// id of its own and no display name: the node goes out with those empty, its core type kept.
TEST_F(ReadyHandshakeTest, IdentificatorOfAPathGoesOutWithoutIdsOrName) {
  hostsim::AddObject({"ref", "lref", "Reference", 0});
  hostsim::AddObject({"inst", "linst", "Instance", 1});
  hostsim::ObjectSpec path{"path", "lpath", "A path", 1};
  // The complex path is what empties the ids and the name set just above; the kind, 1, still gives
  // PLMCoreInstance.
  path.complexPath = {"ref", "inst"};
  hostsim::AddObject(path);
  OpenDialog(hostsim::AddSpecification("setup", {}), {std::vector<std::string>{"ref", "path"}});
  const Json expected = {{"paths",
                          {{Node("ref", "lref", "PLMCoreReference", "Reference", true),
                            Node("", "", "PLMCoreInstance", "", true)}}}};
  EXPECT_EQ(PathsJson(Ready()), expected);
  // The name is asked for both nodes, the second time with the joined path as id, so the empty
  // name is the result of a lookup and not of a skipped one.
  ASSERT_EQ(Calls("GetDisplayNameFromPLMID").size(), 2u);
  EXPECT_EQ(Calls("GetDisplayNameFromPLMID")[1].args["id"], "ref/inst");
}

// The comparison is exact, so a specification without configuration strings must add no
// "configuration" member, not even an empty one.
TEST_F(ReadyHandshakeTest, EmptyListsGiveOnlyAnEmptyPathsMember) {
  OpenDialog(hostsim::AddSpecification("setup", {}), {std::nullopt});
  EXPECT_EQ(PathsJson(Ready()), (Json{{"paths", Json::array()}}));
}

TEST_F(ReadyHandshakeTest, ConnectionValuesFillArgumentsTwoToTen) {
  hostsim::AddObject({"filter", "lfilter", "The filter", 0});
  hostsim::AddObject({"p", "lp", "P", 1});
  hostsim::SpecificationSpec setup;
  setup.identificator = "filter";
  OpenDialog(hostsim::AddSpecification("setup", setup), {std::vector<std::string>{"p"}});
  // The outcomes are set after the opening, so the expected values can only arrive if they are
  // read when the ready message is handled.
  hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, std::vector<std::u16string>{u"ctx-gamma"}});
  hostsim::SetOutcome("GetFederatedURL", {S_OK, std::vector<std::u16string>{u"https://search/fed"}});
  hostsim::SetOutcome("GetGrantedRoles", {S_OK, std::vector<std::u16string>{u"role1,role2"}});
  hostsim::SetOutcome("GetTenantIdAndNls", {S_OK, std::vector<std::u16string>{u"tenant7", u"fr"}});
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{u"user9"}});
  const std::vector<std::u16string> args = Ready();
  ASSERT_EQ(args.size(), 10u);
  // Nine values follow the JSON. GetTenantIdAndNls supplies two of them, at indexes 5 and 6, and
  // the specification's identificator supplies the last two, its physical and logical id.
  EXPECT_EQ(std::vector<std::u16string>(args.begin() + 1, args.end()),
            (std::vector<std::u16string>{u"https://apps.example:444/base", u"ctx-gamma", u"https://search/fed",
                                         u"role1,role2", u"tenant7", u"fr", u"user9", u"filter", u"lfilter"}));
}

TEST_F(ReadyHandshakeTest, EmptySecurityContextAndMissingUrlStillSend) {
  hostsim::UnsetStartupArg("Url");
  OpenDialog(hostsim::AddSpecification("setup", {}), {std::nullopt});
  hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, std::vector<std::u16string>{u""}});
  hostsim::SetOutcome("GetFederatedURL", {E_FAIL, std::nullopt});
  const std::vector<std::u16string> args = Ready();
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[1], u"");
  // An empty security context is replaced by this word, while a missing URL stays empty.
  EXPECT_EQ(args[2], u"preferred");
  // No identificator: its two ids are empty.
  EXPECT_EQ(args[8], u"");
  EXPECT_EQ(args[9], u"");
}

TEST_F(ReadyHandshakeTest, DisplayNameWithQuotesAndSeparatorsArrivesUnchangedInsideTheJson) {
  // The name must survive two layers of quoting, the JSON's and that of the script's
  // apostrophe-delimited argument. The three escaped bytes are U+2028 in UTF-8, a line separator
  // that older JavaScript does not allow in a string literal. The letter after them must not be a
  // hexadecimal digit, or C++ would read it into the escape.
  const std::string name = "O'Brien's \"bracket\" \\ part\nline\xE2\x80\xA8sep";
  hostsim::AddObject({"q", "lq", name, 1});
  OpenDialog(hostsim::AddSpecification("setup", {}), {std::vector<std::string>{"q"}});
  const Json json = PathsJson(Ready());
  // Indexing a const JSON object with a missing key is undefined behaviour, so the member is
  // asserted first.
  ASSERT_TRUE(json.contains("paths"));
  EXPECT_EQ(json["paths"][0][0]["name"], name);
}

TEST_F(ReadyHandshakeTest, SecondReadyMessageReadsEveryValueAnew) {
  hostsim::AddObject({"p", "lp", "P", 1});
  OpenDialog(hostsim::AddSpecification("setup", {}), {std::vector<std::string>{"p"}});
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{u"first"}});
  const std::vector<std::u16string> first = Ready();
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{u"second"}});
  // The name changes as well as the connection values, which shows that the nodes are rebuilt for
  // each message and not kept from the opening or the first answer.
  hostsim::SetOutcome("GetDisplayNameFromPLMID", {S_OK, std::vector<std::u16string>{u"renamed"}});
  hostsim::SetStartupArg("Url", "http://other");
  const std::vector<std::u16string> second = Ready();
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(first[7], u"first");
  EXPECT_EQ(second[7], u"second");
  EXPECT_EQ(second[1], u"http://other");
  EXPECT_EQ(PathsJson(first)["paths"][0][0]["name"], "P");
  EXPECT_EQ(PathsJson(second)["paths"][0][0]["name"], "renamed");
}

TEST_F(ReadyHandshakeTest, MissingSpecificationOrRepairFacetStillSends) {
  hostsim::AddObject({"p", "lp", "P", 1});
  hostsim::AddObject({"filter", "lfilter", "The filter", 0});
  hostsim::SpecificationSpec noRepair;
  noRepair.answersRepair = false;
  noRepair.identificator = "filter";
  // The exact JSON comparison below fails if this string is sent. The identificator, by contrast,
  // is still read without the repair facet, hence "filter" in the second case.
  noRepair.configuration = {"never read"};
  struct {
    const char* what;
    ZORIPLMSpecification* specification;
    std::u16string physicalId;
  } cases[] = {
      {"null specification", nullptr, u""},
      {"no repair facet", hostsim::AddSpecification("norepair", noRepair), u"filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDialog(c.specification, {std::vector<std::string>{"p"}});
    const std::vector<std::u16string> args = Ready();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(PathsJson(args), (Json{{"paths", {{Node("p", "lp", "PLMCoreInstance", "P", false)}}}}));
    EXPECT_EQ(args[8], c.physicalId);
    EXPECT_TRUE(hostsim::Component(Dialog).has_value());
    EXPECT_TRUE(Calls("Check_Pointer_Failed__").empty());
  }
}

TEST_F(ReadyHandshakeTest, ManyPathsGoOutInOneCall) {
  hostsim::SetPageKind(hostsim::PageKind::Recording);
  std::vector<std::string> nodes;
  for (int n = 0; n < 8; ++n) {
    nodes.push_back("n" + std::to_string(n));
    // The kinds run 0, 1, 2, 3 and repeat. Node n0 is of kind 0, so each path starts at a
    // reference and all its nodes are marked.
    hostsim::AddObject({nodes.back(), "l" + nodes.back(), "Node " + nodes.back(), n % 4});
  }
  const PathList paths(20'000, nodes);
  OpenDialog(hostsim::AddSpecification("setup", {}), paths);
  EXPECT_EQ(hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(u"Filter_Ready")), S_OK);
  const std::optional<hostsim::ComponentState> dialog = hostsim::Component(Dialog);
  ASSERT_TRUE(dialog.has_value());
  ASSERT_EQ(dialog->scripts.size(), 2u);
  const std::u16string& script = dialog->scripts[0];
  // The first apostrophe, comma, apostrophe ends the JSON argument. This works because no name
  // here contains an apostrophe.
  const std::size_t end = script.find(u"','");
  ASSERT_NE(end, std::u16string::npos);
  // The JSON starts at 16, the length of BuildGoodPaths (14) plus the opening parenthesis and
  // apostrophe.
  const Json json = Json::parse(U8(script.substr(16, end - 16)));
  ASSERT_EQ(json["paths"].size(), paths.size());
  // The last node of the last path shows that nothing was cut off among the 160,000 nodes.
  EXPECT_EQ(json["paths"][19'999][7]["physicalid"], "n7");
  EXPECT_EQ(json["paths"][19'999][1]["RepairPathType"], "ProximityPathDoesNotMatchConfig");
}

// Without its URL viewer the dialog's page is not called: a missing element is reported, an element
// that is no URL viewer is passed over silently.
TEST_F(ReadyHandshakeTest, MissingUrlViewerDropsTheCallAndOnlyAMissingElementIsReported) {
  struct Case {
    const char* name;
    const char* element;
    bool reported;
  };
  const Case cases[] = {
      {"no element", "<Element name=\"OtherViewer\" type=\"UrlViewer\"/>", true},
      {"element is no URL viewer", "<Element name=\"WebFilterUrlViewer\" type=\"Label\"/>", false},
  };
  ZORIPLMSpecification* specification = hostsim::AddSpecification("setup", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mektest::TemporaryDescriptions descriptions = mektest::UseDescription(mektest::kDialogDescription, c.element);
    OpenDialog(specification, {std::nullopt});

    // Ready cannot be used here, as it expects exactly one page call. The message still answers
    // S_OK although its call is dropped.
    EXPECT_EQ(hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(u"Filter_Ready")), S_OK);

    // One lookup in either round: the count holds only if the journal no longer has the lookups of
    // the opening or of the round before.
    EXPECT_EQ(Calls("GetComponentElement").size(), 1u);
    const auto reports = Calls("Check_Pointer_Failed__");
    if (c.reported) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].args["expression"], "piComponentElement");
      EXPECT_EQ(reports[0].args["file"], mektest::kDialogControllerSource);
      // Only a positive number is required, so that edits to the reporting source do not break the
      // test.
      EXPECT_GT(reports[0].args["line"].get<int>(), 0);
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_TRUE(Calls("ExecuteScript").empty());
    EXPECT_TRUE(hostsim::Component(Dialog).has_value());
  }
}

}  // namespace
