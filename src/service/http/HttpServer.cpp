#include "service/http/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/IpAddresses.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A short plain-text error response that ends the connection.
THttpResponse ErrorResponse(http::status Status, unsigned Version, std::string_view Text) {
  THttpResponse Response{Status, Version};
  Response.set(http::field::content_type, "text/plain; charset=utf-8");
  Response.body() = std::string(Text) + "\n";
  Response.keep_alive(false);
  return Response;
}

// What ends a connection quietly: the peer went away or was too slow.
bool IsQuietEnd(const beast::error_code& Error) {
  return Error == http::error::end_of_stream || Error == beast::error::timeout || Error == asio::error::eof ||
         Error == asio::error::connection_reset || Error == asio::error::operation_aborted ||
         Error == http::error::partial_message || Error == asio::error::broken_pipe;
}

}  // namespace

namespace {
class TSession;
}  // namespace

class THttpServer::TImpl {
public:
  TImpl(const tcp::endpoint& Endpoint, const TServerLimits& ALimits)
      : Limits(Resolved(ALimits)), Acceptor(Io), AcceptRetry(Io), Signals(Io) {
    Acceptor.open(Endpoint.protocol());
    Acceptor.set_option(asio::socket_base::reuse_address(true));
    if (Endpoint.address().is_v6()) Acceptor.set_option(asio::ip::v6_only(false));
    Acceptor.bind(Endpoint);
    Acceptor.listen(asio::socket_base::max_listen_connections);
  }

  void Accept();
  void StopOnSignals();
  void Run(TRequestHandler& AHandler);
  void Stop() {
    asio::post(Io, [this] {
      beast::error_code Ignored;
      Acceptor.close(Ignored);
      Signals.cancel(Ignored);
      Io.stop();
    });
  }

  // The open connections of one client address.
  struct TClientConnections {
    size_t Open = 0;
    std::list<std::weak_ptr<TSession>> Idle;  // longest idle first
  };
  // Counts a new connection from Client in and gives its client's entry, or says no (null): at the
  // client's cap, or at the total cap, when no idle connection (of the client, or of anyone) can be
  // closed to make room.
  TClientConnections* AdmitConnection(const asio::ip::address& Client);
  void ForgetConnection(TSession& Session);
  // A session waits for the next request (it may be closed to make room), or no longer does.
  void MarkIdle(const std::shared_ptr<TSession>& Session);
  void MarkBusy(TSession& Session);

  // Takes Bytes of the body memory, or says no when that would pass the total.
  bool ReserveBodyMemory(size_t Bytes) {
    size_t Used = BodyMemory.load();
    do {
      if (Bytes > Limits.MaxBodyMemory || Used > Limits.MaxBodyMemory - Bytes) return false;
    } while (!BodyMemory.compare_exchange_weak(Used, Used + Bytes));
    return true;
  }
  void ReleaseBodyMemory(size_t Bytes) { BodyMemory -= Bytes; }

  TRequestHandler* Handler = nullptr;  // set by Run
  const TServerLimits Limits;
  // Before Io: sessions still count down while Io is destroyed.
  std::mutex ConnectionsMutex;
  size_t Connections = 0;
  std::unordered_map<asio::ip::address, TClientConnections> ConnectionsOf;  // by client address
  std::list<std::weak_ptr<TSession>> Idle;                                   // of all, longest idle first
  std::atomic<size_t> BodyMemory{0};
  asio::io_context Io;
  tcp::acceptor Acceptor;
  asio::steady_timer AcceptRetry;
  asio::signal_set Signals;
  // Requests that wait on storage writes run here.
  asio::thread_pool Worker{Limits.WorkerThreads};

private:
  static TServerLimits Resolved(TServerLimits Limits) {
    if (Limits.MaxConnections == 0) Limits.MaxConnections = ConnectionCapFromDescriptors();
    Limits.WorkerThreads = std::max(1u, Limits.WorkerThreads);
    return Limits;
  }
  // Raises the soft descriptor limit to the hard one and leaves a tenth of it (at least 64) for
  // the database, the listener and the rest, so that accept never fails for want of descriptors.
  static size_t ConnectionCapFromDescriptors() {
    rlimit Limit{};
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return 1000;
    if (Limit.rlim_cur < Limit.rlim_max) {
      Limit.rlim_cur = Limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &Limit) != 0) getrlimit(RLIMIT_NOFILE, &Limit);
    }
    const size_t Descriptors = Limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(Limit.rlim_cur);
    const size_t Spare = std::max<size_t>(64, Descriptors / 10);
    return Descriptors > Spare + 16 ? Descriptors - Spare : 16;
  }
  // With ConnectionsMutex held: closes the connection idle longest of From (Idle, or a client's).
  bool CloseOldestIdle(std::list<std::weak_ptr<TSession>>& From);
  // With ConnectionsMutex held: Session no longer waits in the idle lists.
  void LeaveIdleLists(TSession& Session);
};

