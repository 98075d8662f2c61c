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

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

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

class THttpServer::TImpl {
public:
  TImpl(const tcp::endpoint& Endpoint, const TServerLimits& ALimits)
      : Limits(ALimits), Acceptor(Io), AcceptRetry(Io), Signals(Io) {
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

  TRequestHandler* Handler = nullptr;  // set by Run
  const TServerLimits Limits;
  std::atomic<size_t> Connections{0};  // before Io: sessions still count down while Io is destroyed
  asio::io_context Io;
  tcp::acceptor Acceptor;
  asio::steady_timer AcceptRetry;
  asio::signal_set Signals;
  // Requests that wait on storage writes run here, one at a time (the store has one writer anyway).
  asio::thread_pool Worker{1};
};

namespace {

// One connection: reads requests one after another, answers each in order, and applies the limits.
class TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(tcp::socket&& Socket, THttpServer::TImpl& AServer)
      : Stream(std::move(Socket)), Server(AServer), Limits(AServer.Limits) {
    beast::error_code Ignored;
    Client = Stream.socket().remote_endpoint(Ignored).address();
    if (Client.is_v6() && Client.to_v6().is_v4_mapped())
      Client = asio::ip::make_address_v4(asio::ip::v4_mapped, Client.to_v6());
    ++Server.Connections;
  }
  ~TSession() { --Server.Connections; }

  void Start() { ReadHead(); }

private:
  // Between requests: wait up to the idle time for the first byte of the next one.
  void WaitForNext() {
    if (Buffer.size() > 0) return ReadHead();  // pipelined: the next request is here already
    Stream.expires_after(Limits.IdleTimeout);
    Stream.async_read_some(Buffer.prepare(4096), [Self = shared_from_this()](beast::error_code Error, size_t Got) {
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

  void OnHead(beast::error_code Error) {
    if (Error) return Refuse(Error);
    const auto& Head = Parser->get();
    if (Head.target().size() > Limits.MaxTargetBytes)
      return Answer(ErrorResponse(http::status::uri_too_long, Head.version(), "Request line too long"));
    if (Head[http::field::expect] == "100-continue" && !Parser->is_done()) return SendContinue();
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
    if (IsQuietEnd(Error)) return Close();
    if (Error == http::error::header_limit)
      return Answer(ErrorResponse(http::status::request_header_fields_too_large, 11, "Request head too large"));
    if (Error == http::error::body_limit)
      return Answer(ErrorResponse(http::status::payload_too_large, 11, "Request body too large"));
    Answer(ErrorResponse(http::status::bad_request, 11, "Bad request"));
  }

  void Dispatch() {
    auto Request = std::make_shared<THttpRequest>(Parser->release());
    Parser.reset();
    if (!Server.Handler->NeedsWorker(*Request)) return Answer(Server.Handler->Handle(*Request, Client), Request.get());
    asio::post(Server.Worker, [Self = shared_from_this(), Request] {
      auto Response = std::make_shared<THttpResponse>(Self->Server.Handler->Handle(*Request, Self->Client));
      asio::post(Self->Stream.get_executor(),
                 [Self, Request, Response] { Self->Answer(std::move(*Response), Request.get()); });
    });
  }

  void Answer(THttpResponse&& AResponse, const THttpRequest* Request = nullptr) {
    auto Response = std::make_shared<THttpResponse>(std::move(AResponse));
    if (Request) {
      Response->version(Request->version());
      Response->keep_alive(Request->keep_alive() && Response->keep_alive());
    } else {
      Response->keep_alive(false);
    }
    Response->prepare_payload();
    if (Request && Request->method() == http::verb::head) {
      // The head of the GET response alone, its Content-Length kept.
      auto Head = std::make_shared<http::response<http::empty_body>>(std::move(Response->base()));
      return Write(Head);
    }
    Write(Response);
  }

  template <typename TMessage>
  void Write(const std::shared_ptr<TMessage>& Response) {
    const bool KeepAlive = Response->keep_alive();
    Stream.expires_after(Limits.WriteTimeout);
    http::async_write(Stream, *Response, [Self = shared_from_this(), Response, KeepAlive](beast::error_code Error, size_t) {
      if (Error || !KeepAlive) return Self->Close();
      Self->WaitForNext();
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
  asio::ip::address Client;
  beast::flat_buffer Buffer{Limits.MaxHeadBytes + 4096};
  std::optional<http::request_parser<http::string_body>> Parser;
};

}  // namespace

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
    if (Connections.load() < Limits.MaxConnections) std::make_shared<TSession>(std::move(Socket), *this)->Start();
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

void THttpServer::StopOnSignals() { Impl->StopOnSignals(); }

void THttpServer::Run(TRequestHandler& Handler) { Impl->Run(Handler); }

void THttpServer::Stop() { Impl->Stop(); }

size_t THttpServer::OpenConnections() const { return Impl->Connections.load(); }
