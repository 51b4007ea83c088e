// The host PLM services: identifiers, the PLM interfaces of specifications, query filters,
// identificators and occurrences, the filter interface, and the static services.
#pragma once

#include "ZORFrame.h"

class ZORIAdpPLMIdentificator;
class ZORPathElement;

extern ZOR_HOST_API const IID IID_ZORIPLMSpecification;
extern ZOR_HOST_API const IID IID_ZORIPLMSpecificationFilterRepair;
extern ZOR_HOST_API const IID IID_ZORIAdpPLMIdentificator;
extern ZOR_HOST_API const IID IID_ZORIPLMTypeObject;
extern ZOR_HOST_API const IID IID_ZORIPLMQueryFilter;
extern ZOR_HOST_API const IID IID_ZORIPLMQueryFilterEntry;
extern ZOR_HOST_API const IID IID_ZORIPLMQueryFilterNode;
extern ZOR_HOST_API const IID IID_ZORIPLMQueryFilterValue;
extern ZOR_HOST_API const IID IID_ZORIPLMNavOccurrence;
extern ZOR_HOST_API const IID IID_ZORIPLMNavRepOccurrence;

// The simple form of an identifier: a physical and a logical id.
class ZOR_HOST_API ZORPLMID_Simple {
 public:
  ZORPLMID_Simple() = default;
  ZORPLMID_Simple(ZORUnicodeString iPhysicalId, ZORUnicodeString iLogicalId)
      : m_physicalId(std::move(iPhysicalId)), m_logicalId(std::move(iLogicalId)) {}
  HRESULT GetPhysicalIdAsString(ZORUnicodeString& oId) const;
  HRESULT GetLogicalIdAsString(ZORUnicodeString& oId) const;
  friend bool operator==(const ZORPLMID_Simple& a, const ZORPLMID_Simple& b) {
    return a.m_physicalId == b.m_physicalId && a.m_logicalId == b.m_logicalId;
  }

 private:
  friend class ZORPLMIDHostAccess;
  ZORUnicodeString m_physicalId;
  ZORUnicodeString m_logicalId;
};

class ZORPLMID;
using ZORListValZORPLMID = ZORListVal<ZORPLMID>;

// A PLM identifier: null, simple, or complex (a path of simple ones).
class ZOR_HOST_API ZORPLMID {
 public:
  ZORPLMID() = default;
  static ZORPLMID MakeSimple(const ZORUnicodeString& iPhysicalId, const ZORUnicodeString& iLogicalId);

  // Becomes the complex identifier of the path iElements. E_FAIL, leaving this unchanged, when the
  // list is empty or holds an identifier that is not simple.
  HRESULT DefineComplex(const ZORListValZORPLMID& iElements);
  HRESULT IsComplex(int& oIsComplex) const;
  // The simple identifiers of a complex one, in path order; E_FAIL for any other.
  HRESULT GetElementaryPath(ZORListValZORPLMID& oPath) const;

  // The identifier of an identificator. E_FAIL, leaving oId untouched, when it has none.
  static HRESULT GetPLMIDFromAdpIdentificator(ZORIAdpPLMIdentificator* iIdentificator, ZORPLMID& oId);

  // Text form for reports: "null", the physical id, or the physical ids joined by "/".
  ZORUnicodeString ToText() const;

  friend bool operator==(const ZORPLMID& a, const ZORPLMID& b) {
    if (a.m_kind != b.m_kind) return false;
    if (a.m_path == b.m_path) return true;
    const std::size_t sizeA = a.m_path ? a.m_path->size() : 0;
    const std::size_t sizeB = b.m_path ? b.m_path->size() : 0;
    return sizeA == sizeB && (sizeA == 0 || *a.m_path == *b.m_path);
  }
  friend bool operator!=(const ZORPLMID& a, const ZORPLMID& b) { return !(a == b); }

 private:
  friend class ZORPLMID_Iterator;
  friend class ZORPLMIDHostAccess;
  enum Kind : uint8_t { NullKind, SimpleKind, ComplexKind };
  Kind m_kind = NullKind;
  // The elements never change once made: copies of an identifier share them.
  std::shared_ptr<const std::vector<ZORPLMID_Simple>> m_path;
};

extern ZOR_HOST_API const ZORPLMID ZORPLMID_Null;

