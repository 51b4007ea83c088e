// The probe's report items and the report's JSON text.
#include "MEKProbeReport.h"

#include <cstdio>

namespace {

// One row per assumption that a probe settles. The id is the key by which the probes' calls to Set
// find the item, so an id changed here must change in those calls too.
struct Observable {
  const char* id;
  const char* assumption;
};

// What the probes observe on the host they are loaded in, in the order they run.
constexpr Observable kObservable[] = {
    {"registration-entries",
     "The host calls each non-empty entry of a plug-in's registration table once, in table order, before it uses the "
     "plug-in."},
    {"out-parameter-reference", "An out-parameter carries one reference for the caller (ZORCAfrGetComponent's)."},
    {"lookup-same-object", "ZORCAfrGetComponent gives the same object for the same live component."},
    {"used-name-refused", "Instantiating a component under an instance name in use gives no component."},
    {"deletion-releases-controller", "ZORCAfrDeleteComponent releases the component's controller before it returns."},
    {"deletion-frees-name", "ZORCAfrDeleteComponent frees the instance name before it returns."},
    {"getters-lend",
     "The current layout, viewer, editor and selection set, and GetImpl, are lent: they carry no reference."},
    {"null-handle-error", "Using an empty handle raises the host's ZORNullHandleError."},
    {"json-line-feeds", "The JSON writer escapes a line feed inside a string."},
    {"tokenizer-empty-pieces",
     "The tokenizer skips empty pieces and gives an empty piece only once the text is used up."},
    {"narrow-text",
     "A text comes back unchanged through its narrow form (ConvertToChar, and back), as the start-up argument \"Url\" "
     "does."},
    {"script-runs-at-call", "ExecuteScript runs the script in the page before it returns."},
    {"remove-callback", "RemoveCallback ends a subscription at once: no later notification reaches it."},
    {"selection-first-list", "The first list of a selection-change notification holds the whole selection."},
    {"om-guard-reentrant", "om_guard is re-entrant: the thread that holds it may take it again."},
};

// One row per assumption that no probe can settle. The reason becomes the item's observed text as
// it stands, and NoteUnknownDeletion appends a sentence to one of them, so a reason has to read as
// finished prose.
struct Unobservable {
  const char* id;
  const char* assumption;
  const char* reason;
};

constexpr Unobservable kUnobservable[] = {
    {"events-inside-calls", "Whether the host delivers the user's events from inside its own calls.",
     "It depends on what the user does while a call runs; a plug-in sees only the events it is given. (Where the host "
     "runs a script at once, the echo of script-runs-at-call comes from inside ExecuteScript.)"},
    {"out-of-memory", "Whether the object model's operator new gives null or throws when memory runs out.",
     "Only memory running out tells, which a probe must not cause; the operator is declared noexcept, so a throwing "
     "one would end the process."},
    {"tie-layout", "The tie services find a tie's members right after its interface base (ZORTieLayout).",
     "The layout is compiled into the plug-in and the host alike: a host with another one writes outside the tie in "
     "Tie_Construct, before a probe could look. The probe's own ties working is all a plug-in sees."},
    {"meta-class-builds", "Meta-class builds and registrations never fail.",
     "A plug-in reaches the host only through the records and registrations it makes when it is loaded; where they "
     "fail it has no window to report through. A report at all shows that the probe's own were made."},
    {"null-event-argument", "The host never delivers an event without its argument object.",
     "Only the events of whole sessions tell; a plug-in cannot make the host send one."},
    {"module-kept-loaded", "The host keeps a plug-in loaded for the process, or mapped while objects of it live.",
     "A plug-in learns of its unloading only as it happens, when it can no longer report."},
    {"services-throw", "The host's services throw nothing but the null-handle error.",
     "Every service would have to fail in every way; that the probe's own calls threw nothing else shows only those "
     "calls."},
    {"unknown-deletion", "Deleting an unknown instance name fails quietly.",
     "A plug-in sees the result, a failure either way; whether the host tells the user is beyond it."},
    {"release-identificators", "ReleaseAdpPLMIdentificator always takes a path list's references back.",
     "It needs a filter's paths, which only the host's filtering commands hand a plug-in."},
    {"subscription-ends-with-subscriber", "A subscription ends when its subscriber is destroyed.",
     "Seeing it not hold would mean the host calling a destroyed object; the probe ends its subscriptions itself."},
    {"property-notify-flag", "SetValue with the notify flag false still sets the property.",
     "A property cannot be read back: the probe's page loading after its \"Url\" was set so is the only sign, and "
     "without it there is no report."},
};

// The switch has no default, so that a compiler can warn about an enumerator without a case; the
// return after it serves a value outside the enumerators. Json spells the same words as its
// summary keys, so both places change together.
const char* VerdictText(MEKVerdict iVerdict) {
  switch (iVerdict) {
    case MEKVerdict::Holds: return "holds";
    case MEKVerdict::DoesNotHold: return "does not hold";
    case MEKVerdict::CannotBeObserved: return "cannot be observed";
    case MEKVerdict::Pending: return "pending";
  }
  return "pending";
}

// Backslash, u, four digits and the closing zero take 7 of the 8 bytes. The mask keeps the number
// to four digits, so a code point above 0xFFFF has to be split into two units by the caller.
void AppendEscape(std::string& ioOut, unsigned iUnit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", iUnit & 0xFFFFu);
  ioOut += escape;
}

// A JSON string of a UTF-8 text, in ASCII.
void AppendString(std::string& ioOut, std::string_view iUtf8) {
  ioOut += '"';
  // The loop has no step of its own: each path moves i past what it consumed, by at least one
  // byte, which is what ends the loop on malformed text as well.
  for (std::size_t i = 0; i < iUtf8.size();) {
    const auto lead = static_cast<unsigned char>(iUtf8[i]);
    if (lead < 0x80) {
      ++i;
      switch (lead) {
        case '"': ioOut += "\\\""; break;
        case '\\': ioOut += "\\\\"; break;
        case '\n': ioOut += "\\n"; break;
        case '\r': ioOut += "\\r"; break;
        case '\t': ioOut += "\\t"; break;
        default:
          if (lead < 0x20 || lead == 0x7F)
            AppendEscape(ioOut, lead);
          else
            ioOut += static_cast<char>(lead);
      }
      continue;
    }
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    unsigned code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : length == 2 ? lead & 0x1Fu : 0xFFFDu;
    // Checked before the loop reads on, so that a sequence cut off by the end of the text is not
    // read past it. A stray continuation byte is incomplete from the start.
    bool complete = length > 1 && i + static_cast<std::size_t>(length) <= iUtf8.size();
    for (int k = 1; complete && k < length; ++k) {
      const auto next = static_cast<unsigned char>(iUtf8[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80)
        complete = false;
      else
        code = (code << 6) | (next & 0x3Fu);
    }
    // A broken sequence gives one U+FFFD and only its lead byte is skipped, so that a good
    // character right behind it is kept: E2 82 41 gives two replacement characters and then A.
    if (!complete) {
      code = 0xFFFD;
      ++i;
    } else {
      i += static_cast<std::size_t>(length);
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendEscape(ioOut, 0xD800 + (code >> 10));
      AppendEscape(ioOut, 0xDC00 + (code & 0x3FF));
    } else {
      AppendEscape(ioOut, code);
    }
  }
  ioOut += '"';
}

}  // namespace

MEKProbeReport::MEKProbeReport() {
  // The rows become items in table order, the observable ones first, and Json writes them in that
  // order. Starting as Pending keeps Complete false until a probe has set the item; the
  // unobservable rows start settled and do not hold it back.
  for (const Observable& item : kObservable) m_items.push_back({item.id, item.assumption, MEKVerdict::Pending, "not run yet"});
  for (const Unobservable& item : kUnobservable)
    m_items.push_back({item.id, item.assumption, MEKVerdict::CannotBeObserved, item.reason});
}

// Replaces verdict and text together, so a later call for the same id wins; the session relies on
// this to correct an item after publishing it. An unknown id changes nothing and is not reported
// to the caller.
void MEKProbeReport::Set(std::string_view iId, MEKVerdict iVerdict, std::string iObserved) {
  for (MEKProbeItem& item : m_items) {
    if (iId != item.id) continue;
    item.verdict = iVerdict;
    item.observed = std::move(iObserved);
    return;
  }
}

// The pointer leads into m_items, so it shows what a later Set writes there. An unknown id gives
// null, which callers have to check.
const MEKProbeItem* MEKProbeReport::Find(std::string_view iId) const {
  for (const MEKProbeItem& item : m_items)
    if (iId == item.id) return &item;
  return nullptr;
}

// Only Pending counts as open: an assumption that does not hold, or cannot be observed, is settled
// too.
bool MEKProbeReport::Complete() const {
  for (const MEKProbeItem& item : m_items)
    if (item.verdict == MEKVerdict::Pending) return false;
  return true;
}

std::string MEKProbeReport::Json() const {
  // The verdict's numeric value is the index, so the enumerators have to be 0 to 3 in the order of
  // the labels below: holds, does not hold, cannot be observed, pending. A fifth verdict needs a
  // larger array and a label.
  int counts[4] = {0, 0, 0, 0};
  for (const MEKProbeItem& item : m_items) ++counts[static_cast<int>(item.verdict)];
  std::string out = "{\n  \"report\": \"MEKConformanceProbe\",\n  \"version\": 1,\n  \"complete\": ";
  out += Complete() ? "true" : "false";
  out += ",\n  \"summary\": {\"holds\": " + std::to_string(counts[0]) +
         ", \"does not hold\": " + std::to_string(counts[1]) + ", \"cannot be observed\": " + std::to_string(counts[2]) +
         ", \"pending\": " + std::to_string(counts[3]) + "},\n  \"items\": [";
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    const MEKProbeItem& item = m_items[i];
    // The comma goes before each item but the first, so that none trails the last one, which JSON
    // does not allow.
    out += i == 0 ? "\n    {\"id\": " : ",\n    {\"id\": ";
    AppendString(out, item.id);
    out += ", \"verdict\": ";
    AppendString(out, VerdictText(item.verdict));
    out += ",\n     \"assumption\": ";
    AppendString(out, item.assumption);
    out += ",\n     \"observed\": ";
    AppendString(out, item.observed);
    out += "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// Makes a text readable inside an observed sentence, in ASCII. It works by UTF-16 unit, so a
// character beyond the 16-bit plane shows as two escapes. Json escapes the result once more: a
// line feed, here a backslash and n, has two backslashes in the report.
std::string MEKProbeQuote(std::u16string_view iText) {
  std::string out = "\"";
  for (const char16_t unit : iText) {
    if (unit == u'\n') {
      out += "\\n";
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      AppendEscape(out, unit);
    }
  }
  return out + "\"";
}

std::string MEKProbeHex(long iResult) {
  // Two characters for 0x, eight digits and the closing zero fit easily. The mask matters where
  // long has 64 bits: a negative result is sign-extended there and would print sixteen digits, so
  // -1 gives 0xffffffff on either size.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(iResult) & 0xFFFFFFFFul);
  return text;
}
