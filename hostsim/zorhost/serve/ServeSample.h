// The built-in sample product structure that `zorhost serve` puts into the host's world: a small
// bicycle assembly, its occurrence tree, and a saved explicit filter on it.
#pragma once

#include <string>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"

namespace zorhost::serve {

// One node of the occurrence tree the shell shows.
struct TreeNode {
  std::string id;                        // stable key used by the shell
  std::string parent;                    // "" for the root
  std::string label;                     // what the tree shows
  std::string kind;                      // "reference", "occurrence" or "representation"
  std::string object;                    // physical id of the object the node stands for
  std::vector<std::string> path;         // physical ids from the root reference to the object
  std::string alias;                     // alias of the occurrence
};

const std::vector<TreeNode>& SampleTree();
const TreeNode* FindTreeNode(const std::string& iId);
hostsim::Json SampleTreeJson();

// The selection the host makes when the user picks iNode in the tree: one entry, the selection
// path from the root product to the occurrence.
std::vector<hostsim::SelectionEntry> SelectionOf(const TreeNode& iNode);

// The sample world as the world-setup lines of a scenario (the same lines `zorhost serve --world`
// takes from a file): objects, the sample specification, layout, viewer, editor, the panel's
// title and the connection values the services give. iBaseUrl is the server's own address, the
// start-up argument "Url".
std::vector<hostsim::Json> SampleWorldLines(const std::string& iBaseUrl);

// What the host's "Edit explicit filter" command hands the filter service for the sample filter,
// as a scenario's "open dialog" line.
hostsim::Json SampleDialogLine();
extern const char* const kSampleSpecification;

// A tree for a world of the host program's --world: each object of the world's "object" lines, in
// their order, as a node of its own (a product, an occurrence or a representation by its core
// kind), selected as a path of that one object.
std::vector<TreeNode> TreeOfObjects(const std::vector<hostsim::Json>& iWorldLines);
hostsim::Json TreeJson(const std::vector<TreeNode>& iTree);
// The selection the host makes when the user picks iNode of iTree, as a scenario's "select" line.
hostsim::Json SelectLine(const std::vector<TreeNode>& iTree, const TreeNode* iNode);

}  // namespace zorhost::serve
