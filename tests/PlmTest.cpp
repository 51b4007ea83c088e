// Tests of the stand-in host's PLM services and selection machinery on their own, without a module:
// the test plays the module's part.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"
#include "support/HostFixture.h"
#include "hostsim/Text.h"

namespace {

using mektest::U16;
using mektest::U8;

// Calls the simulated host's services the way a module would and checks results, outputs, journal
// entries and reference counts. The tests build identifiers and paths, walk a specification's
// query filter, apply and store filters, replace the outcome of services, and subscribe listeners
// to the selection. World and journal are shared between tests, so each one resets them. Where a
// live object count of 0 is expected after a reset, the test must first have released its own
// references and handles, since the reset gives up only what the world holds.
ZORPLMID Simple(const char* iPhysicalId, const char* iLogicalId) {
  return ZORPLMID::MakeSimple(ZORUnicodeString(iPhysicalId), ZORUnicodeString(iLogicalId));
}

// Checks with EXPECT because the helper returns a value, which the ASSERT macros do not allow. If
// the path is refused, the identifier stays as constructed, and that equals the null one.
ZORPLMID Complex(const std::vector<ZORPLMID>& iElements) {
  ZORListValZORPLMID list;
  for (const ZORPLMID& element : iElements) list.Append(element);
  ZORPLMID id;
  EXPECT_EQ(id.DefineComplex(list), S_OK);
  return id;
}

// A path is complex whatever its length, so "complex of one" answers unlike "simple" although both
// have the text "p1". Null is neither: IsSimple fails for it, while IsComplex succeeds with 0.
TEST(PlmIdentifiers, EachFormAnswersTheIteratorAndThePathQueriesAsItsKind) {
  hostsim::ResetWorld();
  struct Case {
    const char* form;
    ZORPLMID id;
    HRESULT isSimpleResult;
    int isSimple;  // 7: left untouched
    std::string physicalId, logicalId;
    int isComplex;
    std::vector<std::string> elementaryPath;  // empty: GetElementaryPath fails
    std::string text;
  };
  const Case cases[] = {
      {"null", ZORPLMID_Null, E_FAIL, 7, "untouched", "", 0, {}, "null"},
      {"simple", Simple("p1", "l1"), S_OK, 1, "p1", "l1", 0, {}, "p1"},
      {"complex of one", Complex({Simple("p1", "l1")}), S_OK, 0, "untouched", "", 1, {"p1"}, "p1"},
      {"complex of three", Complex({Simple("a", "la"), Simple("b", "lb"), Simple("c", "lc")}), S_OK, 0, "untouched",
       "", 1, {"a", "b", "c"}, "a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    // The values set beforehand show what a call writes: a 7 or "untouched" still there afterwards
    // means that the output was left alone.
    int isSimple = 7;
    ZORPLMID_Simple simple(ZORUnicodeString("untouched"), ZORUnicodeString(""));
    EXPECT_EQ(ZORPLMID_Iterator(c.id).IsSimple(isSimple, simple), c.isSimpleResult);
    EXPECT_EQ(isSimple, c.isSimple);
    ZORUnicodeString physicalId, logicalId;
    simple.GetPhysicalIdAsString(physicalId);
    simple.GetLogicalIdAsString(logicalId);
    EXPECT_EQ(U8(hostsim::U16String(physicalId)), c.physicalId);
    EXPECT_EQ(U8(hostsim::U16String(logicalId)), c.logicalId);

    int isComplex = 7;
    EXPECT_EQ(c.id.IsComplex(isComplex), S_OK);
    EXPECT_EQ(isComplex, c.isComplex);

    ZORListValZORPLMID path;
    const HRESULT pathResult = c.id.GetElementaryPath(path);
    // Only complex identifiers have an elementary path. A simple one fails here and does not give
    // itself as a path of one element.
    EXPECT_EQ(SUCCEEDED(pathResult), !c.elementaryPath.empty());
    std::vector<std::string> pathIds;
    // The host's lists count from 1 to Size() inclusive, unlike the vectors they are copied into.
    for (int i = 1; i <= path.Size(); ++i) {
      int elementIsSimple = 0;
      ZORPLMID_Simple element;
      EXPECT_EQ(ZORPLMID_Iterator(path[i]).IsSimple(elementIsSimple, element), S_OK);
      EXPECT_EQ(elementIsSimple, 1);
      ZORUnicodeString id;
      element.GetPhysicalIdAsString(id);
      pathIds.push_back(U8(hostsim::U16String(id)));
    }
    EXPECT_EQ(pathIds, c.elementaryPath);
    EXPECT_EQ(U8(hostsim::U16String(c.id.ToText())), c.text);
  }
  // A path of one element is not the element itself.
  EXPECT_NE(Complex({Simple("p1", "l1")}), Simple("p1", "l1"));
  EXPECT_EQ(ZORPLMID(), ZORPLMID_Null);
  // Pure value operations never reach the journal.
  EXPECT_TRUE(hostsim::Journal().empty());
  hostsim::ResetWorld();
}

// The refusal must come before any change. In two of the cases the first element is good, so
// filling the path while checking it would already have lost the old value.
TEST(PlmIdentifiers, DefineComplexRefusesAnEmptyPathOrANonSimpleElementAndKeepsTheIdentifier) {
  hostsim::ResetWorld();
  struct Case {
    const char* what;
    std::vector<ZORPLMID> elements;
  };
  const Case cases[] = {
      {"empty path", {}},
      {"null element", {Simple("a", "la"), ZORPLMID_Null}},
      {"complex element", {Simple("a", "la"), Complex({Simple("b", "lb")})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A path of two elements that occur in none of the cases, so even a partial overwrite would
    // show.
    const ZORPLMID before = Complex({Simple("x", "lx"), Simple("y", "ly")});
    ZORPLMID id = before;
    ZORListValZORPLMID list;
    for (const ZORPLMID& element : c.elements) list.Append(element);
    EXPECT_EQ(id.DefineComplex(list), E_FAIL);
    EXPECT_EQ(id, before);
  }
  hostsim::ResetWorld();
}

// A copy is deep for the lists and shared for the identificators: it has path lists of its own,
// but they point to the same objects, with references added.
TEST(PlmPathLists, CopyTakesItsOwnReferencesAndReleaseGivesThemBack) {
  hostsim::ResetWorld();
  for (const char* id : {"a", "b", "c"}) hostsim::AddObject({id, std::string("l") + id, id, 1, true});
  // Holes are part of the input: nullopt becomes a null path and an empty id a null element. Both
  // must survive the copy at their positions, or later indices would shift.
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator& source =
      hostsim::MakePathList({std::vector<std::string>{"a", "b"}, std::nullopt, std::vector<std::string>{"", "c"}});

  ZORListPtrZORListPtrZORIAdpPLMIdentificator target;
  ZORPLMSpecificationUtilities::Copy(source, target);
  ASSERT_EQ(target.Size(), 3);
  const ZORListPtrZORIAdpPLMIdentificator* first = target[1];
  const ZORListPtrZORIAdpPLMIdentificator* third = target[3];
  ASSERT_TRUE(first && third);
  EXPECT_NE(first, source[1]) << "the copy must have paths of its own";
  ASSERT_EQ(first->Size(), 2);
  EXPECT_EQ((*first)[1], hostsim::Identificator("a"));
  EXPECT_EQ((*first)[2], hostsim::Identificator("b"));
  EXPECT_EQ(target[2], nullptr);
  ASSERT_EQ(third->Size(), 2);
  EXPECT_EQ((*third)[1], nullptr);
  EXPECT_EQ((*third)[2], hostsim::Identificator("c"));

  // Gives back the references the copy took and empties the list. Its journal entry counts 3
  // paths, the null one included.
  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(target);
  EXPECT_EQ(target.Size(), 0);
  ASSERT_EQ(hostsim::JournalCalls(), (std::vector<std::string>{"Copy", "ReleaseAdpPLMIdentificator"}));
  EXPECT_EQ(hostsim::Journal()[0].args["paths"], 3);
  EXPECT_EQ(hostsim::Journal()[1].args["paths"], 3);

  // The source list belongs to the world and goes with this reset; nothing else may keep the
  // identificators alive.
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

TEST(PlmPathLists, AForgottenReleaseOfACopyKeepsItsIdentificatorsAlive) {
  hostsim::ResetWorld();
  hostsim::AddObject({"a", "la", "A", 0, true});
  hostsim::AddObject({"b", "lb", "B", 1, true});
  ZORListPtrZORListPtrZORIAdpPLMIdentificator target;
  ZORPLMSpecificationUtilities::Copy(hostsim::MakePathList({std::vector<std::string>{"a", "b"}}), target);

  // The world gives up its own references, and the two objects left are held by the copy alone.
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "2 live objects: 2 hostsim::internal::PlmIdentificator");

  // Works after the reset as well, because the identificators live by their reference counts and
  // not by the world.
  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(target);
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
  hostsim::ResetWorld();
}

// A release of references cannot fail: were it refused, the references would be lost for good.
TEST(PlmPathLists, ReleaseGivesReferencesBackEvenWhileEveryCallFails) {
  hostsim::ResetWorld();
  hostsim::AddObject({"a", "la", "A", 0, true});
  ZORListPtrZORListPtrZORIAdpPLMIdentificator target;
  ZORPLMSpecificationUtilities::Copy(hostsim::MakePathList({std::vector<std::string>{"a"}}), target);
  // With true, the first call and every later one fail, where false would hit that one call only.
  hostsim::FailNthCall(1, true);

  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(target);

  EXPECT_EQ(target.Size(), 0);
  // The release is journaled but not open to injected faults, so no failure is counted although
  // one was due.
  EXPECT_EQ(hostsim::InjectedFailures(), 0u);
  EXPECT_EQ(mektest::Calls("ReleaseAdpPLMIdentificator").size(), 1u);
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

TEST(PlmIdentificators, TypeObjectAndIdentifierFollowTheObjectSettings) {
  hostsim::ResetWorld();
  // The returned pointer is borrowed: the world holds the reference and drops it at the reset, so
  // the test does not release it.
  ZORIAdpPLMIdentificator* typed = hostsim::AddObject({"a", "la", "A", 2, true});
  ZORIAdpPLMIdentificator* untyped = hostsim::AddObject({"b", "lb", "B", std::nullopt, false});

  ZORIPLMTypeObject* type = nullptr;
  typed->GetTypeObject(type);
  ASSERT_NE(type, nullptr);
  int kind = -1;
  EXPECT_EQ(type->GetCoreKind(kind), S_OK);
  EXPECT_EQ(kind, 2);
  // GetTypeObject hands out a reference that the caller must give back, unlike the pointers from
  // AddObject.
  type->Release();
  // The variable still points to the type just released. The call has to overwrite it with null
  // for an object without a kind.
  untyped->GetTypeObject(type);
  EXPECT_EQ(type, nullptr);

  ZORPLMID id;
  EXPECT_EQ(ZORPLMID::GetPLMIDFromAdpIdentificator(typed, id), S_OK);
  EXPECT_EQ(id, hostsim::SimpleId("a"));
  ZORPLMID kept = id;
  // The last setting of this object is false and makes the query fail. The identifier read before
  // must stay, so a caller has to look at the result and not at the value.
  EXPECT_EQ(ZORPLMID::GetPLMIDFromAdpIdentificator(untyped, id), E_FAIL);
  EXPECT_EQ(id, kept) << "a failed query must leave the identifier";
  EXPECT_EQ(hostsim::JournalOf("GetPLMIDFromAdpIdentificator").back().args["identificator"], "b");
  hostsim::ResetWorld();
}

// Walks the tree from entry to root, children, nodes and values. The lists passed out belong to
// the caller, and null children and null nodes keep their places so that positions match the
// settings.
TEST(PlmQueryFilter, TreeWalkGivesOwnedListsAndNodesKeepThePLMIDsSet) {
  hostsim::ResetWorld();
  hostsim::AddObject({"x", "lx", "X", 1, true});
  hostsim::SpecificationSpec settings;
  // Child 1 has three nodes: one with the id x, one without ids and a null one. Child 2 is null,
  // and child 3 exists but refuses its node list.
  settings.children = {
      {{{4, {"x"}, false}, {4, {}, false}, {0, {}, true}}, false, false},
      {{}, true, false},
      {{}, false, true},
  };
  ZORIPLMSpecification* specification = hostsim::AddSpecification("S", settings);

  // The call fills two outputs, each with a reference of its own; both are released at the end.
  ZORBaseUnknown* first = nullptr;
  ZORIPLMQueryFilter* queryFilter = nullptr;
  ASSERT_EQ(specification->GetQueryFilter(first, queryFilter), S_OK);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(queryFilter, nullptr);

  ZORListPtrZORIPLMQueryFilterEntry* entries = nullptr;
  ASSERT_EQ(queryFilter->GetEntryList(entries), S_OK);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->Size(), 1);
  ZORIPLMQueryFilterNode* root = nullptr;
  ASSERT_EQ((*entries)[1]->GetEntryRoot(root), S_OK);
  ASSERT_NE(root, nullptr);
  ZORListPtrZORIPLMQueryFilterNode* children = nullptr;
  ASSERT_EQ(root->GetChildList(children), S_OK);
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->Size(), 3);
  EXPECT_EQ((*children)[2], nullptr);

  ZORListPtrZORIPLMQueryFilterNode* nodes = nullptr;
  ASSERT_EQ((*children)[1]->GetNodeList(nodes), S_OK);
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->Size(), 3);
  EXPECT_EQ((*nodes)[3], nullptr);
  int kind = 0;
  (*nodes)[1]->GetNodeKind(kind);
  EXPECT_EQ(kind, 4);

  ZORIPLMQueryFilterValue* value = nullptr;
  ASSERT_EQ((*nodes)[1]->GetNodeValue(value), S_OK);
  ZORListValZORPLMID ids;
  value->GetPLMIDs(ids);
  ASSERT_EQ(ids.Size(), 1);
  EXPECT_EQ(ids[1], hostsim::SimpleId("x"));
  // The pointer is used again for the next node's value, so this reference must be given back
  // first or it would be lost.
  value->Release();

  ASSERT_EQ((*nodes)[2]->GetNodeValue(value), S_OK);
  ZORListValZORPLMID repaired;
  repaired.Append(hostsim::SimpleId("a"));
  repaired.Append(hostsim::SimpleId("b"));
  // The ids go into the node and not just into the value object: they are read back through the
  // world after the value's release, and node 1 keeps its own.
  value->SetPLMIDs(repaired);
  value->Release();
  EXPECT_EQ(hostsim::FilterNodePLMIDs("S", 1, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hostsim::FilterNodePLMIDs("S", 1, 1), (std::vector<std::string>{"x"}));
  const hostsim::Json set = hostsim::JournalOf("SetPLMIDs").at(0).args;
  EXPECT_EQ(set["child"], 1);
  EXPECT_EQ(set["node"], 2);
  EXPECT_EQ(set["ids"], hostsim::Json({"a", "b"}));

  // Starts with a valid pointer on purpose, so the null afterwards proves that the failing call
  // cleared the output.
  ZORListPtrZORIPLMQueryFilterNode* none = nodes;
  EXPECT_TRUE(FAILED((*children)[3]->GetNodeList(none)));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(hostsim::JournalOf("GetNodeList").back().args["child"], 3);

  // The caller gives back each element it received, then deletes the list.
  for (auto* list : {nodes, children}) {
    // The lists contain null entries, so each one is tested before its release. The elements come
    // before the list, since deleting the list alone does not give their references back.
    for (int i = 1; i <= list->Size(); ++i)
      if ((*list)[i]) (*list)[i]->Release();
    delete list;
  }
  root->Release();
  (*entries)[1]->Release();
  delete entries;
  queryFilter->Release();
  first->Release();
  hostsim::ResetWorld();
  // Reached only if each reference from the walk was given back; one node left out above would
  // show up here.
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

TEST(PlmQueryFilter, SpecificationAnswersRepairAndQueryFilterAsItWasSetUp) {
  hostsim::ResetWorld();
  hostsim::AddObject({"f", "lf", "Filter", 0, true});
  // This specification has a repair side, a configuration and an identificator, each of which the
  // queries below must give back as set.
  hostsim::SpecificationSpec repairing;
  repairing.identificator = "f";
  repairing.configuration = {"c1", "c2"};
  repairing.repairFirst = {"1"};
  repairing.repairSecond = {"5", "7"};
  repairing.repairBase = 2;
  // The opposite: no repair side, no identificator, no entry, and a query filter call that fails
  // and gives two nulls.
  hostsim::SpecificationSpec bare;
  bare.answersRepair = false;
  bare.queryFilterResult = E_FAIL;
  bare.nullFirstObject = true;
  bare.nullQueryFilter = true;
  bare.hasEntry = false;

  {
    // The handle lives in its own block, so its reference is gone before the final reset and the
    // count of live objects.
    ZORIPLMSpecificationFilterRepair_var repair(
        ZORIPLMSpecificationFilterRepair_var::Query(hostsim::AddSpecification("R", repairing)));
    ASSERT_TRUE(repair);
    // Starting at -1 shows that the call wrote the 0 it is expected to give.
    int info = -1, base = 0;
    ZORListValZORUnicodeString f, s, configuration;
    repair->GetRepairInfo(info, f, s);
    repair->GetRepairIndexBase(base);
    repair->GetConfigurationStrings(configuration);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(f.Size(), 1);
    ASSERT_EQ(s.Size(), 2);
    EXPECT_EQ(U8(hostsim::U16String(s[2])), "7");
    EXPECT_EQ(base, 2);
    EXPECT_EQ(configuration.Size(), 2);

    ZORIAdpPLMIdentificator* identificator = nullptr;
    EXPECT_EQ(hostsim::Specification("R")->GetIdentificator(identificator), S_OK);
    EXPECT_EQ(identificator, hostsim::Identificator("f"));
    // The check above does not stop the test, so the pointer may be null here.
    if (identificator) identificator->Release();
  }

  ZORIPLMSpecification* specification = hostsim::AddSpecification("B", bare);
  EXPECT_FALSE(ZORIPLMSpecificationFilterRepair_var::Query(specification));
  ZORBaseUnknown* first = nullptr;
  ZORIPLMQueryFilter* queryFilter = nullptr;
  EXPECT_EQ(specification->GetQueryFilter(first, queryFilter), E_FAIL);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(queryFilter, nullptr);
  // Preset with a real object to show that the failing call clears its output. The pointer is only
  // borrowed, so overwriting it loses no reference.
  ZORIAdpPLMIdentificator* identificator = hostsim::Identificator("f");
  EXPECT_EQ(specification->GetIdentificator(identificator), E_FAIL);
  EXPECT_EQ(identificator, nullptr);
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

// Paths collect in the query filter until an apply takes them over. The handle the apply gives
// back is the only thing that can be stored afterwards.
TEST(PlmFilterServices, ApplyRecordsTheQueryFilterPathsAndStoreAcceptsOnlyItsOwnHandle) {
  hostsim::ResetWorld();
  for (const char* id : {"a", "b", "c"}) hostsim::AddObject({id, "", id, 1, true});
  ZORIPLMSpecification* specification = hostsim::AddSpecification("S", {});
  ZORBaseUnknown_var first;
  ZORHandle<ZORIPLMQueryFilter> queryFilter;
  // Receive() lets each handle take over the reference written by the call, so no explicit Release
  // is needed.
  ASSERT_EQ(specification->GetQueryFilter(first.Receive(), queryFilter.Receive()), S_OK);
  // Each way of adding a path records its own kind, and the order of the calls is kept: a "plain"
  // path first, then one "after repair".
  queryFilter->AddPath(hostsim::ComplexId({"a", "b"}), 0);
  queryFilter->AddPathAfterRepair(0, 0, hostsim::ComplexId({"c"}));
  const std::vector<hostsim::AddedPath> expected = {{"plain", {"a", "b"}}, {"after repair", {"c"}}};
  ASSERT_EQ(hostsim::QueryFilterPaths("S").size(), 2u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hostsim::QueryFilterPaths("S")[i].kind, expected[i].kind);
    EXPECT_EQ(hostsim::QueryFilterPaths("S")[i].physicalIds, expected[i].physicalIds);
  }

  ZORBaseUnknown_var filter;
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(3, ZORUnicodeString("F"), ZORUnicodeString("2"),
                                                                  ZORUnicodeString("3"), ZORUnicodeString("4"),
                                                                  queryFilter.get(), specification,
                                                                  hostsim::Identificator("a"), filter),
            S_OK);
  ASSERT_TRUE(filter);
  const hostsim::Json applied = hostsim::JournalOf("ApplyFilterFromWebInWin").at(0).args;
  EXPECT_EQ(applied["specification"], "S");
  EXPECT_EQ(applied["identificator"], "a");
  EXPECT_EQ(applied["paths"][1]["kind"], "after repair");
  EXPECT_EQ(applied["paths"][0]["physicalIds"], hostsim::Json({"a", "b"}));
  ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
  EXPECT_EQ(hostsim::AppliedFilters()[0].specification, "S");
  EXPECT_EQ(hostsim::AppliedFilters()[0].paths.size(), 2u);
  // Applying and storing are separate steps: the filter counts as stored only after
  // ModifyAndStorePLMFilter has accepted its handle.
  EXPECT_FALSE(hostsim::AppliedFilters()[0].stored);

  EXPECT_EQ(ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(filter), S_OK);
  EXPECT_TRUE(hostsim::AppliedFilters()[0].stored);
  // A failed apply leaves an empty handle: storing it fails quietly.
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(ZORBaseUnknown_var()), E_FAIL);
  EXPECT_TRUE(hostsim::Misuses().empty());
  // Any other object is a handle the host never gave out.
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(first), E_FAIL);
  EXPECT_EQ(hostsim::Misuses().size(), 1u);
  // The misuse was provoked here, so its record is removed again.
  hostsim::ClearMisuses();

  // An apply that fails applies nothing and gives no handle.
  hostsim::SetOutcome("ApplyFilterFromWebInWin", {E_FAIL, std::nullopt});
  ZORBaseUnknown_var none;
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(0, {}, {}, {}, {}, queryFilter.get(), specification,
                                                                  nullptr, none),
            E_FAIL);
  EXPECT_FALSE(none);
  // Still the one filter from before: the failed apply left no entry.
  EXPECT_EQ(hostsim::AppliedFilters().size(), 1u);

