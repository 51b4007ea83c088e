// The pages behind the components' URL viewers: the recording page and the JavaScript page, which
// runs each script in Duktape, records what the page functions received and delivers what a script
// sends through the page's host adapter.
#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "frame/FrameWorld.h"
#include "hostsim/EngineText.h"
#include "hostsim/Journal.h"

namespace hostsim {

Page::~Page() = default;

namespace {

struct PageWorld {
  PageKind kind = PageKind::Recording;
  std::function<std::unique_ptr<Page>(const std::string&)> factory;
  std::map<std::string, std::vector<PageCall>> calls;  // by instance name
};

PageWorld& Pages() {
  static PageWorld* const world = new PageWorld;
  return *world;
}

// The scripts every component records are all a unit test needs.
class RecordingPage final : public Page {
 public:
  void Load(const std::u16string&) override {}
  void RunScript(std::u16string_view) override {}
};

// The module's page functions, and the conformance probe page's.
constexpr const char* kPageFunctions[] = {"Init", "PassCSOToUI", "BuildGoodPaths", "MEKProbeShowReport"};
// The page's host adapter (hostsim/web/webapps/host-adapter.js): hostAdapter.send(text) sends the
// page message text to the component's controller.
constexpr const char* kAdapterObject = "hostAdapter";
constexpr const char* kAdapterSend = "hostAdapter.send";
constexpr const char* kPageKey = "hostsimPage";
constexpr std::size_t kReportedScriptLength = 200;

[[noreturn]] void DuktapeFatal(void*, const char* iMessage) {
  std::fprintf(stderr, "hostsim: fatal error in the JavaScript page: %s\n", iMessage ? iMessage : "");
  std::abort();
}

class JavaScriptPage final : public Page {
 public:
  explicit JavaScriptPage(std::string iInstanceName) : m_instanceName(std::move(iInstanceName)) {}
  ~JavaScriptPage() override {
    if (m_context) duk_destroy_heap(m_context);
  }
  JavaScriptPage(const JavaScriptPage&) = delete;
  JavaScriptPage& operator=(const JavaScriptPage&) = delete;

  // The page's functions are the engine's globals; loading an address changes nothing in them.
  void Load(const std::u16string&) override {}

  // The messages the script sent are delivered once it has run, in order, before the call returns:
  // a host that runs scripts at once hands their answers over at once. A message may delete the
  // component and with it this page, so nothing of the page is used once the first is delivered.
  // Throws std::bad_alloc when the page ran out of the host's memory while it recorded a call: the
  // script did not reach the page, which is no fault of the script, and nothing it sent is delivered.
  void RunScript(std::u16string_view iScript) override {
    if (iScript.empty()) return;
    duk_context* context = Context();
    const std::string source = EngineText(iScript);
    m_callsMade = 0;
    m_outOfMemory = false;
    const bool failed = duk_peval_lstring(context, source.data(), source.size()) != 0;
    if (m_outOfMemory) {
      duk_pop(context);
      m_sent.clear();
      throw std::bad_alloc();
    }
    if (failed) {
      const char* error = duk_safe_to_string(context, -1);
      Report(std::string("could not run (") + (error ? error : "") + ")", iScript);
    } else if (m_callsMade != 1) {
      Report("made " + std::to_string(m_callsMade) + " page-function calls instead of one", iScript);
    }
    duk_pop(context);
    const std::vector<std::u16string> sent = std::move(m_sent);
    m_sent.clear();
    const std::string instance = m_instanceName;
    for (const std::u16string& message : sent) {
      if (!ComponentHasController(instance).value_or(false)) break;
      SendPageMessage(instance, Payload::Of(message));
    }
  }

 private:
  duk_context* Context() {
    if (m_context) return m_context;
    m_context = duk_create_heap(nullptr, nullptr, nullptr, nullptr, DuktapeFatal);
    if (!m_context) DuktapeFatal(nullptr, "no heap");
    duk_push_global_stash(m_context);
    duk_push_pointer(m_context, this);
    duk_put_prop_string(m_context, -2, kPageKey);
    duk_pop(m_context);
    duk_push_global_object(m_context);
    for (duk_int_t i = 0; i < static_cast<duk_int_t>(std::size(kPageFunctions)); ++i) {
      duk_push_c_function(m_context, &JavaScriptPage::PageFunction, DUK_VARARGS);
      duk_set_magic(m_context, -1, i);
      duk_put_prop_string(m_context, -2, kPageFunctions[i]);
    }
    duk_push_object(m_context);
    duk_push_c_function(m_context, &JavaScriptPage::Send, 1);
    duk_put_prop_string(m_context, -2, "send");
    duk_put_prop_string(m_context, -2, kAdapterObject);
    duk_pop(m_context);
    return m_context;
  }