// Reads the form of an identifier.
class ZOR_HOST_API ZORPLMID_Iterator {
 public:
  explicit ZORPLMID_Iterator(const ZORPLMID& iId) : m_id(&iId) {}
  // oIsSimple becomes 1 and oSimple the identifier when it is simple, 0 when it is complex.
  // E_FAIL, outputs untouched, for the null identifier.
  HRESULT IsSimple(int& oIsSimple, ZORPLMID_Simple& oSimple) const;

 private:
  const ZORPLMID* m_id;
};

// The type of a PLM object.
class ZOR_HOST_API ZORIPLMTypeObject : public ZORBaseUnknown {
 public:
  ZORIPLMTypeObject();
  ~ZORIPLMTypeObject() override;
  // 0 reference, 1 instance, 2 representation reference, 3 representation instance.
  virtual HRESULT GetCoreKind(int& oKind) = 0;
  static const IID& ClassId() { return IID_ZORIPLMTypeObject; }
  static const char* ClassName() { return "ZORIPLMTypeObject"; }
};

// A PLM object standing in a filter path.
class ZOR_HOST_API ZORIAdpPLMIdentificator : public ZORBaseUnknown {
 public:
  ZORIAdpPLMIdentificator();
  ~ZORIAdpPLMIdentificator() override;
  // oType carries a reference; null when the object has no type object.
  virtual HRESULT GetTypeObject(ZORIPLMTypeObject*& oType) = 0;
  static const IID& ClassId() { return IID_ZORIAdpPLMIdentificator; }
  static const char* ClassName() { return "ZORIAdpPLMIdentificator"; }
};

using ZORListPtrZORIAdpPLMIdentificator = ZORListPtr<ZORIAdpPLMIdentificator>;
// A list of paths; each path is a list of identificators. Lists made by the host services are
// owned by whoever receives them, together with a reference on each identificator.
using ZORListPtrZORListPtrZORIAdpPLMIdentificator = ZORListPtr<ZORListPtrZORIAdpPLMIdentificator>;

class ZORIPLMQueryFilterNode;
class ZORIPLMQueryFilterEntry;
using ZORListPtrZORIPLMQueryFilterNode = ZORListPtr<ZORIPLMQueryFilterNode>;
using ZORListPtrZORIPLMQueryFilterEntry = ZORListPtr<ZORIPLMQueryFilterEntry>;

// The PLMIDs held by a query filter node.
class ZOR_HOST_API ZORIPLMQueryFilterValue : public ZORBaseUnknown {
 public:
  ZORIPLMQueryFilterValue();
  ~ZORIPLMQueryFilterValue() override;
  virtual HRESULT GetPLMIDs(ZORListValZORPLMID& oIds) = 0;
  virtual HRESULT SetPLMIDs(const ZORListValZORPLMID& iIds) = 0;
  static const IID& ClassId() { return IID_ZORIPLMQueryFilterValue; }
  static const char* ClassName() { return "ZORIPLMQueryFilterValue"; }
};

// A node of a query filter tree: a root, a child of the root, or a node of a child. Lists given
// out through the out-parameters belong to the caller, with a reference on each element: the
// caller releases each non-null element, then deletes the list.
class ZOR_HOST_API ZORIPLMQueryFilterNode : public ZORBaseUnknown {
 public:
  ZORIPLMQueryFilterNode();
  ~ZORIPLMQueryFilterNode() override;
  virtual HRESULT GetChildList(ZORListPtrZORIPLMQueryFilterNode*& oChildren) = 0;
  virtual HRESULT GetNodeList(ZORListPtrZORIPLMQueryFilterNode*& oNodes) = 0;
  // 4 marks a node holding PLMIDs.
  virtual HRESULT GetNodeKind(int& oKind) = 0;
  virtual HRESULT GetNodeValue(ZORIPLMQueryFilterValue*& oValue) = 0;
  static const IID& ClassId() { return IID_ZORIPLMQueryFilterNode; }
  static const char* ClassName() { return "ZORIPLMQueryFilterNode"; }
};

class ZOR_HOST_API ZORIPLMQueryFilterEntry : public ZORBaseUnknown {
 public:
  ZORIPLMQueryFilterEntry();
  ~ZORIPLMQueryFilterEntry() override;
  virtual HRESULT GetEntryRoot(ZORIPLMQueryFilterNode*& oRoot) = 0;
  static const IID& ClassId() { return IID_ZORIPLMQueryFilterEntry; }
  static const char* ClassName() { return "ZORIPLMQueryFilterEntry"; }
};

