#include "service/http/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/intrusive/list.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/IpAddresses.h"
#include "service/ServiceLog.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A short plain-text error response that ends the connection (its Connection: close says so in
// every version; the answer takes the request's version later).
THttpResponse ErrorResponse(http::status Status, std::string_view Text) {
  THttpResponse Response{Status, 11};
  Response.set(http::field::content_type, "text/plain; charset=utf-8");
  Response.body() = std::string(Text) + "\n";
  Response.keep_alive(false);
  return Response;
}

// Appends the head of a response as it goes on the wire: status line, fields, blank line.
void AppendHead(std::string& Out, const http::response_header<>& Head) {
  const unsigned Version = Head.version();
  const unsigned Status = Head.result_int();
  const char StatusLine[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + Version / 10 % 10), '.',
                             static_cast<char>('0' + Version % 10), ' ', static_cast<char>('0' + Status / 100 % 10),
                             static_cast<char>('0' + Status / 10 % 10), static_cast<char>('0' + Status % 10), ' '};
  Out.append(StatusLine, sizeof StatusLine);
  Out += Head.reason();
  Out += "\r\n";
  for (const auto& Field : Head) {
    Out += Field.name_string();
    Out += ": ";
    Out += Field.value();
    Out += "\r\n";
  }
  Out += "\r\n";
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

// A connection's places in the idle lists (of all connections, and of its client), linked in
// place so that waiting for a request and leaving the wait allocate nothing.
struct TIdlePlace {
  boost::intrusive::list_member_hook<> OfAll, OfClient;
};
using TAllIdle = boost::intrusive::list<
    TIdlePlace, boost::intrusive::member_hook<TIdlePlace, boost::intrusive::list_member_hook<>, &TIdlePlace::OfAll>>;
using TClientIdle = boost::intrusive::list<
    TIdlePlace, boost::intrusive::member_hook<TIdlePlace, boost::intrusive::list_member_hook<>, &TIdlePlace::OfClient>>;

// A connection's socket, on the event loop of one thread (no type-erased executor).
using TSocket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;
using TClock = std::chrono::steady_clock;

// A connection's place among the connections of its event loop, and its deadline.
struct TLoopPlace {
  boost::intrusive::list_member_hook<> OfLoop;
  // Set by the connection on its loop's thread; read there by the sweep.
  TClock::time_point Deadline = TClock::time_point::max();
};
using TLoopConnections = boost::intrusive::list<
    TLoopPlace, boost::intrusive::member_hook<TLoopPlace, boost::intrusive::list_member_hook<>, &TLoopPlace::OfLoop>>;

// One thread's event loop, and the connections that live on it. Time-outs are deadlines that a
// sweep checks every Tick, instead of a timer armed and cancelled for each read and write.
struct TLoop {
  explicit TLoop(TClock::duration ATick) : Tick(ATick) {}
  // Before Io: connections leave the list as Io is destroyed.
  std::mutex Mutex;  // the list: connections may end on another thread
  TLoopConnections Connections;
  const TClock::duration Tick;
  // The time of the last sweep, read by the connections on this loop's thread: a deadline set from
  // it is pushed a Tick further, so that it is never early.
  TClock::time_point Now = TClock::now();
  asio::io_context Io{1};
  asio::steady_timer Sweeper{Io};
};
}  // namespace

namespace {

// "127.0.0.1:8517", "[::1]:8517".
std::string EndpointText(const tcp::endpoint& Endpoint) {
  const std::string Host = Endpoint.address().to_string();
  return (Endpoint.address().is_v6() ? "[" + Host + "]" : Host) + ":" + std::to_string(Endpoint.port());
}

// Why a listening socket could not be made, in a few words.
std::string ListenFailure(const beast::error_code& Error) {
  if (Error == asio::error::address_in_use) return "the address is in use";
  if (Error == asio::error::access_denied) return "permission denied (ports below 1024 need privileges)";
  if (Error == boost::system::errc::address_not_available) return "no interface of this machine has that address";
  if (Error == asio::error::address_family_not_supported) return "this machine has no IPv6";
  std::string Message = Error.message();
  if (!Message.empty()) Message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Message[0])));
  return Message;
}

}  // namespace