  // The handles hold references of their own and would otherwise live until the end of the test,
  // after the count below.
  filter.Reset();
  first.Reset();
  queryFilter.Reset();
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

// A host program that runs for long bounds what the world keeps; the counts go on over all of it,
// a filter no longer kept can still be stored, and 0 keeps everything again.
TEST(PlmFilterServices, HistoryLimitKeepsTheNewestAndCountsAll) {
  // Lifts the limit in its destructor, so that a failing ASSERT, which returns early, cannot leave
  // it in force for later tests.
  struct Unbounded {
    ~Unbounded() { hostsim::SetHistoryLimit(0); }
  } restore;
  hostsim::ResetWorld();
  for (const char* id : {"a", "b", "c"}) hostsim::AddObject({id, "", id, 1, true});
  ZORIPLMSpecification* specification = hostsim::AddSpecification("S", {});
  ZORBaseUnknown_var first;
  ZORHandle<ZORIPLMQueryFilter> queryFilter;
  ASSERT_EQ(specification->GetQueryFilter(first.Receive(), queryFilter.Receive()), S_OK);
  hostsim::SetHistoryLimit(2);

  std::vector<ZORBaseUnknown_var> filters(3);
  // Each round adds a path of its own because the apply takes the paths away. That is why each
  // kept filter has just one path.
  for (ZORBaseUnknown_var& filter : filters) {
    queryFilter->AddPath(hostsim::ComplexId({"a", "b"}), 0);
    ASSERT_EQ(ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(0, {}, {}, {}, {}, queryFilter.get(), specification,
                                                                    nullptr, filter),
              S_OK);
  }
  for (const char* id : {"a", "b", "c"}) {
    ZORListValZORPLMID ids;
    ids.Append(hostsim::SimpleId(id));
    ASSERT_EQ(ZORImmFilterPLMWShopServices::HighlightOccurrence(ids), S_OK);
  }
  // Three were applied and two are kept. The count runs on, while the list gives up its oldest
  // entry.
  EXPECT_EQ(hostsim::AppliedFilterCount(), 3u);
  EXPECT_EQ(hostsim::AppliedFilters().size(), 2u);
  EXPECT_TRUE(hostsim::QueryFilterPaths("S").empty()) << "the applies did not take the query filter's paths";
  EXPECT_EQ(hostsim::HighlightedCount(), 3u);
  // Of a, b and c, the oldest highlight a has been dropped; the order of the rest is unchanged.
  EXPECT_EQ(hostsim::Highlighted(), (std::vector<std::vector<std::string>>{{"b"}, {"c"}}));

  std::vector<std::size_t> visited;
  // Numbers are positions in the whole history, counted from 0. Starting at 0 therefore visits 1
  // and 2, as number 0 is no longer kept.
  hostsim::VisitApplied(0, [&](std::size_t iNumber, const hostsim::AppliedFilter& iFilter) {
    visited.push_back(iNumber);
    EXPECT_EQ(iFilter.paths.size(), 1u);
  });
  EXPECT_EQ(visited, (std::vector<std::size_t>{1, 2}));
  std::vector<std::vector<std::string>> highlights;
  // Starting at 2 skips number 1 although it is still kept.
  hostsim::VisitHighlighted(2, [&](std::size_t iNumber, const std::vector<std::string>& iIds) {
    EXPECT_EQ(iNumber, 2u);
    highlights.push_back(iIds);
  });
  EXPECT_EQ(highlights, (std::vector<std::vector<std::string>>{{"c"}}));

  // The forgotten first filter is stored without a misuse; the newest one shows it was stored.
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(filters[0]), S_OK);
  EXPECT_EQ(ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(filters[2]), S_OK);
  EXPECT_TRUE(hostsim::Misuses().empty());
  // Three answers are told apart: no value for a forgotten filter, false for one kept but not
  // stored, true for the stored one.
  EXPECT_EQ(hostsim::AppliedStored(0), std::nullopt);
  EXPECT_EQ(hostsim::AppliedStored(1), false);
  EXPECT_EQ(hostsim::AppliedStored(2), true);

