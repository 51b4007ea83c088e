// The HTTP/1.1 server under `zorhost serve`: connections and their bounded phases, admission on
// the header, file bodies read off the network thread, and long polls.
#include "serve/HttpServer.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <list>
#include <optional>
#include <sstream>
#include <strings.h>

namespace zorhost::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a stopping server goes on writing the answers it gave its waiting long polls.
constexpr std::chrono::milliseconds kStopGrace{200};

// Percent-decoding of a target's path or query part; '+' is a space in the query only. A '%' not
// followed by two hexadecimal digits stays as it is.
std::string Decode(std::string_view iText, bool iQuery) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(iText.size());
  for (std::size_t i = 0; i < iText.size(); ++i) {
    const char c = iText[i];
    if (c == '%' && i + 2 < iText.size() && digit(iText[i + 1]) >= 0 && digit(iText[i + 2]) >= 0) {
      out.push_back(static_cast<char>(digit(iText[i + 1]) * 16 + digit(iText[i + 2])));
      i += 2;
    } else if (c == '+' && iQuery) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void SplitTarget(const std::string& iTarget, HttpRequest& oRequest) {
  const std::size_t question = iTarget.find('?');
  oRequest.path = Decode(std::string_view(iTarget).substr(0, question), false);
  if (question == std::string::npos) return;
  std::string_view query = std::string_view(iTarget).substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t equals = part.find('=');
    std::string name = Decode(part.substr(0, equals), true);
    std::string value = equals == std::string_view::npos ? std::string() : Decode(part.substr(equals + 1), true);
    if (!name.empty()) oRequest.query.emplace(std::move(name), std::move(value));  // the first one stays
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

// How many descriptors the process may open: the soft limit is raised to the hard one, since
// every held connection costs one.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

std::vector<std::string> HttpRequest::Header(const std::string& iName) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), iName.c_str()) == 0) values.push_back(value);
  return values;
}

std::string HttpRequest::HeaderValue(const std::string& iName) const {
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), iName.c_str()) == 0) return value;
  return {};
}

std::string HttpRequest::Query(const std::string& iName) const {
  auto found = query.find(iName);
  return found == query.end() ? std::string() : found->second;
}

HttpFile::~HttpFile() { ::close(m_descriptor); }

// A long poll waiting on the network thread.
struct Waiter {
  explicit Waiter(asio::io_context& iIo) : timer(iIo) {}
  asio::steady_timer timer;
  std::function<bool()> ready;
  std::function<void(bool)> done;
  bool finished = false;
};

namespace {
class Connection;
}  // namespace

struct HttpServer::Impl {
  Impl(HttpLimits iLimits, HttpAdmitter iAdmit, HttpHandler iHandler)
      : limits(iLimits), admit(std::move(iAdmit)), handler(std::move(iHandler)) {}

  // Declared before the I/O context: connections that its queued handlers still hold are
  // destroyed with it, and count themselves out here.
  std::atomic<std::size_t> open{0};
  // Connections closed to make room at the cap that are not destroyed yet (network thread).
  std::size_t evicting = 0;
  // Connections that never made a trusted request, oldest first: the first to go at the cap.
  std::list<Connection*> untrusted;
  HttpLimits limits;
  HttpAdmitter admit;
  HttpHandler handler;
  std::size_t maxConnections = 1024;
  // Where refused bodies are read into and dropped; one network thread uses it.
  std::array<char, 64 * 1024> scratch{};

  asio::io_context io{1};
  // One per Listen, in its order: a request knows by which one it came (HttpRequest::listener).
  std::list<tcp::acceptor> acceptors;
  std::atomic<bool> notifyPending{false};
  std::list<std::shared_ptr<Waiter>> waiters;
  // Reads the chunks of file bodies, so that a slow disk never holds the network thread. Declared
  // after the I/O context, into which it posts what it read: it is joined before that goes.
  asio::thread_pool files{1};

  void Accept(tcp::acceptor& ioAcceptor, int iListener);
  void WakeWaiters();
};

