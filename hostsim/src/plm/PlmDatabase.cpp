// The stand-in's product database and the rest of the PLM world: objects, type objects,
// specifications, path lists, applied filters, highlights and outcomes, and their reset.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plm/PlmWorld.h"
#include "hostsim/Text.h"

namespace hostsim::internal {

// Gives back the node references of each path and deletes the path lists, but leaves the outer
// list itself, now empty, to its owner. A node is released only when AccountRelease agrees to the
// release on behalf of iFor; the path list is deleted either way.
void ReleasePaths(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths, const void* iFor) {
  // These lists count from 1, so the last index is Size() itself. Null paths and null nodes are
  // legal entries (MakePathList makes both) and are skipped.
  for (int p = 1; p <= ioPaths.Size(); ++p) {
    ZORListPtrZORIAdpPLMIdentificator* path = ioPaths[p];
    if (!path) continue;
    for (int n = 1; n <= path->Size(); ++n)
      if (ZORIAdpPLMIdentificator* node = (*path)[n])
        if (AccountRelease(iFor, node, "ReleaseAdpPLMIdentificator")) node->Release();
    delete path;
  }
  // The entries now point to deleted lists. Removing them means that a second call on the same
  // list finds nothing to release twice.
  ioPaths.RemoveAll();
}
// Makes the type object of a kind when it is first asked for and keeps it in the world, so later
// calls for that kind give the same pointer until the reset.
ZORIPLMTypeObject* TypeObjectOfKind(int iKind) {
  std::map<int, ZORHandle<PlmTypeObject>>& types = Plm().typeObjects;
  auto found = types.find(iKind);
  if (found == types.end()) {
    auto type = ZORHandle<PlmTypeObject>::Adopt(MakeHostObject<PlmTypeObject>(iKind));
    found = types.emplace(iKind, std::move(type)).first;
  }
  // This reference is the caller's, who must release it. The map keeps its own, so the object
  // outlives the caller's release.
  found->second->AddRef();
  return found->second.get();
}
std::size_t HistoryLimit() { return Plm().historyLimit; }
// Drops the oldest records until each history fits the limit. The matching "From" counter goes up
// with each dropped record, so the number of a record, From plus its index, never shifts. With
// limit 3 and records 0 to 4 kept, 0 and 1 go, appliedFrom becomes 2, and index 0 is now record 2.
void KeepHistoryLimit(PlmWorld& ioWorld) {
  // A limit of 0 means no limit; without this test the loops would empty both histories.
  if (ioWorld.historyLimit == 0) return;
  while (ioWorld.applied.size() > ioWorld.historyLimit) {
    ioWorld.applied.pop_front();
    ++ioWorld.appliedFrom;
  }
  while (ioWorld.highlighted.size() > ioWorld.historyLimit) {
    ioWorld.highlighted.pop_front();
    ++ioWorld.highlightedFrom;
  }
}
// Empties the world in order of dependence: the path lists go first because they hold references
// to the objects, and the objects go before the type objects. The history limit is not touched
// here, so it is not among the things put back to a starting value.
void ResetPlmWorld() {
  PlmWorld& world = Plm();
  // Move everything out first: releases may run code that looks at the world.
  std::vector<std::unique_ptr<ZORListPtrZORListPtrZORIAdpPLMIdentificator>> pathLists = std::move(world.pathLists);
  // A moved-from container is valid but not sure to be empty, so it is cleared explicitly before
  // any release can look at it.
  world.pathLists.clear();
  // The inner lists are raw pointers and the nodes are counted references, so both must go here;
  // the clear that follows frees only the outer lists.
  for (auto& list : pathLists) ReleasePaths(*list);
  pathLists.clear();
  std::map<std::string, ZORHandle<PlmSpecification>> specifications = std::move(world.specifications);
  world.specifications.clear();
  specifications.clear();
  // The index was filled with plain pointers to the objects, so it is emptied while they still
  // exist.
  world.objectsByUnicodeId.Clear();
  ObjectMap objects = std::move(world.objects);
  world.objects.clear();
  objects.clear();
  std::map<int, ZORHandle<PlmTypeObject>> typeObjects = std::move(world.typeObjects);
  world.typeObjects.clear();
  typeObjects.clear();
  world.applied.clear();
  // Numbering starts again at 0, so a record number taken before the reset may name a different
  // record after it.
  world.appliedFrom = 0;
  world.highlighted.clear();
  world.highlightedFrom = 0;
  world.outcomes.clear();
  world.unknownIdentifiers = UnknownIdentifiers::Refused;
  world.deletedIds.clear();
  // GetPLMIDFromAdpIdentificator sets both to things of the world just emptied, so they must not
  // outlive it.
  world.lastGivenElements = nullptr;
  world.lastGivenObject = nullptr;
  // The generation counts up instead of going back to a start value, so that a value noted before
  // the reset differs from the present one.
  ++world.generation;
  ResetSelectionWorld();
}

}  // namespace hostsim::internal
using hostsim::AddedPath;
using hostsim::ObjectSpec;
using hostsim::Outcome;
using namespace hostsim::internal;