  static JavaScriptPage* PageOf(duk_context* iContext) {
    duk_push_global_stash(iContext);
    duk_get_prop_string(iContext, -1, kPageKey);
    auto* page = static_cast<JavaScriptPage*>(duk_get_pointer(iContext, -1));
    duk_pop_2(iContext);
    return page;
  }

  // No exception may cross the engine's C frames: a call that cannot be recorded is an error of
  // the script's run, which RunScript turns back into the host's running out of memory.

  // hostAdapter.send(text): recorded as a page call, delivered once the script has run.
  static duk_ret_t Send(duk_context* iContext) {
    JavaScriptPage* page = PageOf(iContext);
    try {
      duk_size_t length = 0;
      const char* bytes = duk_safe_to_lstring(iContext, 0, &length);
      std::u16string text = FromEngineText({bytes, length});
      Pages().calls[page->m_instanceName].push_back(PageCall{kAdapterSend, {text}});
      page->m_sent.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
      page->m_outOfMemory = true;
      return DUK_RET_ERROR;
    }
    ++page->m_callsMade;
    return 0;
  }

  static duk_ret_t PageFunction(duk_context* iContext) {
    JavaScriptPage* page = PageOf(iContext);
    try {
      PageCall call{kPageFunctions[duk_get_current_magic(iContext)], {}};
      const duk_idx_t count = duk_get_top(iContext);
      call.arguments.reserve(static_cast<std::size_t>(count));
      for (duk_idx_t i = 0; i < count; ++i) {
        duk_size_t length = 0;
        const char* bytes = duk_safe_to_lstring(iContext, i, &length);
        call.arguments.push_back(FromEngineText({bytes, length}));
      }
      Pages().calls[page->m_instanceName].push_back(std::move(call));
    } catch (const std::bad_alloc&) {
      page->m_outOfMemory = true;
      return DUK_RET_ERROR;
    }
    ++page->m_callsMade;
    return 0;
  }

  void Report(const std::string& iWhat, std::u16string_view iScript) const {
    const std::u16string_view head = iScript.substr(0, kReportedScriptLength);
    ReportMisuse("the JavaScript page of \"" + m_instanceName + "\": a script " + iWhat + ": " +
                 Utf8(ZORUnicodeString(head)));
  }

  const std::string m_instanceName;
  duk_context* m_context = nullptr;
  int m_callsMade = 0;
  bool m_outOfMemory = false;
  std::vector<std::u16string> m_sent;  // by the script running now
};

}  // namespace

namespace internal {

std::unique_ptr<Page> MakePage(const std::string& iInstanceName) {
  PageWorld& world = Pages();
  if (world.factory) return world.factory(iInstanceName);
  if (world.kind == PageKind::JavaScript) return std::make_unique<JavaScriptPage>(iInstanceName);
  return std::make_unique<RecordingPage>();
}

void ResetPages() {
  PageWorld& world = Pages();
  world.kind = PageKind::Recording;
  world.factory = nullptr;
  world.calls.clear();
}

std::size_t PageCallCount(const std::string& iInstanceName) {
  const auto& calls = Pages().calls;
  auto found = calls.find(iInstanceName);
  return found == calls.end() ? 0 : found->second.size();
}

std::vector<PageCall> PageCallsFrom(const std::string& iInstanceName, std::size_t iFrom) {
  const auto& calls = Pages().calls;
  auto found = calls.find(iInstanceName);
  if (found == calls.end() || iFrom >= found->second.size()) return {};
  return {found->second.begin() + static_cast<std::ptrdiff_t>(iFrom), found->second.end()};
}

}  // namespace internal

void SetPageKind(PageKind iKind) { Pages().kind = iKind; }

void SetPageFactory(std::function<std::unique_ptr<Page>(const std::string& iInstanceName)> iFactory) {
  Pages().factory = std::move(iFactory);
}

std::vector<PageCall> PageCalls(const std::string& iInstanceName) {
  const auto& calls = Pages().calls;
  auto found = calls.find(iInstanceName);
  return found == calls.end() ? std::vector<PageCall>{} : found->second;
}

}  // namespace hostsim
