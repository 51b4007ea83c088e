// A module whose functions give back references they were never handed, as a module must not: a
// pointer a getter only lends, and one reference more than it took.
#include <iterator>

#include "ZORPLM.h"

namespace {

const ZORRegistrationEntry RegistrationTable[] = {nullptr};
ZOROMModule Module(ZOROMModuleInfo{std::begin(RegistrationTable), std::end(RegistrationTable)});

}  // namespace

extern "C" {

void FaultReleaseCurrentViewer() { ZORVizViewer::GetCurrentViewer()->Release(); }
void FaultReleaseCurrentLayout() { ZORFrmLayout::GetCurrentLayout()->Release(); }
void FaultReleaseCurrentEditor() { ZORFrmEditor::GetCurrentEditor()->Release(); }
void FaultReleaseSelection() { ZORFrmEditor::GetCurrentEditor()->GetCSO()->Release(); }
void FaultReleaseImplementation(ZORBaseUnknown* iObject) { iObject->GetImpl()->Release(); }

void FaultReleaseComponentTwice(const char* iInstanceName) {
  ZORICAfrComponent* component = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, component);
  component->Release();
  component->Release();
}

void FaultAddRefOnceReleaseTwice(ZORBaseUnknown* iObject) {
  iObject->AddRef();
  iObject->Release();
  iObject->Release();
}

// A reference taken on a lent object and never given back: a leak.
void FaultKeepTheViewer() { ZORVizViewer::GetCurrentViewer()->AddRef(); }

// The right use, for contrast: a lent pointer kept is taken a reference on first.
void KeepAndGiveBackTheViewer() {
  ZORVizViewer* viewer = ZORVizViewer::GetCurrentViewer();
  viewer->AddRef();
  viewer->Release();
}

}  // extern "C"

// Calls whose arguments break the host's contracts, one fault each.
namespace {

class Subscriber final : public ZOREventSubscriber {
 public:
  // Walks the first entry without starting the walk, and asks about a null occurrence.
  void OnChange(const char*, void*, ZORNotification* iNotification, void*, int) {
    auto* change = dynamic_cast<ZORCSOChangeNotification*>(iNotification);
    if (!change || change->GetFirstList().Size() == 0) return;
    auto* path = dynamic_cast<ZORPathElement*>(change->GetFirstList()[1]);
    if (!path) return;
    path->NextFatherElement();
    ZORPLMID id;
    MEKNavServices::fltGetPLMIDFromOccurrence(nullptr, id, path);
  }
  // Walks the occurrence's sub-path rightly, then names that sub-path as the selection path.
  void OnChangeThroughSubPath(const char*, void*, ZORNotification* iNotification, void*, int) {
    auto* change = dynamic_cast<ZORCSOChangeNotification*>(iNotification);
    if (!change || change->GetFirstList().Size() == 0) return;
    auto* path = dynamic_cast<ZORPathElement*>(change->GetFirstList()[1]);
    if (!path) return;
    ZORPathElement* subPath = path->GetSubPath(ZORIPLMNavOccurrence::ClassName());
    if (!subPath) return;
    subPath->InitToLeafElement();
    ZORPLMID id;
    if (ZORBaseUnknown* occurrence = subPath->NextFatherElement())
      MEKNavServices::fltGetPLMIDFromOccurrence(occurrence, id, subPath);
    subPath->Release();
  }
};

// A controller whose base is given an editor's flag set: this host defines no such controller.
class FlaggedController final : public ZORCAfrAdapterCAfrComponentController {
 public:
  FlaggedController() : ZORCAfrAdapterCAfrComponentController(nullptr, nullptr, true, false, false) {}
};

}  // namespace

extern "C" {

void FaultOutParameterNotEmpty(const char* iInstanceName) {
  ZORICAfrComponent* component = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, component);
  ZORICAfrComponent* held = component;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, component);
  held->Release();
  component->Release();
}

void FaultEmptyInstanceName() { ZORCAfrComponentServices::ZORCAfrDeleteComponent(""); }