namespace {

// Body memory taken for one request, given back when the request is done with.
class TBodyReservation {
public:
  TBodyReservation() = default;
  TBodyReservation(THttpServer::TImpl& AServer, size_t ABytes) : Server(&AServer), Bytes(ABytes) {}
  TBodyReservation(TBodyReservation&& Other) noexcept
      : Server(std::exchange(Other.Server, nullptr)), Bytes(std::exchange(Other.Bytes, 0)) {}
  TBodyReservation& operator=(TBodyReservation&& Other) noexcept {
    std::swap(Server, Other.Server);
    std::swap(Bytes, Other.Bytes);
    return *this;
  }
  ~TBodyReservation() {
    if (Server) Server->ReleaseBodyMemory(Bytes);
  }

private:
  THttpServer::TImpl* Server = nullptr;
  size_t Bytes = 0;
};

// A request whose body is read, with the body memory it holds.
struct TReadRequest {
  THttpRequest Request;
  TBodyReservation Reservation;
};

// One connection: reads requests one after another, answers each in order, and applies the limits.
class TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(tcp::socket&& Socket, THttpServer::TImpl& AServer, const asio::ip::address& AClient,
           THttpServer::TImpl::TClientConnections& AOfClient)
      : OfClient(AOfClient), Stream(std::move(Socket)), Server(AServer), Limits(AServer.Limits), Client(AClient) {}
  ~TSession() { Server.ForgetConnection(*this); }

  void Start() { WaitForNext(Limits.HeadTimeout); }
  // Closes the connection if it still waits for a request (called to make room for another).
  void CloseIfIdle() {
    asio::post(Stream.get_executor(), [Self = shared_from_this()] {
      if (Self->Waiting) Self->Close();
    });
  }
  const asio::ip::address& ClientAddress() const { return Client; }

  // Kept by the server under its connections mutex: the client's entry, and where the session
  // stands in the idle lists of all and of its client while it waits for a request.
  THttpServer::TImpl::TClientConnections& OfClient;
  bool InIdleList = false;
  std::list<std::weak_ptr<TSession>>::iterator IdleEntry, ClientIdleEntry;

private:
  // Between requests: wait up to Timeout for the first byte of the next one.
  void WaitForNext(std::chrono::milliseconds Timeout) {
    if (Buffer.size() > 0) return ReadHead();  // pipelined: the next request is here already
    Stream.expires_after(Timeout);
    Waiting = true;
    Server.MarkIdle(shared_from_this());
    Stream.async_read_some(Buffer.prepare(4096), [Self = shared_from_this()](beast::error_code Error, size_t Got) {
      Self->Waiting = false;
      Self->Server.MarkBusy(*Self);
      if (Error) return Self->Close();
      Self->Buffer.commit(Got);
      Self->ReadHead();
    });
  }

