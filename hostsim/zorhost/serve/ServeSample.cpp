#include "serve/ServeSample.h"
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

hostsim::Json SampleTreeJson() { return TreeJson(SampleTree()); }

hostsim::Json TreeJson(const std::vector<TreeNode>& iTree) {
  hostsim::Json nodes = hostsim::Json::array();
  for (const TreeNode& node : iTree) {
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

hostsim::Json SelectLine(const std::vector<TreeNode>& iTree, const TreeNode* iNode) {
  using hostsim::Json;
  Json entries = Json::array();
  if (iNode) {
    // Ancestors first, as SelectionOf: the path from the root product down to the node.
    std::vector<const TreeNode*> chain;
    auto find = [&iTree](const std::string& iId) -> const TreeNode* {
      for (const TreeNode& node : iTree)
        if (node.id == iId) return &node;
      return nullptr;
    };
    for (const TreeNode* node = iNode; node; node = node->parent.empty() ? nullptr : find(node->parent))
      chain.push_back(node);
    Json path = Json::array();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const TreeNode& node = **it;
      const char* kind = node.kind == "reference" ? "product" : node.kind == "representation" ? "repOccurrence" : "occurrence";
      path.push_back(Json{{"kind", kind}, {"plmid", node.path}, {"alias", node.alias}});
    }
    entries.push_back(std::move(path));
  }
  return Json{{"do", "select"}, {"entries", std::move(entries)}};
}

std::vector<TreeNode> TreeOfObjects(const std::vector<hostsim::Json>& iWorldLines) {
  std::vector<TreeNode> tree;
  for (const hostsim::Json& line : iWorldLines) {
    if (line.value("do", "") != "object" || !line.contains("physicalId") || !line["physicalId"].is_string()) continue;
    const std::string id = line["physicalId"].get<std::string>();
    const std::string name = line.contains("name") && line["name"].is_string() ? line["name"].get<std::string>() : "";
    const int kind = line.contains("coreKind") && line["coreKind"].is_number_integer() ? line["coreKind"].get<int>() : 0;
    tree.push_back({id, "", name.empty() ? id : name + " (" + id + ")",
                    kind == 1 ? "occurrence" : kind >= 2 ? "representation" : "reference", id, {id}, name});
  }
  return tree;
}

std::vector<hostsim::Json> SampleWorldLines(const std::string& iBaseUrl) {
  using hostsim::Json;
  std::vector<Json> lines;
  lines.push_back({{"do", "arg"}, {"name", "Url"}, {"value", iBaseUrl}});
  lines.push_back({{"do", "layout"}, {"exists", true}});
  lines.push_back({{"do", "viewer"}, {"id", "3D-Viewer-1"}});
  lines.push_back({{"do", "editor"}, {"exists", true}, {"selectionSet", true}});
  lines.push_back({{"do", "catalog"},
                   {"catalog", "ZORAdvFilterWebInWin"},
                   {"key", "ZORAdvFilterWebInWinComponent.Title"},
                   {"text", "Advanced Filter"}});
  // The notification the dialog asks for after an apply or a save, as the host's catalog words it.
  lines.push_back({{"do", "catalog"},
                   {"catalog", "ZORImmEditCaptureCmd"},
                   {"key", "FilterIndexWarning"},
                   {"text", "The filter was applied. The structure's filter index is brought up to date; "
                            "until then some occurrences may still show as before."}});
  for (const SampleObject& object : kObjects)
    lines.push_back({{"do", "object"},
                     {"physicalId", object.physicalId},
                     {"logicalId", object.logicalId},
                     {"name", object.displayName},
                     {"coreKind", object.coreKind ? Json(*object.coreKind) : Json(nullptr)}});

  // The connection the services report, as a signed-in user of the sample tenant would have it.
  lines.push_back({{"do", "outcome"}, {"service", "GetFederatedURL"}, {"outputs", {iBaseUrl + "/federated"}}});
  lines.push_back({{"do", "outcome"}, {"service", "GetCurrentSecurityContext"}, {"outputs", {"ctx-alpha"}}});
  lines.push_back({{"do", "outcome"}, {"service", "GetTenantIdAndNls"}, {"outputs", {"SampleTenant", "en"}}});
  lines.push_back({{"do", "outcome"}, {"service", "GetCurrentUserId"}, {"outputs", {"sample.user"}}});
  lines.push_back({{"do", "outcome"}, {"service", "GetGrantedRoles"}, {"outputs", {"Designer,Reviewer"}}});

  // Five paths: three plain, one repaired (node 3 counted from base 1, so node 2 of each child),
  // and one after the repair range.
  Json specification = Json::parse(R"({"do":"specification","identificator":"FLT-SAMPLE",
    "configuration":["Configuration: Bike.Standard","Effectivity: 2024-01-01"],
    "repairFirst":["Seat"],"repairSecond":["3"],"repairBase":1,
    "children":[{"nodes":[{"kind":4,"plmids":["PRD-BIKE"]},{"kind":4},{"kind":2}]},
                {"nodes":[{"kind":4,"plmids":["PRD-BIKE"]},{"kind":4}]}]})");
  specification["name"] = kSampleSpecification;
  lines.push_back(std::move(specification));
  return lines;
}

hostsim::Json SampleDialogLine() {
  using hostsim::Json;
  return Json{{"do", "open dialog"},
              {"applyMode", 1},
              {"filterName", kSampleSpecification},
              {"string2", "Explicit"},
              {"string3", "Bike.Standard"},
              {"string4", ""},
              {"specification", kSampleSpecification},
              {"identificator", "FLT-SAMPLE"},
              {"filterPaths",
               {{"PRD-BIKE", "INS-FRAME1"},
                {"PRD-BIKE", "INS-WHEEL1", "INS-RIM1"},
                {"PRD-BIKE", "INS-WHEEL2"},
                {"PRD-BIKE", "INS-FRAME1", "RPI-FRAME1"},
                // Starts with an instance: the one path the page shows without a repair mark.
                {"INS-WHEEL2", "INS-RIM1"}}}};
}

}  // namespace zorhost::serve