class THttpServer::TImpl {
public:
  TImpl(const tcp::endpoint& Endpoint, const TServerLimits& ALimits)
      : Limits(Resolved(ALimits)), Acceptor(Io), AcceptRetry(Io), Signals(Io) {
    beast::error_code Error;
    Acceptor.open(Endpoint.protocol(), Error);
    if (!Error) Acceptor.set_option(asio::socket_base::reuse_address(true), Error);
    if (!Error && Endpoint.address().is_v6()) Acceptor.set_option(asio::ip::v6_only(false), Error);
    if (!Error) Acceptor.bind(Endpoint, Error);
    if (!Error) Acceptor.listen(asio::socket_base::max_listen_connections, Error);
    if (Error) throw std::runtime_error("cannot listen on " + EndpointText(Endpoint) + ": " + ListenFailure(Error));
  }

  void Accept();
  void StopOnSignals(std::function<void()> OnHangUp);
  void WaitForSignal();
  bool Run(TRequestHandler& AHandler);
  void Stop() {
    asio::post(Io, [this] {
      if (Draining) return;
      Draining = true;
      beast::error_code Ignored;
      Acceptor.close(Ignored);
      Signals.cancel(Ignored);
      for (const auto& Loop : Loops) asio::post(Loop->Io, [this, &Loop = *Loop] { CloseIdle(Loop); });
      AwaitDrained(TClock::now() + Limits.DrainTimeout);
    });
  }
  // On Loop's thread: closes its connections that wait for a request.
  void CloseIdle(TLoop& Loop);
  // Stops the loops once no connection is open and no work runs, or at Until.
  void AwaitDrained(TClock::time_point Until);
  // Where the next connection lives: the threads take connections in turn.
  TLoop& NextLoop() { return *Loops[NextTurn++ % Loops.size()]; }
  // Closes the connections of Loop whose deadline has passed, every Tick.
  void Sweep(TLoop& Loop);

  // The open connections of one client address.
  struct TClientConnections {
    size_t Open = 0;
    TClientIdle Idle;  // longest idle first
  };
  // Counts a new connection from Client in and gives its client's entry, or says no (null): at the
  // client's cap, or at the total cap, when no idle connection (of the client, or of anyone) can be
  // closed to make room. MakingRoom: the idle connection to close for it, if any.
  TClientConnections* AdmitConnection(const asio::ip::address& Client, std::shared_ptr<TSession>& MakingRoom);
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
  size_t OpenConnections() {
    std::lock_guard Lock(ConnectionsMutex);
    return Connections;
  }

