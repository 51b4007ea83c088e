// The registry of host forms: the ways in which the stand-in host may behave where real hosts
// differ, each a named world setting with its values. The first value of each is the stand-in's
// usual behaviour; a test, a scenario ("host form" lines) and `zorhost serve --world` set the
// others, and the sweeps run their flows under each of them (SweptHostForms).
//
// A legitimate form is one the described host allows: a module must work with any of its values.
// A deviation is a way in which a host departs from one of the module's assumptions about the
// described host; it is played to show what that assumption protects, not to be passed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

enum class HostFormKind { Legitimate, Deviation };

struct HostFormInfo {
  const char* name;
  const char* description;
  // values[0] is the stand-in's usual behaviour; each value is named by a short text.
  std::vector<const char*> values;
  HostFormKind kind = HostFormKind::Legitimate;
};

// Every form, in the order docs/host-contracts.md lists them.
const std::vector<HostFormInfo>& HostForms();
const HostFormInfo* FindHostForm(std::string_view iName);

// One form set to one value.
struct HostFormSetting {
  std::string name;
  std::string value;
};

// Sets a form of the world until ResetWorld (which sets every form back to its first value). False,
// with nothing changed, for an unknown form or value.
bool SetHostForm(std::string_view iName, std::string_view iValue);
bool SetHostForms(const std::vector<HostFormSetting>& iSettings);
// The value a form has now; "" for an unknown form.
std::string HostForm(std::string_view iName);
void ResetHostForms();
// How often the host reached the point where a form's values differ while it was set to other than
// its first value, since the process started: 0 says no call made the form matter. 0 for an unknown
// form.
std::uint64_t HostFormUses(std::string_view iName);

// Each value of each legitimate form other than its first, one setting per run of a sweep.
std::vector<HostFormSetting> SweptHostForms();
// "name=value", as sweeps name a run.
std::string Describe(const HostFormSetting& iSetting);

}  // namespace hostsim