namespace {

// Whether the transfer codings of a request are ones this server reads: none, or a lone
// "chunked". Any other list ("chunked, identity", "gzip, chunked", two header lines) would be read
// by one party as a body and by another as the next request, so it is refused.
bool PlainTransferCoding(const http::request_parser<http::string_body>::value_type& iHeader) {
  const std::size_t fields = iHeader.count(http::field::transfer_encoding);
  if (fields == 0) return true;
  if (fields > 1) return false;
  std::string_view coding = iHeader[http::field::transfer_encoding];
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  return beast::iequals(coding, "chunked");
}

// One client connection: idle → header → admission → body → handler → write → idle again, each
// phase under its own deadline. The connection lives as long as an operation or a responder
// holds it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& iServer, tcp::socket iSocket, int iListener)
      : m_server(iServer), m_stream(std::move(iSocket)), m_listener(iListener) {
    ++m_server.open;
    m_place = m_server.untrusted.insert(m_server.untrusted.end(), this);
  }
  ~Connection() {
    Unlist();
    if (m_evicted) --m_server.evicting;
    --m_server.open;
  }

  void Start() { Idle(); }

  // Closes the connection to make room for a new one at the cap. Untrusted connections only.
  void Evict() {
    Unlist();
    m_evicted = true;
    ++m_server.evicting;
    Close();
  }

 private:
  const HttpLimits& Limits() const { return m_server.limits; }

  void Unlist() {
    if (!m_listed) return;
    m_server.untrusted.erase(m_place);
    m_listed = false;
  }

  void Idle() {
    if (m_buffer.size() > 0) return Header();  // the next request came with the previous one
    m_stream.expires_after(m_listed ? Limits().untrustedIdle : Limits().idle);
    m_stream.async_read_some(m_buffer.prepare(1024),
                             [self = shared_from_this()](beast::error_code iError, std::size_t iRead) {
                               if (iError) return self->Close();
                               self->m_buffer.commit(iRead);
                               self->Header();
                             });
  }