// ---- The world's PLM side ----

namespace hostsim {

// Enters an object under two keys: its physical id as bytes in the map, and the converted text in
// the index. If either is taken, the call reports misuse and returns the object already there,
// whose settings stay as they were. No reference is added here for the caller.
ZORIAdpPLMIdentificator* AddObject(const ObjectSpec& iSettings) {
  PlmWorld& world = Plm();
  if (PlmIdentificator* existing = FindObject(iSettings.physicalId)) {
    ReportMisuse("AddObject: the physical id \"" + iSettings.physicalId + "\" is already in the product database");
    return existing;
  }
  // The object is made before the second check because its converted id is read from it. On a
  // clash the local handle lets go of it on return, and neither container has changed.
  auto identificator = ZORHandle<PlmIdentificator>::Adopt(MakeHostObject<PlmIdentificator>(iSettings));
  PlmIdentificator* object = identificator.get();
  // Ill-formed UTF-8 ids can differ as bytes and still convert to the same identifier.
  if (PlmIdentificator* existing = world.objectsByUnicodeId.Find(object->PhysicalIdText())) {
    ReportMisuse("AddObject: the physical id \"" + iSettings.physicalId + "\" converts to that of \"" +
                 existing->Settings().physicalId + "\", already in the product database");
    return existing;
  }
  world.objectsByUnicodeId.Add(object);
  // Moving the handle hands over ownership without moving the object, so the pointers in the index
  // and in the return value stay good.
  world.objects.emplace(iSettings.physicalId, std::move(identificator));
  return object;
}

ZORIAdpPLMIdentificator* Identificator(const std::string& iPhysicalId) { return FindObject(iPhysicalId); }

// Only marks the id as deleted, in its UTF-16 form. The object stays in the map, so pointers to it
// remain valid.
void DeleteFromDatabase(const std::string& iPhysicalId) {
  if (!FindObject(iPhysicalId)) {
    ReportMisuse("DeleteFromDatabase: the physical id \"" + iPhysicalId + "\" is not in the product database");
    return;
  }
  Plm().deletedIds.insert(hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iPhysicalId.data(), iPhysicalId.size())));
}

void SetUnknownIdentifiers(UnknownIdentifiers iAnswer) { Plm().unknownIdentifiers = iAnswer; }

// An id that is not in the database still gives a simple identifier, with an empty logical id and
// no misuse report.
ZORPLMID SimpleId(const std::string& iPhysicalId) {
  const PlmIdentificator* object = FindObject(iPhysicalId);
  const std::string logicalId = object ? object->Settings().logicalId : std::string();
  return ZORPLMID::MakeSimple(ZORUnicodeString::BuildFromUTF8(iPhysicalId.data(), iPhysicalId.size()),
                              ZORUnicodeString::BuildFromUTF8(logicalId.data(), logicalId.size()));
}

ZORPLMID ComplexId(const std::vector<std::string>& iPhysicalIds) {
  std::vector<ZORPLMID_Simple> elements;
  elements.reserve(iPhysicalIds.size());
  for (const std::string& physicalId : iPhysicalIds) {
    if (physicalId.empty()) {
      // An empty id keeps its place as a default-made element, so {"A", "", "B"} gives three
      // elements and "B" stays third.
      elements.emplace_back();
      continue;
    }
    const ZORPLMID simple = SimpleId(physicalId);
    // The iterator reads the identifier through a pointer, so the identifier is a named local that
    // outlives it.
    ZORPLMID_Iterator iterator(simple);
    int isSimple = 0;
    ZORPLMID_Simple element;
    iterator.IsSimple(isSimple, element);
    elements.push_back(element);
  }
  return ZORPLMIDHostAccess::Complex(std::move(elements));
}

