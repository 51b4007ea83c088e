// The scenario runner's world set-up commands and the references into the world that commands
// take as keys.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {

// ---- World setup ----

void Runner::DoArg(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  // An empty string is still a value and sets the argument to empty text; the argument is unset
  // only when NullableString gives nothing.
  if (std::optional<std::string> value = iArgs.NullableString("value", true))
    hostsim::SetStartupArg(name, *value);
  else
    hostsim::UnsetStartupArg(name);
}

void Runner::DoEnv(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  // Same rule as DoArg: "" sets an empty variable, while no value takes the variable away.
  if (std::optional<std::string> value = iArgs.NullableString("value", true))
    hostsim::SetEnv(name, *value);
  else
    hostsim::UnsetEnv(name);
}

void Runner::DoLayout(const Args& iArgs) { hostsim::SetLayout(iArgs.Bool("exists")); }

// One of the host's forms (hostsim/HostForms.h), by its name and the name of its value.
void Runner::DoHostForm(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  const std::string value = iArgs.String("value");
  const hostsim::HostFormInfo* form = hostsim::FindHostForm(name);
  // Fail must not return: form is dereferenced below without another test.
  if (!form) iArgs.Fail("no host form is named " + Quoted(name));
  // The name is known to exist by now, so a refusal here is put down to the value, and the message
  // lists the ones the form accepts.
  if (!hostsim::SetHostForm(name, value)) {
    std::string values;
    for (const char* known : form->values) values += (values.empty() ? "" : ", ") + Quoted(known);
    iArgs.Fail("the host form " + Quoted(name) + " has no value " + Quoted(value) + " (it has " + values + ")");
  }
}

void Runner::DoViewer(const Args& iArgs) { hostsim::SetCurrentViewer(iArgs.NullableString("id", true)); }

// A command that leaves out "selectionSet" gets true.
void Runner::DoEditor(const Args& iArgs) { hostsim::SetEditor(iArgs.Bool("exists"), iArgs.Bool("selectionSet", true)); }

void Runner::DoCatalog(const Args& iArgs) {
  hostsim::SetCatalogMessage(iArgs.String("catalog"), iArgs.String("key"), iArgs.String("text"));
}

void Runner::DoObject(const Args& iArgs) {
  hostsim::ObjectSpec setup;
  setup.physicalId = iArgs.String("physicalId");
  if (setup.physicalId.empty()) iArgs.Fail("\"physicalId\" must not be empty");
  // This id must be new, while the ids in "path" below must exist already. Parts are therefore set
  // up before the object that refers to them, and an object cannot list itself, since its own id
  // has just been found absent.
  if (hostsim::Identificator(setup.physicalId))
    iArgs.Fail(Quoted(setup.physicalId) + " is already in the product database");
  setup.logicalId = iArgs.String("logicalId", "");
  setup.displayName = iArgs.String("name", "");
  // A null "coreKind" counts as a missing one: the field then keeps the value ObjectSpec gave it,
  // rather than becoming 0.
  if (const Json* kind = iArgs.Find("coreKind"); kind && !kind->is_null()) setup.coreKind = iArgs.Int("coreKind");
  setup.hasPLMID = iArgs.Bool("hasPLMID", true);
  // An identificator that stands for a path: its identifier is the complex one of these objects.
  setup.complexPath = iArgs.Strings("path");
  for (const std::string& id : setup.complexPath)
    if (!hostsim::Identificator(id)) iArgs.Fail(Quoted(id) + " is not in the product database");
  // Once read into setup, an empty array looks the same as no "path" at all, so it is refused
  // here, where the key can still be seen.
  if (iArgs.Has("path") && setup.complexPath.empty()) iArgs.Fail("\"path\" needs at least one physical id");
  // Nothing is added until the checks above have passed, so a refused command leaves neither an
  // object nor an entry in m_objectIds.
  hostsim::AddObject(setup);
  m_objectIds.push_back(setup.physicalId);
}

