// `zorhost serve` in a child process, as a browser's neighbours see it: plain HTTP requests on
// loopback sockets. Shared by the server's functional tests and its load tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mektest {

std::string HostProgram();
// The arguments that make the host program load the module under test: `--module` and what
// MEK_MODULE_PATH names, or none (the program's own build's module) when it is not set.
std::vector<std::string> ModuleArguments();

struct Reply {
  int status = 0;
  std::string body;
  std::string head;  // the status line and the header fields, as sent
};

// A blocking TCP connection to 127.0.0.1:iPort; -1 when it cannot be made.
int Connect(int iPort);
// Sends all of iData; false when the connection broke.
bool SendAll(int iFd, const std::string& iData);
// Reads one HTTP/1.1 response with a Content-Length body from a kept-alive connection, using
// ioPending for bytes read past it. False when the connection ended first.
bool ReadResponse(int iFd, std::string& ioPending, Reply& oReply);

// One request on its own connection; the Host header is the server's unless iHeaders gives one.
Reply Request(int iPort, const std::string& iMethod, const std::string& iTarget,
              const std::vector<std::string>& iHeaders = {}, const std::string& iBody = "");

// The outcome of a program run to its end.
struct Ended {
  int status = -1;  // exit status, 128 + signal when killed, -1 when it did not end in time
  std::string out, err;
};
// Runs the host program with iArguments and waits up to iWait for it to end (killed after that).
Ended RunHostProgram(const std::vector<std::string>& iArguments, std::chrono::milliseconds iWait);

// `zorhost serve --port 0` in a child process, until Stop.
class ServedHost {
 public:
  // `zorhost serve --port 0` followed by iArguments (for instance "--record", FILE); with
  // iDescriptors, the program may open that many descriptors at most (its connection cap follows).
  explicit ServedHost(const std::vector<std::string>& iArguments = {}, unsigned iDescriptors = 0);
  ~ServedHost();
  ServedHost(const ServedHost&) = delete;
  ServedHost& operator=(const ServedHost&) = delete;

  bool Started() const { return port > 0; }
  pid_t Pid() const { return m_pid; }

  // Sends iSignal and waits; the exit status, and all the program printed on standard output.
  int Stop(std::string* oOutput = nullptr, int iSignal = 15);

  std::string TokenHeader() const { return "X-Zorhost-Token: " + token; }
  // What the page of a load sends: its key, on the pages' port.
  static std::string PageHeader(const std::string& iKey) { return "X-Zorhost-Page: " + iKey; }
  Reply PagePost(const std::string& iTarget, const std::string& iKey, const std::string& iBody) const;
  Reply PageGet(const std::string& iTarget, const std::string& iKey) const;
  // The whole request of a page message, for a kept-alive connection to the pages' port.
  std::string PageMessageRequest(const std::string& iKey, const std::string& iBody) const;
  Reply Get(const std::string& iTarget) const;
  Reply Post(const std::string& iTarget, const nlohmann::json& iBody) const;
  nlohmann::json State() const;
  Reply Command(const std::string& iCommand) const;
  // The key handed to the page the component loaded, or "" when it has none.
  std::string PageKey(const std::string& iComponent) const;
  bool HasComponent(const std::string& iComponent) const;
  // The components the shell's state lists; none when the state could not be read.
  nlohmann::json Components() const;
  // A field of /proc/PID/status in kB (VmRSS, VmHWM); -1 when unreadable.
  long MemoryKb(const std::string& iField) const;

  int port = 0;       // the shell's
  int pagesPort = 0;  // the pages'
  std::string token;

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_stopped = false;
  std::string m_output;
};

}  // namespace mektest