  hostsim::SetHistoryLimit(0);
  queryFilter->AddPath(hostsim::ComplexId({"a", "b"}), 0);
  ZORBaseUnknown_var more;
  ASSERT_EQ(ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(0, {}, {}, {}, {}, queryFilter.get(), specification,
                                                                  nullptr, more),
            S_OK);
  // Without a limit the two kept filters are joined by the new one. The forgotten first filter
  // does not come back, or there would be four.
  EXPECT_EQ(hostsim::AppliedFilters().size(), 3u);

  filters.clear();
  more.Reset();
  first.Reset();
  queryFilter.Reset();
  hostsim::ResetWorld();
  // A reset also starts the running count again from 0.
  EXPECT_EQ(hostsim::AppliedFilterCount(), 0u);
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

// An outcome replaces the result, and its outputs are written even along with E_FAIL. Without
// outputs the service behaves as usual, so the display name still becomes "Bolt" although the call
// fails. An injected failure comes first and leaves the outputs alone.
TEST(PlmOutcomes, AnOutcomeSetsTheResultAndFillsOutputsEvenWhenItFails) {
  struct Case {
    const char* what;
    const char* service;
    std::optional<hostsim::Outcome> outcome;
    bool injectFailure;
    HRESULT result;
    std::vector<std::string> outputs;  // after the call; each starts as "untouched"
  };
  const Case cases[] = {
      {"display name from the database", "GetDisplayNameFromPLMID", std::nullopt, false, S_OK, {"Bolt"}},
      {"display name failing but filled", "GetDisplayNameFromPLMID",
       hostsim::Outcome{E_FAIL, std::vector<std::u16string>{u"Nut"}}, false, E_FAIL, {"Nut"}},
      {"display name failing without outputs keeps the world's", "GetDisplayNameFromPLMID",
       hostsim::Outcome{E_FAIL, std::nullopt}, false, E_FAIL, {"Bolt"}},
      {"tenant and language by default", "GetTenantIdAndNls", std::nullopt, false, S_OK, {"untouched", "untouched"}},
      {"tenant and language failing but filled", "GetTenantIdAndNls",
       hostsim::Outcome{E_FAIL, std::vector<std::u16string>{u"t1", u"en"}}, false, E_FAIL, {"t1", "en"}},
      {"security context failing untouched", "GetCurrentSecurityContext", hostsim::Outcome{E_FAIL, std::nullopt}, false,
       E_FAIL, {"untouched"}},
      {"user id", "GetCurrentUserId", hostsim::Outcome{S_OK, std::vector<std::u16string>{u"u7"}}, false, S_OK, {"u7"}},
      {"injected failure wins over the outcome", "GetCurrentUserId",
       hostsim::Outcome{S_OK, std::vector<std::u16string>{u"u7"}}, true, E_FAIL, {"untouched"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Outcomes and faults belong to the world, so without this reset one case would reach into the
    // next.
    hostsim::ResetWorld();
    hostsim::AddObject({"p", "l", "Bolt", 1, true});
    if (c.outcome) hostsim::SetOutcome(c.service, *c.outcome);
    if (c.injectFailure) hostsim::FailCall(c.service);
    ZORUnicodeString one("untouched"), two("untouched");
    const std::string service = c.service;
    // S_FALSE is expected by no case, so a result that was never assigned would show.
    HRESULT result = S_FALSE;
    std::vector<std::string> outputs;
    if (service == "GetDisplayNameFromPLMID") {
      result = MEKNavServices::GetDisplayNameFromPLMID(hostsim::SimpleId("p"), one);
      outputs = {U8(hostsim::U16String(one))};
    } else if (service == "GetTenantIdAndNls") {
      result = ZORT7VSearchServices::GetTenantIdAndNls(one, two);
      outputs = {U8(hostsim::U16String(one)), U8(hostsim::U16String(two))};
    } else if (service == "GetCurrentSecurityContext") {
      result = ZORRQDNavConnectionServices::GetCurrentSecurityContext(one);
      outputs = {U8(hostsim::U16String(one))};
    } else {
      // The last branch takes every other name, so a case for a further service needs a branch of
      // its own above.
      result = ZORRQDNavConnectionServices::GetCurrentUserId(one);
      outputs = {U8(hostsim::U16String(one))};
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(outputs, c.outputs);
    // Exactly one entry is expected: setting up the object, the outcome and the fault leaves none
    // in the journal.
    EXPECT_EQ(hostsim::JournalCalls(), std::vector<std::string>{c.service});
  }
  hostsim::ResetWorld();
}

TEST(PlmOutcomes, DisplayNameOfAnUnknownIdentifierFailsAndLeavesTheName) {
  hostsim::ResetWorld();
  hostsim::AddObject({"p", "l", "Bolt", 1, true});
  // The second identifier is a path of one element, p. Its object is known, but a path is not the
  // element itself, so there is no name for it.
  for (const ZORPLMID& id : {hostsim::SimpleId("unknown"), hostsim::ComplexId({"p"}), ZORPLMID_Null}) {
    ZORUnicodeString name("untouched");
    EXPECT_EQ(MEKNavServices::GetDisplayNameFromPLMID(id, name), E_FAIL) << U8(hostsim::U16String(id.ToText()));
    EXPECT_EQ(U8(hostsim::U16String(name)), "untouched");
  }
  hostsim::ResetWorld();
}

// The display name of the identifier just given is found without the index: the name must still
// be that of the identifier asked about, whichever was given last, and none after a reset.
TEST(PlmOutcomes, DisplayNameIsThatOfTheIdentifierAskedAboutNotOfTheOneGivenLast) {
  hostsim::ResetWorld();
  ZORIAdpPLMIdentificator* bolt = hostsim::AddObject({"p", "l", "Bolt", 1, true});
  hostsim::AddObject({"q", "m", "Nut", 1, true});
  ZORPLMID given = ZORPLMID_Null;
  // Makes the bolt's identifier the one given last, the state in which the quick way is taken.
  ASSERT_EQ(ZORPLMID::GetPLMIDFromAdpIdentificator(bolt, given), S_OK);
  // The order matters: first the identifier just given, then another one, and then p again through
  // a newly made identifier that is equal in value.
  const std::pair<ZORPLMID, const char*> cases[] = {
      {given, "Bolt"}, {hostsim::SimpleId("q"), "Nut"}, {hostsim::SimpleId("p"), "Bolt"}};
  for (const auto& [id, expected] : cases) {
    ZORUnicodeString name;
    EXPECT_EQ(MEKNavServices::GetDisplayNameFromPLMID(id, name), S_OK) << expected;
    EXPECT_EQ(U8(hostsim::U16String(name)), expected);
  }
  // The identifier is a plain value and outlives the reset, but the name remembered for it must
  // not.
  hostsim::ResetWorld();
  ZORUnicodeString name("untouched");
  EXPECT_EQ(MEKNavServices::GetDisplayNameFromPLMID(given, name), E_FAIL);
  EXPECT_EQ(U8(hostsim::U16String(name)), "untouched");
}

// Covers the ways an unknown identifier is handled: refused by default, dropped on request, or
// overruled by an outcome that names the results itself.
TEST(PlmOutcomes, CompletionRefusesOrDropsUnknownIdentifiersUnlessAnOutcomeNamesThem) {
  hostsim::ResetWorld();
  hostsim::AddObject({"a", "la", "A", 1, true});
  hostsim::AddObject({"b", "lb", "B", 1, true});
  ZORListValZORUnicodeString identifiers;
  // Only "a" and "b" are in the database, so completion can give two of these four.
  for (const char* text : {"a", ",null,", "zz", "b"}) identifiers.Append(ZORUnicodeString(text));

  // Refused, the default: the call fails, and the ids found are given all the same.
  ZORListValZORPLMID refused;
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(identifiers, refused), E_FAIL);
  ASSERT_EQ(refused.Size(), 2);
  EXPECT_EQ(refused[1], hostsim::SimpleId("a"));
  EXPECT_EQ(refused[2], hostsim::SimpleId("b"));
  ZORListValZORUnicodeString known;
  for (const char* text : {"b", "a"}) known.Append(ZORUnicodeString(text));
  ZORListValZORPLMID whole;
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(known, whole), S_OK);
  EXPECT_EQ(whole.Size(), 2);
  // An object deleted from the database is no longer found.
  hostsim::DeleteFromDatabase("a");
  ZORListValZORPLMID afterDeletion;
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(known, afterDeletion), E_FAIL);
  ASSERT_EQ(afterDeletion.Size(), 1);
  EXPECT_EQ(afterDeletion[1], hostsim::SimpleId("b"));
  hostsim::ResetWorld();
  hostsim::AddObject({"a", "la", "A", 1, true});
  hostsim::AddObject({"b", "lb", "B", 1, true});

  // Dropped: the unknown ones are left out and the call succeeds.
  hostsim::SetUnknownIdentifiers(hostsim::UnknownIdentifiers::Dropped);
  ZORListValZORPLMID ids;
  // Gives the list an entry beforehand, so the size of 3 is this one and the two found.
  ids.Append(ZORPLMID_Null);
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(identifiers, ids), S_OK);
  ASSERT_EQ(ids.Size(), 3) << "completion appends";
  EXPECT_EQ(ids[2], hostsim::SimpleId("a"));
  EXPECT_EQ(ids[3], hostsim::SimpleId("b"));
  EXPECT_EQ(hostsim::JournalOf("PLMIDCompletion").at(0).args["identifiers"],
            hostsim::Json({"a", ",null,", "zz", "b"}));