  void ReadHead() {
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(Limits.MaxHeadBytes));
    Parser->body_limit(Limits.MaxBodyBytes);
    Stream.expires_after(Limits.HeadTimeout);
    http::async_read_header(Stream, Buffer, *Parser, [Self = shared_from_this()](beast::error_code Error, size_t) {
      Self->OnHead(Error);
    });
  }

  // The head is in: the handler decides before any of the body is read.
  void OnHead(beast::error_code Error) {
    if (Error) return Refuse(Error);
    const THttpRequestHead& Head = Parser->get();
    const bool BodyFollows = !Parser->is_done();
    if (Head.target().size() > Limits.MaxTargetBytes)
      return Answer(ErrorResponse(http::status::uri_too_long, Head.version(), "Request line too long"), AskedBy(Head), BodyFollows);
    TAdmission Admission = Server.Handler->Admit(Head, Client);
    if (Admission.Refusal) return Answer(std::move(*Admission.Refusal), AskedBy(Head), BodyFollows);
    OnWorker = Admission.OnWorker;
    if (BodyFollows) {
      const boost::optional<std::uint64_t> Length = Parser->content_length();
      // A body larger than the whole budget could never be read: too large, not a reason to wait.
      const size_t Allowed = std::min({Admission.MaxBodyBytes, Limits.MaxBodyBytes, Limits.MaxBodyMemory});
      if (Length && *Length > Allowed)
        return Answer(ErrorResponse(http::status::payload_too_large, Head.version(), "Request body too large"), AskedBy(Head), true);
      // A chunked body may grow to the limit: that much is set aside for it.
      const size_t Need = Length ? static_cast<size_t>(*Length) : Allowed;
      if (!Server.ReserveBodyMemory(Need)) {
        THttpResponse Busy = ErrorResponse(http::status::service_unavailable, Head.version(), "Too many uploads at once; try again");
        Busy.set(http::field::retry_after, "1");
        return Answer(std::move(Busy), AskedBy(Head), true);
      }
      Reservation = TBodyReservation(Server, Need);
      Parser->body_limit(Allowed);
      if (Head[http::field::expect] == "100-continue") return SendContinue();
    }
    ReadBody();
  }

  // A client that asked to be told before it sends its body.
  void SendContinue() {
    auto Continue = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    Stream.expires_after(Limits.WriteTimeout);
    http::async_write(Stream, *Continue, [Self = shared_from_this(), Continue](beast::error_code Error, size_t) {
      if (Error) return Self->Close();
      Self->ReadBody();
    });
  }

  void ReadBody() {
    Stream.expires_after(Limits.BodyTimeout);
    http::async_read(Stream, Buffer, *Parser, [Self = shared_from_this()](beast::error_code Error, size_t) {
      if (Error) return Self->Refuse(Error);
      Self->Dispatch();
    });
  }

  // A request that could not be read: a 4xx when the bytes were wrong, silence when the peer left.
  void Refuse(beast::error_code Error) {
    Reservation = {};
    if (IsQuietEnd(Error)) return Close();
    if (Error == http::error::header_limit)
      return Answer(ErrorResponse(http::status::request_header_fields_too_large, 11, "Request head too large"), std::nullopt, true);
    if (Error == http::error::body_limit)
      return Answer(ErrorResponse(http::status::payload_too_large, 11, "Request body too large"), std::nullopt, true);
    Answer(ErrorResponse(http::status::bad_request, 11, "Bad request"), std::nullopt, true);
  }

  void Dispatch() {
    auto Read = std::make_shared<TReadRequest>(TReadRequest{Parser->release(), std::move(Reservation)});
    Parser.reset();
    if (!OnWorker) return Answer(Handled(*Read), AskedBy(Read->Request));
    asio::post(Server.Worker, [Self = shared_from_this(), Read] {
      auto Response = std::make_shared<THttpResponse>(Self->Handled(*Read));
      asio::post(Self->Stream.get_executor(),
                 [Self, Read, Response] { Self->Answer(std::move(*Response), AskedBy(Read->Request)); });
    });
  }

  // The handler's answer. The request's body memory is given back before the answer goes out, so
  // that a client that sends its next upload on reading the answer finds the memory free.
  THttpResponse Handled(TReadRequest& Read) {
    THttpResponse Response = Server.Handler->Handle(Read.Request, Client);
    Read.Reservation = {};
    return Response;
  }

  // What an answer must match of the request it answers.
  struct TAsked {
    unsigned Version;
    bool KeepAlive;
    bool HeadOnly;  // HEAD: the head of the response alone
  };
  TAsked AskedBy(const THttpRequestHead& Head) const {
    return {Head.version(), Parser ? Parser->keep_alive() : false, Head.method() == http::verb::head};
  }
  static TAsked AskedBy(const THttpRequest& Request) {
    return {Request.version(), Request.keep_alive(), Request.method() == http::verb::head};
  }

  // Writes the response to a request (none: one that could not be read). Unread: a body follows
  // that will not be read, so the connection ends after the answer.
  void Answer(THttpResponse&& AResponse, std::optional<TAsked> Asked, bool Unread = false) {
    auto Response = std::make_shared<THttpResponse>(std::move(AResponse));
    if (Asked) {
      Response->version(Asked->Version);
      Response->keep_alive(Asked->KeepAlive && Response->keep_alive() && !Unread);
    } else {
      Response->keep_alive(false);
    }
    Response->prepare_payload();
    if (Asked && Asked->HeadOnly) {
      // The head of the GET response alone, its Content-Length kept.
      auto HeadOnly = std::make_shared<http::response<http::empty_body>>(std::move(Response->base()));
      return Write(HeadOnly, Unread);
    }
    Write(Response, Unread);
  }

  template <typename TMessage>
  void Write(const std::shared_ptr<TMessage>& Response, bool Unread) {
    const bool KeepAlive = Response->keep_alive();
    Stream.expires_after(Limits.WriteTimeout);
    http::async_write(Stream, *Response, [Self = shared_from_this(), Response, KeepAlive, Unread](beast::error_code Error, size_t) {
      if (Error) return Self->Close();
      if (Unread) return Self->Linger();
      if (!KeepAlive) return Self->Close();
      Self->WaitForNext(Self->Limits.IdleTimeout);
    });
  }

  // After an answer to a request whose body stays unread: the sending side is closed and what the
  // client still sends is dropped for a while, so that closing does not reset the connection
  // before the client has read the answer.
  void Linger() {
    beast::error_code Ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_send, Ignored);
    Buffer.clear();
    Buffer.shrink_to_fit();
    Stream.expires_after(Limits.LingerTimeout);
    Drain();
  }
  void Drain() {
    Stream.async_read_some(asio::buffer(DrainBuffer), [Self = shared_from_this()](beast::error_code Error, size_t) {
      if (Error) return Self->Close();
      Self->Drain();
    });
  }

  void Close() {
    beast::error_code Ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_send, Ignored);
    Stream.close();
  }

  beast::tcp_stream Stream;
  THttpServer::TImpl& Server;
  const TServerLimits& Limits;
  const asio::ip::address Client;
  beast::flat_buffer Buffer{Limits.MaxHeadBytes + 4096};
  std::optional<http::request_parser<http::string_body>> Parser;
  TBodyReservation Reservation;  // of the request being read
  bool OnWorker = false;         // of the request being read
  bool Waiting = false;          // for the first byte of a request
  std::array<char, 512> DrainBuffer;
};

}  // namespace