  void Header() {
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(Limits().headerBytes));
    m_parser->body_limit(static_cast<std::uint64_t>(Limits().bodyBytes));
    m_stream.expires_after(Limits().header);
    http::async_read_header(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code iError, std::size_t) {
      if (iError) return self->Failed(iError);
      self->HeaderRead();
    });
  }

  // The header is read and nothing of the body kept: the request is admitted or refused now.
  void HeaderRead() {
    const auto& message = m_parser->get();
    if (!PlainTransferCoding(message)) {
      m_parser.reset();
      return Refuse(400, "zorhost: refused: a transfer coding other than a lone chunked\n");
    }
    m_request = HttpRequest{};
    m_request.listener = m_listener;
    m_request.method = std::string(message.method_string());
    m_request.target = std::string(message.target());
    if (m_request.target.empty() || m_request.target.front() != '/') {
      m_parser.reset();
      return Refuse(400, "zorhost: refused: the target is not a path\n");
    }
    SplitTarget(m_request.target, m_request);
    m_request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

    HttpAdmission admission = m_server.admit(m_request);
    if (admission.refusal) {
      m_parser.reset();
      m_request = HttpRequest{};
      return Refuse(std::move(*admission.refusal));
    }
    if (admission.trusted) Unlist();
    if (!m_parser->is_done() && beast::iequals(message[http::field::expect], "100-continue") && message.version() >= 11) {
      m_stream.expires_after(Limits().write);
      asio::async_write(m_stream, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code iError, std::size_t) {
                          if (iError) return self->Close();
                          self->Body();
                        });
      return;
    }
    Body();
  }

  void Body() {
    if (m_parser->is_done()) return Dispatch();
    m_stream.expires_after(Limits().body);
    http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code iError, std::size_t) {
      if (iError) return self->Failed(iError);
      self->Dispatch();
    });
  }

  void Failed(beast::error_code iError) {
    m_parser.reset();  // gives back what a refused body took
    m_request = HttpRequest{};
    if (iError == http::error::body_limit)
      return Refuse(413, "zorhost: refused: the body is larger than " + std::to_string(Limits().bodyBytes) + " bytes\n");
    if (iError == http::error::header_limit)
      return Refuse(431, "zorhost: refused: the header is larger than " + std::to_string(Limits().headerBytes) + " bytes\n");
    // A client too slow for a deadline, or gone: nothing to say to it.
    if (iError == beast::error::timeout || iError == http::error::end_of_stream || iError == http::error::partial_message ||
        iError.category() != http::make_error_code(http::error::bad_method).category())
      return Close();
    Refuse(400, "zorhost: refused: malformed request (" + iError.message() + ")\n");
  }

  void Dispatch() {
    http::request<http::string_body> message = m_parser->release();
    m_parser.reset();
    m_keepAlive = message.keep_alive();
    HttpRequest request = std::move(m_request);
    m_request = HttpRequest{};
    request.body = std::move(message.body());

    auto answered = std::make_shared<std::atomic<bool>>(false);
    HttpResponder respond = [self = shared_from_this(), answered](HttpResponse iResponse) {
      if (answered->exchange(true)) return;
      asio::post(self->m_stream.get_executor(), [self, response = std::move(iResponse)]() mutable {
        self->Write(std::move(response), false);
      });
    };
    m_server.handler(std::move(request), std::move(respond));
  }

  // Answers and closes; what the client still sends is read and dropped for a while first.
  void Refuse(int iStatus, std::string iText) {
    HttpResponse response;
    response.status = iStatus;
    response.body = std::move(iText);
    Refuse(std::move(response));
  }
  void Refuse(HttpResponse iResponse) {
    m_keepAlive = false;
    Write(std::move(iResponse), true);
  }

  void Write(HttpResponse iResponse, bool iThenLinger) {
    if ((iResponse.file || iResponse.sharedBody) && !iThenLinger) return WriteStreamed(std::move(iResponse));
    m_response = {};
    m_response.version(11);
    m_response.result(static_cast<unsigned>(iResponse.status));
    m_response.set(http::field::content_type, iResponse.contentType);
    for (const auto& [name, value] : iResponse.headers) m_response.insert(name, value);
    m_response.body() = std::move(iResponse.body);
    m_response.keep_alive(m_keepAlive && !iThenLinger);
    m_response.prepare_payload();
    m_stream.expires_after(Limits().write);
    // Header and body leave in one gathered write; with TCP_NODELAY nothing waits for an
    // acknowledgement.
    http::async_write(m_stream, m_response, [self = shared_from_this(), iThenLinger](beast::error_code iError, std::size_t) {
      if (iError) return self->Close();
      if (iThenLinger) return self->Linger();
      if (!self->m_response.keep_alive()) return self->Close();
      self->m_response = {};
      self->Idle();
    });
  }

  // A body that is not copied into the response: a shared text, written as it is, or a file, one
  // chunk at a time, each read on the file thread and written before the next is read. The header
  // goes first; all of it within one write deadline.
  void WriteStreamed(HttpResponse iResponse) {
    m_file = std::move(iResponse.file);
    m_sharedBody = std::move(iResponse.sharedBody);
    m_fileOffset = 0;
    m_fileHeader = {};
    m_fileHeader.version(11);
    m_fileHeader.result(static_cast<unsigned>(iResponse.status));
    m_fileHeader.set(http::field::content_type, iResponse.contentType);
    for (const auto& [name, value] : iResponse.headers) m_fileHeader.insert(name, value);
    m_fileHeader.keep_alive(m_keepAlive);
    m_fileHeader.content_length(m_file ? m_file->Size() : m_sharedBody->size());
    m_writeDeadline = std::chrono::steady_clock::now() + Limits().write;
    m_stream.expires_at(m_writeDeadline);
    if (m_file) {
      m_fileSerializer.emplace(m_fileHeader);
      http::async_write_header(m_stream, *m_fileSerializer, [self = shared_from_this()](beast::error_code iError, std::size_t) {
        if (iError) return self->Close();
        self->ReadChunk();
      });
      return;
    }
    // A shared text leaves with its header in one gathered write.
    std::ostringstream header;
    header << m_fileHeader.base();
    m_headerText = header.str();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(m_headerText), asio::buffer(*m_sharedBody)};
    asio::async_write(m_stream, buffers, [self = shared_from_this()](beast::error_code iError, std::size_t) {
      if (iError) return self->Close();
      self->FileSent();
    });
  }

  void ReadChunk() {
    const std::uint64_t left = m_file->Size() - m_fileOffset;
    if (left == 0) return FileSent();
    m_chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, Limits().fileChunk)));
    asio::post(m_server.files, [self = shared_from_this()] {
      ssize_t read;
      do {
        read = ::pread(self->m_file->Descriptor(), self->m_chunk.data(), self->m_chunk.size(),
                       static_cast<off_t>(self->m_fileOffset));
      } while (read < 0 && errno == EINTR);
      asio::post(self->m_stream.get_executor(), [self, read] { self->ChunkRead(read); });
    });
  }

  void ChunkRead(ssize_t iRead) {
    // A file that shrank or cannot be read leaves an answer that cannot be finished.
    if (iRead <= 0) return Close();
    m_stream.expires_at(m_writeDeadline);
    asio::async_write(m_stream, asio::buffer(m_chunk.data(), static_cast<std::size_t>(iRead)),
                      [self = shared_from_this()](beast::error_code iError, std::size_t iWritten) {
                        if (iError) return self->Close();
                        self->m_fileOffset += iWritten;
                        self->ReadChunk();
                      });
  }

  void FileSent() {
    m_file.reset();
    m_sharedBody.reset();
    m_headerText.clear();
    std::vector<char>().swap(m_chunk);
    m_fileSerializer.reset();
    if (!m_keepAlive) return Close();
    Idle();
  }

  void Linger() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(Limits().linger);
    Drain();
  }

  void Drain() {
    m_stream.async_read_some(asio::buffer(m_server.scratch), [self = shared_from_this()](beast::error_code iError, std::size_t) {
      if (iError) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
  }

  HttpServer::Impl& m_server;
  beast::tcp_stream m_stream;
  const int m_listener;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  HttpRequest m_request;  // the admitted request while its body is read
  http::response<http::string_body> m_response;
  bool m_keepAlive = false;
  // In the server's list of untrusted connections, until a trusted request or the end.
  std::list<Connection*>::iterator m_place;
  bool m_listed = true;
  bool m_evicted = false;
  // A body being written without a copy.
  std::shared_ptr<HttpFile> m_file;
  std::shared_ptr<const std::string> m_sharedBody;
  std::string m_headerText;
  std::uint64_t m_fileOffset = 0;
  std::vector<char> m_chunk;
  http::response<http::empty_body> m_fileHeader;
  std::optional<http::response_serializer<http::empty_body>> m_fileSerializer;
  std::chrono::steady_clock::time_point m_writeDeadline;
};

}  // namespace

