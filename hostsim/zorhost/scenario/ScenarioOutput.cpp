// The scenario runner's output: records of results, journal entries and page calls, and the
// "show" command that prints the state of the stand-in host.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {

// ---- Output ----

void Runner::Print(const Json& iRecord) {
  // Only a record with a "result" key replaces m_lastResult, so the journal, page and "show"
  // records printed around it leave LastResult() as it was.
  if (iRecord.contains("result")) m_lastResult = iRecord;
  m_out << hostsim::DumpJsonKeepingSurrogates(iRecord) << '\n';
  // Flushed record by record, so what was printed before a crash of the process has already left
  // the buffer.
  m_out.flush();
}

namespace {
// The text argument iKey of a journal entry, or null.
const std::string* StringArgument(const hostsim::JournalEntry& iEntry, const char* iKey) {
  // A missing key and a value that is not text both give null. The pointer leads into iEntry.args
  // and is good only as long as the entry is.
  const auto found = iEntry.args.find(iKey);
  return found != iEntry.args.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}
}  // namespace

// Entries are printed as they are recorded. A script reaches the page after its ExecuteScript
// entry was recorded, so the page's calls are printed before the next record.
void Runner::OnJournalEntry(const hostsim::JournalEntry& iEntry) {
  FlushPageCalls();
  Json record = Json::object();
  record["seq"] = iEntry.seq;
  record["call"] = iEntry.call;
  record["args"] = iEntry.args;
  Print(record);
  if (iEntry.call == "ZORCAfrDeleteComponent") {
    if (const std::string* instance = StringArgument(iEntry, "instance")) m_deletionAsked.insert(*instance);
  }
  if (iEntry.call == "ExecuteScript") {
    const std::string* script = StringArgument(iEntry, "script");
    const std::string* component = StringArgument(iEntry, "component");
    // Counted after this entry's own record is out, so the next FlushPageCalls looks for the call.
    // Two scripts handed to one page before either has run make the count 2; an empty script is
    // not counted, as no call is awaited from it.
    if (script && !script->empty() && component) ++m_scriptsPending[*component];
  }
}

// Looks only at pages with scripts pending and prints the calls past the number already printed.
// With 3 printed, 5 received and 2 pending, it prints the calls at index 3 and 4, leaving 5
// printed and none pending.
void Runner::FlushPageCalls() {
  for (auto pending = m_scriptsPending.begin(); pending != m_scriptsPending.end();) {
    const std::string& instance = pending->first;
    const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(instance);
    // A reference into the map, so the loop's increments are kept for the next flush. A page met
    // for the first time starts at 0 and from then on is among those CheckPageRecords compares.
    std::size_t& printed = m_pageCallsPrinted[instance];
    for (; printed < calls.size(); ++printed) {
      Json arguments = Json::array();
      // What the page received, unit for unit.
      for (const std::u16string& argument : calls[printed].arguments)
        arguments.push_back(hostsim::Wtf8OfUtf16(argument));
      Json record = Json::object();
      record["page"] = instance;
      record["function"] = calls[printed].function;
      record["arguments"] = std::move(arguments);
      Print(record);
      // Each script that runs makes one page-function call (the page reports any other as misuse).
      if (pending->second > 0) --pending->second;
    }
    // A page whose scripts have not all made their call stays for a later flush: 2 pending and one
    // new call leave 1. erase returns the next entry, which keeps the iterator valid.
    pending = pending->second == 0 ? m_scriptsPending.erase(pending) : std::next(pending);
  }
}

// The flush comes first, so that calls merely waiting to be printed are not reported. What is left
// over are calls that no pending script accounts for.
void Runner::CheckPageRecords(const std::string& iWhere) {
  FlushPageCalls();
  for (const auto& [instance, printed] : m_pageCallsPrinted) {
    const std::size_t received = hostsim::PageCalls(instance).size();
    // Both numbers are unsigned; this test keeps the subtraction below from wrapping.
    if (received <= printed) continue;
    m_err << iWhere << ": " << received - printed << " page call(s) of " << instance << " were not printed\n";
    // The loop goes on after a fault, so one check reports all the pages concerned.
    m_status = kScenarioHostFault;
  }
}

// The common start of a command's result record. "reentered" is present only when true, so a
// reader must take its absence as false.
Json Runner::Result() const {
  Json record = Json::object();
  record["result"] = m_command;
  record["line"] = m_line;
  // A command a "reenter" line ran from inside a host call.
  if (m_reentering) record["reentered"] = true;
  return record;
}

Json Runner::Result(HRESULT iHr) const {
  Json record = Result();
  record["hr"] = hostsim::HrText(iHr);
  return record;
}

// ---- Inspection ----

