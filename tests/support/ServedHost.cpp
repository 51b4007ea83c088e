/*
 * Runs the host program in child processes and talks HTTP/1.1 to it over loopback sockets.
 * RunHostProgram collects both output streams until the program ends or its time is up. ServedHost
 * keeps a server running: its constructor reads the two ports and the token from the server's
 * output, and the request methods build on them. Those methods go through Request, which opens a
 * connection per call, while Connect, SendAll and ReadResponse let a caller keep one open. Stop
 * ends the child and reaps it, and the destructor calls it if nobody has.
 */
#include "support/ServedHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace mektest {

using nlohmann::json;

std::string HostProgram() {
  // A variable that is set wins even when it is empty, since only a null result falls through to
  // the build tree.
  if (const char* path = std::getenv("ZORHOST_PROGRAM")) return path;
  // The build tree puts the host program next to the tests: build/<preset>/hostsim/zorhost.
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "hostsim/zorhost/zorhost").string();
}

std::vector<std::string> ModuleArguments() {
  if (const char* path = std::getenv("MEK_MODULE_PATH")) return {"--module", path};
  return {};
}

int Connect(int iPort) {
  // Close-on-exec keeps the socket out of host programs started later, which would otherwise hold
  // the connection open after it is closed here.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(iPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int iFd, const std::string& iData) {
  for (std::size_t sent = 0; sent < iData.size();) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = send(iFd, iData.data() + sent, iData.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Pass the same ioPending for every response of one connection, as it may already hold the start
// of the next. On false, oReply may be partly filled: the status is set before the body is read.
bool ReadResponse(int iFd, std::string& ioPending, Reply& oReply) {
  char buffer[16384];
  std::size_t headerEnd;
  while ((headerEnd = ioPending.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(iFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    ioPending.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string header = ioPending.substr(0, headerEnd);
  // Parsed by hand: a load test reads thousands of these, and the client must not be what it measures.
  oReply.status = header.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(header.c_str() + 9) : 0;
  // Stays 0 without a Content-Length field, and the response then ends at its blank line.
  std::size_t length = 0;
  // Field names may come in any case, so the search uses a lowered copy; oReply.head keeps the
  // text as sent.
  std::string lower = header;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a line, so a field such as
  // X-Content-Length does not count. The 17 skips the line break (2) and the name with its colon
  // (15).
  if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  // The 4 is the blank-line separator. With headerEnd 80 and length 20, reading goes on until 104
  // bytes are there.
  while (ioPending.size() < headerEnd + 4 + length) {
    const ssize_t n = recv(iFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    ioPending.append(buffer, static_cast<std::size_t>(n));
  }
  oReply.body = ioPending.substr(headerEnd + 4, length);
  oReply.head = header;
  // Removes just this response; bytes after it stay for the next call.
  ioPending.erase(0, headerEnd + 4 + length);
  return true;
}

// Gives status 0 when no connection could be made or no status line was found. The body is
// whatever follows the header, without any decoding.
Reply Request(int iPort, const std::string& iMethod, const std::string& iTarget, const std::vector<std::string>& iHeaders,
              const std::string& iBody) {
  const int fd = Connect(iPort);
  if (fd < 0) return {};
  std::string request = iMethod + " " + iTarget + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const std::string& header : iHeaders) {
    // The match is case-sensitive: a caller replacing the header has to spell it "Host:".
    hasHost |= header.rfind("Host:", 0) == 0;
    request += header + "\r\n";
  }
  if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(iPort) + "\r\n";
  request += "Connection: close\r\nContent-Length: " + std::to_string(iBody.size()) + "\r\n\r\n" + iBody;
  // The result is not needed: whatever the server sent back is read below even if it stopped
  // taking the request early.
  SendAll(fd, request);
  std::string response;
  char buffer[4096];
  // The request asks for Connection: close, so the end of the stream marks the end of the response
  // and no length is parsed.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  Reply reply;
  std::smatch status;
  if (std::regex_search(response, status, std::regex("^HTTP/1\\.1 (\\d{3})"))) reply.status = std::stoi(status[1]);
  const std::size_t bodyAt = response.find("\r\n\r\n");
  if (bodyAt != std::string::npos) {
    reply.body = response.substr(bodyAt + 4);
    reply.head = response.substr(0, bodyAt);
  }
  return reply;
}

namespace {

// Reads what is there on iFd without blocking; false at its end.
bool Drain(int iFd, std::string& oText) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(iFd, buffer, sizeof buffer);
    if (n > 0) {
      oText.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // EAGAIN means nothing more for now. A read of 0 is the end of the stream and gives false, as
    // do other errors.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

}  // namespace

Ended RunHostProgram(const std::vector<std::string>& iArguments, std::chrono::milliseconds iWait) {
  int out[2], err[2];
  Ended ended;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return ended;
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so they survive execv while the
    // original pipe ends are closed by it.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const std::string program = HostProgram();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : iArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and buffered output
    // copied from the test process.
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Reading must not block: waiting on one pipe would leave the other to fill up and stall the
  // child, and would overrun iWait.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const auto end = std::chrono::steady_clock::now() + iWait;
  int status = 0;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < end) {
    Drain(out[0], ended.out);
    Drain(err[0], ended.err);
    // With WNOHANG, waitpid gives 0 while the child still runs.
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    // The second waitpid reaps the killed child. exited stays false, so the status remains -1, but
    // the output so far is kept.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Picks up what the child wrote between the last pass of the loop and its end.
  Drain(out[0], ended.out);
  Drain(err[0], ended.err);
  close(out[0]);
  close(err[0]);
  if (exited) ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

ServedHost::ServedHost(const std::vector<std::string>& iArguments, unsigned iDescriptors) {
  // The argument vector is made before the fork: the child only calls what is safe after it.
  const std::string program = HostProgram();
  // The caller's arguments are appended last, after the port and the module.
  std::vector<std::string> arguments{program, "serve", "--port", "0"};
  const std::vector<std::string> module = ModuleArguments();
  arguments.insert(arguments.end(), module.begin(), module.end());
  arguments.insert(arguments.end(), iArguments.begin(), iArguments.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change from here until
  // execv.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (iDescriptors) {
      // Set in the child, so the test process keeps its own limit; the limit carries over execv.
      // Soft and hard are equal, so an unprivileged program cannot raise it again.
      const rlimit limit{iDescriptors, iDescriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and the read below would never see the
  // end if the child died early.
  close(out[1]);
  m_out = out[0];
  std::smatch address;
  const std::regex opened("zorhost: pages at http://127\\.0\\.0\\.1:(\\d+)/webapps/\n"
                          "zorhost: open http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)\n");
  char buffer[512];
  // A read may stop in the middle of a line, so all the output so far is searched each time. The
  // line break closing the pattern keeps a half-read token from matching.
  while (!std::regex_search(m_output, address, opened)) {
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    // The output ended before the addresses came: port stays 0 and Started gives false. m_pid is
    // still set, so the destructor reaps the child.
    if (n <= 0) return;
    m_output.append(buffer, static_cast<std::size_t>(n));
  }
  pagesPort = std::stoi(address[1]);
  port = std::stoi(address[2]);
  token = address[3];
}

ServedHost::~ServedHost() {
  // A pid of -1 must not reach Stop, because kill would take it as every process it may signal.
  if (m_pid > 0 && !m_stopped) Stop();
  if (m_out >= 0) close(m_out);
}

// Call it once, and only with a child running. A program ended by the default signal 15 itself,
// rather than exiting, gives 128 + 15 = 143.
int ServedHost::Stop(std::string* oOutput, int iSignal) {
  // Keeps the destructor from signalling the pid again once it is reaped and may belong to another
  // process.
  m_stopped = true;
  kill(m_pid, iSignal);
  char buffer[512];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(m_out, buffer, sizeof buffer)) > 0;) m_output.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(m_pid, &status, 0);
  if (oOutput) *oOutput = m_output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Reply ServedHost::Get(const std::string& iTarget) const { return Request(port, "GET", iTarget, {TokenHeader()}); }

Reply ServedHost::PagePost(const std::string& iTarget, const std::string& iKey, const std::string& iBody) const {
  // Page requests go to the pages' port with the page key; the shell's token is not sent.
  return Request(pagesPort, "POST", iTarget, {PageHeader(iKey), "Content-Type: application/json"}, iBody);
}

Reply ServedHost::PageGet(const std::string& iTarget, const std::string& iKey) const {
  return Request(pagesPort, "GET", iTarget, {PageHeader(iKey)});
}

std::string ServedHost::PageMessageRequest(const std::string& iKey, const std::string& iBody) const {
  // Has no Connection: close, so the connection can carry further messages; ReadResponse reads the
  // answers.
  return "POST /api/page/message HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(pagesPort) + "\r\n" + PageHeader(iKey) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(iBody.size()) + "\r\n\r\n" + iBody;
}

Reply ServedHost::Post(const std::string& iTarget, const json& iBody) const {
  return Request(port, "POST", iTarget, {TokenHeader(), "Content-Type: application/json"}, iBody.dump());
}

// Parsing does not throw: a body that is not JSON gives a discarded value, which Components turns
// into an empty array.
json ServedHost::State() const { return json::parse(Get("/api/state").body, nullptr, false); }

Reply ServedHost::Command(const std::string& iCommand) const { return Post("/api/command", {{"command", iCommand}}); }

std::string ServedHost::PageKey(const std::string& iComponent) const {
  // Asks the server for its state on each call, so the key is the current one.
  for (const json& component : Components())
    if (component.value("name", "") == iComponent && component.contains("page") && component["page"].is_object())
      return component["page"].value("key", "");
  return "";
}

bool ServedHost::HasComponent(const std::string& iComponent) const {
  for (const json& component : Components())
    if (component.value("name", "") == iComponent) return true;
  return false;
}

json ServedHost::Components() const {
  const json state = State();
  if (!state.is_object() || !state.contains("components") || !state["components"].is_array()) return json::array();
  return state["components"];
}

long ServedHost::MemoryKb(const std::string& iField) const {
  // Fields look like "VmRSS:   1234 kB". The colon in the comparison demands the whole name, and
  // strtol skips the blanks and stops before the unit, giving 1234.
  std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(iField + ":", 0) == 0) return std::strtol(line.c_str() + iField.size() + 1, nullptr, 10);
  return -1;
}

}  // namespace mektest