  // The outcome overrules the lookup and the Dropped setting: "zz", unknown to the database, is
  // given with an empty logical id, and the call fails as told.
  hostsim::SetOutcome("PLMIDCompletion", {E_FAIL, std::vector<std::u16string>{u"zz"}});
  ZORListValZORPLMID failed;
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(identifiers, failed), E_FAIL);
  ASSERT_EQ(failed.Size(), 1);
  EXPECT_EQ(failed[1], ZORPLMID::MakeSimple(ZORUnicodeString("zz"), ZORUnicodeString("")));
  hostsim::ResetWorld();
}

// A subscriber that records what it receives.
class Listener : public ZOREventSubscriber {
 public:
  // Keeps plain pointers to compare with, without taking references; they say nothing about how
  // long the objects live.
  struct Received {
    std::string event;
    void* publisher;
    bool isSelectionChange;
    std::vector<ZORBaseUnknown*> first;
    void* clientData;
    int id;
  };

  // The selection list is read only after the class check, because a notification of another kind
  // can arrive under the same event name and must not be cast.
  void OnEvent(const char* iEvent, void* iPublisher, ZORNotification* iNotification, void* iClientData, int iId) {
    Received received{iEvent ? iEvent : "", iPublisher, false, {}, iClientData, iId};
    if (iNotification && iNotification->IsAKindOf(ZORCSOChangeNotification::ClassName())) {
      received.isSelectionChange = true;
      const auto* change = static_cast<ZORCSOChangeNotification*>(iNotification);
      for (int i = 1; i <= change->GetFirstList().Size(); ++i) received.first.push_back(change->GetFirstList()[i]);
    }
    calls.push_back(received);
    // Runs after the call has been recorded, so a hook that ends subscriptions cannot lose the
    // entry for this one.
    if (onCall) onCall();
  }