// The query filter of a filter's specification.
class ZOR_HOST_API ZORIPLMQueryFilter : public ZORBaseUnknown {
 public:
  ZORIPLMQueryFilter();
  ~ZORIPLMQueryFilter() override;
  virtual HRESULT AddPath(const ZORPLMID& iPath, int iFlags) = 0;
  virtual HRESULT AddPathAfterRepair(int iFlags1, int iFlags2, const ZORPLMID& iPath) = 0;
  virtual HRESULT GetEntryList(ZORListPtrZORIPLMQueryFilterEntry*& oEntries) = 0;
  static const IID& ClassId() { return IID_ZORIPLMQueryFilter; }
  static const char* ClassName() { return "ZORIPLMQueryFilter"; }
};

class ZOR_HOST_API ZORIPLMSpecification : public ZORBaseUnknown {
 public:
  ZORIPLMSpecification();
  ~ZORIPLMSpecification() override;
  // Both out-pointers carry a reference.
  virtual HRESULT GetQueryFilter(ZORBaseUnknown*& oFirst, ZORIPLMQueryFilter*& oQueryFilter) = 0;
  virtual HRESULT GetIdentificator(ZORIAdpPLMIdentificator*& oIdentificator) = 0;
  static const IID& ClassId() { return IID_ZORIPLMSpecification; }
  static const char* ClassName() { return "ZORIPLMSpecification"; }
};

// The repair information of a filter's specification.
class ZOR_HOST_API ZORIPLMSpecificationFilterRepair : public ZORBaseUnknown {
 public:
  ZORIPLMSpecificationFilterRepair();
  ~ZORIPLMSpecificationFilterRepair() override;
  // oFirst counts the paths after the repair range; oSecond holds the node number of each repaired path.
  virtual HRESULT GetRepairInfo(int& oInfo, ZORListValZORUnicodeString& oFirst, ZORListValZORUnicodeString& oSecond) = 0;
  virtual HRESULT GetRepairIndexBase(int& oBase) = 0;
  virtual HRESULT GetConfigurationStrings(ZORListValZORUnicodeString& oStrings) = 0;
  static const IID& ClassId() { return IID_ZORIPLMSpecificationFilterRepair; }
  static const char* ClassName() { return "ZORIPLMSpecificationFilterRepair"; }
};
using ZORIPLMSpecificationFilterRepair_var = ZORHandle<ZORIPLMSpecificationFilterRepair>;

// Markers of occurrences in a selection path.
class ZOR_HOST_API ZORIPLMNavOccurrence : public ZORBaseUnknown {
 public:
  ZORIPLMNavOccurrence();
  ~ZORIPLMNavOccurrence() override;
  static const IID& ClassId() { return IID_ZORIPLMNavOccurrence; }
  static const char* ClassName() { return "ZORIPLMNavOccurrence"; }
};

class ZOR_HOST_API ZORIPLMNavRepOccurrence : public ZORBaseUnknown {
 public:
  ZORIPLMNavRepOccurrence();
  ~ZORIPLMNavRepOccurrence() override;
  static const IID& ClassId() { return IID_ZORIPLMNavRepOccurrence; }
  static const char* ClassName() { return "ZORIPLMNavRepOccurrence"; }
};

// The filter interface through which the host's filtering commands reach a filter service.
class ZOR_HOST_API ZORIImmFilterWebInWin : public ZORBaseUnknown {
 public:
  ZORIImmFilterWebInWin();
  ~ZORIImmFilterWebInWin() override;
  virtual HRESULT OpenExplicitFilterDialog(int ApplyMode, const ZORUnicodeString& FilterName,
                                           const ZORUnicodeString& FilterString2, const ZORUnicodeString& FilterString3,
                                           const ZORUnicodeString& FilterString4, ZORIPLMSpecification* Specification,
                                           ZORIAdpPLMIdentificator* Identificator,
                                           const ZORListPtrZORListPtrZORIAdpPLMIdentificator& FilterPaths,
                                           const ZORListPtrZORListPtrZORIAdpPLMIdentificator& AdditionalPaths) = 0;
  virtual HRESULT ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator) = 0;
  virtual HRESULT ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) = 0;
  virtual HRESULT DisplayRepairFilterWarning() = 0;
  virtual HRESULT OpenAdvancedFilterPanel(const ZORPLMID& iId) = 0;
  static ZORMetaClass* MetaObject();
  static const IID& ClassId() { return IID_ZORIImmFilterWebInWin; }
  static const char* ClassName() { return "ZORIImmFilterWebInWin"; }
};

