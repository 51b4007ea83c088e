// The host application frame: UI components and their pages, component controllers, the current
// viewer, layout, editor and selection, event subscription, the message catalog, the environment,
// start-up arguments and the pointer-check report.
#pragma once

#include "ZORFoundation.h"

class ZORCAfrComponentControllerArg;
class ZORICAfrComponentController;
class ZORNotification;

extern ZOR_HOST_API const IID IID_ZORICAfrComponent;
extern ZOR_HOST_API const IID IID_ZORICAfrComponentElement;
extern ZOR_HOST_API const IID IID_ZORICAfrProperty;
extern ZOR_HOST_API const IID IID_ZORICAfrUrlViewer;
extern ZOR_HOST_API const IID IID_ZORICAfrComponentController;
extern ZOR_HOST_API const IID IID_ZORIImmFilterWebInWin;

// A property of a page element. SetValue of "Url" (a boxed string) loads that page; of
// "UseContextMenuFlag" (a boxed int, 1 or 0) turns the page's context menu on or off.
class ZOR_HOST_API ZORICAfrProperty : public ZORBaseUnknown {
 public:
  ZORICAfrProperty();
  ~ZORICAfrProperty() override;
  virtual HRESULT SetValue(const ZORBaseUnknown_var& iValue, bool iNotify) = 0;
  static const IID& ClassId() { return IID_ZORICAfrProperty; }
  static const char* ClassName() { return "ZORICAfrProperty"; }
};

// The browser view of a page element: ExecuteScript runs a script text in the page.
class ZOR_HOST_API ZORICAfrUrlViewer : public ZORBaseUnknown {
 public:
  ZORICAfrUrlViewer();
  ~ZORICAfrUrlViewer() override;
  virtual HRESULT ExecuteScript(const ZORUnicodeString& iScript) = 0;
  static const IID& ClassId() { return IID_ZORICAfrUrlViewer; }
  static const char* ClassName() { return "ZORICAfrUrlViewer"; }
};

// An element of a component, as its description file names it.
class ZOR_HOST_API ZORICAfrComponentElement : public ZORBaseUnknown {
 public:
  ZORICAfrComponentElement();
  ~ZORICAfrComponentElement() override;
  // oProperty carries a reference; null when the element has no such property.
  virtual HRESULT GetProperty(const ZORString& iName, ZORICAfrProperty*& oProperty) = 0;
  static const IID& ClassId() { return IID_ZORICAfrComponentElement; }
  static const char* ClassName() { return "ZORICAfrComponentElement"; }
};

// A UI component built from a description file, known by its instance name.
class ZOR_HOST_API ZORICAfrComponent : public ZORBaseUnknown {
 public:
  ZORICAfrComponent();
  ~ZORICAfrComponent() override;
  virtual HRESULT SetVisible(bool iVisible) = 0;
  virtual HRESULT SetTitle(const ZORUnicodeString& iTitle) = 0;
  // The 3D viewer the component is attached to; an empty handle detaches it.
  virtual HRESULT SetViewer(const ZORBaseUnknown_var& iViewer) = 0;
  virtual HRESULT GetViewer(ZORBaseUnknown_var& oViewer) = 0;
  // oElement carries a reference; null when the component has no element of that name.
  virtual HRESULT GetComponentElement(ZORICAfrComponentElement*& oElement, const ZORString& iName) = 0;
  // The component keeps the controller with a reference and delivers its events to it.
  virtual HRESULT SetController(ZORICAfrComponentController* iController) = 0;
  static const IID& ClassId() { return IID_ZORICAfrComponent; }
  static const char* ClassName() { return "ZORICAfrComponent"; }
};

// Receives the events of a component.
class ZOR_HOST_API ZORICAfrComponentController : public ZORBaseUnknown {
 public:
  ZORICAfrComponentController();
  ~ZORICAfrComponentController() override;
  virtual HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) = 0;
  static ZORMetaClass* MetaObject();
  static const IID& ClassId() { return IID_ZORICAfrComponentController; }
  static const char* ClassName() { return "ZORICAfrComponentController"; }
};