  // A pointer to a derived class's method does not convert to the base class's by itself, hence
  // the cast. The id returned is what RemoveCallback takes.
  int Subscribe(ZORBaseUnknown* iPublisher, const char* iEvent, void* iClientData = nullptr) {
    return AddCallback(iPublisher, iEvent, static_cast<ZORSubscriberMethod>(&Listener::OnEvent), iClientData);
  }

  std::vector<Received> calls;
  std::function<void()> onCall;
};

// The event is named after the notification's class, so one text serves for subscribing and for
// the class check.
const char* SelectionChange() { return ZORCSOChangeNotification::ClassName(); }

// The leading false makes this a real entry; with true the list of the notification holds a null
// at that place.
hostsim::SelectionEntry Occurrence(std::vector<std::string> iIds, std::string iAlias) {
  return {false, {{hostsim::PathElementSpec::Occurrence, std::move(iIds), std::move(iAlias)}}};
}

// One listener may subscribe twice to the same event and then holds two subscriptions. Its
// destruction ends both, without a call to RemoveCallback.
TEST(Selection, SubscriptionsEndWithTheirSubscriber) {
  hostsim::ResetWorld();
  auto* listener = hostsim::MakeHostObject<Listener>();
  EXPECT_GT(listener->Subscribe(hostsim::SelectionSet(), SelectionChange()), 0);
  EXPECT_GT(listener->Subscribe(hostsim::SelectionSet(), SelectionChange()), 0);
  EXPECT_EQ(hostsim::SubscriptionCount(), 2);
  listener->Release();
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  // Nothing may reach the destroyed subscriber.
  hostsim::ChangeSelection({Occurrence({"a"}, "A")});
  hostsim::ResetWorld();
}

