// Load tests of `zorhost serve` on loopback: hostile local clients and long sessions. Each test
// starts its own server, is bounded in count and time, and asserts a figure with a wide margin
// over what it measures (the figures are in docs/serve.md); each prints what it measured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ServedHost.h"

namespace {

using nlohmann::json;
using mektest::Reply;
using mektest::ServedHost;
using Clock = std::chrono::steady_clock;

// Gives fractional milliseconds, so a reply faster than 1 ms still shows as, say, 0.4. The tests
// divide the result by 1000 where they need seconds.
double Ms(Clock::duration iDuration) { return std::chrono::duration<double, std::milli>(iDuration).count(); }

// The bracketed tag has the width of gtest's own "[ RUN      ]" tags, so the measured figures line
// up with the test log and are easy to pick out.
void Figure(const std::string& iText) { std::printf("[ figure   ] %s\n", iText.c_str()); }

// The test holds many sockets at once: the soft descriptor limit goes up to the hard one.
bool RaiseDescriptorLimit(rlim_t iNeeded) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < iNeeded) {
    // An unprivileged process can lift its soft limit only as far as the hard one. With soft 1024,
    // hard 4096 and 1200 needed this asks for 1200; with hard 1100 it asks for 1100 and the method
    // then returns false.
    limit.rlim_cur = std::min(limit.rlim_max, std::max(iNeeded, limit.rlim_cur));
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back, because the result of setrlimit is not looked at: the return value rests on the
    // limit now in force, not on the one asked for.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= iNeeded;
}

// Closes its sockets at the end of the scope.
struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) close(fd);
  }
};

// Stops at the first connection that fails and gives back the sockets opened so far, so a
// shortfall shows only in the size of fds. Callers compare that size with iCount before they go
// on.
Sockets Open(int iPort, int iCount) {
  Sockets sockets;
  for (int i = 0; i < iCount; ++i) {
    const int fd = mektest::Connect(iPort);
    if (fd < 0) break;
    sockets.fds.push_back(fd);
  }
  return sockets;
}