// An event of a component: "JSMessage" (a page message: element 1 of the arguments is the boxed
// message text) or "PanelClosed" (the window was closed).
class ZOR_HOST_API ZORCAfrComponentControllerArg : public ZORBaseUnknown {
 public:
  ZORCAfrComponentControllerArg(ZORString iEventID, ZORString iPropertyID, ZORListValZORBaseUnknown_var iArguments);
  ~ZORCAfrComponentControllerArg() override;
  const ZORString& GetEventID() const { return m_eventID; }
  const ZORString& GetPropertyID() const { return m_propertyID; }
  // Addressed from 1.
  const ZORListValZORBaseUnknown_var& GetArguments() const { return m_arguments; }

 private:
  ZORString m_eventID;
  ZORString m_propertyID;
  ZORListValZORBaseUnknown_var m_arguments;
};

class ZOR_HOST_API ZORCAfrComponentServices {
 public:
  // oComponent carries a reference; null when it cannot be made, also when the instance name is in
  // use.
  static HRESULT ZORCAfrInstantiateComponent(const ZORString& iDescriptionFile, const ZORString& iComponentName,
                                             const ZORString& iInstanceName, ZORICAfrComponent*& oComponent);
  static HRESULT ZORCAfrInstantiateComponent(ZORICAfrComponent*& oComponent, const ZORString& iDescriptionFile,
                                             const ZORString& iComponentName, const ZORString& iInstanceName);
  // The live component of that instance name, with a reference, or null.
  static HRESULT ZORCAfrGetComponent(const ZORString& iInstanceName, ZORICAfrComponent*& oComponent);
  // Closes the component's window and releases the component and its controller at once.
  static HRESULT ZORCAfrDeleteComponent(const ZORString& iInstanceName);
};

// Publishers and subscribers of notifications.
class ZOREventSubscriber;
using ZORSubscriberMethod = void (ZOREventSubscriber::*)(const char* iEventName, void* iPublisher,
                                                         ZORNotification* iNotification, void* iClientData,
                                                         int iCallbackId);

// An object that can subscribe to notifications. Its subscriptions end when it is destroyed.
class ZOR_HOST_API ZOREventSubscriber : public ZORBaseUnknown {
 public:
  ZOREventSubscriber();
  ~ZOREventSubscriber() override;
  // Calls iMethod on this object for every notification named iEventName that iPublisher sends.
  // Returns the subscription's identifier (positive), or 0 when none was made.
  int AddCallback(ZORBaseUnknown* iPublisher, const char* iEventName, ZORSubscriberMethod iMethod,
                  void* iClientData);
  HRESULT RemoveCallback(int iCallbackId);
  static ZORMetaClass* MetaObject();
  static const char* ClassName() { return "ZOREventSubscriber"; }
  ZORMetaClass* GetMetaObject() const override;
};

class ZOR_HOST_API ZORNotification : public ZORBaseUnknown {
 public:
  ZORNotification();
  ~ZORNotification() override;
  static ZORMetaClass* MetaObject();
  static const char* ClassName() { return "ZORNotification"; }
  ZORMetaClass* GetMetaObject() const override;
};

class ZOR_HOST_API ZORCommand : public ZOREventSubscriber {
 public:
  explicit ZORCommand(ZORCommand* iFather = nullptr);
  ~ZORCommand() override;
  static ZORMetaClass* MetaObject();
  static const char* ClassName() { return "ZORCommand"; }
  ZORMetaClass* GetMetaObject() const override;
};

class ZORFrmEditor;

// Base of component controllers: a command that receives its component's events.
class ZOR_HOST_API ZORCAfrAdapterCAfrComponentController : public ZORCommand {
 public:
  ZORCAfrAdapterCAfrComponentController(ZORCommand* iParent, ZORFrmEditor* iEditor, bool iFlag1, bool iFlag2,
                                        bool iFlag3);
  ~ZORCAfrAdapterCAfrComponentController() override;
  virtual HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg);
  virtual HRESULT ComponentActionOnDisplayMenu(ZORCAfrComponentControllerArg* iArg);
};