TEST(Selection, ANotificationReachesExactlyTheSubscribersOfTheSelectionSet) {
  hostsim::ResetWorld();
  ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
  ASSERT_NE(editor, nullptr);
  ZORCSO* cso = editor->GetCSO();
  ASSERT_EQ(cso, hostsim::SelectionSet());

  // The handle adopts the reference that creation gave and adds none, so Reset destroys the
  // listener.
  ZORHandle<Listener> onCSO = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  ZORHandle<Listener> onEditor = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  ZORHandle<Listener> otherEvent = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  int data = 0;
  const int id = onCSO->Subscribe(cso, SelectionChange(), &data);
  onEditor->Subscribe(editor, SelectionChange());
  otherEvent->Subscribe(cso, "SomethingElse");
  // Of the three, only the subscription to the selection set's own change event counts. The editor
  // as publisher and the other event do not.
  EXPECT_EQ(hostsim::SubscriptionCount(), 1);

  // One occurrence and one null entry: the selection has size 2, and the null is passed on at its
  // position.
  hostsim::ChangeSelection({Occurrence({"a"}, "A"), {true, {}}});
  EXPECT_EQ(cso->GetSize(), 2);
  ASSERT_EQ(onCSO->calls.size(), 1u);
  const Listener::Received& received = onCSO->calls[0];
  EXPECT_EQ(received.event, SelectionChange());
  // The publisher arrives as an untyped pointer to the base class. The cast goes through that
  // base, since the two addresses need not be equal.
  EXPECT_EQ(received.publisher, static_cast<void*>(static_cast<ZORBaseUnknown*>(cso)));
  EXPECT_TRUE(received.isSelectionChange);
  ASSERT_EQ(received.first.size(), 2u);
  EXPECT_NE(received.first[0], nullptr);
  EXPECT_EQ(received.first[1], nullptr);
  EXPECT_EQ(received.clientData, &data);
  EXPECT_EQ(received.id, id);
  EXPECT_TRUE(onEditor->calls.empty());
  EXPECT_TRUE(otherEvent->calls.empty());

  // Sends the same event name with a notification of another class. The subscriber is called all
  // the same and has to check the class itself.
  hostsim::SendOtherNotification();
  ASSERT_EQ(onCSO->calls.size(), 2u);
  EXPECT_EQ(onCSO->calls[1].event, SelectionChange());
  EXPECT_FALSE(onCSO->calls[1].isSelectionChange);

  EXPECT_EQ(onCSO->RemoveCallback(id), S_OK);
  // An id is good for one removal; the second one fails and changes nothing.
  EXPECT_EQ(onCSO->RemoveCallback(id), E_FAIL);
  hostsim::ChangeSelection({});
  EXPECT_EQ(onCSO->calls.size(), 2u);
  EXPECT_EQ(cso->GetSize(), 0);

  onCSO.Reset();
  onEditor.Reset();
  otherEvent.Reset();
  hostsim::ResetWorld();
}