// Builds the nested list from ids: a missing path becomes a null path, an empty id a null node,
// and an unknown id a null node with a misuse report. Positions therefore match the input. The
// world owns the result, which stays valid until ResetPlmWorld.
const ZORListPtrZORListPtrZORIAdpPLMIdentificator& MakePathList(
    const std::vector<std::optional<std::vector<std::string>>>& iPaths) {
  auto list = std::make_unique<ZORListPtrZORListPtrZORIAdpPLMIdentificator>();
  list->Reserve(static_cast<int>(iPaths.size()));
  for (const std::optional<std::vector<std::string>>& pathNodes : iPaths) {
    if (!pathNodes) {
      list->Append(nullptr);
      continue;
    }
    auto* path = new ZORListPtrZORIAdpPLMIdentificator;
    path->Reserve(static_cast<int>(pathNodes->size()));
    for (const std::string& physicalId : *pathNodes) {
      PlmIdentificator* node = physicalId.empty() ? nullptr : FindObject(physicalId);
      if (!physicalId.empty() && !node)
        ReportMisuse("MakePathList: \"" + physicalId + "\" is not in the product database");
      // Each appearance of a node takes a reference of its own, which ReleasePaths gives back; an
      // object on two paths is counted twice.
      if (node) node->AddRef();
      path->Append(node);
    }
    list->Append(path);
  }
  // The vector holds pointers to the lists, so its growth moves no list and references returned by
  // earlier calls stay good.
  Plm().pathLists.push_back(std::move(list));
  return *Plm().pathLists.back();
}

// A name can be used once: a second call reports misuse, ignores its settings and returns the
// first specification.
ZORIPLMSpecification* AddSpecification(const std::string& iName, const SpecificationSpec& iSettings) {
  PlmWorld& world = Plm();
  if (PlmSpecification* existing = FindSpecification(iName)) {
    ReportMisuse("AddSpecification: a specification named \"" + iName + "\" exists already");
    return existing;
  }
  auto specification = ZORHandle<PlmSpecification>::Adopt(MakeHostObject<PlmSpecification>(iName, iSettings));
  PlmSpecification* object = specification.get();
  world.specifications.emplace(iName, std::move(specification));
  return object;
}

ZORIPLMSpecification* Specification(const std::string& iName) { return FindSpecification(iName); }

// An unknown name gives an empty result without a report, just as a specification with no added
// paths does.
std::vector<AddedPath> QueryFilterPaths(const std::string& iSpecificationName) {
  const PlmSpecification* specification = FindSpecification(iSpecificationName);
  return specification ? AddedPaths(specification->queryFilter->added) : std::vector<AddedPath>();
}
std::vector<AppliedFilter> AppliedFilters() {
  std::vector<AppliedFilter> filters;
  for (const PlmWorld::Applied& applied : Plm().applied)
    filters.push_back({applied.specification, AddedPaths(applied.paths), applied.stored});
  return filters;
}

std::vector<std::vector<std::string>> Highlighted() {
  return {Plm().highlighted.begin(), Plm().highlighted.end()};
}

// A lower limit drops records at once. Raising it later does not bring them back.
void SetHistoryLimit(std::size_t iKept) {
  PlmWorld& world = Plm();
  world.historyLimit = iKept;
  KeepHistoryLimit(world);
}

// Counts dropped records too: with 2 dropped and 3 kept the answer is 5, which is also the number
// the next record will get.
std::size_t AppliedFilterCount() { return Plm().appliedFrom + Plm().applied.size(); }

std::size_t HighlightedCount() { return Plm().highlightedFrom + Plm().highlighted.size(); }

// Starts at iFrom or at the oldest kept record, whichever is later. With records 2 to 4 kept,
// iFrom 0 visits 2, 3 and 4, and iFrom 5 visits nothing.
void VisitApplied(std::size_t iFrom, const std::function<void(std::size_t, const AppliedFilter&)>& iVisit) {
  const PlmWorld& world = Plm();
  for (std::size_t n = std::max(iFrom, world.appliedFrom); n < world.appliedFrom + world.applied.size(); ++n) {
    const PlmWorld::Applied& applied = world.applied[n - world.appliedFrom];
    iVisit(n, AppliedFilter{applied.specification, AddedPaths(applied.paths), applied.stored});
  }
}

// No value means that the record was dropped or does not exist yet, which a caller must tell apart
// from a stored flag of false.
std::optional<bool> AppliedStored(std::size_t iNumber) {
  const PlmWorld& world = Plm();
  if (iNumber < world.appliedFrom || iNumber >= world.appliedFrom + world.applied.size()) return std::nullopt;
  return world.applied[iNumber - world.appliedFrom].stored;
}

void VisitHighlighted(std::size_t iFrom, const std::function<void(std::size_t, const std::vector<std::string>&)>& iVisit) {
  const PlmWorld& world = Plm();
  for (std::size_t n = std::max(iFrom, world.highlightedFrom); n < world.highlightedFrom + world.highlighted.size(); ++n)
    iVisit(n, world.highlighted[n - world.highlightedFrom]);
}

// Replaces an earlier outcome for the same service; it stays until ClearOutcome or the reset.
void SetOutcome(const std::string& iService, const Outcome& iOutcome) { Plm().outcomes[iService] = iOutcome; }

void ClearOutcome(const std::string& iService) { Plm().outcomes.erase(iService); }

}  // namespace hostsim