// Base of implementations of ZORIImmFilterWebInWin: declares the interface's operations, which an
// implementation overrides; the object model reaches them through a tie.
class ZOR_HOST_API ZORImmFilterWebInWinAdapter : public ZORBaseUnknown {
 public:
  ZORImmFilterWebInWinAdapter();
  ~ZORImmFilterWebInWinAdapter() override;
  virtual HRESULT OpenExplicitFilterDialog(int ApplyMode, const ZORUnicodeString& FilterName,
                                           const ZORUnicodeString& FilterString2, const ZORUnicodeString& FilterString3,
                                           const ZORUnicodeString& FilterString4, ZORIPLMSpecification* Specification,
                                           ZORIAdpPLMIdentificator* Identificator,
                                           const ZORListPtrZORListPtrZORIAdpPLMIdentificator& FilterPaths,
                                           const ZORListPtrZORListPtrZORIAdpPLMIdentificator& AdditionalPaths);
  virtual HRESULT ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator);
  virtual HRESULT ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator);
  virtual HRESULT DisplayRepairFilterWarning();
  virtual HRESULT OpenAdvancedFilterPanel(const ZORPLMID& iId);
};

// Static services. Every out-pointer carries a reference for the caller.

class ZOR_HOST_API ZORImmFilterPLMWShopServices {
 public:
  static HRESULT ApplyFilterFromWebInWin(int iApplyMode, const ZORUnicodeString& iFilterName,
                                         const ZORUnicodeString& iString2, const ZORUnicodeString& iString3,
                                         const ZORUnicodeString& iString4, ZORIPLMQueryFilter* iQueryFilter,
                                         ZORIPLMSpecification* iSpecification, ZORIAdpPLMIdentificator* iIdentificator,
                                         ZORBaseUnknown_var& oFilter);
  static HRESULT ModifyAndStorePLMFilter(const ZORBaseUnknown_var& iFilter);
  static void NotificationPopUP(const ZORString& iKind, const ZORString& iCatalog, const ZORString& iKey,
                                uint64_t iParameter);
  static HRESULT HighlightOccurrence(const ZORListValZORPLMID& iIds);
  // Gives back the references held by a path list and deletes its paths; the list is left empty.
  static void ReleaseAdpPLMIdentificator(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths);
  static HRESULT ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator);
  static HRESULT ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator);
  static HRESULT DisplayRepairFilterWarning();
};

class ZOR_HOST_API ZORPLMSpecificationUtilities {
 public:
  // Appends to oTarget a new path for each path of iSource (null for a null path), holding the same
  // identificators with a reference of its own on each.
  static void Copy(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iSource,
                   ZORListPtrZORListPtrZORIAdpPLMIdentificator& oTarget);
};

class ZOR_HOST_API ZORT7VSearchServices {
 public:
  // Appends to oIds the identifier of each identifier string it knows.
  static HRESULT PLMIDCompletion(const ZORListValZORUnicodeString& iIdentifiers, ZORListValZORPLMID& oIds);
  static HRESULT GetFederatedURL(ZORUnicodeString& oUrl);
  static HRESULT GetTenantIdAndNls(ZORUnicodeString& oTenantId, ZORUnicodeString& oLanguage);
};

class ZOR_HOST_API ZORRQDNavConnectionServices {
 public:
  static HRESULT GetCurrentSecurityContext(ZORUnicodeString& oContext);
  static HRESULT GetCurrentUserId(ZORUnicodeString& oUserId);
};

class ZOR_HOST_API MEKNavServices {
 public:
  static HRESULT GetGrantedRoles(ZORUnicodeString& oRoles);
  static HRESULT GetDisplayNameFromPLMID(const ZORPLMID& iId, ZORUnicodeString& oName);
  // The identifier of an occurrence reached through the selection path iPath.
  static HRESULT fltGetPLMIDFromOccurrence(ZORBaseUnknown* iOccurrence, ZORPLMID& oId, ZORPathElement* iPath);
  static HRESULT fltGetAliasOfOccurrence(ZORBaseUnknown* iOccurrence, ZORUnicodeString& oAlias);
};

class ZOR_HOST_API MEKAdvFilterProbesServices {
 public:
  static void AddUsageProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                            const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                            const ZORUnicodeString& iLabel, int64_t iValue);
  static void StartPerfoProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                              const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                              const ZORUnicodeString& iLabel, const ZORUnicodeString& iStepKey);
  static void EndPerfoProbe(const ZORUnicodeString& iStepKey);
};