// The editor's set of selected objects.
class ZOR_HOST_API ZORCSO : public ZORBaseUnknown {
 public:
  ZORCSO();
  ~ZORCSO() override;
  virtual int GetSize() = 0;
  static const char* ClassName() { return "ZORCSO"; }
};

class ZOR_HOST_API ZORFrmEditor : public ZORBaseUnknown {
 public:
  ZORFrmEditor();
  ~ZORFrmEditor() override;
  // Borrowed; null when there is no current editor.
  static ZORFrmEditor* GetCurrentEditor();
  // Borrowed; null when the editor has no selection set.
  virtual ZORCSO* GetCSO() = 0;
  static const char* ClassName() { return "ZORFrmEditor"; }
};

class ZOR_HOST_API ZORFrmLayout : public ZORBaseUnknown {
 public:
  ZORFrmLayout();
  ~ZORFrmLayout() override;
  // Borrowed; null when there is no layout.
  static ZORFrmLayout* GetCurrentLayout();
  static const char* ClassName() { return "ZORFrmLayout"; }
};

class ZOR_HOST_API ZORVizViewer : public ZORBaseUnknown {
 public:
  ZORVizViewer();
  ~ZORVizViewer() override;
  // Borrowed; null when there is no current 3D viewer.
  static ZORVizViewer* GetCurrentViewer();
  static const char* ClassName() { return "ZORVizViewer"; }
};

// One selected object as a path from the root to the object.
class ZOR_HOST_API ZORPathElement : public ZORBaseUnknown {
 public:
  ZORPathElement();
  ~ZORPathElement() override;
  // The element of the path answering iIID, with a reference, or null.
  virtual ZORBaseUnknown* SearchElement(const IID& iIID) = 0;
  // The part of the path from the root to the element of class iClassName, with a reference, or null.
  virtual ZORPathElement* GetSubPath(const char* iClassName) = 0;
  // Starts a walk from the leaf towards the root.
  virtual void InitToLeafElement() = 0;
  // The next element of the walk (borrowed), or null at the end.
  virtual ZORBaseUnknown* NextFatherElement() = 0;
  static const char* ClassName() { return "ZORPathElement"; }
};

// Sent by a selection set when its content changes.
class ZOR_HOST_API ZORCSOChangeNotification : public ZORNotification {
 public:
  ZORCSOChangeNotification(ZORListPtrZORBaseUnknown iFirst, ZORListPtrZORBaseUnknown iSecond);
  ~ZORCSOChangeNotification() override;
  // The objects concerned by the change (the first list), and those no longer concerned (the second).
  const ZORListPtrZORBaseUnknown& GetFirstList() const { return m_first; }
  const ZORListPtrZORBaseUnknown& GetSecondList() const { return m_second; }
  static ZORMetaClass* MetaObject();
  static const char* ClassName() { return "ZORCSOChangeNotification"; }
  ZORMetaClass* GetMetaObject() const override;

 private:
  ZORListPtrZORBaseUnknown m_first;
  ZORListPtrZORBaseUnknown m_second;
};

class ZOR_HOST_API ZORMsgCatalog {
 public:
  // The text of iKey in iCatalog, with iParameters put in; iDefault when there is none.
  static ZORUnicodeString BuildMessage(const char* iCatalog, const char* iKey, const ZORUnicodeString* iParameters,
                                       int iParameterCount, const ZORUnicodeString& iDefault);
};

// The value of an environment variable, or null when it is not set.
ZOR_HOST_API const char* ZORGetEnv(const char* iName);

// The value of a start-up argument. E_FAIL, leaving oValue untouched, when it was not given.
ZOR_HOST_API HRESULT QMTSysTSGetArg(const char* iName, int& ioIndex, int& ioCount, ZORUnicodeString& oValue);

// Reports a pointer found null where it must not be, then returns.
ZOR_HOST_API void Check_Pointer_Failed__(const char* iExpression, const char* iSourceFile, int iLine);
