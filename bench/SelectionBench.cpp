// Benchmarks of forwarding selection changes to the advanced filter panel's page.
#include "BenchSupport.h"

namespace mekbench {

// ---- Selection forwarding ----

namespace {

// Both benchmarks join this same list; PhysicalIds() must hold at least 50 entries.
std::vector<std::string> SelectionIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(PhysicalIds()[static_cast<std::size_t>(i)]);
  return ids;
}

}  // namespace

void BM_Selection_Module(benchmark::State& ioState) {
  FreshWorld();
  OpenPanel(PhysicalIds()[0]);
  const std::vector<std::string> ids = SelectionIds();
  const std::vector<hostsim::SelectionEntry> selection = {
      {false, {{hostsim::PathElementSpec::Occurrence, ids, "Bolt 'M8'.1"}}}};
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  // One change goes out before the timed loop and its script is compared with the expected text,
  // where the alias's two apostrophes are already written escaped.
  hostsim::ChangeSelection(selection);
  if (LastScript(kPanel) != U16("PassCSOToUI('" + joined + "','Bolt \\'M8\\'.1');"))
    Fail("selection script differs from the baseline");
  for (auto _ : ioState) {
    // Closing and reopening the panel stays outside the timing, so only the forwarding is
    // measured.
    ioState.PauseTiming();
    hostsim::CloseWindow(kPanel);
    OpenPanel(PhysicalIds()[0]);
    ioState.ResumeTiming();
    // One iteration is the whole batch, so PrintTable divides its time by kSelectionChanges for
    // the cost per change.
    for (int i = 0; i < kSelectionChanges; ++i) hostsim::ChangeSelection(selection);
  }
  SetPathsCounter(ioState, kSelectionChanges);
  ReleaseService();
  hostsim::ResetWorld();
}

void BM_Selection_Baseline(benchmark::State& ioState) {
  std::vector<std::u16string> ids;
  for (const std::string& id : SelectionIds()) ids.push_back(U16(id));
  const std::u16string alias = u"Bolt 'M8'.1";
  for (auto _ : ioState) {
    for (int i = 0; i < kSelectionChanges; ++i) {
      // Joining and escaping start afresh for each change; only the ids' conversion to UTF-16 is
      // done before the timing.
      std::u16string content;
      for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k) content.push_back(u',');
        content.append(ids[k]);
      }
      std::u16string script = u"PassCSOToUI('";
      AppendEscaped(script, content);
      script.append(u"','");
      // Copied unescaped, the apostrophes around M8 would end the single-quoted script argument
      // early.
      AppendEscaped(script, alias);
      script.append(u"');");
      benchmark::DoNotOptimize(script.data());
    }
  }
  SetPathsCounter(ioState, kSelectionChanges);
}

}  // namespace mekbench