TEST(Selection, ASubscriptionEndedDuringDispatchIsNotCalled) {
  hostsim::ResetWorld();
  ZORHandle<Listener> first = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  ZORHandle<Listener> second = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  first->Subscribe(hostsim::SelectionSet(), SelectionChange());
  second->Subscribe(hostsim::SelectionSet(), SelectionChange());
  // The first listener drops the last reference to the second in the middle of the dispatch. A
  // dispatcher that ran through a list made beforehand, without looking again, would call a
  // destroyed object.
  first->onCall = [&] { second.Reset(); };

  hostsim::ChangeSelection({Occurrence({"a"}, "A")});
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_FALSE(second);
  EXPECT_EQ(hostsim::SubscriptionCount(), 1);
  first.Reset();
  hostsim::ResetWorld();
}

// Without an editor there is no way to the selection set, even if the world has one: {false, true}
// gives neither. An editor without a selection set returns null from GetCSO.
TEST(Selection, EditorAndSelectionSetFollowTheWorldSettings) {
  struct Case {
    bool exists, hasSelectionSet;
    bool editor, cso;
  };
  for (const Case& c : {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, false, false}}) {
    hostsim::ResetWorld();
    hostsim::SetEditor(c.exists, c.hasSelectionSet);
    ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
    EXPECT_EQ(editor != nullptr, c.editor);
    // The left side keeps GetCSO from being called on a null editor.
    EXPECT_EQ(editor && editor->GetCSO(), c.cso);
  }
  // A selection set already subscribed to keeps notifying while the editor is gone.
  hostsim::ResetWorld();
  ZORHandle<Listener> listener = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  listener->Subscribe(ZORFrmEditor::GetCurrentEditor()->GetCSO(), SelectionChange());
  // Removes only the way to the selection set; the subscription made through it stays in force.
  hostsim::SetEditor(false);
  hostsim::ChangeSelection({Occurrence({"a"}, "A")});
  EXPECT_EQ(listener->calls.size(), 1u);
  listener.Reset();
  hostsim::ResetWorld();
}

