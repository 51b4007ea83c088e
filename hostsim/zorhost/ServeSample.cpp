#include "ServeSample.h"
#include "hostsim/Text.h"

#include <map>

namespace zorhost::serve {

const char* const kSampleSpecification = "Sample filter";

namespace {

struct SampleObject {
  const char* physicalId;
  const char* logicalId;
  const char* displayName;
  std::optional<int> coreKind;  // 0 reference, 1 instance, 2 representation, 3 its instance
};

// Physical ids are readable on purpose: they show up in the pages, the journal and the tests.
const SampleObject kObjects[] = {
    {"PRD-BIKE", "bike-ref", "Bike", 0},
    {"PRD-FRAME", "frame-ref", "Frame", 0},
    {"PRD-WHEEL", "wheel-ref", "Wheel", 0},
    {"PRD-RIM", "rim-ref", "Rim", 0},
    {"PRD-SEAT", "seat-ref", "Seat", 0},
    {"INS-FRAME1", "frame-inst", "Frame.1", 1},
    {"INS-WHEEL1", "wheel-inst-front", "Wheel.1", 1},
    {"INS-WHEEL2", "wheel-inst-rear", "Wheel.2", 1},
    {"INS-RIM1", "rim-inst", "Rim.1", 1},
    {"INS-SEAT1", "seat-inst", "Seat.1", 1},
    {"REP-FRAME", "frame-geometry", "Frame geometry", 2},
    {"RPI-FRAME1", "frame-geometry-inst", "Frame geometry.1", 3},
    {"FLT-SAMPLE", "sample-filter", "Sample filter", std::nullopt},
    // Two objects outside the tree, whose ids are what a lone surrogate at the end of "PRD-DECAL"
    // would turn into on a lossy way from the page to the module: dropped, or replaced by U+FFFD.
    // The host finds objects by the exact UTF-16 of their id, so a page message naming
    // "PRD-DECAL" plus a lone surrogate highlights neither: the tests tell by it that the page's
    // text reached the module unchanged.
    {"PRD-DECAL", "decal-ref", "Decal", 0},
    {"PRD-DECAL\xEF\xBF\xBD", "decal-replaced-ref", "Decal (replacement character)", 0},
};

std::vector<TreeNode> MakeTree() {
  std::vector<TreeNode> tree;
  tree.push_back({"bike", "", "Bike", "reference", "PRD-BIKE", {"PRD-BIKE"}, "Bike"});
  tree.push_back({"frame", "bike", "Frame.1 (Frame)", "occurrence", "INS-FRAME1", {"PRD-BIKE", "INS-FRAME1"}, "Frame.1"});
  tree.push_back({"frame-geometry", "frame", "Frame geometry.1 (Frame geometry)", "representation", "RPI-FRAME1",
                  {"PRD-BIKE", "INS-FRAME1", "RPI-FRAME1"}, "Frame geometry"});
  tree.push_back({"front-wheel", "bike", "Wheel.1 (Wheel)", "occurrence", "INS-WHEEL1", {"PRD-BIKE", "INS-WHEEL1"}, "Front wheel"});
  tree.push_back({"front-rim", "front-wheel", "Rim.1 (Rim)", "occurrence", "INS-RIM1",
                  {"PRD-BIKE", "INS-WHEEL1", "INS-RIM1"}, "Front rim"});
  tree.push_back({"rear-wheel", "bike", "Wheel.2 (Wheel)", "occurrence", "INS-WHEEL2", {"PRD-BIKE", "INS-WHEEL2"}, "Rear wheel"});
  tree.push_back({"rear-rim", "rear-wheel", "Rim.1 (Rim)", "occurrence", "INS-RIM1",
                  {"PRD-BIKE", "INS-WHEEL2", "INS-RIM1"}, "Rear rim"});
  // The quote in the alias travels through the script escaping to the page.
  tree.push_back({"seat", "bike", "Seat.1 (Seat)", "occurrence", "INS-SEAT1", {"PRD-BIKE", "INS-SEAT1"}, "Rider's seat"});
  return tree;
}

SampleFilter g_filter;

}  // namespace

const std::vector<TreeNode>& SampleTree() {
  static const std::vector<TreeNode> tree = MakeTree();
  return tree;
}

const TreeNode* FindTreeNode(const std::string& iId) {
  for (const TreeNode& node : SampleTree())
    if (node.id == iId) return &node;
  return nullptr;
}

hostsim::Json SampleTreeJson() {
  hostsim::Json nodes = hostsim::Json::array();
  for (const TreeNode& node : SampleTree()) {
    nodes.push_back({{"id", node.id},
                     {"parent", node.parent},
                     {"label", node.label},
                     {"kind", node.kind},
                     {"object", node.object},
                     {"path", node.path},
                     {"alias", node.alias}});
  }
  return nodes;
}

std::vector<hostsim::SelectionEntry> SelectionOf(const TreeNode& iNode) {
  // Ancestors first: the selection path runs from the root product down to the picked node.
  std::vector<const TreeNode*> chain;
  for (const TreeNode* node = &iNode; node; node = node->parent.empty() ? nullptr : FindTreeNode(node->parent))
    chain.push_back(node);
  hostsim::SelectionEntry entry;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TreeNode& node = **it;
    hostsim::PathElementSpec element;
    element.kind = node.kind == "reference"        ? hostsim::PathElementSpec::Product
                   : node.kind == "representation" ? hostsim::PathElementSpec::RepOccurrence
                                                   : hostsim::PathElementSpec::Occurrence;
    element.plmid = node.path;
    element.alias = node.alias;
    entry.elements.push_back(std::move(element));
  }
  return {entry};
}

