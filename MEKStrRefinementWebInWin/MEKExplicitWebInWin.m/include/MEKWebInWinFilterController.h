// The native controller of the explicit filter dialog.
#pragma once

#include "ZORPLM.h"

// Holds what the dialog needs to apply its filter, receives the page events of the dialog's
// component and dispatches its page messages. The component owns it: deleting the component by
// ComponentName ends it.
class MEKWebInWinFilterController : public ZORCAfrAdapterCAfrComponentController {
 public:
  MEKWebInWinFilterController(int iApplyMode, const ZORUnicodeString& iFilterName,
                              const ZORUnicodeString& iFilterString2, const ZORUnicodeString& iFilterString3,
                              const ZORUnicodeString& iFilterString4, ZORIPLMSpecification* iSpecification,
                              ZORIAdpPLMIdentificator* iIdentificator,
                              const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iFilterPaths,
                              const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iAdditionalPaths,
                              const ZORString& iComponentName);
  ~MEKWebInWinFilterController() override;

  ZORMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* iClassName) const override;
  static ZORMetaClass* MetaObject();

  // The name of the component the controller is to be attached to, when the opening passes over a
  // name another window bears; given before any component of that name exists.
  void NameComponent(const ZORString& iComponentName) { ComponentName = iComponentName; }

  // E_FAIL for a null argument, S_OK otherwise.
  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;

  // "ApplyButton" / "SaveButton": fills the query filter with the page's paths, applies the filter
  // (and stores it for a save), closes the dialog and shows "FilterIndexWarning". A dialog whose
  // filter reached the host once is only closed by a later apply.
  void ApplyFilter(ZORUnicodeString iName, ZORUnicodeString iValue);
  // Puts a repaired path's PLMIDs into the node of the query filter that the repair information
  // points at, for the repair position *iPosition.
  HRESULT RepairPath(ZORListValZORPLMID iPath, ZORIPLMQueryFilter* iQueryFilter, const int* iPosition);
  // The ready handshake: the BuildGoodPaths call with the paths JSON and the connection values.
  void SendGoodPaths(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths);
  // "CrossHighlight": highlights the occurrences of the identifiers the page names.
  void CrossHighlight(ZORUnicodeString iName, ZORUnicodeString iValue);

 private:
  // Adds the page's paths to the query filter. iValue holds them as [["id",...],...]: the pieces
  // between quotes, where "],[" and "]]" close a path, "[[" and "," are skipped and "null" marks
  // the path as one left out, as is a path whose identifiers did not all complete (one PLMID for
  // each). The paths are numbered from 0, left out ones included: those below iLo are added as
  // plain paths, those from iLo to below iHi repaired (RepairPath), the others as paths after the
  // repair range.
  void AddPaths(const ZORUnicodeString& iValue, int iLo, int iHi, ZORIPLMQueryFilter* piQueryFilter);
  // Runs a script call in the dialog's page (component ComponentName, element "WebFilterUrlViewer").
  HRESULT SendScript(ZORUnicodeString iScript);
  void RecordUsageProbe(const ZORUnicodeString& iValue);
  void RecordPerfoProbes(const ZORUnicodeString& iValue, bool iStart);

  int ApplyMode;
  ZORString ComponentName;
  ZORHandle<ZORIAdpPLMIdentificator> Identificator;
  ZORHandle<ZORIPLMSpecification> Specification;
  ZORUnicodeString FilterName;
  ZORUnicodeString FilterString2;
  ZORUnicodeString FilterString3;
  ZORUnicodeString FilterString4;
  ZORListPtrZORListPtrZORIAdpPLMIdentificator FilterPaths;
  ZORListPtrZORListPtrZORIAdpPLMIdentificator AdditionalPaths;
  // Set while an apply or save is handled, and once one has reached the host's filter services.
  bool Applying = false;
  bool Applied = false;
};