void Runner::DoSpecification(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  // The name is the key by which the specification is found, so a second one is refused instead of
  // replacing or merging with the first.
  if (hostsim::Specification(name)) iArgs.Fail("a specification named " + Quoted(name) + " exists already");
  hostsim::SpecificationSpec setup;
  if (std::optional<std::string> id = iArgs.NullableString("identificator", false)) {
    if (!hostsim::Identificator(*id)) iArgs.Fail(Quoted(*id) + " is not in the product database");
    setup.identificator = *id;
  }
  setup.configuration = iArgs.Strings("configuration");
  setup.repairFirst = iArgs.Strings("repairFirst");
  setup.repairSecond = iArgs.Strings("repairSecond");
  setup.repairBase = iArgs.Int("repairBase", 0);
  setup.answersRepair = iArgs.Bool("answersRepair", true);
  setup.queryFilterResult = iArgs.Hr("queryFilterResult", S_OK);
  setup.nullFirstObject = iArgs.Bool("nullFirstObject", false);
  setup.nullQueryFilter = iArgs.Bool("nullQueryFilter", false);
  setup.hasEntry = iArgs.Bool("hasEntry", true);
  const Json& children = iArgs.Array("children", false);
  // Children keep their positions: a null one becomes an entry with isNull set instead of being
  // skipped. With [null, {"nodes": []}] the specification gets two children, the first null and
  // the second without nodes.
  for (std::size_t c = 0; c < children.size(); ++c) {
    const std::string childName = iArgs.Element("children", c);
    hostsim::FilterChildSpec child;
    if (children[c].is_null()) {
      child.isNull = true;
      setup.children.push_back(std::move(child));
      continue;
    }
    const Args childArgs = iArgs.Object(children[c], childName, {"nodes", "nullNodeList"});
    child.nullNodeList = childArgs.Bool("nullNodeList", false);
    const Json& nodes = childArgs.Array("nodes", false);
    // The same holds one level down: a null node still takes its place in the list, with only
    // isNull set, so [{"plmids": ["A"]}, null] gives two nodes.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      hostsim::FilterNodeSpec node;
      if (nodes[n].is_null()) {
        node.isNull = true;
      } else {
        const Args nodeArgs = childArgs.Object(nodes[n], childArgs.Element("nodes", n), {"kind", "plmids"});
        node.kind = nodeArgs.Int("kind", 4);
        node.plmids = nodeArgs.Strings("plmids");
      }
      child.nodes.push_back(std::move(node));
    }
    setup.children.push_back(std::move(child));
  }
  // The whole tree of children and nodes is read first, so a mistake in the last node fails the
  // command before any part of the specification is added.
  hostsim::AddSpecification(name, setup);
  m_specificationNames.push_back(name);
}

void Runner::DoDescriptionFolder(const Args& iArgs) {
  const std::optional<std::string> path = iArgs.NullableString("path", true);
  if (!path) {
    // No path means going back to the host's default folder, whatever was set before.
    hostsim::SetDescriptionFolder(hostsim::DefaultDescriptionFolder());
    return;
  }
  std::error_code error;
  // With an error code passed in, is_directory answers false instead of throwing for a path it
  // cannot examine, so that case ends in the same message as a missing folder or a plain file.
  if (!std::filesystem::is_directory(*path, error)) iArgs.Fail("no folder " + Quoted(*path));
  hostsim::SetDescriptionFolder(*path);
}