void SetUpSampleWorld(const std::string& iBaseUrl) {
  hostsim::SetStartupArg("Url", iBaseUrl);
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer(std::string("3D-Viewer-1"));
  hostsim::SetEditor(true, true);
  hostsim::SetCatalogMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title", "Advanced Filter");

  for (const SampleObject& object : kObjects)
    hostsim::AddObject({object.physicalId, object.logicalId, object.displayName, object.coreKind, true});

  // The connection the services report, as a signed-in user of the sample tenant would have it.
  auto text = [](const char* iUtf8) { return hostsim::U16String(ZORUnicodeString(iUtf8)); };
  hostsim::SetOutcome("GetFederatedURL", {S_OK, std::vector{text((iBaseUrl + "/federated").c_str())}});
  hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, std::vector{text("ctx-alpha")}});
  hostsim::SetOutcome("GetTenantIdAndNls", {S_OK, std::vector{text("SampleTenant"), text("en")}});
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector{text("sample.user")}});
  hostsim::SetOutcome("GetGrantedRoles", {S_OK, std::vector{text("Designer,Reviewer")}});

  // Five paths: three plain, one repaired (node 3 counted from base 1, so node 2 of each child),
  // and one after the repair range.
  hostsim::SpecificationSpec setup;
  setup.identificator = "FLT-SAMPLE";
  setup.configuration = {"Configuration: Bike.Standard", "Effectivity: 2024-01-01"};
  setup.repairFirst = {"Seat"};
  setup.repairSecond = {"3"};
  setup.repairBase = 1;
  setup.children = {
      {{{4, {"PRD-BIKE"}, false}, {4, {}, false}, {2, {}, false}}, false, false},
      {{{4, {"PRD-BIKE"}, false}, {4, {}, false}}, false, false},
  };
  g_filter.specification = hostsim::AddSpecification(kSampleSpecification, setup);
  g_filter.identificator = hostsim::Identificator("FLT-SAMPLE");
  g_filter.applyMode = 1;
  g_filter.name = ZORUnicodeString(kSampleSpecification);
  g_filter.string2 = ZORUnicodeString("Explicit");
  g_filter.string3 = ZORUnicodeString("Bike.Standard");
  g_filter.string4 = ZORUnicodeString("");
  g_filter.paths = &hostsim::MakePathList({
      std::vector<std::string>{"PRD-BIKE", "INS-FRAME1"},
      std::vector<std::string>{"PRD-BIKE", "INS-WHEEL1", "INS-RIM1"},
      std::vector<std::string>{"PRD-BIKE", "INS-WHEEL2"},
      std::vector<std::string>{"PRD-BIKE", "INS-FRAME1", "RPI-FRAME1"},
      // Starts with an instance: the one path the page shows without a repair mark.
      std::vector<std::string>{"INS-WHEEL2", "INS-RIM1"},
  });
  g_filter.additionalPaths = &hostsim::MakePathList({});
}

const SampleFilter& TheSampleFilter() { return g_filter; }

}  // namespace zorhost::serve
