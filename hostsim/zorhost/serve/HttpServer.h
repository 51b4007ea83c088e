// The HTTP/1.1 server under `zorhost serve`: one network thread, event-driven (Boost.Beast over
// Asio), on 127.0.0.1 only. Every phase of a connection is bounded by time and by size, so that a
// slow or endless client costs a file descriptor and a timer, never a thread. Linux only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorhost::serve {

// What a connection may take in each phase. Each time bound is a deadline for the whole phase
// (not for each read), as nginx's client_header_timeout and Go's ReadHeaderTimeout are.
struct HttpLimits {
  // From the end of the previous response to the first byte of the next request, on a connection
  // that made a trusted request (see HttpAdmission).
  std::chrono::milliseconds idle{30'000};
  // The same from the connection's start, and after responses, on a connection that never made a
  // trusted request: such a connection costs a descriptor that a client with the token may need.
  std::chrono::milliseconds untrustedIdle{5'000};
  // From the first byte of a request to the end of its header, and the header's size.
  std::chrono::milliseconds header{10'000};
  std::size_t headerBytes = 16 * 1024;
  // The whole body, and its size whatever the transfer encoding (413 beyond it).
  std::chrono::milliseconds body{30'000};
  std::size_t bodyBytes = 1 << 20;
  // The whole response, for a client that does not read it.
  std::chrono::milliseconds write{30'000};
  // After a refusal (every refusal closes its connection): how long what the client still sends
  // is read and thrown away before the connection is closed, so that the client sees the answer
  // rather than a reset. It costs no memory.
  std::chrono::milliseconds linger{2'000};
  // Open connections at most. A connection that comes at the cap takes the place of the oldest
  // connection that never made a trusted request; when every one did, it is closed at once. 0:
  // derived from the file descriptor limit.
  std::size_t connections = 0;
  // A file body is read and written in chunks of this size, one chunk in flight per response.
  std::size_t fileChunk = 64 * 1024;
};

struct HttpRequest {
  int listener = 0;  // which Listen's port it came to, counted from 0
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

// An open file to send as a response's body; closes its descriptor when the last response that
// holds it is gone.
class HttpFile {
 public:
  HttpFile(int iDescriptor, std::uint64_t iSize) : m_descriptor(iDescriptor), m_size(iSize) {}
  ~HttpFile();
  HttpFile(const HttpFile&) = delete;
  HttpFile& operator=(const HttpFile&) = delete;
  int Descriptor() const { return m_descriptor; }
  std::uint64_t Size() const { return m_size; }

 private:
  int m_descriptor;
  std::uint64_t m_size;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body: its first Size() bytes, read off the network thread in chunks of
  // HttpLimits::fileChunk as the client takes them (`body` is not sent).
  std::shared_ptr<HttpFile> file;
  // When set, the body, shared with other responses and not copied (`body` is not sent).
  std::shared_ptr<const std::string> sharedBody;
};

// What the server does with a request whose header it has read, before it keeps any byte of the
// body: refuse it (the answer is sent at once, without `100 Continue`, and the connection is
// closed after the linger), or take it, trusted or not. A trusted request proved who sent it (the
// run's token, a page's key): its connection gets the longer idle deadline and keeps its place at
// the connection cap.
struct HttpAdmission {
  std::optional<HttpResponse> refusal;
  bool trusted = false;
};

// Answers a request; may be called from any thread, once.
using HttpResponder = std::function<void(HttpResponse)>;
// Called on the network thread for each request header read, with the request's body still empty.
using HttpAdmitter = std::function<HttpAdmission(const HttpRequest&)>;
// Called on the network thread for each complete request that was admitted; answers through the
// responder, now or later (from the UI thread, or when a long poll ends).
using HttpHandler = std::function<void(HttpRequest, HttpResponder)>;

class HttpServer {
 public:
  HttpServer(HttpLimits iLimits, HttpAdmitter iAdmit, HttpHandler iHandler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:iPort (0: a free port) with SO_REUSEADDR but never SO_REUSEPORT, so that
  // a port another server listens on is refused; each call adds a port. "" on success, else what
  // went wrong.
  std::string Listen(int iPort);
  // The port of the iListener-th Listen that succeeded.
  int Port(int iListener = 0) const { return m_ports.at(static_cast<std::size_t>(iListener)); }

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
  // Runs iTask on the network thread soon. Any thread; dropped once the server has stopped.
  void Post(std::function<void()> iTask);

  std::size_t OpenConnections() const;

  // The server's state, known to HttpServer.cpp only.
  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
  std::vector<int> m_ports;
};

}  // namespace zorhost::serve