TEST(Selection, PathsAnswerOccurrencesSubPathsAndTheirIdentifiers) {
  hostsim::ResetWorld();
  // Only o1 is put into the database and o2 is not, which matters for the logical ids at the end.
  hostsim::AddObject({"o1", "L1", "O1", 1, true});
  using Element = hostsim::PathElementSpec;
  ZORHandle<Listener> listener = ZORHandle<Listener>::Adopt(hostsim::MakeHostObject<Listener>());
  listener->Subscribe(hostsim::SelectionSet(), SelectionChange());
  // Four elements from root to leaf, with products at both ends, so that cutting a sub-path at an
  // occurrence really leaves something off.
  hostsim::ChangeSelection({{false,
                             {{Element::Product, {"root"}, "Root"},
                              {Element::Occurrence, {"o1", "o2"}, "Occ"},
                              {Element::RepOccurrence, {"r"}, "Rep"},
                              {Element::Product, {"leaf"}, "Leaf"}}}});
  ASSERT_EQ(listener->calls.size(), 1u);
  // The listener took no reference, so the path is used before the selection changes again or the
  // world is reset.
  auto* path = static_cast<ZORPathElement*>(listener->calls[0].first.at(0));
  ASSERT_NE(path, nullptr);

  for (const IID* iid : {&IID_ZORIPLMNavOccurrence, &IID_ZORIPLMNavRepOccurrence}) {
    ZORBaseUnknown* found = path->SearchElement(*iid);
    ASSERT_NE(found, nullptr);
    // SearchElement returns a reference that the caller gives back.
    found->Release();
  }
  EXPECT_EQ(path->SearchElement(IID_ZORIPLMSpecification), nullptr);
  EXPECT_EQ(path->GetSubPath("ZORIPLMTypeObject"), nullptr);

  struct Case {
    const char* className;
    ZORPLMID id;
    std::string alias;
    std::vector<std::string> walk;  // aliases from the leaf of the sub-path to the root
  };
  // A sub-path ends at the element of the class asked for. For the occurrence it holds Occ and
  // Root, for the rep occurrence Rep, Occ and Root; the product behind them is in neither.
  const Case cases[] = {
      {ZORIPLMNavOccurrence::ClassName(), hostsim::ComplexId({"o1", "o2"}), "Occ", {"Occ", "Root"}},
      {ZORIPLMNavRepOccurrence::ClassName(), hostsim::SimpleId("r"), "Rep", {"Rep", "Occ", "Root"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    ZORHandle<ZORPathElement> sub = ZORHandle<ZORPathElement>::Adopt(path->GetSubPath(c.className));
    ASSERT_TRUE(sub);
    // The walk goes upwards, and the first NextFatherElement after this call gives the leaf
    // itself.
    sub->InitToLeafElement();
    ZORBaseUnknown* occurrence = sub->NextFatherElement();
    ZORPLMID id;
    EXPECT_EQ(MEKNavServices::fltGetPLMIDFromOccurrence(occurrence, id, path), S_OK);
    EXPECT_EQ(id, c.id);
    ZORUnicodeString alias;
    EXPECT_EQ(MEKNavServices::fltGetAliasOfOccurrence(occurrence, alias), S_OK);
    EXPECT_EQ(U8(hostsim::U16String(alias)), c.alias);
    std::vector<std::string> walk;
    // The read above has already moved past the leaf, so the walk must be set back or it would
    // start at the parent.
    sub->InitToLeafElement();
    // The elements are borrowed and must not be released, unlike the result of SearchElement. Null
    // marks the end above the root.
    while (ZORBaseUnknown* element = sub->NextFatherElement()) {
      ZORUnicodeString name;
      MEKNavServices::fltGetAliasOfOccurrence(element, name);
      walk.push_back(U8(hostsim::U16String(name)));
    }
    EXPECT_EQ(walk, c.walk);
  }
  // The database gives logical ids where it knows the object, and none elsewhere.
  ZORListValZORPLMID elements;
  ASSERT_EQ(hostsim::ComplexId({"o1", "o2"}).GetElementaryPath(elements), S_OK);
  // Each element of a complex identifier is looked up by itself: o1 gets L1, and the unknown o2
  // gets an empty logical id without making the call fail.
  EXPECT_EQ(elements[1], ZORPLMID::MakeSimple(ZORUnicodeString("o1"), ZORUnicodeString("L1")));
  EXPECT_EQ(elements[2], ZORPLMID::MakeSimple(ZORUnicodeString("o2"), ZORUnicodeString("")));

  listener.Reset();
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::LiveObjectCount(), 0u) << hostsim::DescribeLiveObjects();
}

// What a test or the host program reads of the references an object holds, without touching the
// journal: host objects by their own count, ties by the tie's count.
TEST(PlmReferenceCounts, ReferenceCountReadsTheCountWithoutAnyJournalEntry) {
  hostsim::ResetWorld();
  ZORIAdpPLMIdentificator* object = hostsim::AddObject({"a", "la", "A", 0});
  hostsim::ClearJournal();
  // One is the world's own reference; AddObject gives its caller none.
  EXPECT_EQ(hostsim::ReferenceCount(object), 1u);
  object->AddRef();
  EXPECT_EQ(hostsim::ReferenceCount(object), 2u);
  // Takes back the extra reference, so that the world again holds the only one when it is reset.
  object->Release();
  // Null is allowed and counts as 0.
  EXPECT_EQ(hostsim::ReferenceCount(nullptr), 0u);
  EXPECT_TRUE(hostsim::Journal().empty());
  hostsim::ResetWorld();
}

}  // namespace