namespace {
// Starts from an array so that no paths print as [] and not as null.
Json PathsJson(const std::vector<hostsim::AddedPath>& iPaths) {
  Json paths = Json::array();
  for (const hostsim::AddedPath& path : iPaths) paths.push_back(Json{{"kind", path.kind}, {"physicalIds", path.physicalIds}});
  return paths;
}
}  // namespace

// Each branch only fills value; the one record is printed at the end. Fail throws, so a line with
// a mistake prints no record at all.
void Runner::DoShow(const Args& iArgs) {
  const std::string what = iArgs.String("what");
  Json value;
  if (what == "components") {
    value = Json::array();
    for (const std::string& name : hostsim::ComponentNames()) {
      const std::optional<hostsim::ComponentState> state = hostsim::Component(name);
      // Names and states are read by separate calls, and a name without a state is left out.
      if (!state) continue;
      Json component = Json::object();
      component["instance"] = state->instanceName;
      component["component"] = state->componentName;
      component["file"] = state->descriptionFile;
      component["visible"] = state->visible;
      component["title"] = hostsim::Utf8OfUtf16(state->title, hostsim::Utf8Form::Utf8);
      // An unset value is written as null, so each component has the same keys.
      component["viewer"] = state->viewerId ? Json(*state->viewerId) : Json(nullptr);
      component["controller"] = state->hasController ? Json(state->controllerClass) : Json(nullptr);
      component["url"] = hostsim::Utf8OfUtf16(state->url, hostsim::Utf8Form::Utf8);
      component["contextMenuFlag"] = state->contextMenuFlag ? Json(*state->contextMenuFlag) : Json(nullptr);
      component["scripts"] = state->scripts.size();
      value.push_back(std::move(component));
    }
  } else if (what == "applied") {
    value = Json::array();
    for (const hostsim::AppliedFilter& filter : hostsim::AppliedFilters())
      value.push_back(Json{{"specification", filter.specification}, {"paths", PathsJson(filter.paths)},
                           {"stored", filter.stored}});
  } else if (what == "highlighted") {
    value = hostsim::Highlighted();
  } else if (what == "query filter" || what == "node") {
    const std::string name = iArgs.String("specification");
    // Fail does not return, so the queries below are made only with a name the host knows.
    if (!hostsim::Specification(name)) iArgs.Fail("unknown specification " + Quoted(name));
    if (what == "node")
      value = hostsim::FilterNodePLMIDs(name, iArgs.Int("child"), iArgs.Int("node"));
    else
      value = PathsJson(hostsim::QueryFilterPaths(name));
  } else if (what == "references") {
    // The references each host object the runner knows holds now, read without a journal entry.
    value = Json::object();
    // The key is left out when the runner holds no service, which a reader can tell from a count
    // of 0. "handles", "specifications" and "objects" are there even when empty.
    if (m_service) value["service"] = hostsim::ReferenceCount(m_service);
    if (m_serviceInterface) value["serviceInterface"] = hostsim::ReferenceCount(m_serviceInterface);
    Json handles = Json::object();
    for (const auto& [name, object] : m_handles) handles[name] = hostsim::ReferenceCount(object);
    value["handles"] = std::move(handles);
    Json specifications = Json::object();
    for (const std::string& name : m_specificationNames)
      specifications[name] = hostsim::ReferenceCount(hostsim::Specification(name));
    value["specifications"] = std::move(specifications);
    Json objects = Json::object();
    for (const std::string& id : m_objectIds) objects[id] = hostsim::ReferenceCount(hostsim::Identificator(id));
    value["objects"] = std::move(objects);
  } else if (what == "subscriptions") {
    value = hostsim::SubscriptionCount();
  } else if (what == "registrations") {
    value = Json::array();
    for (const hostsim::Registration& registration : hostsim::Registrations()) {
      Json entry = Json{{"kind", registration.kind}, {"name", registration.name}};
      if (!registration.interfaceName.empty()) entry["interface"] = registration.interfaceName;
      value.push_back(std::move(entry));
    }
  } else {
    iArgs.Fail("\"what\" must be \"components\", \"applied\", \"highlighted\", \"query filter\", \"node\", "
               "\"references\", \"subscriptions\" or \"registrations\"");
  }
  // Tested after the value is built but before anything is printed: "components" with a "child"
  // key still fails without a record.
  if (what != "query filter" && what != "node" && (iArgs.Has("specification") || iArgs.Has("child") || iArgs.Has("node")))
    iArgs.Fail("\"specification\", \"child\" and \"node\" go with \"query filter\" or \"node\" only");
  Json record = Json::object();
  record["show"] = what;
  record["line"] = m_line;
  record["value"] = std::move(value);
  Print(record);
}

}  // namespace zorhost::scenario
