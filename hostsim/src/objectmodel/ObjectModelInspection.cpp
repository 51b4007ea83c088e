// What tests and the host program read of the object model: live objects, records, dictionary
// entries, ties and the lock's depth.
#include "ZORObjectModel.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "objectmodel/ObjectModelState.h"
#include "hostsim/Journal.h"
#include "hostsim/World.h"

using hostsim::Json;
using namespace hostsim::internal;

// ---- What tests and the host program read ----

namespace hostsim {

// Host lists are counted on top of the registered objects, and before the registry lock is taken,
// so the two halves are not one snapshot if other threads create or release objects meanwhile.
std::size_t LiveObjectCount() {
  std::size_t lists = 0;
  for (const auto& [way, count] : LiveHostLists()) lists += static_cast<std::size_t>(count);
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  return live.objects.size() + lists;
}

std::map<std::string, int> LiveObjectsByClass() {
  LiveRegistry& live = Live();
  // The lock is held for the whole walk: the base constructor and destructor take it to enter and
  // remove objects, so the set cannot change under the loop.
  std::lock_guard lock(live.mutex);
  std::map<std::string, int> result;
  for (const ZORBaseUnknown* object : live.objects) ++result[ClassOf(object)];
  return result;
}

std::string DescribeLiveObjects() {
  std::map<std::string, int> byClass = LiveObjectsByClass();
  for (const auto& [way, count] : LiveHostLists()) byClass["host list from " + way] += count;
  if (byClass.empty()) return "";
  std::vector<std::pair<std::string, int>> entries(byClass.begin(), byClass.end());
  // The entries arrive in name order from the map, and the stable sort keeps that order among
  // equal counts. With A 1, B 3 and C 1 the text is "5 live objects: 3 B, 1 A, 1 C".
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int total = 0;
  for (const auto& entry : entries) total += entry.second;
  std::string text = std::to_string(total) + (total == 1 ? " live object: " : " live objects: ");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(entries[i].second) + " " + entries[i].first;
  }
  return text;
}

std::vector<Registration> Registrations() {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  std::vector<Registration> result;
  result.reserve(s.dictionary.size());
  // A module's, not those test code made for classes of its own (they belong to the host).
  for (const DictionaryEntry& e : s.dictionary)
    if (e.owner != 0) result.push_back(e.info);
  return result;
}

// Gives null when no entry with a creation function has this name. The loop does not stop at a
// match, so the last of several entries wins.
ZORBaseUnknown* CreateLateType(const char* iLateType) {
  const Dispatch dispatch;
  const std::string name = NameOr(iLateType, "");
  ZORCreationFunction create = nullptr;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const DictionaryEntry& e : s.dictionary)
      if (e.create && e.info.name == name) create = e.create;
  }
  // The state lock is already released here, since the module's function may come back into the
  // object model, for example to have a meta-class record made, which locks the same state.
  if (!create) return nullptr;
  return CallModule(("the creation function of " + name).c_str(), [&] { return create(); },
                    static_cast<ZORBaseUnknown*>(nullptr));
}

// Looks up and calls as CreateLateType does, but through an entry's factory, which is passed a
// null argument.
ZORBaseUnknown* CreateFromFactory(const char* iFactoryName) {
  const Dispatch dispatch;
  const std::string name = NameOr(iFactoryName, "");
  ZORFactoryFunction factory = nullptr;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const DictionaryEntry& e : s.dictionary)
      if (e.factory && e.info.name == name) factory = e.factory;
  }
  if (!factory) return nullptr;
  return CallModule(("the factory " + name).c_str(), [&] { return factory(nullptr); },
                    static_cast<ZORBaseUnknown*>(nullptr));
}

// The pointer leads into the record itself, not a copy. It dangles once DropStateOf drops the
// owning module without keeping its records.
const ZORMetaClass* FindMetaClass(const std::string& iClassName) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.records.find(iClassName);
  return it == s.records.end() ? nullptr : &it->second->meta;
}

// Zero also after DropStateOf has removed the class's record, as the count is erased with it.
int MetaClassBuildCount(const std::string& iClassName) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.buildCounts.find(iClassName);
  return it == s.buildCounts.end() ? 0 : it->second;
}

int OmGuardDepth() { return t_omGuardDepth; }

uint32_t ReferenceCount(ZORBaseUnknown* iObject) {
  if (!iObject) return 0;
  // A tie's count is in its own layout, so it is read there without touching the object.
  if (FindTie(iObject)) return static_cast<uint32_t>(LayoutOf(iObject)->m_refCount);
  // Taking a reference and giving it back: the object's own count, which nothing else reads out.
  const uint32_t count = iObject->ZORBaseUnknown::AddRef() - 1;
  iObject->ZORBaseUnknown::Release();
  return count;
}

// A record already made under this name is returned as it is, and iIID is then ignored.
const ZORMetaClass* HostInterfaceRecord(const char* iName, const IID& iIID) {
  return HostMetaClass(iName, ZORBaseUnknown::MetaObject(), Interface, &iIID);
}

int LiveTieCount() {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.ties.size());
}

}  // namespace hostsim