void HttpServer::Impl::Accept(tcp::acceptor& ioAcceptor, int iListener) {
  ioAcceptor.async_accept([this, &ioAcceptor, iListener](beast::error_code iError, tcp::socket iSocket) {
    if (iError == asio::error::operation_aborted || !ioAcceptor.is_open()) return;
    if (iError) {
      // Out of descriptors, or a connection that went away before it was taken: try again shortly
      // instead of spinning on the same failure.
      auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(50));
      retry->async_wait([this, &ioAcceptor, iListener, retry](beast::error_code iWaited) {
        if (!iWaited) Accept(ioAcceptor, iListener);
      });
      return;
    }
    // At the cap, the oldest connection that never made a trusted request makes room.
    if (open.load() - evicting >= maxConnections && !untrusted.empty()) untrusted.front()->Evict();
    if (open.load() - evicting >= maxConnections) {
      beast::error_code ignored;
      iSocket.close(ignored);
    } else {
      beast::error_code ignored;
      iSocket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(*this, std::move(iSocket), iListener)->Start();
    }
    Accept(ioAcceptor, iListener);
  });
}

void HttpServer::Impl::WakeWaiters() {
  // Cleared before looking, so that a change made during the walk posts another walk.
  notifyPending = false;
  for (auto it = waiters.begin(); it != waiters.end();) {
    std::shared_ptr<Waiter> waiter = *it;
    if (waiter->finished || !waiter->ready()) {
      ++it;
      continue;
    }
    it = waiters.erase(it);
    waiter->finished = true;
    waiter->timer.cancel();
    waiter->done(true);
  }
}