void FaultSetControllerWithoutController(ZORICAfrComponent* iComponent) { iComponent->SetController(nullptr); }

void FaultSetViewerWithAComponent(ZORICAfrComponent* iComponent) {
  iComponent->SetViewer(ZORBaseUnknown_var::Share(iComponent));
}

void FaultUrlBoxedAsInt(ZORICAfrProperty* iUrl) {
  ZORBaseUnknown_var boxed;
  ZORBoxingOfint::Box(1, boxed);
  iUrl->SetValue(boxed, false);
}

void FaultContextMenuFlagTwo(ZORICAfrProperty* iFlag) {
  ZORBaseUnknown_var boxed;
  ZORBoxingOfint::Box(2, boxed);
  iFlag->SetValue(boxed, false);
}

void FaultSubscribeToAnUnknownNotification(ZORBaseUnknown* iPublisher) {
  auto* subscriber = new Subscriber;
  subscriber->AddCallback(iPublisher, "NoSuchNotification", static_cast<ZORSubscriberMethod>(&Subscriber::OnChange),
                          nullptr);
  subscriber->Release();
}

void FaultRemoveNoSubscription() {
  auto* subscriber = new Subscriber;
  subscriber->RemoveCallback(0);
  subscriber->Release();
}

// Subscribed correctly; its handler then makes two faults. The caller gives the subscriber back.
ZORBaseUnknown* SubscribeFaultyWalker(ZORBaseUnknown* iPublisher) {
  auto* subscriber = new Subscriber;
  subscriber->AddCallback(iPublisher, ZORCSOChangeNotification::ClassName(),
                          static_cast<ZORSubscriberMethod>(&Subscriber::OnChange), nullptr);
  return subscriber;
}

void FaultAddSimplePath(ZORIPLMQueryFilter* iFilter) { iFilter->AddPath(ZORPLMID::MakeSimple(u"A", u"A"), 0); }

void FaultAddPathWithFlags(ZORIPLMQueryFilter* iFilter, const ZORPLMID* iPath) { iFilter->AddPath(*iPath, 1); }

void FaultHighlightNullIdentifier() {
  ZORListValZORPLMID ids;
  ids.Append(ZORPLMID_Null);
  ZORImmFilterPLMWShopServices::HighlightOccurrence(ids);
}

void FaultPopUpWithoutKey() { ZORImmFilterPLMWShopServices::NotificationPopUP("POPUP", "Catalog", "", 0); }

void FaultIdentifierOfNoIdentificator() {
  ZORPLMID id;
  ZORPLMID::GetPLMIDFromAdpIdentificator(nullptr, id);
}

void FaultImplementationWithFlag(ZORBaseUnknown* iObject) { iObject->GetImpl(1); }

void FaultMessageWithParametersMissing() {
  ZORMsgCatalog::BuildMessage("Catalog", "Key", nullptr, 2, ZORUnicodeString());
}

void FaultArgumentWithNegativeIndex() {
  int index = -1;
  int count = 0;
  ZORUnicodeString value;
  QMTSysTSGetArg("Url", index, count, value);
}

void FaultEnvironmentWithoutName() { ZORGetEnv(""); }

void FaultControllerWithAFlag() { (new FlaggedController)->Release(); }

// Subscribed correctly; its handler names a sub-path as the selection path. The caller gives the
// subscriber back.
ZORBaseUnknown* SubscribeSubPathWalker(ZORBaseUnknown* iPublisher) {
  auto* subscriber = new Subscriber;
  subscriber->AddCallback(iPublisher, ZORCSOChangeNotification::ClassName(),
                          static_cast<ZORSubscriberMethod>(&Subscriber::OnChangeThroughSubPath), nullptr);
  return subscriber;
}

// Asks the host to give back the references of a path list the module never was handed.
void FaultReleasePathsItDoesNotOwn(ZORListPtrZORListPtrZORIAdpPLMIdentificator* ioPaths) {
  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(*ioPaths);
}

}  // extern "C"