  TRequestHandler* Handler = nullptr;  // set by Run
  const TServerLimits Limits;
  // Before Loops: sessions still count down and leave the idle lists while the loops are destroyed.
  std::mutex ConnectionsMutex;
  size_t Connections = 0;
  std::unordered_map<asio::ip::address, TClientConnections> ConnectionsOf;  // by client address
  TAllIdle Idle;                                                             // of all, longest idle first
  std::atomic<size_t> BodyMemory{0};
  // One event loop per thread, each run by its own thread: a connection lives on one of them, so
  // its handlers never run at the same time and need no strand. The first also accepts and
  // watches the signals.
  std::vector<std::unique_ptr<TLoop>> Loops = MakeLoops(Limits);
  asio::io_context& Io = Loops.front()->Io;
  size_t NextTurn = 0;  // used by the accepting thread only
  tcp::acceptor Acceptor;
  asio::steady_timer AcceptRetry;
  asio::steady_timer DrainCheck{Io};
  asio::signal_set Signals;
  std::function<void()> OnHangUp;
  // Set by Stop, on the first loop's thread; read by the connections when they answer.
  std::atomic<bool> Draining{false};
  // Requests that wait on the store run here, writes and reads apart; with the work each has
  // queued or running.
  struct TWorkers {
    explicit TWorkers(unsigned Threads) : Pool(Threads) {}
    asio::thread_pool Pool;
    std::atomic<size_t> Queued{0}, Busy{0};
  };
  TWorkers Writers{Limits.WorkerThreads};
  TWorkers Readers{Limits.ReadThreads};
  // Set when the loops stop: no work was left running on the workers (on the first loop's thread,
  // read by Run once the loops have stopped).
  bool WorkersIdle = true;

private:
  static TServerLimits Resolved(TServerLimits Limits) {
    if (Limits.MaxConnections == 0) Limits.MaxConnections = ConnectionCapFromDescriptors();
    if (Limits.IoThreads == 0) Limits.IoThreads = std::max(2u, std::thread::hardware_concurrency());
    Limits.WorkerThreads = std::max(1u, Limits.WorkerThreads);
    Limits.ReadThreads = std::max(1u, Limits.ReadThreads);
    return Limits;
  }
  static std::vector<std::unique_ptr<TLoop>> MakeLoops(const TServerLimits& Limits) {
    // A time-out ends between its length and two Ticks more.
    const auto Shortest = std::min({Limits.HeadTimeout, Limits.IdleTimeout, Limits.BodyTimeout, Limits.WriteTimeout,
                                    Limits.LingerTimeout});
    const TClock::duration Tick =
        std::clamp<TClock::duration>(Shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    std::vector<std::unique_ptr<TLoop>> Loops;
    for (unsigned I = 0; I < Limits.IoThreads; ++I) Loops.push_back(std::make_unique<TLoop>(Tick));
    return Loops;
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
  // With ConnectionsMutex held: takes the connection idle longest of From (Idle, or a client's) out
  // of the idle lists, to be closed; null when there is none.
  template <typename TList>
  std::shared_ptr<TSession> OldestIdle(TList& From);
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
class TSession : public std::enable_shared_from_this<TSession>, public TIdlePlace, public TLoopPlace {
public:
  TSession(TSocket&& ASocket, TLoop& ALoop, THttpServer::TImpl& AServer, const asio::ip::address& AClient,
           THttpServer::TImpl::TClientConnections& AOfClient)
      : OfClient(AOfClient), Socket(std::move(ASocket)), Loop(ALoop), Server(AServer), Limits(AServer.Limits), Client(AClient) {
    std::lock_guard Lock(Loop.Mutex);
    Loop.Connections.push_back(*this);
  }
  ~TSession() {
    {
      std::lock_guard Lock(Loop.Mutex);
      Loop.Connections.erase(Loop.Connections.iterator_to(*this));
    }
    Server.ForgetConnection(*this);
  }

  // Waits for the first request; the connection is in the idle lists since it was accepted.
  void Start() { WaitForBytes(Limits.HeadTimeout); }
  // Closes the connection if it still waits for a request (called to make room for another), on
  // its own thread, then calls Then.
  template <typename TThen>
  void CloseIfIdle(TThen Then) {
    asio::post(Socket.get_executor(), [Self = shared_from_this(), Then = std::move(Then)]() mutable {
      if (Self->Waiting) Self->Close();
      Then();
    });
  }
  const asio::ip::address& ClientAddress() const { return Client; }
  TSocket::executor_type Executor() { return Socket.get_executor(); }
  // Called by the sweep, on this connection's thread, once its deadline has passed: what it waits
  // for ends with operation_aborted.
  void TimedOut() {
    Deadline = TClock::time_point::max();
    Close();
  }
  // Called when the server drains, on this connection's thread.
  void CloseIfWaiting() {
    if (Waiting) Close();
  }

  // Kept by the server under its connections mutex: the client's entry, and where the session
  // stands in the idle lists of all and of its client while it waits for a request.
  THttpServer::TImpl::TClientConnections& OfClient;
  bool InIdleList = false;

private:
  // Between requests: wait up to Timeout for the first byte of the next one.
  void WaitForNext(std::chrono::milliseconds Timeout) {
    if (Buffer.size() > 0) return ReadHead();  // pipelined: the next request is here already
    Server.MarkIdle(shared_from_this());
    WaitForBytes(Timeout);
  }
  void WaitForBytes(std::chrono::milliseconds Timeout) {
    // While the server drains no connection starts to wait for a request: one that was not waiting
    // yet when the waiting ones were closed (its last answer still going out) ends here.
    if (Server.Draining.load()) return Close();
    SetDeadline(Timeout);
    Waiting = true;
    Socket.async_read_some(Buffer.prepare(4096), [Self = shared_from_this()](beast::error_code Error, size_t Got) {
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
    SetDeadline(Limits.HeadTimeout);
    ParseHead();
  }

  // Parses what has arrived, and reads more until the head is complete. A head that is in the
  // buffer already (the usual case) is handled at once, without a trip through the event loop.
  void ParseHead() {
    beast::error_code Error;
    if (Buffer.size() > 0) {
      Buffer.consume(Parser->put(Buffer.data(), Error));
      if (Error && Error != http::error::need_more) return Refuse(Error);
      if (Parser->is_header_done()) return OnHead({});
    }
    // The parser refuses a head beyond its limit before the buffer is full.
    const size_t Room = std::min<size_t>(4096, Buffer.max_size() - Buffer.size());
    if (Room == 0) return Refuse(http::error::header_limit);
    Socket.async_read_some(Buffer.prepare(Room), [Self = shared_from_this()](beast::error_code ReadError, size_t Got) {
      if (ReadError) return Self->Refuse(ReadError);
      Self->Buffer.commit(Got);
      Self->ParseHead();
    });
  }

  // Runs Work (which gives a TResult) on one of Workers; its result comes back to Then on this
  // connection's thread, unless Deadline passes first: then Late runs instead, the result is
  // dropped when it comes, and work that has not begun is skipped. The connection and its thread
  // are free all along.
  template <typename TResult, typename TWork, typename TThen, typename TLate>
  void OnWorker(THttpServer::TImpl::TWorkers& Workers, std::chrono::milliseconds Deadline, TWork Work, TThen Then,
                TLate Late) {
    if (Workers.Queued.load(std::memory_order_relaxed) >= Limits.MaxQueuedWork) return Late();
    const uint64_t Ticket = ++LastTicket;
    Awaited = Ticket;
    auto Skip = std::make_shared<std::atomic<bool>>(false);
    if (Deadline.count() > 0) {
      if (!WorkTimer) WorkTimer.emplace(Socket.get_executor());
      WorkTimer->expires_after(Deadline);
      WorkTimer->async_wait([Self = shared_from_this(), Ticket, Skip, Late](beast::error_code Error) mutable {
        if (Error || Self->Awaited != Ticket) return;
        Self->Awaited = 0;
        Skip->store(true);
        Late();
      });
    }
    ++Workers.Queued;
    ++Workers.Busy;
    asio::post(Workers.Pool, [Self = shared_from_this(), &Workers, Ticket, Skip, Work = std::move(Work),
                              Then = std::move(Then)]() mutable {
      --Workers.Queued;
      struct TDone {
        std::atomic<size_t>& Busy;
        ~TDone() { --Busy; }
      } Done{Workers.Busy};
      if (Skip->load()) return;
      auto Result = std::make_shared<TResult>(Work());
      asio::post(Self->Socket.get_executor(), [Self, Ticket, Result, Then = std::move(Then)]() mutable {
        if (Self->Awaited != Ticket) return;
        Self->Awaited = 0;
        if (Self->WorkTimer) Self->WorkTimer->cancel();
        Then(std::move(*Result));
      });
    });
  }

  // The head is in: the handler decides before any of the body is read.
  void OnHead(beast::error_code Error) {
    if (Error) return Refuse(Error);
    const THttpRequestHead& Head = Parser->get();
    const bool BodyFollows = !Parser->is_done();
    if (Head.target().size() > Limits.MaxTargetBytes)
      return Answer(Server.Handler->Refusal(Head, http::status::uri_too_long, "Request line too long"), AskedBy(Head), BodyFollows);
    TAdmission Admission = Server.Handler->Admit(Head, Client);
    if (!Admission.JudgeWithStore) return Admitted(std::move(Admission));
    // The head goes to the worker as a copy: the parser stays this thread's.
    auto Copy = std::make_shared<THttpRequestHead>(Head);
    OnWorker<TAdmission>(
        Server.Readers, Admission.Deadline,
        [Self = shared_from_this(), Copy] { return Self->Server.Handler->AdmitWithStore(*Copy, Self->Client); },
        [Self = shared_from_this()](TAdmission Judged) { Self->Admitted(std::move(Judged)); },
        [Self = shared_from_this(), Copy, BodyFollows] {
          Self->Answer(Self->Server.Handler->Overdue(*Copy), Self->AskedBy(*Copy), BodyFollows);
        });
  }

  void Admitted(TAdmission&& Admission) {
    const THttpRequestHead& Head = Parser->get();
    const bool BodyFollows = !Parser->is_done();
    if (Admission.Refusal) return Answer(std::move(*Admission.Refusal), AskedBy(Head), BodyFollows);
    Work = Admission.Work;
    WorkDeadline = Admission.Deadline;
    if (BodyFollows) {
      const boost::optional<std::uint64_t> Length = Parser->content_length();
      // A body larger than the whole budget could never be read: too large, not a reason to wait.
      const size_t Allowed = std::min({Admission.MaxBodyBytes, Limits.MaxBodyBytes, Limits.MaxBodyMemory});
      if (Length && *Length > Allowed)
        return Answer(Server.Handler->Refusal(Head, http::status::payload_too_large, "Request body too large"), AskedBy(Head), true);
      // A chunked body may grow to the limit: that much is set aside for it.
      const size_t Need = Length ? static_cast<size_t>(*Length) : Allowed;
      if (!Server.ReserveBodyMemory(Need)) {
        THttpResponse Busy = Server.Handler->Refusal(Head, http::status::service_unavailable, "Too many uploads at once; try again");
        Busy.set(http::field::retry_after, "1");
        return Answer(std::move(Busy), AskedBy(Head), true);
      }
      Reservation = TBodyReservation(Server, Need);
      Parser->body_limit(Allowed);
      if (Head[http::field::expect] == "100-continue") return SendContinue();
      return ReadBody();
    }
    Dispatch();
  }

  // A client that asked to be told before it sends its body.
  void SendContinue() {
    auto Continue = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    SetDeadline(Limits.WriteTimeout);
    http::async_write(Socket, *Continue, [Self = shared_from_this(), Continue](beast::error_code Error, size_t) {
      if (Error) return Self->Close();
      Self->ReadBody();
    });
  }

  void ReadBody() {
    SetDeadline(Limits.BodyTimeout);
    http::async_read(Socket, Buffer, *Parser, [Self = shared_from_this()](beast::error_code Error, size_t) {
      if (Error) return Self->Refuse(Error);
      Self->Dispatch();
    });
  }

  // A request that could not be read: a 4xx when the bytes were wrong, silence when the peer left.
  void Refuse(beast::error_code Error) {
    Reservation = {};
    if (IsQuietEnd(Error)) return Close();
    if (Error == http::error::header_limit)
      return Answer(ErrorResponse(http::status::request_header_fields_too_large, "Request head too large"), std::nullopt, true);
    if (Error == http::error::body_limit)
      return Answer(ErrorResponse(http::status::payload_too_large, "Request body too large"), std::nullopt, true);
    Answer(ErrorResponse(http::status::bad_request, "Bad request"), std::nullopt, true);
  }

  void Dispatch() {
    Deadline = TClock::time_point::max();  // answering takes what it takes; time-outs are for the peer
    auto Read = std::make_shared<TReadRequest>(TReadRequest{Parser->release(), std::move(Reservation)});
    Parser.reset();
    if (Work == TAdmission::OnLoop) return Answer(Handled(*Read, true), AskedBy(Read->Request));
    OnWorker<THttpResponse>(
        Work == TAdmission::Write ? Server.Writers : Server.Readers, WorkDeadline,
        [Self = shared_from_this(), Read] { return Self->Handled(*Read); },
        [Self = shared_from_this(), Read](THttpResponse Response) {
          Self->Answer(std::move(Response), AskedBy(Read->Request));
        },
        [Self = shared_from_this(), Read] {
          Self->Answer(Self->Server.Handler->Overdue(Read->Request), AskedBy(Read->Request));
        });
  }

  // The handler's answer. The request's body memory is given back before the answer goes out, so
  // that a client that sends its next upload on reading the answer finds the memory free.
  THttpResponse Handled(TReadRequest& Read, bool OnLoop = false) {
    THttpResponse Response =
        OnLoop ? Server.Handler->HandleOnLoop(Read.Request, Client) : Server.Handler->Handle(Read.Request, Client);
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
  void Answer(THttpResponse&& Response, std::optional<TAsked> Asked, bool Unread = false) {
    Outgoing = std::move(Response);
    if (Asked) {
      // The handler ends the connection only by saying Connection: close; a response it made in
      // the request's HTTP/1.0 is not one that closes.
      const bool HandlerKeeps = !http::token_list(Outgoing[http::field::connection]).exists("close");
      Outgoing.version(Asked->Version);
      // While the server drains, each connection ends with the answer it is giving.
      Outgoing.keep_alive(Asked->KeepAlive && HandlerKeeps && !Unread && !Server.Draining.load());
    } else {
      Outgoing.keep_alive(false);
    }
    Outgoing.prepare_payload();
    OutgoingHead.clear();
    AppendHead(OutgoingHead, Outgoing.base());
    // HEAD: the head of the GET response alone, its Content-Length kept.
    const bool WithBody = !(Asked && Asked->HeadOnly) && !Outgoing.body().empty();
    const std::array<asio::const_buffer, 2> Buffers{asio::buffer(OutgoingHead),
                                                    WithBody ? asio::buffer(Outgoing.body()) : asio::const_buffer()};
    const bool KeepAlive = Outgoing.keep_alive();
    SetDeadline(Limits.WriteTimeout);
    asio::async_write(Socket, Buffers, [Self = shared_from_this(), KeepAlive, Unread](beast::error_code Error, size_t) {
      Self->Outgoing = {};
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
    Socket.shutdown(tcp::socket::shutdown_send, Ignored);
    Buffer.clear();
    Buffer.shrink_to_fit();
    SetDeadline(Limits.LingerTimeout);
    Drain();
  }
  void Drain() {
    Socket.async_read_some(asio::buffer(DrainBuffer), [Self = shared_from_this()](beast::error_code Error, size_t) {
      if (Error) return Self->Close();
      Self->Drain();
    });
  }

  void Close() {
    beast::error_code Ignored;
    Socket.shutdown(tcp::socket::shutdown_send, Ignored);
    Socket.close(Ignored);
  }

  // What is waited for from now on must end within Timeout.
  void SetDeadline(std::chrono::milliseconds Timeout) { Deadline = Loop.Now + Timeout + Loop.Tick; }

  TSocket Socket;
  TLoop& Loop;
  THttpServer::TImpl& Server;
  const TServerLimits& Limits;
  const asio::ip::address Client;
  beast::flat_buffer Buffer{Limits.MaxHeadBytes + 4096};
  std::optional<http::request_parser<http::string_body>> Parser;
  // The response being written, and its head as it goes out (kept for its memory between requests).
  THttpResponse Outgoing;
  std::string OutgoingHead;
  TBodyReservation Reservation;  // of the request being read
  TAdmission::TWork Work = TAdmission::OnLoop;  // of the request being read
  std::chrono::milliseconds WorkDeadline{0};    // of the request being read
  // The work being waited for (its ticket, 0: none), and the timer of its deadline.
  uint64_t LastTicket = 0, Awaited = 0;
  std::optional<asio::steady_timer> WorkTimer;
  bool Waiting = false;          // for the first byte of a request
  std::array<char, 512> DrainBuffer;
};

}  // namespace

THttpServer::TImpl::TClientConnections* THttpServer::TImpl::AdmitConnection(const asio::ip::address& Client,
                                                                            std::shared_ptr<TSession>& MakingRoom) {
  std::lock_guard Lock(ConnectionsMutex);
  TClientConnections& Of = ConnectionsOf[Client];
  // A client at its cap makes room among its own connections (its new one is likelier to be used
  // than the one that has waited longest), which makes room in the total too; at the total cap,
  // the connection idle longest of all goes.
  if (Of.Open >= Limits.MaxConnectionsPerClient)
    MakingRoom = OldestIdle(Of.Idle);
  else if (Connections >= Limits.MaxConnections)
    MakingRoom = OldestIdle(Idle);
  const bool AtCap = Of.Open >= Limits.MaxConnectionsPerClient || Connections >= Limits.MaxConnections;
  if (AtCap && !MakingRoom) {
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
  Idle.erase(Idle.iterator_to(Session));
  Session.OfClient.Idle.erase(Session.OfClient.Idle.iterator_to(Session));
}

template <typename TList>
std::shared_ptr<TSession> THttpServer::TImpl::OldestIdle(TList& From) {
  // Sessions that are going away (their destructors wait for the mutex) stay for those to remove.
  for (TIdlePlace& Place : From) {
    if (std::shared_ptr<TSession> Session = static_cast<TSession&>(Place).weak_from_this().lock()) {
      LeaveIdleLists(*Session);
      return Session;
    }
  }
  return nullptr;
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
  Idle.push_back(*Session);
  Session->OfClient.Idle.push_back(*Session);
  Session->InIdleList = true;
}

void THttpServer::TImpl::MarkBusy(TSession& Session) {
  std::lock_guard Lock(ConnectionsMutex);
  LeaveIdleLists(Session);
}

void THttpServer::TImpl::Accept() {
  TLoop& Loop = NextLoop();
  Acceptor.async_accept(Loop.Io, [this, &Loop](beast::error_code Error, TSocket Socket) {
    if (Error == asio::error::operation_aborted) return;
    if (Error) {
      // Out of descriptors or memory: wait a moment instead of spinning, then accept again.
      TLogLine() << "shortlink-service: accept: " << Error.message();
      AcceptRetry.expires_after(std::chrono::milliseconds(100));
      AcceptRetry.async_wait([this](beast::error_code WaitError) {
        if (!WaitError) Accept();
      });
      return;
    }
    beast::error_code Ignored;
    const asio::ip::address Client = Unmapped(Socket.remote_endpoint(Ignored).address());
    std::shared_ptr<TSession> MakingRoom;
    if (TClientConnections* OfClient = AdmitConnection(Client, MakingRoom)) {
      // Started on the connection's own thread, like everything else it does.
      auto Session = std::make_shared<TSession>(std::move(Socket), Loop, *this, Client, *OfClient);
      MarkIdle(Session);  // in the order of arrival, whichever thread starts it when
      asio::post(Session->Executor(), [Session] { Session->Start(); });
    } else {
      Socket.close(Ignored);
    }
    // The connection that makes room is closed on its own thread; the next one is accepted only
    // then, so that a burst of connections never holds more descriptors than the cap leaves.
    if (MakingRoom) return MakingRoom->CloseIfIdle([this] { asio::post(Io, [this] { Accept(); }); });
    Accept();
  });
}

void THttpServer::TImpl::StopOnSignals(std::function<void()> AOnHangUp) {
  OnHangUp = std::move(AOnHangUp);
  Signals.add(SIGINT);
  Signals.add(SIGTERM);
  Signals.add(SIGHUP);
  WaitForSignal();
}

void THttpServer::TImpl::WaitForSignal() {
  Signals.async_wait([this](beast::error_code Error, int Signal) {
    if (Error) return;
    if (Signal != SIGHUP) return Stop();
    if (OnHangUp) OnHangUp();
    WaitForSignal();
  });
}

void THttpServer::TImpl::CloseIdle(TLoop& Loop) {
  std::vector<std::shared_ptr<TSession>> Open;
  {
    std::lock_guard Lock(Loop.Mutex);
    for (TLoopPlace& Place : Loop.Connections)
      if (std::shared_ptr<TSession> Session = static_cast<TSession&>(Place).weak_from_this().lock())
        Open.push_back(std::move(Session));
  }
  for (const std::shared_ptr<TSession>& Session : Open) Session->CloseIfWaiting();
}

void THttpServer::TImpl::AwaitDrained(TClock::time_point Until) {
  const bool Drained = OpenConnections() == 0 && Writers.Busy == 0 && Readers.Busy == 0;
  if (Drained || TClock::now() >= Until) {
    if (!Drained)
      TLogLine() << "shortlink-service: stopping with " << OpenConnections() << " connections still open and "
                 << Writers.Busy + Readers.Busy << " requests still waiting on the store after "
                 << Limits.DrainTimeout.count() << " ms";
    WorkersIdle = Writers.Busy == 0 && Readers.Busy == 0;
    for (const auto& Loop : Loops) Loop->Io.stop();
    return;
  }
  DrainCheck.expires_after(std::chrono::milliseconds(20));
  DrainCheck.async_wait([this, Until](beast::error_code) { AwaitDrained(Until); });
}

void THttpServer::TImpl::Sweep(TLoop& Loop) {
  Loop.Sweeper.expires_after(Loop.Tick);
  Loop.Sweeper.async_wait([this, &Loop](beast::error_code Error) {
    if (Error) return;
    Loop.Now = TClock::now();
    std::vector<std::shared_ptr<TSession>> Late;
    {
      std::lock_guard Lock(Loop.Mutex);
      for (TLoopPlace& Place : Loop.Connections)
        if (Place.Deadline <= Loop.Now)
          if (std::shared_ptr<TSession> Session = static_cast<TSession&>(Place).weak_from_this().lock())
            Late.push_back(std::move(Session));
    }
    for (const std::shared_ptr<TSession>& Session : Late) Session->TimedOut();
    Sweep(Loop);
  });
}

bool THttpServer::TImpl::Run(TRequestHandler& AHandler) {
  Handler = &AHandler;
  Accept();
  // The sweeps keep every loop running, with or without connections, until Stop.
  for (const auto& Loop : Loops) Sweep(*Loop);
  std::vector<std::thread> Threads;
  for (size_t I = 1; I < Loops.size(); ++I) Threads.emplace_back([&Loop = *Loops[I]] { Loop.Io.run(); });
  Io.run();
  for (auto& Thread : Threads) Thread.join();
  // A worker stuck in a store call would hold the stop for as long as the store does not answer.
  if (!WorkersIdle) return false;
  Writers.Pool.join();
  Readers.Pool.join();
  return true;
}

THttpResponse TRequestHandler::Refusal(const THttpRequestHead&, http::status Status, std::string_view Text) {
  return ErrorResponse(Status, Text);
}

THttpServer::THttpServer(const tcp::endpoint& Endpoint, const TServerLimits& Limits)
    : Impl(std::make_unique<TImpl>(Endpoint, Limits)) {}

THttpServer::~THttpServer() = default;

tcp::endpoint THttpServer::LocalEndpoint() const { return Impl->Acceptor.local_endpoint(); }

size_t THttpServer::MaxConnections() const { return Impl->Limits.MaxConnections; }

void THttpServer::StopOnSignals(std::function<void()> OnHangUp) { Impl->StopOnSignals(std::move(OnHangUp)); }

bool THttpServer::Run(TRequestHandler& Handler) { return Impl->Run(Handler); }

void THttpServer::Stop() { Impl->Stop(); }

size_t THttpServer::OpenConnections() const { return Impl->OpenConnections(); }
