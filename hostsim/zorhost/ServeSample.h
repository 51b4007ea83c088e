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

// Fills the world (which the caller has reset): objects, the sample specification, layout, viewer,
// editor, the panel's title and the connection values the services give. iBaseUrl is the server's
// own address, the start-up argument "Url".
void SetUpSampleWorld(const std::string& iBaseUrl);

// What the host's "Edit explicit filter" command hands the filter service for the sample filter.
struct SampleFilter {
  int applyMode = 0;
  ZORUnicodeString name;
  ZORUnicodeString string2, string3, string4;
  ZORIPLMSpecification* specification = nullptr;    // borrowed from the world
  ZORIAdpPLMIdentificator* identificator = nullptr; // borrowed from the world
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* paths = nullptr;
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* additionalPaths = nullptr;
};
// Valid after SetUpSampleWorld, until the world is reset.
const SampleFilter& TheSampleFilter();
extern const char* const kSampleSpecification;

}  // namespace zorhost::serve