namespace {
// Works in one pass over the input, so the '&' of an entity it has just written is not escaped
// again: a"b&c becomes a&quot;b&amp;c. A single quote needs no escape because DoDescription puts
// its attributes in double quotes. Bytes of multi-byte UTF-8 characters match no case and pass
// unchanged.
std::string XmlAttribute(const std::string& iText) {
  std::string out;
  out.reserve(iText.size());
  for (const char c : iText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

// Writes a description file into a copy of the folder in use (made on first use, removed at the
// end of the run), or removes one from it, and has the host read descriptions from the copy.
void Runner::DoDescription(const Args& iArgs) {
  const std::string file = iArgs.String("file");
  // The name is joined to the copy's folder below. A slash could lead into another folder, and an
  // absolute path would replace the folder altogether in the join; "." and ".." name folders, not
  // files.
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
    iArgs.Fail("\"file\" must be a plain file name");
  const bool remove = iArgs.Bool("remove", false);
  std::string xml;
  // The XML is built in full before any folder is touched, so a mistake in "elements" fails
  // without making or changing anything on disk.
  if (!remove) {
    const std::string component = iArgs.String("component");
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Component name=\"" + XmlAttribute(component) + "\">\n";
    const Json& elements = iArgs.Array("elements", false);
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const Args element = iArgs.Object(elements[e], iArgs.Element("elements", e), {"name", "type", "properties"});
      xml += "  <Element name=\"" + XmlAttribute(element.String("name")) + "\" type=\"" +
             XmlAttribute(element.String("type", "UrlViewer")) + "\">\n";
      // Leaving "properties" out is not the same as giving []: without the key the element gets
      // the two usual properties, with an empty array it gets none.
      const std::vector<std::string> properties =
          element.Has("properties") ? element.Strings("properties")
                                    : std::vector<std::string>{"Url", "UseContextMenuFlag"};
      for (const std::string& property : properties) xml += "    <Property name=\"" + XmlAttribute(property) + "\"/>\n";
      xml += "  </Element>\n";
    }
    xml += "</Component>\n";
  } else if (iArgs.Has("component") || iArgs.Has("elements")) {
    iArgs.Fail("\"remove\" takes no \"component\" or \"elements\"");
  }

  namespace fs = std::filesystem;
  std::error_code error;
  // The folder is made once; later descriptions go into the same one, beside those written
  // earlier.
  if (m_descriptionCopy.empty()) {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and
    // afterwards it holds the folder's real name.
    std::string pattern = (fs::temp_directory_path(error) / "zorhost-descriptions-XXXXXX").string();
    if (error || !mkdtemp(pattern.data())) iArgs.Fail("cannot make a temporary folder for descriptions");
    m_descriptionCopy = pattern;
    fs::copy(hostsim::DescriptionFolder(), m_descriptionCopy, fs::copy_options::overwrite_existing, error);
    if (error) iArgs.Fail("cannot copy the descriptions folder: " + error.message());
  }
  const fs::path target = m_descriptionCopy / file;
  if (remove) {
    // A file that is not there is no error for fs::remove, so removing a description twice does no
    // harm.
    fs::remove(target, error);
  } else {
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream << xml;
    // Writing to a stream that did not open fails too, so this one test also covers the open.
    if (!stream) iArgs.Fail("cannot write " + Quoted(target.string()));
  }
  // Set on later calls as well, since DoDescriptionFolder may have turned the host to another
  // folder in between. The stream above is closed by now, so the host finds the file written out.
  hostsim::SetDescriptionFolder(m_descriptionCopy.string());
}

void Runner::DoOutcome(const Args& iArgs) {
  const std::string service = iArgs.String("service");
  // Clearing must be asked for: a command with only "service" sets an outcome of S_OK instead of
  // taking one away.
  if (iArgs.Bool("clear", false)) {
    if (iArgs.Has("hr") || iArgs.Has("outputs")) iArgs.Fail("\"clear\" takes no \"hr\" or \"outputs\"");
    hostsim::ClearOutcome(service);
    return;
  }
  hostsim::Outcome outcome;
  outcome.result = iArgs.Hr("hr", S_OK);
  // Null or no "outputs" leaves the member as Outcome made it, while [] assigns an empty list.
  if (const Json* outputs = iArgs.Find("outputs"); outputs && !outputs->is_null()) {
    std::vector<std::u16string> texts;
    for (const std::string& text : iArgs.Strings("outputs")) texts.push_back(hostsim::Utf16OfWtf8(text));
    outcome.outputs = std::move(texts);
  }
  hostsim::SetOutcome(service, outcome);
}

void Runner::DoFail(const Args& iArgs) { hostsim::FailCall(iArgs.String("call")); }

// "unknown": "refuse" (the world's default: the completion fails, giving the ids it found) or
// "drop" (the unknown ones are left out and the completion succeeds).
void Runner::DoCompletion(const Args& iArgs) {
  const std::string unknown = iArgs.String("unknown");
  if (unknown == "refuse")
    hostsim::SetUnknownIdentifiers(hostsim::UnknownIdentifiers::Refused);
  else if (unknown == "drop")
    hostsim::SetUnknownIdentifiers(hostsim::UnknownIdentifiers::Dropped);
  else
    iArgs.Fail("\"unknown\" must be \"refuse\" or \"drop\"");
}

// The object goes from the product database, as when another session deleted it: the completion
// no longer finds it; its identificator and the references on it stay.
void Runner::DoDeleteObject(const Args& iArgs) {
  const std::string id = iArgs.String("physicalId");
  if (!hostsim::Identificator(id)) iArgs.Fail(Quoted(id) + " is not in the product database");
  hostsim::DeleteFromDatabase(id);
}


// ---- References into the world ----

ZORIAdpPLMIdentificator* Runner::IdentificatorArg(const Args& iArgs, const char* iKey, bool iRequired) const {
  const std::optional<std::string> id = iArgs.NullableString(iKey, iRequired);
  // A null result means that no id was given; an unknown id fails instead, so callers need not
  // tell the two apart.
  if (!id) return nullptr;
  ZORIAdpPLMIdentificator* identificator = hostsim::Identificator(*id);
  if (!identificator) iArgs.Fail(Quoted(*id) + " is not in the product database");
  return identificator;
}

// An array of paths: null for a null path, else an array of physical ids, "" for a null node.
const ZORListPtrZORListPtrZORIAdpPLMIdentificator& Runner::PathListArg(const Args& iArgs, const char* iKey) const {
  const Json& paths = iArgs.Array(iKey, false);
  // The outer optional tells a null path from an empty one. [null, [], ["A", ""]] becomes three
  // entries: no path, a path without nodes, and a path of A followed by a null node.
  std::vector<std::optional<std::vector<std::string>>> setup;
  setup.reserve(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const Json& path = paths[p];
    const std::string name = iArgs.Element(iKey, p);
    if (path.is_null()) {
      setup.emplace_back();
      continue;
    }
    if (!path.is_array()) iArgs.Fail(name + " must be an array of physical ids or null");
    std::vector<std::string> nodes;
    nodes.reserve(path.size());
    for (std::size_t n = 0; n < path.size(); ++n) {
      // Messages count nodes from 1, so the node at index 0 is named "[1]".
      const std::string node = iArgs.AsString(path[n], name + "[" + std::to_string(n + 1) + "]");
      // The empty string stands for a null node and so is not looked up.
      if (!node.empty() && !hostsim::Identificator(node))
        iArgs.Fail(Quoted(node) + " is not in the product database");
      nodes.push_back(node);
    }
    setup.emplace_back(std::move(nodes));
  }
  return hostsim::MakePathList(setup);
}

std::string Runner::LiveComponent(const Args& iArgs) const {
  const std::string name = iArgs.String("component");
  if (!hostsim::Component(name)) iArgs.Fail("no live component " + Quoted(name));
  return name;
}

// "text" sends that text; otherwise "payload" names the kind: "text" (with "text"), "empty",
// "int" (with "number"), "none" (no object) or "noargs" (no argument at all).
hostsim::Payload Runner::PayloadArg(const Args& iArgs, const char* iDefaultKind) const {
  // The presence of "text" decides, even when it is empty; "payload" may then only repeat the
  // kind.
  if (iArgs.Has("text")) {
    if (iArgs.Has("payload") && iArgs.String("payload") != "text")
      iArgs.Fail("\"text\" goes with no \"payload\" or with \"payload\": \"text\"");
    return hostsim::Payload::Of(hostsim::Utf16OfWtf8(iArgs.String("text")));
  }
  // Without a default kind the command has to name one itself.
  const std::string kind = iDefaultKind ? iArgs.String("payload", iDefaultKind) : iArgs.String("payload");
  hostsim::Payload payload;
  if (kind == "empty") {
    // A text payload whose text stays as Payload made it, unlike "none", which sends no object.
    payload.kind = hostsim::Payload::Text;
  } else if (kind == "int") {
    payload.kind = hostsim::Payload::BoxedInt;
    payload.number = iArgs.Int("number", 0);
  } else if (kind == "none") {
    payload.kind = hostsim::Payload::NoObject;
  } else if (kind == "noargs") {
    payload.kind = hostsim::Payload::NoArguments;
  } else if (kind == "null") {
    payload.kind = hostsim::Payload::NoArgumentObject;
  } else {
    // "payload": "text" also ends here when the "text" key is missing, because that kind is
    // handled only at the top.
    iArgs.Fail("\"payload\" must be \"empty\", \"int\", \"none\", \"noargs\", \"null\", or \"text\" with \"text\"");
  }
  return payload;
}

// An event goes only to a component that has a controller; otherwise the host has nobody to tell.
void Runner::DeliverEvent(const Args& iArgs, const std::string& iComponent, const std::function<HRESULT()>& iSend) {
  (void)iArgs;
  const std::optional<hostsim::ComponentState> state = hostsim::Component(iComponent);
  // iComponent must name a live component, since state is dereferenced without a test;
  // LiveComponent returns only such names.
  if (!state->hasController) {
    Json record = Result();
    // iSend is not called in this case, and the record says so in place of a result code.
    record["delivered"] = false;
    Print(record);
    return;
  }
  const HRESULT hr = iSend();
  // Page calls that the event set off are flushed before the event's own result is printed, which
  // keeps the cause and its record in a fixed order.
  FlushPageCalls();
  Print(Result(hr));
}

}  // namespace zorhost::scenario
