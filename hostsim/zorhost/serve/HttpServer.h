// The HTTP/1.1 server under `zorhost serve`: one network thread, event-driven (Boost.Beast over
// Asio), on 127.0.0.1 only. Every phase of a connection is bounded by time and by size, so that a
// slow or endless client costs a file descriptor and a timer, never a thread. Linux only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorhost::serve {

// What a connection may take in each phase. Each time bound is a deadline for the whole phase
// (not for each read), as nginx's client_header_timeout and Go's ReadHeaderTimeout are.
struct HttpLimits {
  // From the connection's start, or the end of the previous response, to the first byte of the
  // next request.
  std::chrono::milliseconds idle{30'000};
  // From the first byte of a request to the end of its header, and the header's size.
  std::chrono::milliseconds header{10'000};
  std::size_t headerBytes = 16 * 1024;
  // The whole body, and its size whatever the transfer encoding (413 beyond it).
  std::chrono::milliseconds body{30'000};
  std::size_t bodyBytes = 1 << 20;
  // The whole response, for a client that does not read it.
  std::chrono::milliseconds write{30'000};
  // After a refusal sent with the rest of a request unread: how long what still comes is read
  // and thrown away before the connection is closed, so that the client sees the answer rather
  // than a reset. It costs no memory.
  std::chrono::milliseconds linger{3'000};
  // Open connections at most; connections beyond are closed at once. 0: derived from the file
  // descriptor limit.
  std::size_t connections = 0;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded, without the query
  std::map<std::string, std::string> query;  // decoded; the first of repeated names
  std::string body;
  // The values of a header field, in order (names compare without regard to case).
  std::vector<std::string> Header(const std::string& iName) const;
  // The only value of a header field; "" when it is missing.
  std::string HeaderValue(const std::string& iName) const;
  std::string Query(const std::string& iName) const;
  bool HasQuery(const std::string& iName) const { return query.count(iName) != 0; }

  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request; may be called from any thread, once.
using HttpResponder = std::function<void(HttpResponse)>;
// Called on the network thread for each complete request; answers through the responder, now or
// later (from the UI thread, or when a long poll ends).
using HttpHandler = std::function<void(HttpRequest, HttpResponder)>;

class HttpServer {
 public:
  HttpServer(HttpLimits iLimits, HttpHandler iHandler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:iPort (0: a free port) with SO_REUSEADDR but never SO_REUSEPORT, so that
  // a port another server listens on is refused. "" on success, else what went wrong.
  std::string Listen(int iPort);
  int Port() const { return m_port; }

  // Serves on the calling thread (the network thread) until Stop.
  void Run();
  // Ends Run soon: no more accepts, no more handler calls. Any thread.
  void Stop();

  // Long polls. Calls iDone on the network thread as soon as iReady gives true (checked now and
  // after each Notify) or once iWait has passed; iDone gets whether it came ready. Network thread
  // only. iReady must be cheap and must not call the module.
  void Await(std::chrono::milliseconds iWait, std::function<bool()> iReady, std::function<void(bool)> iDone);
  // Something a long poll may wait for changed. Any thread; calls coalesce.
  void Notify();

  std::size_t OpenConnections() const;

  // The server's state, known to HttpServer.cpp only.
  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
  int m_port = 0;
};

}  // namespace zorhost::serve