// Whether the server closed the connection (it sends nothing else to these clients).
bool ClosedByServer(int iFd, int iWaitMs = 0) {
  pollfd poll{iFd, POLLIN | POLLRDHUP, 0};
  // A timeout or a poll error counts as still open. With the default wait of 0 this is a plain
  // look that never blocks.
  if (::poll(&poll, 1, iWaitMs) <= 0) return false;
  char byte;
  // A result of 0 is an orderly end of the stream and a negative one a reset. A byte that does
  // arrive is consumed and means the connection is open.
  return recv(iFd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A request header that never ends within a test, sent a byte at a time.
std::string EndlessHeader(int iPort) {
  // The text holds single line ends but no blank line. Senders index it modulo its size, so after
  // the last x they start again at G, and even the wrapped stream never ends the header. With a
  // five-digit port it is 256 bytes long, over four minutes at one byte a second.
  std::string header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(iPort) + "\r\nX-Slow: ";
  header.append(200, 'x');
  return header;
}

// Builds a whole request that carries the host's token. The body is appended for any method, but
// its type and length are announced only for POST, so a GET must be given an empty body or the
// extra bytes would run into the next request on the connection.
std::string Target(const ServedHost& iHost, const std::string& iMethod, const std::string& iTarget, const std::string& iBody) {
  std::string request = iMethod + " " + iTarget + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(iHost.port) + "\r\n" +
                        iHost.TokenHeader() + "\r\n";
  if (iMethod == "POST") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(iBody.size()) + "\r\n";
  return request + "\r\n" + iBody;
}

TEST(ServeLoadTest, SlowClientsWithoutTokenDoNotDelayALegitimateRequest) {
  constexpr int kSlowClients = 1000;
  constexpr int kRequests = 100;
  // Beyond one descriptor per client, 200 are left for whatever else the process has open. The
  // limit is raised before the server starts, since child processes inherit it.
  ASSERT_TRUE(RaiseDescriptorLimit(kSlowClients + 200)) << "raise ulimit -n to at least " << kSlowClients + 200;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  Sockets slow = Open(host.port, kSlowClients);
  ASSERT_EQ(slow.fds.size(), static_cast<std::size_t>(kSlowClients));

  // One byte a second from every slow client, no token, a header that never ends.
  std::atomic<bool> done = false;
  const std::string header = EndlessHeader(host.port);
  std::thread trickle([&] {
    for (std::size_t at = 0; !done; ++at) {
      // MSG_NOSIGNAL turns a send on a connection the server has closed into an error instead of a
      // SIGPIPE that would end the test program. MSG_DONTWAIT keeps one full socket from holding
      // up the bytes for the others.
      for (int fd : slow.fds) send(fd, &header[at % header.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // Twenty naps of 50 ms make the one-second pause, so the thread sees done within about 50 ms
      // instead of a whole second.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::vector<double> latencies;
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Clock::now();
    const Reply reply = host.Get("/api/state");
    latencies.push_back(Ms(Clock::now() - start));
    // EXPECT and not ASSERT: an early return from here would destroy the trickle thread while it
    // is still joinable, which terminates the program.
    EXPECT_EQ(reply.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  // The thread must have ended before its sockets are looked at below and closed at the end of the
  // scope. It also reads done and header by reference.
  trickle.join();

  int held = 0;
  // Looks at each slow client once, without waiting, and counts those still connected. This proves
  // that the load was really there while the requests were timed.
  for (int fd : slow.fds) held += !ClosedByServer(fd);
  std::sort(latencies.begin(), latencies.end());
  // Index 100 * 99 / 100 - 1 = 98 of the sorted values, the 99th of 100, so exactly one request
  // may be slower than the bound. The p50 printed below is index 50.
  const double p99 = latencies[kRequests * 99 / 100 - 1];
  Figure("with " + std::to_string(held) + " slow clients held: legitimate request p50 " +
         std::to_string(latencies[kRequests / 2]) + " ms, p99 " + std::to_string(p99) + " ms, max " +
         std::to_string(latencies.back()) + " ms");
  EXPECT_EQ(held, kSlowClients) << "the server dropped slow clients before their header deadline";
  EXPECT_LT(p99, 100.0);
}

// SIGINT and SIGTERM end the server within a second whatever its clients hold: slow headers, a
// body half sent, a long poll, a kept-alive idle connection, and the windows of the module.
TEST(ServeLoadTest, StopSignalEndsTheServerWithinOneSecondWhateverClientsHold) {
  ASSERT_TRUE(RaiseDescriptorLimit(1200));
  // Each signal gets a server of its own, with the same clients and windows set up again, because
  // the signal ends the process.
  for (const int signal : {SIGINT, SIGTERM}) {
    ServedHost host;
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
    ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
    Sockets slow = Open(host.port, 1000);
    ASSERT_EQ(slow.fds.size(), 1000u);
    const std::string header = EndlessHeader(host.port);
    // Ten bytes, "GET /api/s", leave the server in the middle of a request line on each of these
    // connections.
    for (int fd : slow.fds) send(fd, header.data(), 10, MSG_NOSIGNAL);

    Sockets held = Open(host.port, 3);
    ASSERT_EQ(held.fds.size(), 3u);
    // Taken after both windows are open, so that since names the current version and the poll on
    // held.fds[0] has nothing to report. An older version could be answered at once and would
    // leave no long poll waiting.
    const std::string version = std::to_string(host.State()["version"].get<uint64_t>());
    ASSERT_TRUE(mektest::SendAll(held.fds[0], Target(host, "GET", "/api/state?since=" + version, "")));
    // Announces 100,000 bytes and sends six of them, so the server is still waiting for the body
    // when the signal comes.
    ASSERT_TRUE(mektest::SendAll(
        held.fds[1], "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                         host.TokenHeader() + "\r\nContent-Length: 100000\r\n\r\n{\"comm"));
    std::string pending;
    Reply reply;
    ASSERT_TRUE(mektest::SendAll(held.fds[2], Target(host, "GET", "/api/state", "")));
    // Once the whole answer has been read, this connection is idle between two requests, the
    // kept-alive case.
    ASSERT_TRUE(mektest::ReadResponse(held.fds[2], pending, reply));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the long poll is waiting

    std::string output;
    const auto start = Clock::now();
    const int status = host.Stop(&output, signal);
    const double took = Ms(Clock::now() - start);
    Figure(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " with 1,003 clients held: ended in " +
           std::to_string(took) + " ms");
    // Exit status 0 together with the count of live objects in the output shows that the server
    // went through its own shutdown and gave back what the two opened windows held, and was not
    // merely killed in time.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("zorhost: live objects: 0\n"), std::string::npos) << output;
    EXPECT_LT(took, 1000.0);
  }
}

// A body over the limit is refused with 413 as it arrives, whatever its transfer encoding, and the
// server reads and drops the rest instead of keeping it.
TEST(ServeLoadTest, OversizedBodyIsRefusedWhileItArrivesWithoutGrowingMemory) {
  constexpr std::size_t kSent = 100u << 20;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  const std::string piece(64 * 1024, 'a');
  char chunkHead[32];
  // The size line of a chunk is hexadecimal: 64 KB, 65,536 bytes, gives 10000 and a line end. In
  // the chunked round, the unit sent below is this line, the piece and a closing line end.
  std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", piece.size());
  for (const bool chunked : {false, true}) {
    // VmHWM is the peak of resident memory and never falls by itself, so even a buffer that was
    // freed again before the second reading shows in the difference. The second round starts from
    // the peak the first one left.
    const long before = host.MemoryKb("VmHWM");
    const int fd = mektest::Connect(host.pagesPort);
    ASSERT_GE(fd, 0);
    std::string head = "POST /api/page/message HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.pagesPort) + "\r\n" +
                       ServedHost::PageHeader(key) + "\r\nContent-Type: application/json\r\n";
    // Neither form needs an end from the client: the declared length is exactly kSent, and in the
    // chunked form the final zero-size chunk is never sent, so the refusal cannot have waited for
    // a complete body.
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(kSent) + "\r\n\r\n";
    ASSERT_TRUE(mektest::SendAll(fd, head));
    // The client must be able to read the answer while its own sending is held up. On a blocking
    // socket a send into a full buffer would stop the loop from seeing the refusal.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string unit = chunked ? chunkHead + piece + "\r\n" : piece;
    // sent counts whole pieces of payload without the chunk framing, and offset is the place
    // within the current unit. A partial send resumes at offset, because a chunk cut short and
    // begun again would break the framing.
    std::size_t sent = 0, offset = 0, sentAtAnswer = 0;
    std::string response;
    bool broken = false, answerEnded = false;
    // The client goes on sending after the answer, as a client that does not look would.
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      const bool sending = sent < kSent && !broken;
      // Nothing is left to do once the body is sent or the sending broken and the server has ended
      // its side as well.
      if (!sending && answerEnded) break;
      // After the end of the stream the socket stays readable for good, so POLLIN is dropped then;
      // otherwise poll would return at once each time. POLLOUT is asked for only while there is
      // something left to send.
      pollfd poll{fd, static_cast<short>((answerEnded ? 0 : POLLIN) | (sending ? POLLOUT : 0)), 0};
      if (::poll(&poll, 1, 100) < 0) break;
      if (poll.revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          answerEnded = true;
        } else {
          // Fixed at the first bytes of the answer only: how much of the body had gone out when
          // the refusal arrived.
          if (response.empty()) sentAtAnswer = sent;
          response.append(buffer, static_cast<std::size_t>(n));
        }
      }
      if (!broken && sent < kSent && (poll.revents & POLLOUT)) {
        const ssize_t n = send(fd, unit.data() + offset, unit.size() - offset, MSG_NOSIGNAL);
        // EAGAIN only means that the socket buffer is full and the send is tried again after the
        // next poll. Other errors end the sending but not the reading, as an answer may still be
        // on its way.
        if (n < 0 && errno != EAGAIN) broken = true;
        if (n > 0) {
          offset += static_cast<std::size_t>(n);
          if (offset == unit.size()) {
            offset = 0;
            sent += piece.size();
          }
        }
      }
      if (poll.revents & (POLLERR | POLLHUP)) broken = true;
      // Leaves without waiting for the server to close, as soon as the sending is over and the
      // blank line that ends the answer's header has been received.
      if ((sent >= kSent || broken) && response.find("\r\n\r\n") != std::string::npos) break;
    }
    close(fd);
    const long after = host.MemoryKb("VmHWM");
    const char* what = chunked ? "chunked" : "declared length";
    Figure(std::string(what) + ": answered after " + std::to_string(sentAtAnswer >> 20) + " MB, client sent " +
           std::to_string(sent >> 20) + " MB, peak memory grew by " + std::to_string((after - before) / 1024) + " MB");
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << what << ": " << response.substr(0, 200);
    // Two bounds work together: the answer must come before half of the 100 MB was sent, and the
    // check after it wants more than 64 MB sent in all, so the server must both refuse early and
    // go on reading.
    EXPECT_LT(sentAtAnswer, kSent / 2) << what << ": the refusal came only after the body";
    EXPECT_GT(sent, 64u << 20) << what << ": the server stopped reading before the client sent most of it";
    // MemoryKb counts in kB, so 64 * 1024 is 64 MB, less than the 100 MB body: a server that kept
    // the whole body would go over it.
    EXPECT_LT(after - before, 64 * 1024) << what;
  }
  // A new request and the window opened at the start both still work, so the refusals cost the
  // server nothing but their own connections.
  EXPECT_EQ(host.Get("/api/state").status, 200);
  EXPECT_TRUE(host.HasComponent("ZORWebFilterViewer1"));
}

TEST(ServeLoadTest, KeptAliveConnectionCarriesTenThousandRequestsAtOverAThousandASecond) {
  constexpr int kRequests = 10'000;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  const int fd = mektest::Connect(host.port);
  ASSERT_GE(fd, 0);
  const std::string request = Target(host, "GET", "/api/state", "");
  std::string pending;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    // Requests go one at a time, each sent only after the previous answer was read, so the rate
    // includes a full round trip per request. The bound of 1,000 a second gives the 10,000
    // requests ten seconds.
    ASSERT_TRUE(mektest::SendAll(fd, request)) << "closed after " << i << " requests";
    Reply reply;
    ASSERT_TRUE(mektest::ReadResponse(fd, pending, reply)) << "closed after " << i << " requests";
    ASSERT_EQ(reply.status, 200);
  }
  const double seconds = Ms(Clock::now() - start) / 1000;
  close(fd);
  const double rate = kRequests / seconds;
  Figure("10,000 state fetches on one connection: " + std::to_string(static_cast<int>(rate)) + " per second");
  EXPECT_GE(rate, 1000.0);
}

// While the server does not accept (stopped), the kernel completes as many handshakes as the
// listen backlog holds.
TEST(ServeLoadTest, ListenBacklogHoldsAtLeast128PendingConnections) {
  constexpr int kTried = 300;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  // A stopped process cannot call accept, so each connection completed from here on is one the
  // kernel holds in the listen queue.
  kill(host.Pid(), SIGSTOP);
  // Declared after host, so it is destroyed before it: the server runs again by the time
  // ~ServedHost deals with it, also when an ASSERT below returns early.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{host.Pid()};
  Sockets sockets;
  for (int i = 0; i < kTried; ++i) {
    // Non-blocking, so that connect returns at once and a connection the full queue does not take
    // cannot hold up the loop. The outcome is read later through poll and SO_ERROR.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockets.fds.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(host.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Gives the handshakes time to finish. Those the backlog has no room for are still pending
  // afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int connected = 0;
  for (int fd : sockets.fds) {
    pollfd poll{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A pending connection is not writable, and a failed one is writable but carries an error, so
    // only a writable socket with SO_ERROR 0 counts as completed.
    if (::poll(&poll, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ++connected;
  }
  Figure("server stopped: " + std::to_string(connected) + " of " + std::to_string(kTried) + " connections completed");
  EXPECT_GE(connected, 128);
}

// A long session: the state a page fetches stays small and quick whatever came before it.
TEST(ServeLoadTest, StateStaysSmallAfterTwentyThousandPageMessages) {
  constexpr int kMessages = 20'000;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  ASSERT_FALSE(key.empty());
  const int fd = mektest::Connect(host.pagesPort);
  ASSERT_GE(fd, 0);
  const json body = {{"component", "ZORWebFilterViewer1"}, {"message", R"(CrossHighlight=["INS-SEAT1"])"}};
  // Built once and sent unchanged each time, so the loop measures the server and not the making of
  // JSON. The message names the same component whose key signs the request.
  const std::string request = host.PageMessageRequest(key, body.dump());
  std::string pending;
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(mektest::SendAll(fd, request)) << "closed after " << i << " messages";
    Reply reply;
    ASSERT_TRUE(mektest::ReadResponse(fd, pending, reply)) << "closed after " << i << " messages";
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  const double sending = Ms(Clock::now() - start) / 1000;
  close(fd);

  // What the shell fetches when it connects: the whole state, the journal from its start.
  const auto fetchStart = Clock::now();
  const Reply state = host.Get("/api/state?log=0");
  const double fetch = Ms(Clock::now() - fetchStart);
  // With exceptions off, a body that is not JSON gives a discarded value, which the is_object
  // check below turns into a plain test failure.
  const json parsed = json::parse(state.body, nullptr, false);
  Figure("20,000 page messages at " + std::to_string(static_cast<int>(kMessages / sending)) +
         " per second; then the state: " + std::to_string(state.body.size()) + " bytes in " + std::to_string(fetch) +
         " ms; server resident " + std::to_string(host.MemoryKb("VmRSS") / 1024) + " MB");
  ASSERT_EQ(state.status, 200);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_LT(state.body.size(), 100u * 1024);
  EXPECT_LT(fetch, 1000.0);
  // The count covers the whole session, while the lists in the state are what must stay short:
  // bounded history, exact total.
  EXPECT_EQ(parsed["highlightedCount"], kMessages);
  EXPECT_EQ(parsed["highlighted"].back(), json::array({"INS-SEAT1"}));
  EXPECT_LE(parsed["log"].size(), 200u);
  // Journal entries keep their zero-based number when older ones are dropped, so the last one ties
  // the short list to the total: with a logSize of 20,050 its n must be 20,049.
  EXPECT_EQ(parsed["log"].back()["n"].get<std::size_t>() + 1, parsed["logSize"].get<std::size_t>());
}

// Every phase of a connection ends at its deadline: the first byte of a request within 5 s of the
// connection (a connection that made no trusted request yet) or 30 s of the previous answer to a
// request with the token, the header within 10 s, the body within 30 s.
TEST(ServeLoadTest, EveryConnectionPhaseEndsAtItsDeadline) {
  ServedHost host;
  ASSERT_TRUE(host.Started());
  // These values index the sockets, names, deadlines and closing times alike, so a new phase needs
  // an entry in each array. kCount must stay last.
  enum { kSilent, kAfterAnswer, kSlowHeader, kSlowBody, kCount };
  const char* names[kCount] = {"silent connection", "idle after an answer", "slow header", "slow body"};
  const double deadlines[kCount] = {5'000, 30'000, 10'000, 30'000};
  Sockets sockets = Open(host.port, kCount);
  ASSERT_EQ(sockets.fds.size(), static_cast<std::size_t>(kCount));
  const auto start = Clock::now();
  std::string pending;
  Reply reply;
  ASSERT_TRUE(mektest::SendAll(sockets.fds[kAfterAnswer], Target(host, "GET", "/api/state", "")));
  ASSERT_TRUE(mektest::ReadResponse(sockets.fds[kAfterAnswer], pending, reply));
  // The idle deadline runs from the answer and not from the connection, so this case has a
  // starting time of its own; the other three are measured from start.
  const auto answered = Clock::now();
  // The header is complete, so the body deadline is the one that applies. At one byte a second,
  // the 1000 announced bytes cannot arrive within the 45 seconds of the loop.
  ASSERT_TRUE(mektest::SendAll(sockets.fds[kSlowBody], "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                           std::to_string(host.port) + "\r\n" + host.TokenHeader() +
                                                           "\r\nContent-Length: 1000\r\n\r\n"));
  const std::string header = EndlessHeader(host.port);
  // -1 stands for not closed yet. A connection the server never closes keeps it and fails the
  // lower bound at the end.
  double closedAt[kCount] = {-1, -1, -1, -1};
  // Set one second back, so the first byte of the slow header goes out in the first pass and its
  // deadline starts close to start.
  auto lastByte = Clock::now() - std::chrono::seconds(1);
  // 45 seconds reach past the longest deadline with its tolerance, 30 + 3 seconds, so a late
  // closing is still measured instead of being cut off.
  for (std::size_t at = 0; Clock::now() - start < std::chrono::seconds(45);) {
    if (Clock::now() - lastByte >= std::chrono::seconds(1)) {
      lastByte = Clock::now();
      send(sockets.fds[kSlowHeader], &header[at % header.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      send(sockets.fds[kSlowBody], " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++at;
    }
    bool open = false;
    for (int i = 0; i < kCount; ++i) {
      if (closedAt[i] >= 0) continue;
      // The wait of up to 20 ms per open socket also paces the loop: with all four open a pass
      // takes about 80 ms, which is how exact the closing times are.
      if (ClosedByServer(sockets.fds[i], 20)) closedAt[i] = Ms(Clock::now() - (i == kAfterAnswer ? answered : start));
      else open = true;
    }
    if (!open) break;
  }
  for (int i = 0; i < kCount; ++i) {
    Figure(std::string(names[i]) + ": closed after " + std::to_string(closedAt[i]) + " ms (deadline " +
           std::to_string(deadlines[i]) + " ms)");
    // The slow header, for one, must close between 9.5 and 13 seconds. The half second below
    // allows for clocks that started slightly apart, the three seconds above for a busy machine.
    EXPECT_GE(closedAt[i], deadlines[i] - 500) << names[i];
    EXPECT_LE(closedAt[i], deadlines[i] + 3000) << names[i];
  }
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

// Takes a copy, so the caller's values keep their order. For an even count it gives the upper of
// the two middle values, index 2 of 4, and for no values -1.
double Median(std::vector<double> iValues) {
  if (iValues.empty()) return -1;
  std::sort(iValues.begin(), iValues.end());
  return iValues[iValues.size() / 2];
}

// The first bytes of an answer on iFd, waiting up to iWait.
std::string FirstBytes(int iFd, std::size_t iCount, std::chrono::milliseconds iWait) {
  std::string got;
  const auto end = Clock::now() + iWait;
  while (got.size() < iCount && Clock::now() < end) {
    pollfd poll{iFd, POLLIN, 0};
    // A slice without data is no failure, the loop goes on until the deadline. Slices of 50 ms
    // bound how far the wait can run over it.
    if (::poll(&poll, 1, 50) <= 0) continue;
    char buffer[64];
    // Never reads past iCount, so the rest of the answer stays in the socket for a later reader.
    // If the server ends the stream first, the result is shorter than asked.
    const ssize_t n = recv(iFd, buffer, std::min(sizeof buffer, iCount - got.size()), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A folder for --pages in the build tree, removed at the end: the two pages (a line each, enough
// for the host program to take the folder) and whatever a test adds.
struct PagesFolder {
  PagesFolder() {
    // The process id in the name keeps test programs running side by side out of each other's
    // folders. The removal that follows clears what an earlier run with the same id may have left.
    path = std::filesystem::path(mektest::HostProgram()).parent_path() / ("load-pages-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    for (const char* page : {"MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html", "MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html"}) {
      std::filesystem::create_directories((path / page).parent_path());
      std::ofstream(path / page) << "<!doctype html><title>page</title>\n";
    }
  }
  ~PagesFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Clients without the token that announce a body and wait for `100 Continue` get their refusal
// on the header instead: the server keeps none of what they send afterwards.
TEST(ServeLoadTest, TokenlessBodiesAwaitingContinueGetNoContinueAndCostNoMemory) {
  constexpr int kClients = 1000;
  constexpr std::size_t kBody = 1048575;
  ASSERT_TRUE(RaiseDescriptorLimit(kClients + 200)) << "raise ulimit -n to at least " << kClients + 200;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  const long before = host.MemoryKb("VmHWM");
  Sockets clients = Open(host.port, kClients);
  ASSERT_EQ(clients.fds.size(), static_cast<std::size_t>(kClients));
  const std::string header = "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody) +
                             "\r\nExpect: 100-continue\r\n\r\n";
  for (int fd : clients.fds) ASSERT_TRUE(mektest::SendAll(fd, header));
  int refused = 0, continued = 0;
  for (int fd : clients.fds) {
    // Twelve characters hold the protocol and the status code, as in "HTTP/1.1 403", which is
    // enough to tell a refusal from an interim 100. No body byte has been sent at this point.
    const std::string first = FirstBytes(fd, 12, std::chrono::milliseconds(5000));
    refused += first == "HTTP/1.1 403";
    continued += first == "HTTP/1.1 100";
  }
  // Then the bodies, as a client that does not wait for `100 Continue` sends them.
  const std::string piece(64 * 1024, 'x');
  std::vector<std::size_t> sent(clients.fds.size(), 0);
  std::vector<bool> ended(clients.fds.size(), false);
  std::size_t total = 0;
  for (int fd : clients.fds) fcntl(fd, F_SETFL, O_NONBLOCK);
  const auto end = Clock::now() + std::chrono::seconds(30);
  // Goes round all clients, up to one 64 KB piece each per pass, so that the bodies arrive side by
  // side. busy stays false only when each client has sent its whole body or lost its connection.
  for (bool busy = true; busy && Clock::now() < end;) {
    busy = false;
    bool progress = false;
    for (std::size_t i = 0; i < clients.fds.size(); ++i) {
      if (ended[i] || sent[i] >= kBody) continue;
      busy = true;
      const ssize_t n = send(clients.fds[i], piece.data(), std::min(piece.size(), kBody - sent[i]), MSG_NOSIGNAL);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        total += static_cast<std::size_t>(n);
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ended[i] = true;  // the server closed it after its linger
      }
    }
    // Sleeps only after a pass in which no socket took a byte, to avoid spinning while the server
    // catches up.
    if (!progress) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long after = host.MemoryKb("VmHWM");
  Figure("1,000 tokenless POSTs of 1 MB awaiting 100 Continue: " + std::to_string(refused) + " refused at once, " +
         std::to_string(continued) + " continued; the clients sent " + std::to_string(total >> 20) +
         " MB; peak memory grew by " + std::to_string((after - before) / 1024) + " MB");
  EXPECT_EQ(refused, kClients);
  EXPECT_EQ(continued, 0);
  // The clients offer about 1,000 MB in all, so a server that kept even a tenth of it would fail
  // this bound.
  EXPECT_LT(after - before, 64 * 1024);
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

// A long session of a hostile page: the host's histories and the state stay bounded whatever the
// page sends, and a state fetch stays small and quick.
TEST(ServeLoadTest, StateStaysSmallAndQuickAfterAFloodOfHighlightsAndLongFilters) {
  constexpr int kMessages = 200'000;
  constexpr int kSenders = 4;
  constexpr int kLongHighlights = 100;
  constexpr int kHighlightIds = 50'000;
  constexpr int kApplies = 50;
  constexpr int kPathIds = 40'000;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  ASSERT_FALSE(key.empty());
  // Resident memory and not its peak: the question here is what the server keeps after the
  // session, while a large message may raise memory for a moment. The peak is only printed.
  const long before = host.MemoryKb("VmRSS");

  const auto start = Clock::now();
  // Sender threads count their failures, since an ASSERT there would only leave the lambda. The
  // count is checked after the join, when no thread can be left joinable by an early return.
  std::atomic<int> failures = 0;
  std::vector<std::thread> senders;
  const std::string highlight =
      host.PageMessageRequest(key, json{{"component", "ZORWebFilterViewer1"}, {"message", R"(CrossHighlight=["INS-SEAT1"])"}}.dump());
  // Each of the four threads sends 50,000 copies of the same request on a connection of its own,
  // waiting for each answer.
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&] {
      const int fd = mektest::Connect(host.pagesPort);
      std::string pending;
      for (int i = 0; i < kMessages / kSenders; ++i) {
        Reply reply;
        if (!mektest::SendAll(fd, highlight) || !mektest::ReadResponse(fd, pending, reply) || reply.status != 200) {
          ++failures;
          break;
        }
      }
      close(fd);
    });
  for (std::thread& sender : senders) sender.join();
  const double flood = Ms(Clock::now() - start) / 1000;
  ASSERT_EQ(failures, 0);

  auto send = [&](const std::string& iKey, const std::string& iComponent, const std::string& iMessage) {
    return host.PagePost("/api/page/message", iKey, json{{"component", iComponent}, {"message", iMessage}}.dump()).status;
  };
  std::string ids;
  // Each id with its quotes and comma takes 12 characters, 14 once dump has escaped the quotes, so
  // one message comes to about 700 KB.
  for (int i = 0; i < kHighlightIds; ++i) ids += i ? R"(,"INS-SEAT1")" : R"("INS-SEAT1")";
  const auto longStart = Clock::now();
  for (int i = 0; i < kLongHighlights; ++i) ASSERT_EQ(send(key, "ZORWebFilterViewer1", "CrossHighlight=[" + ids + "]"), 200);
  const double longHighlights = Ms(Clock::now() - longStart) / 1000;

  std::string path = R"("PRD-BIKE")";
  for (int i = 1; i < kPathIds; ++i) path += R"(,"INS-SEAT1")";
  const auto appliesStart = Clock::now();
  for (int i = 0; i < kApplies; ++i) {
    const std::string dialog = "ZORWebFilterViewer" + std::to_string(i + 1);
    // The first apply uses the dialog opened at the start, and each later one opens another. The
    // loop relies on the host numbering them upwards: i = 1 expects ZORWebFilterViewer2, with its
    // own page key.
    if (i > 0) {
      ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
    }
    const std::string dialogKey = host.PageKey(dialog);
    ASSERT_FALSE(dialogKey.empty()) << dialog;
    ASSERT_EQ(send(dialogKey, dialog, "ApplyButton=[[" + path + "]]"), 200);
  }
  const double applies = Ms(Clock::now() - appliesStart) / 1000;
  const long after = host.MemoryKb("VmRSS");

  // What the shell fetches when it connects: the whole state, the journal from its start.
  std::vector<double> fetches;
  Reply state;
  // Nine fetches, so that the median, the fifth in order, is not moved by a single slow one.
  for (int i = 0; i < 9; ++i) {
    const auto fetchStart = Clock::now();
    state = host.Get("/api/state?log=0");
    fetches.push_back(Ms(Clock::now() - fetchStart));
  }
  const json parsed = json::parse(state.body, nullptr, false);
  Figure("200,000 highlights at " + std::to_string(static_cast<int>(kMessages / flood)) + " per second, 100 of 50,000 ids in " +
         std::to_string(longHighlights) + " s, 50 applies of 40,000-id paths in " + std::to_string(applies) +
         " s; resident memory grew by " + std::to_string((after - before) / 1024) + " MB (now " +
         std::to_string(after / 1024) + " MB, peak " + std::to_string(host.MemoryKb("VmHWM") / 1024) +
         " MB); the state: " + std::to_string(state.body.size()) + " bytes in " + std::to_string(Median(fetches)) +
         " ms (median of 9)");
  ASSERT_EQ(state.status, 200);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_LT(after - before, 64 * 1024);
  EXPECT_LT(state.body.size(), 100u * 1024);
  EXPECT_LT(Median(fetches), 20.0);
  EXPECT_EQ(parsed["highlightedCount"], kMessages + kLongHighlights);
  ASSERT_FALSE(parsed["highlighted"].empty());
  // The state holds the first 32 ids and one text for the rest: of 50,000 ids the last element
  // reads 49968 more. The applied paths below are cut the same way, with 39968 more.
  EXPECT_EQ(parsed["highlighted"].back().size(), 33u) << "32 ids and the count of the others";
  EXPECT_EQ(parsed["highlighted"].back().back(), "\u2026 (" + std::to_string(kHighlightIds - 32) + " more)");
  EXPECT_EQ(parsed["appliedCount"], kApplies);
  // back on an empty JSON array is undefined, so the test stops here before reading the last
  // element.
  ASSERT_FALSE(parsed["applied"].empty());
  EXPECT_LE(parsed["applied"].size(), 20u);
  EXPECT_EQ(parsed["applied"].back()["paths"][0]["physicalIds"].size(), 33u);
  EXPECT_EQ(parsed["applied"].back()["paths"][0]["physicalIds"].back(), "\u2026 (" + std::to_string(kPathIds - 32) + " more)");
}

// Long polls woken by one change share one snapshot: a command right after the change is not held
// behind a snapshot per waiting poll.
TEST(ServeLoadTest, CommandAfterAChangeIsAnsweredQuicklyWhileTwoThousandPollsWait) {
  constexpr int kPolls = 2000;
  constexpr int kRounds = 7;
  ASSERT_TRUE(RaiseDescriptorLimit(kPolls + 200)) << "raise ulimit -n to at least " << kPolls + 200;
  ServedHost host;
  ASSERT_TRUE(host.Started());
  Sockets polls = Open(host.port, kPolls);
  ASSERT_EQ(polls.fds.size(), static_cast<std::size_t>(kPolls));
  // The commands need a connection of their own, as each of the others is taken up by a poll
  // waiting for its answer.
  Sockets commanders = Open(host.port, 1);
  ASSERT_EQ(commanders.fds.size(), 1u);
  const int commander = commanders.fds[0];
  std::vector<std::string> pending(polls.fds.size());
  std::string commandPending;
  std::vector<double> changes, afterChanges;
  // Alternating the two nodes makes each round select a different one from the round before, so
  // there is a change for the polls to wake on.
  const char* nodes[] = {"seat", "bike"};
  for (int round = 0; round < kRounds; ++round) {
    // Read anew each round: since must be the version the last round ended with, or the polls
    // would be answered before the change. The log position leaves out the journal entries already
    // there.
    const json state = host.State();
    const std::string since = std::to_string(state["version"].get<uint64_t>());
    const std::string log = std::to_string(state["logSize"].get<uint64_t>());
    for (int fd : polls.fds) ASSERT_TRUE(mektest::SendAll(fd, Target(host, "GET", "/api/state?log=" + log + "&since=" + since, "")));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every poll waits

    // The change, then at once a command whose answer is timed.
    Reply reply;
    auto start = Clock::now();
    ASSERT_TRUE(mektest::SendAll(commander, Target(host, "POST", "/api/command",
                                                   json{{"command", "select"}, {"node", nodes[round % 2]}}.dump())));
    ASSERT_TRUE(mektest::ReadResponse(commander, commandPending, reply));
    ASSERT_EQ(reply.status, 200) << reply.body;
    changes.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    // Sent as soon as the first command is answered, while the server has 2,000 woken polls to
    // answer. Work done separately for each poll would show in this time.
    ASSERT_TRUE(mektest::SendAll(commander, Target(host, "POST", "/api/command", json{{"command", "validateFilter"}}.dump())));
    ASSERT_TRUE(mektest::ReadResponse(commander, commandPending, reply));
    ASSERT_EQ(reply.status, 200) << reply.body;
    afterChanges.push_back(Ms(Clock::now() - start));

    // Each poll must be answered with 200, and reading the answers leaves the connections free to
    // carry the polls of the next round.
    for (std::size_t i = 0; i < polls.fds.size(); ++i) {
      Reply answer;
      ASSERT_TRUE(mektest::ReadResponse(polls.fds[i], pending[i], answer)) << "poll " << i;
      ASSERT_EQ(answer.status, 200);
    }
  }
  Figure("2,000 long polls waiting: the change answered in " + std::to_string(Median(changes)) +
         " ms, the command after it in " + std::to_string(Median(afterChanges)) + " ms (medians of " +
         std::to_string(kRounds) + " rounds; slowest " + std::to_string(*std::max_element(afterChanges.begin(), afterChanges.end())) +
         " ms)");
  EXPECT_LT(Median(afterChanges), 100.0);
  EXPECT_LT(Median(changes), 100.0);
}

// A large file is streamed in chunks read off the network thread: four clients fetching 400 MB
// at once cost the server little memory, and the state is answered meanwhile.
TEST(ServeLoadTest, LargeFileFetchedFourTimesAtOnceCostsNoMemoryAndHoldsNoStateFetch) {
  constexpr std::uintmax_t kSize = 400u << 20;
  constexpr int kClients = 4;
  PagesFolder pages;
  const std::filesystem::path big = pages.path / "MEKNextGenFilterUX/big.bin";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, kSize);  // sparse: it takes no disk space
  ServedHost host({"--pages", pages.path.string()});
  ASSERT_TRUE(host.Started());
  const long before = host.MemoryKb("VmHWM");
  std::atomic<int> running = kClients;
  std::vector<std::uintmax_t> received(kClients, 0);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      const int fd = mektest::Connect(host.pagesPort);
      // Connection: close makes the server end the stream after the file, so the receiving loop
      // needs no length and stops when recv gives 0.
      mektest::SendAll(fd, "GET /webapps/MEKNextGenFilterUX/big.bin HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(host.pagesPort) + "\r\nConnection: close\r\n\r\n");
      std::vector<char> buffer(1 << 20);
      std::uintmax_t all = 0;
      for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) all += static_cast<std::uintmax_t>(n);
      // The vector has its full size before the threads start and each thread writes only its own
      // element, so no lock is needed. The elements are read after the join.
      received[static_cast<std::size_t>(c)] = all;
      close(fd);
      --running;
    });
  std::vector<double> fetches;
  // State fetches go on for as long as a download is running, so each one is timed under that
  // load. Their checks do not return early, as the client threads still have to be joined.
  while (running > 0) {
    const auto fetchStart = Clock::now();
    EXPECT_EQ(host.Get("/api/state").status, 200);
    fetches.push_back(Ms(Clock::now() - fetchStart));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& client : clients) client.join();
  const double took = Ms(Clock::now() - start) / 1000;
  const long after = host.MemoryKb("VmHWM");
  Figure("4 fetches of a 400 MB file at once in " + std::to_string(took) + " s: peak memory grew by " +
         std::to_string((after - before) / 1024) + " MB; " + std::to_string(fetches.size()) +
         " state fetches meanwhile, median " + std::to_string(Median(fetches)) + " ms, slowest " +
         std::to_string(fetches.empty() ? 0 : *std::max_element(fetches.begin(), fetches.end())) + " ms");
  // The total counts the header too, so a complete download is strictly larger than the file. A
  // transfer cut short by as little as its header's length would fail.
  for (std::uintmax_t all : received) EXPECT_GT(all, kSize) << "the whole file and its header";
  EXPECT_LT(after - before, 64 * 1024);
  EXPECT_LT(Median(fetches), 100.0);
}

// At the connection cap, connections that never made a trusted request make room: a client with
// the token is answered while tokenless clients hold every other connection and renew each one
// the server closes.
TEST(ServeLoadTest, ClientWithTheTokenIsAnsweredAtTheCapWhileTokenlessClientsRenew) {
  constexpr unsigned kDescriptors = 256;  // the server's cap: half of them, 128
  // Four threads with 60 sockets each try to hold 240 connections, well over the cap of 128, so
  // the server has to close some of them all the time.
  constexpr int kHolders = 4;
  constexpr int kPerHolder = 60;
  constexpr int kRequests = 20;
  ASSERT_TRUE(RaiseDescriptorLimit(kHolders * kPerHolder + 200));
  ServedHost host({}, kDescriptors);
  ASSERT_TRUE(host.Started());
  std::atomic<bool> done = false;
  std::atomic<long> renewed = 0;
  std::vector<std::thread> holders;
  for (int h = 0; h < kHolders; ++h)
    holders.emplace_back([&] {
      std::vector<int> fds(kPerHolder, -1);
      while (!done) {
        for (int& fd : fds) {
          // A closed socket is replaced within the same pass. If the new connection fails, fd
          // stays negative and is tried again in the next pass, without counting as a renewal.
          if (fd >= 0 && ClosedByServer(fd)) {
            close(fd);
            fd = -1;
            ++renewed;
          }
          if (fd < 0) fd = mektest::Connect(host.port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (int fd : fds)
        if (fd >= 0) close(fd);
    });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the cap is reached and the holders renew
  const long renewedBefore = renewed;
  std::vector<double> latencies;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Clock::now();
    // Failures are counted and judged only after the holders are joined, since leaving the test
    // here would destroy running threads.
    answered += host.Get("/api/state").status == 200;
    latencies.push_back(Ms(Clock::now() - start));
  }
  // Taken before done is set and against the value from before the first request, so it covers
  // only the time in which requests were timed. Zero would mean that nothing pressed on the cap.
  const long renewedDuring = renewed - renewedBefore;
  done = true;
  for (std::thread& holder : holders) holder.join();
  Figure("cap 128, " + std::to_string(kHolders * kPerHolder) + " tokenless clients renewing (" +
         std::to_string(renewedDuring) + " renewals meanwhile): " + std::to_string(answered) + " of " +
         std::to_string(kRequests) + " requests with the token answered, median " + std::to_string(Median(latencies)) +
         " ms, slowest " + std::to_string(*std::max_element(latencies.begin(), latencies.end())) + " ms");
  EXPECT_EQ(answered, kRequests);
  EXPECT_LT(*std::max_element(latencies.begin(), latencies.end()), 1000.0);
  EXPECT_GT(renewedDuring, 0) << "the tokenless clients did not hold the cap";
}

}  // namespace