HttpServer::HttpServer(HttpLimits iLimits, HttpAdmitter iAdmit, HttpHandler iHandler)
    : m_impl(std::make_unique<Impl>(iLimits, std::move(iAdmit), std::move(iHandler))) {}

HttpServer::~HttpServer() {
  m_impl->waiters.clear();
  beast::error_code ignored;
  for (tcp::acceptor& acceptor : m_impl->acceptors) acceptor.close(ignored);
}

std::string HttpServer::Listen(int iPort) {
  const std::size_t descriptors = RaiseDescriptorLimit();
  m_impl->maxConnections = m_impl->limits.connections ? m_impl->limits.connections
                                                      : (descriptors > 256 ? descriptors - 64 : descriptors / 2);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(iPort));
  const std::string where = "127.0.0.1:" + std::to_string(iPort);
  tcp::acceptor& acceptor = m_impl->acceptors.emplace_back(m_impl->io);
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (error) return "cannot open a socket: " + error.message();
  // SO_REUSEADDR lets a restarted server take its port while old connections linger in TIME_WAIT;
  // unlike SO_REUSEPORT it never shares a port another socket listens on.
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  if (error) {
    const std::string why = error == asio::error::address_in_use
                                ? where + " is already in use (is another zorhost serve running?)"
                                : "cannot listen on " + where + ": " + error.message();
    acceptor.close(error);
    return why;
  }
  // The kernel caps the backlog at net.core.somaxconn.
  acceptor.listen(std::max(SOMAXCONN, 1024), error);
  if (error) return "cannot listen on " + where + ": " + error.message();
  m_ports.push_back(acceptor.local_endpoint(error).port());
  m_impl->Accept(acceptor, static_cast<int>(m_ports.size()) - 1);
  return {};
}

void HttpServer::Run() {
  for (;;) {
    try {
      m_impl->io.run();
      return;
    } catch (const std::exception& e) {
      // A handler that threw loses its connection, not the server.
      std::cerr << "zorhost: network thread: " << e.what() << "\n";
    }
  }
}

void HttpServer::Stop() {
  // Thread-safe, and lasting: a Run that starts after it returns within the grace period. The
  // waiting long polls are answered first (a page waiting for scripts learns that its host closed
  // it), and those answers get a short grace period to be written; then the I/O context stops,
  // whatever the clients still hold.
  asio::post(m_impl->io, [impl = m_impl.get()] {
    impl->WakeWaiters();
    auto grace = std::make_shared<asio::steady_timer>(impl->io, kStopGrace);
    grace->async_wait([impl, grace](beast::error_code) { impl->io.stop(); });
  });
}

void HttpServer::Await(std::chrono::milliseconds iWait, std::function<bool()> iReady, std::function<void(bool)> iDone) {
  if (iReady()) return iDone(true);
  auto waiter = std::make_shared<Waiter>(m_impl->io);
  waiter->ready = std::move(iReady);
  waiter->done = std::move(iDone);
  m_impl->waiters.push_back(waiter);
  waiter->timer.expires_after(iWait);
  waiter->timer.async_wait([impl = m_impl.get(), waiter](beast::error_code) {
    if (waiter->finished) return;
    waiter->finished = true;
    impl->waiters.remove(waiter);
    waiter->done(false);
  });
}

void HttpServer::Post(std::function<void()> iTask) { asio::post(m_impl->io, std::move(iTask)); }

void HttpServer::Notify() {
  if (m_impl->notifyPending.exchange(true)) return;
  asio::post(m_impl->io, [impl = m_impl.get()] { impl->WakeWaiters(); });
}

std::size_t HttpServer::OpenConnections() const { return m_impl->open.load(); }

}  // namespace zorhost::serve
