// The server's address and the context-menu flag pages are loaded with, and the running of script
// calls in a page.
#include "MEKPage.h"

ZORUnicodeString MEKServerUrl() {
  // The two integer arguments start at 0; their outputs are not used.
  int index = 0;
  int count = 0;
  ZORUnicodeString url;
  if (FAILED(QMTSysTSGetArg("Url", index, count, url))) return ZORUnicodeString();
  return url;
}

int MEKContextMenuFlag() { return ZORGetEnv("ZORCEF_DEVTOOLS") ? 1 : 0; }

HRESULT MEKRunScriptInElement(MEKLiveComponent& ioComponent, ZORHandle<ZORICAfrComponentElement> iElement,
                              ZORUnicodeString iScript) {
  if (!ioComponent.Live()) return E_ABORT;
  HRESULT queried = S_OK;
  ZORHandle<ZORICAfrUrlViewer> piUrlViewer = ZORHandle<ZORICAfrUrlViewer>::Query(iElement.get(), queried);
  iElement.Reset();
  if (FAILED(queried)) return queried;
  // A query that claims success yet gives nothing sends nothing either.
  if (!piUrlViewer) return E_NOINTERFACE;

  // The page is handed the script, then an empty one, from the same local text (taken by value, so
  // that a caller's temporary is moved in rather than copied).
  ZORUnicodeString& script = iScript;
  if (!ioComponent.Live()) return E_ABORT;
  piUrlViewer->ExecuteScript(script);
  script.Resize(0);
  if (!ioComponent.Live()) return E_ABORT;
  piUrlViewer->ExecuteScript(script);
  piUrlViewer.Reset();
  return queried;
}