THttpServer::TImpl::TClientConnections* THttpServer::TImpl::AdmitConnection(const asio::ip::address& Client) {
  std::lock_guard Lock(ConnectionsMutex);
  TClientConnections& Of = ConnectionsOf[Client];
  // A client at its cap makes room among its own connections (its new one is likelier to be used
  // than the one that has waited longest), which makes room in the total too; at the total cap,
  // the connection idle longest of all goes.
  bool Room = true;
  if (Of.Open >= Limits.MaxConnectionsPerClient)
    Room = CloseOldestIdle(Of.Idle);
  else if (Connections >= Limits.MaxConnections)
    Room = CloseOldestIdle(Idle);
  if (!Room) {
    if (Of.Open == 0) ConnectionsOf.erase(Client);
    return nullptr;
  }
  ++Of.Open;
  ++Connections;
  return &Of;
}

void THttpServer::TImpl::LeaveIdleLists(TSession& Session) {
  if (!Session.InIdleList) return;
  Session.InIdleList = false;
  Idle.erase(Session.IdleEntry);
  Session.OfClient.Idle.erase(Session.ClientIdleEntry);
}

bool THttpServer::TImpl::CloseOldestIdle(std::list<std::weak_ptr<TSession>>& From) {
  // Entries of sessions that are going away stay for their destructors to remove.
  for (const std::weak_ptr<TSession>& Entry : From) {
    if (const std::shared_ptr<TSession> Session = Entry.lock()) {
      LeaveIdleLists(*Session);  // Entry goes with it
      Session->CloseIfIdle();  // the posted close holds the session, so this is not its last owner
      return true;
    }
  }
  return false;
}

