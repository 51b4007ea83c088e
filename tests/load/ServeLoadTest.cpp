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

double Ms(Clock::duration iDuration) { return std::chrono::duration<double, std::milli>(iDuration).count(); }

// The padded tag has the same width as GoogleTest's own "[ RUN      ]", so the figures line up
// with the rest of the test output.
void Figure(const std::string& iText) { std::printf("[ figure   ] %s\n", iText.c_str()); }

// The test holds many sockets at once: the soft descriptor limit goes up to the hard one.
bool RaiseDescriptorLimit(rlim_t iNeeded) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < iNeeded) {
    // The soft limit goes up only as far as iNeeded, and no further than the hard limit. With
    // 1,024 soft and 1,200 needed, a hard limit of 4,096 gives 1,200; a hard limit of 1,100 gives
    // 1,100, and the function returns false.
    limit.rlim_cur = std::min(limit.rlim_max, std::max(iNeeded, limit.rlim_cur));
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back because the result of setrlimit is not looked at: the answer below rests on the
    // limit in force, not on the one asked for.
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

// Stops at the first connection that fails and returns those made so far. Callers therefore
// compare the size with the count they asked for before they index into fds.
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
  // A timeout means that nothing has happened on the connection, so it counts as open. With the
  // default wait of 0 the call only looks and returns at once.
  if (::poll(&poll, 1, iWaitMs) <= 0) return false;
  char byte;
  // At the end of the stream recv gives 0, and after a reset it gives -1; both count as closed. A
  // byte that does arrive is consumed and the connection counts as open.
  return recv(iFd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A request header that never ends within a test, sent a byte at a time.
std::string EndlessHeader(int iPort) {
  // No blank line follows X-Slow, so the header stays incomplete. With a five-digit port the text
  // is 256 bytes, which at one byte a second lasts over four minutes; starting again from the
  // beginning adds no blank line either.
  std::string header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(iPort) + "\r\nX-Slow: ";
  header.append(200, 'x');
  return header;
}

// Builds a whole request in one string. Only a POST declares its length, so iBody must be empty
// for a GET: on a kept-alive connection undeclared bytes would be read as the start of the next
// request.
std::string Target(const ServedHost& iHost, const std::string& iMethod, const std::string& iTarget, const std::string& iBody) {
  std::string request = iMethod + " " + iTarget + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(iHost.port) + "\r\n" +
                        iHost.TokenHeader() + "\r\n";
  if (iMethod == "POST") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(iBody.size()) + "\r\n";
  return request + "\r\n" + iBody;
}

TEST(ServeLoadTest, SlowClientsWithoutTokenDoNotDelayALegitimateRequest) {
  constexpr int kSlowClients = 1000;
  constexpr int kRequests = 100;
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
      // MSG_NOSIGNAL keeps a connection the server has closed from killing the test with SIGPIPE,
      // and MSG_DONTWAIT keeps one full socket from holding up the others. Failed sends are
      // ignored here; dropped clients are counted after the run.
      for (int fd : slow.fds) send(fd, &header[at % header.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // The second is slept in 20 steps of 50 ms, so the thread sees done soon after it is set and
      // the join does not wait out a whole second.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::vector<double> latencies;
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Clock::now();
    const Reply reply = host.Get("/api/state");
    latencies.push_back(Ms(Clock::now() - start));
    // EXPECT and not ASSERT: a return from here would destroy the trickle thread while it is still
    // joinable, which ends the whole program through std::terminate.
    EXPECT_EQ(reply.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  trickle.join();

  // With quick answers the 100 requests and their 10 ms pauses take little over a second, well
  // inside the server's 10 s header deadline, so every slow client should still be connected.
  int held = 0;
  for (int fd : slow.fds) held += !ClosedByServer(fd);
  std::sort(latencies.begin(), latencies.end());
  // For 100 sorted values the index is 100 * 99 / 100 - 1 = 98, the second largest. A single
  // outlier shows up in the printed maximum but does not fail the test.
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
  for (const int signal : {SIGINT, SIGTERM}) {
    ServedHost host;
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
    ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
    Sockets slow = Open(host.port, 1000);
    ASSERT_EQ(slow.fds.size(), 1000u);
    const std::string header = EndlessHeader(host.port);
    // Ten bytes, "GET /api/s", leave each of these connections in the middle of its request line.
    for (int fd : slow.fds) send(fd, header.data(), 10, MSG_NOSIGNAL);

    Sockets held = Open(host.port, 3);
    ASSERT_EQ(held.fds.size(), 3u);
    // Read after both windows are open, so the long poll asks for changes since the present state
    // and has nothing to be answered with at once.
    const std::string version = std::to_string(host.State()["version"].get<uint64_t>());
    ASSERT_TRUE(mektest::SendAll(held.fds[0], Target(host, "GET", "/api/state?since=" + version, "")));
    // The header is complete, but only 6 of the 100,000 declared body bytes are sent, so the
    // server is left waiting for the rest.
    ASSERT_TRUE(mektest::SendAll(
        held.fds[1], "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                         host.TokenHeader() + "\r\nContent-Length: 100000\r\n\r\n{\"comm"));
    std::string pending;
    Reply reply;
    ASSERT_TRUE(mektest::SendAll(held.fds[2], Target(host, "GET", "/api/state", "")));
    // Reading the answer to its end is what makes this the idle kept-alive connection: nothing is
    // pending on it in either direction.
    ASSERT_TRUE(mektest::ReadResponse(held.fds[2], pending, reply));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the long poll is waiting

    std::string output;
    const auto start = Clock::now();
    // The clients' sockets are closed only at the end of the loop body, after Stop has returned,
    // so the server has to end while they are all still connected.
    const int status = host.Stop(&output, signal);
    const double took = Ms(Clock::now() - start);
    Figure(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " with 1,003 clients held: ended in " +
           std::to_string(took) + " ms");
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
  const std::string piece(64 * 1024, 'a');
  char chunkHead[32];
  // A chunk starts with its size in hexadecimal: 65,536 bytes give "10000" and a line break.
  std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", piece.size());
  for (const bool chunked : {false, true}) {
    // VmHWM is the peak resident size, which does not fall when memory is freed. Each round
    // therefore takes its own starting value and checks only the growth beyond earlier peaks.
    const long before = host.MemoryKb("VmHWM");
    const int fd = mektest::Connect(host.port);
    ASSERT_GE(fd, 0);
    std::string head = "POST /api/page/message HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                       host.TokenHeader() + "\r\nContent-Type: application/json\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(kSent) + "\r\n\r\n";
    ASSERT_TRUE(mektest::SendAll(fd, head));
    // Non-blocking, so that a send the server is slow to take returns to the loop, where the
    // answer can be read. A blocking send could wait without ever seeing the refusal.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string unit = chunked ? chunkHead + piece + "\r\n" : piece;
    std::size_t sent = 0, offset = 0, sentAtAnswer = 0;
    std::string response;
    bool broken = false, answerEnded = false;
    // The client goes on sending after the answer, as a client that does not look would.
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      const bool sending = sent < kSent && !broken;
      if (!sending && answerEnded) break;
      // POLLIN is dropped once the answer has ended, because a stream at its end stays readable
      // and poll would return at once each time. POLLOUT is asked for only while there is
      // something left to send.
      pollfd poll{fd, static_cast<short>((answerEnded ? 0 : POLLIN) | (sending ? POLLOUT : 0)), 0};
      if (::poll(&poll, 1, 100) < 0) break;
      if (poll.revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          answerEnded = true;
        } else {
          // Taken at the first bytes of the answer only; later pieces must not move the point at
          // which the refusal came.
          if (response.empty()) sentAtAnswer = sent;
          response.append(buffer, static_cast<std::size_t>(n));
        }
      }
      if (!broken && sent < kSent && (poll.revents & POLLOUT)) {
        const ssize_t n = send(fd, unit.data() + offset, unit.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) broken = true;
        if (n > 0) {
          offset += static_cast<std::size_t>(n);
          // A send may take part of a unit, so offset remembers where to go on. sent grows only
          // when a unit is complete and counts body bytes without the chunk framing: 1,600 units
          // of 64 KB make the 100 MB.
          if (offset == unit.size()) {
            offset = 0;
            sent += piece.size();
          }
        }
      }
      if (poll.revents & (POLLERR | POLLHUP)) broken = true;
      // Having sent everything is not enough to stop: the loop waits for the end of the answer's
      // header, up to the 30 s limit, so that a late answer is still seen.
      if ((sent >= kSent || broken) && response.find("\r\n\r\n") != std::string::npos) break;
    }
    close(fd);
    const long after = host.MemoryKb("VmHWM");
    const char* what = chunked ? "chunked" : "declared length";
    Figure(std::string(what) + ": answered after " + std::to_string(sentAtAnswer >> 20) + " MB, client sent " +
           std::to_string(sent >> 20) + " MB, peak memory grew by " + std::to_string((after - before) / 1024) + " MB");
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << what << ": " << response.substr(0, 200);
    EXPECT_LT(sentAtAnswer, kSent / 2) << what << ": the refusal came only after the body";
    EXPECT_GT(sent, 64u << 20) << what << ": the server stopped reading before the client sent most of it";
    // Both sides are in KB, so the bound is 64 MB: a server that kept the 100 MB body in memory
    // would exceed it.
    EXPECT_LT(after - before, 64 * 1024) << what;
  }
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
  // Each request waits for the previous answer, so the rate measures full round trips: 1,000 a
  // second means 1 ms each on average, or 10 s for the whole loop.
  for (int i = 0; i < kRequests; ++i) {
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
  kill(host.Pid(), SIGSTOP);
  // Continues the server on every way out of the test, a failed ASSERT included. It is declared
  // after host and so destroyed before it: a stopped process could not act on a SIGTERM or SIGINT.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{host.Pid()};
  Sockets sockets;
  for (int i = 0; i < kTried; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockets.fds.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(host.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a non-blocking socket connect returns while the handshake is still under way. Its result
    // is left aside here and read from each socket after the wait.
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int connected = 0;
  for (int fd : sockets.fds) {
    pollfd poll{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also polls as writable, so SO_ERROR must be 0 as well. A handshake
    // still under way is not writable and is not counted.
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
  const int fd = mektest::Connect(host.port);
  ASSERT_GE(fd, 0);
  const json body = {{"component", "ZORWebFilterViewer1"}, {"key", key}, {"message", R"(CrossHighlight=["INS-SEAT1"])"}};
  const std::string request = Target(host, "POST", "/api/page/message", body.dump());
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
  // With exceptions turned off, a malformed body gives a discarded value, which fails the
  // is_object check below instead of throwing out of the test.
  const json parsed = json::parse(state.body, nullptr, false);
  Figure("20,000 page messages at " + std::to_string(static_cast<int>(kMessages / sending)) +
         " per second; then the state: " + std::to_string(state.body.size()) + " bytes in " + std::to_string(fetch) +
         " ms; server resident " + std::to_string(host.MemoryKb("VmRSS") / 1024) + " MB");
  ASSERT_EQ(state.status, 200);
  ASSERT_TRUE(parsed.is_object());
  // The bound is 102,400 bytes, so a state that kept even 6 bytes for each of the 20,000 messages
  // would exceed it.
  EXPECT_LT(state.body.size(), 100u * 1024);
  EXPECT_LT(fetch, 1000.0);
  // The count covers the whole session although the list cannot: 20,000 entries of 13 characters
  // would take 260,000 bytes, over the size bound above.
  EXPECT_EQ(parsed["highlightedCount"], kMessages);
  EXPECT_EQ(parsed["highlighted"].back(), json::array({"INS-SEAT1"}));
  EXPECT_LE(parsed["log"].size(), 200u);
  // Entries keep their number in the whole journal, counted from 0, when older ones are left out:
  // with a logSize of 20,010 the last entry has n 20,009.
  EXPECT_EQ(parsed["log"].back()["n"].get<std::size_t>() + 1, parsed["logSize"].get<std::size_t>());
}

// Every phase of a connection ends at its deadline: the first byte of a request within 30 s of
// the connection or of the previous answer, the header within 10 s, the body within 30 s.
TEST(ServeLoadTest, EveryConnectionPhaseEndsAtItsDeadline) {
  ServedHost host;
  ASSERT_TRUE(host.Started());
  enum { kSilent, kAfterAnswer, kSlowHeader, kSlowBody, kCount };
  const char* names[kCount] = {"silent connection", "idle after an answer", "slow header", "slow body"};
  const double deadlines[kCount] = {30'000, 30'000, 10'000, 30'000};
  Sockets sockets = Open(host.port, kCount);
  ASSERT_EQ(sockets.fds.size(), static_cast<std::size_t>(kCount));
  const auto start = Clock::now();
  std::string pending;
  Reply reply;
  ASSERT_TRUE(mektest::SendAll(sockets.fds[kAfterAnswer], Target(host, "GET", "/api/state", "")));
  ASSERT_TRUE(mektest::ReadResponse(sockets.fds[kAfterAnswer], pending, reply));
  // The idle deadline runs from the answer, so this connection is measured from here and the
  // others from start.
  const auto answered = Clock::now();
  ASSERT_TRUE(mektest::SendAll(sockets.fds[kSlowBody], "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                           std::to_string(host.port) + "\r\n" + host.TokenHeader() +
                                                           "\r\nContent-Length: 1000\r\n\r\n"));
  const std::string header = EndlessHeader(host.port);
  double closedAt[kCount] = {-1, -1, -1, -1};
  // Set one second back so that the first byte of the slow header goes out in the first turn of
  // the loop.
  auto lastByte = Clock::now() - std::chrono::seconds(1);
  // The 45 s limit lies beyond the longest deadline and its 3 s of tolerance. A connection still
  // open by then keeps closedAt at -1 and fails the lower bound below.
  for (std::size_t at = 0; Clock::now() - start < std::chrono::seconds(45);) {
    if (Clock::now() - lastByte >= std::chrono::seconds(1)) {
      lastByte = Clock::now();
      // A byte each second keeps the connection active, which shows that the 10 s cover the header
      // as a whole and do not start again with each byte.
      send(sockets.fds[kSlowHeader], &header[at % header.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // About 30 of the 1,000 declared bytes are sent by the deadline, so the body cannot complete
      // first.
      send(sockets.fds[kSlowBody], " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++at;
    }
    bool open = false;
    for (int i = 0; i < kCount; ++i) {
      if (closedAt[i] >= 0) continue;
      // The wait of up to 20 ms also paces the loop. With four connections open a turn takes up to
      // 80 ms, so a close may be noticed that much late.
      if (ClosedByServer(sockets.fds[i], 20)) closedAt[i] = Ms(Clock::now() - (i == kAfterAnswer ? answered : start));
      else open = true;
    }
    if (!open) break;
  }
  for (int i = 0; i < kCount; ++i) {
    Figure(std::string(names[i]) + ": closed after " + std::to_string(closedAt[i]) + " ms (deadline " +
           std::to_string(deadlines[i]) + " ms)");
    // The 500 ms below the deadline allow for a server clock that started earlier than the test's,
    // since start is taken only after all the connections are open.
    EXPECT_GE(closedAt[i], deadlines[i] - 500) << names[i];
    EXPECT_LE(closedAt[i], deadlines[i] + 3000) << names[i];
  }
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

}  // namespace