void THttpServer::TImpl::ForgetConnection(TSession& Session) {
  std::lock_guard Lock(ConnectionsMutex);
  LeaveIdleLists(Session);
  if (--Session.OfClient.Open == 0) ConnectionsOf.erase(Session.ClientAddress());
  --Connections;
}

void THttpServer::TImpl::MarkIdle(const std::shared_ptr<TSession>& Session) {
  std::lock_guard Lock(ConnectionsMutex);
  LeaveIdleLists(*Session);
  Session->IdleEntry = Idle.insert(Idle.end(), Session);
  Session->ClientIdleEntry = Session->OfClient.Idle.insert(Session->OfClient.Idle.end(), Session);
  Session->InIdleList = true;
}

void THttpServer::TImpl::MarkBusy(TSession& Session) {
  std::lock_guard Lock(ConnectionsMutex);
  LeaveIdleLists(Session);
}

void THttpServer::TImpl::Accept() {
  Acceptor.async_accept(asio::make_strand(Io), [this](beast::error_code Error, tcp::socket Socket) {
    if (Error == asio::error::operation_aborted) return;
    if (Error) {
      // Out of descriptors or memory: wait a moment instead of spinning, then accept again.
      std::cerr << "shortlink-service: accept: " << Error.message() << "\n";
      AcceptRetry.expires_after(std::chrono::milliseconds(100));
      AcceptRetry.async_wait([this](beast::error_code WaitError) {
        if (!WaitError) Accept();
      });
      return;
    }
    beast::error_code Ignored;
    const asio::ip::address Client = Unmapped(Socket.remote_endpoint(Ignored).address());
    if (TClientConnections* OfClient = AdmitConnection(Client))
      std::make_shared<TSession>(std::move(Socket), *this, Client, *OfClient)->Start();
    else
      Socket.close(Ignored);
    Accept();
  });
}

void THttpServer::TImpl::StopOnSignals() {
  Signals.add(SIGINT);
  Signals.add(SIGTERM);
  Signals.async_wait([this](beast::error_code Error, int) {
    if (!Error) Stop();
  });
}

void THttpServer::TImpl::Run(TRequestHandler& AHandler) {
  Handler = &AHandler;
  Accept();
  unsigned Count = Limits.IoThreads ? Limits.IoThreads : std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> Threads;
  for (unsigned I = 1; I < Count; ++I) Threads.emplace_back([this] { Io.run(); });
  Io.run();
  for (auto& Thread : Threads) Thread.join();
  Worker.join();
}

THttpServer::THttpServer(const tcp::endpoint& Endpoint, const TServerLimits& Limits)
    : Impl(std::make_unique<TImpl>(Endpoint, Limits)) {}

THttpServer::~THttpServer() = default;

tcp::endpoint THttpServer::LocalEndpoint() const { return Impl->Acceptor.local_endpoint(); }

size_t THttpServer::MaxConnections() const { return Impl->Limits.MaxConnections; }

void THttpServer::StopOnSignals() { Impl->StopOnSignals(); }

void THttpServer::Run(TRequestHandler& Handler) { Impl->Run(Handler); }

void THttpServer::Stop() { Impl->Stop(); }

size_t THttpServer::OpenConnections() const {
  std::lock_guard Lock(Impl->ConnectionsMutex);
  return Impl->Connections;
}
