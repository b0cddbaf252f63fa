#include "server/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "server/memory_store.h"
#include "server/metrics.h"
#include "server/protocol.h"
#include "server/redis_store.h"
#include "server/resolver_service.h"
#include "server/routes.h"

namespace solvane::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uintmax_t kMaxUpdateFile = std::uintmax_t{1024} * 1024;
// A client that sent more body than allowed is read from (and ignored) for at most
// this long and this much after its reply, so that closing does not reset the
// connection before the reply has reached it.
constexpr std::chrono::milliseconds kLingerTime{2'000};
constexpr std::size_t kLingerBytes = std::size_t{4} * 1024 * 1024;

// One reply with what the log and the metrics want to know about it.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<bhttp::field, std::string>> headers;
  std::string code;  // error code, empty on success
  bool cache_hit = false;
  std::optional<std::string> input;
  bool close = false;  // close the connection after this reply
};

Reply error_reply(ApiCode code, std::string detail) {
  Reply reply;
  reply.status = status_of(code);
  reply.code = std::string(code_name(code));
  reply.body = error_body(ApiError{code, std::move(detail)});
  return reply;
}

Reply method_not_allowed(std::string_view allow) {
  Reply reply = error_reply(ApiCode::MethodNotAllowed, "use " + std::string(allow));
  reply.headers.emplace_back(bhttp::field::allow, std::string(allow));
  return reply;
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return buffer;
}

class Server {
 public:
  Server(const ServerOptions& options, Store& store, async::Runtime& core, asio::thread_pool& blocking,
         asio::io_context& io, asio::ssl::context* tls)
      : options_(options),
        store_(store),
        io_(io),
        tls_(tls),
        resolver_(settings_from(options), store, metrics_, core, blocking),
        acceptor_(io) {}

  std::expected<void, ServerError> listen() {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(options_.listen_host, ec);
    if (ec) return std::unexpected(ServerError{ServerErrorKind::Listen, "not an IP address: " + options_.listen_host});
    const tcp::endpoint endpoint(address, options_.listen_port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return std::unexpected(
          ServerError{ServerErrorKind::Listen,
                      options_.listen_host + ":" + std::to_string(options_.listen_port) + ": " + ec.message()});
    }
    const auto bound = acceptor_.local_endpoint(ec);
    nlohmann::json line = {{"event", "listening"},
                           {"address", bound.address().to_string()},
                           {"port", bound.port()},
                           {"tls", tls_ != nullptr},
                           {"store", std::string(store_.backend())}};
    write_line(line.dump());
    if (options_.redis) metrics_.redis_up(store_.shared_state_up() ? 1 : 0);
    return {};
  }

  void start() { asio::co_spawn(io_, accept_loop(), asio::detached); }

  // Stops accepting, then stops the network threads once no request is in flight
  // (or when the drain time has run out).
  void drain() {
    if (draining_.exchange(true)) return;
    write_line(nlohmann::json({{"event", "draining"}}).dump());
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
    asio::co_spawn(io_, wait_for_drain(), asio::detached);
  }

 private:
  static ResolverSettings settings_from(const ServerOptions& options) {
    ResolverSettings settings;
    settings.network = options.network;
    settings.deadline = options.deadline;
    settings.ttls = CacheTtls{options.cache_ttl, options.not_found_ttl};
    settings.concurrency = options.upstream_concurrency;
    settings.queue_limit = options.queue_limit;
    return settings;
  }

  void write_line(const std::string& text) {
    std::lock_guard lock(log_mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  asio::awaitable<void> wait_for_drain() {
    const auto until = Clock::now() + options_.drain_timeout;
    asio::steady_timer timer(io_);
    while (busy_.load() > 0 && Clock::now() < until) {
      timer.expires_after(std::chrono::milliseconds(20));
      boost::system::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    write_line(nlohmann::json({{"event", "stopped"}, {"unfinished", busy_.load()}}).dump());
    io_.stop();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor_.async_accept(asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor_.is_open() || draining_.load()) co_return;
        // Out of descriptors and the like: wait a moment rather than spin.
        asio::steady_timer pause(io_, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (connections_.load() >= options_.max_connections) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      connections_.fetch_add(1);
      metrics_.connections(1);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, connection(std::move(socket)), [this](const std::exception_ptr&) {
        connections_.fetch_sub(1);
        metrics_.connections(-1);
      });
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    std::string peer = ec ? std::string("unknown") : remote.address().to_string();
    try {
      if (tls_ == nullptr) {
        beast::tcp_stream stream(std::move(socket));
        co_await serve(stream, peer);
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      } else {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls_);
        beast::get_lowest_layer(stream).expires_after(options_.header_timeout);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const bool clean = co_await serve(stream, peer);
        if (clean) {
          beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
          co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        }
      }
    } catch (const std::exception& error) {
      // A failure on one connection ends that connection only.
      write_line(nlohmann::json({{"event", "connection failed"}, {"detail", error.what()}})
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }

  // Serves requests on one connection until it closes; true when it ended cleanly.
  template <class Stream>
  asio::awaitable<bool> serve(Stream& stream, const std::string& peer) {
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // decided per route below
      beast::get_lowest_layer(stream).expires_after(options_.header_timeout);
      co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::end_of_stream) co_return true;
      if (ec == bhttp::error::header_limit) {
        Reply reply = error_reply(ApiCode::BadRequest, "the request's head is larger than 16 KiB");
        reply.status = 431;
        reply.close = true;
        co_await send(stream, reply, 11, false);
        co_return false;
      }
      if (ec) co_return false;

      busy_.fetch_add(1);
      struct BusyGuard {
        std::atomic<long>& busy;
        ~BusyGuard() { busy.fetch_sub(1); }
      } guard{busy_};
      const auto started = Clock::now();
      auto& head = parser.get();
      const std::string target(head.target());
      const Route route = route_of(target);
      const unsigned version = head.version();
      const bool keep_alive = head.keep_alive();
      std::string method(head.method_string());

      Reply reply;
      bool body_ok = true;
      const auto length = parser.content_length();
      if (route == Route::Resolve && head.method() == bhttp::verb::post && length && *length > kMaxRequestBody) {
        reply = error_reply(ApiCode::PayloadTooLarge, "the body is larger than 8 KiB");
        reply.close = true;
        body_ok = false;
      } else if (!parser.is_done()) {
        if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
          bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version};
          co_await bhttp::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return false;
        }
        parser.body_limit(kMaxRequestBody);
        beast::get_lowest_layer(stream).expires_after(options_.body_timeout);
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::body_limit) {
          reply = error_reply(ApiCode::PayloadTooLarge, "the body is larger than 8 KiB");
          reply.close = true;
          body_ok = false;
        } else if (ec) {
          co_return false;
        }
      }
      if (body_ok) {
        beast::get_lowest_layer(stream).expires_never();
        reply = co_await handle(route, parser.get(), peer);
      }
      if (draining_.load() || !keep_alive) reply.close = true;

      const bool sent = co_await send(stream, reply, version, !body_ok);
      log(peer, method, target, route, reply, Clock::now() - started);
      if (!sent) co_return false;
      if (!body_ok) {
        co_await linger(stream, buffer);
        co_return false;
      }
      if (reply.close) co_return true;
    }
  }

  template <class Stream>
  asio::awaitable<bool> send(Stream& stream, const Reply& reply, unsigned version, bool) {
    bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), version};
    response.set(bhttp::field::content_type, reply.content_type);
    response.set(bhttp::field::cache_control, "no-store");
    for (const auto& [field, value] : reply.headers) response.set(field, value);
    response.keep_alive(!reply.close);
    response.body() = reply.body;
    response.prepare_payload();
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).expires_after(options_.body_timeout);
    co_await bhttp::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  template <class Stream>
  asio::awaitable<void> linger(Stream& stream, beast::flat_buffer&) {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    beast::get_lowest_layer(stream).expires_after(kLingerTime);
    std::array<char, std::size_t{16} * 1024> scratch;
    std::size_t total = 0;
    while (!ec && total < kLingerBytes) {
      total += co_await beast::get_lowest_layer(stream).async_read_some(asio::buffer(scratch),
                                                                        asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void log(const std::string& client, const std::string& method, const std::string& target, Route route,
           const Reply& reply, Clock::duration taken) {
    const std::chrono::duration<double> seconds = taken;
    metrics_.request(route_label(route), reply.status, reply.code, seconds);
    nlohmann::json line = {{"time", utc_now()},      {"client", client},
                           {"method", method},       {"path", std::string(target_path(target))},
                           {"status", reply.status}, {"ms", std::round(seconds.count() * 1e6) / 1e3}};
    if (!reply.code.empty()) line["error"] = reply.code;
    if (route == Route::Resolve && reply.code.empty()) line["cache"] = reply.cache_hit ? "hit" : "miss";
    if (options_.log_inputs && reply.input) line["input"] = *reply.input;
    write_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  asio::awaitable<Reply> handle(Route route, const bhttp::request<bhttp::string_body>& request,
                                const std::string& peer) {
    const bool get = request.method() == bhttp::verb::get;
    switch (route) {
      case Route::Resolve: co_return co_await handle_resolve(request, peer);
      case Route::Healthz: {
        if (!get) co_return method_not_allowed("GET");
        Reply reply;
        reply.body = R"({"status":"ok"})";
        co_return reply;
      }
      case Route::Readyz: {
        if (!get) co_return method_not_allowed("GET");
        co_return co_await readiness();
      }
      case Route::Metrics: {
        if (!get) co_return method_not_allowed("GET");
        Reply reply;
        reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = metrics_.render();
        co_return reply;
      }
      case Route::Updates: {
        if (!get) co_return method_not_allowed("GET");
        co_return update_manifest(target_path(request.target()));
      }
      case Route::Other: break;
    }
    co_return error_reply(ApiCode::NoRoute, "no such path: " + std::string(target_path(request.target())));
  }

  asio::awaitable<Reply> readiness() {
    Reply reply;
    nlohmann::json body = {{"status", draining_.load() ? "draining" : "ready"},
                           {"store", std::string(store_.backend())}};
    if (options_.redis) {
      auto check = [this] { return store_.shared_state_up(); };
      const bool up = co_await resolver_.on_store(check);
      metrics_.redis_up(up ? 1 : 0);
      body["redis"] = up ? "up" : "down";
    }
    if (draining_.load()) reply.status = 503;
    reply.body = body.dump();
    co_return reply;
  }

  Reply update_manifest(std::string_view path) {
    auto missing = [&] { return error_reply(ApiCode::NoRoute, "no update manifest at " + std::string(path)); };
    if (!options_.updates_dir) return missing();
    const auto name = update_file_name(path);
    if (!name) return missing();
    const std::filesystem::path file = std::filesystem::path(*options_.updates_dir) / *name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return missing();
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxUpdateFile) return missing();
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) return missing();
    Reply reply;
    reply.body = std::move(text);
    return reply;
  }

  asio::awaitable<Reply> handle_resolve(const bhttp::request<bhttp::string_body>& request, const std::string& peer) {
    if (request.method() != bhttp::verb::post) co_return method_not_allowed("POST");
    const std::string client = client_address(peer, request["X-Forwarded-For"], options_.trust_proxy);
    // Lambdas are named before co_await: GCC 12 mishandles non-trivial temporaries
    // in a co_await expression.
    auto take = [this, &client] { return store_.take_token(client); };
    const RateDecision rate = co_await resolver_.on_store(take);
    if (!rate.allowed) {
      Reply reply = error_reply(ApiCode::RateLimited, "too many lookups from " + client + "; slow down");
      reply.headers.emplace_back(bhttp::field::retry_after, std::to_string(rate.retry_after_seconds));
      co_return reply;
    }
    if (!is_json_media_type(request[bhttp::field::content_type])) {
      co_return error_reply(ApiCode::UnsupportedMediaType, "send the body as application/json");
    }
    auto input = read_resolve_request(request.body());
    if (!input) co_return error_reply(input.error().code, input.error().detail);

    Lookup lookup = co_await resolver_.resolve(*input);
    Reply reply;
    if (lookup.answer) {
      reply.body = success_body(*lookup.answer);
    } else {
      reply = error_reply(lookup.answer.error().code, lookup.answer.error().detail);
      if (lookup.retry_after > 0) {
        reply.headers.emplace_back(bhttp::field::retry_after, std::to_string(lookup.retry_after));
      }
    }
    reply.cache_hit = lookup.cache_hit;
    reply.input = std::move(*input);
    co_return reply;
  }

  const ServerOptions& options_;
  Store& store_;
  asio::io_context& io_;
  asio::ssl::context* tls_;
  Metrics metrics_;
  ResolverService resolver_;
  tcp::acceptor acceptor_;
  std::mutex log_mutex_;
  std::atomic<bool> draining_{false};
  std::atomic<long> busy_{0};
  std::atomic<std::size_t> connections_{0};
};

std::expected<std::unique_ptr<asio::ssl::context>, ServerError> make_tls(const ServerOptions& options) {
  if (!options.tls_cert) return nullptr;
  // The command line gives both or neither; options built in code may lack the key.
  if (!options.tls_key) {
    return std::unexpected(ServerError{ServerErrorKind::Tls, *options.tls_cert + ": no private key (--tls-key) given"});
  }
  try {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                         asio::ssl::context::single_dh_use);
    context->use_certificate_chain_file(*options.tls_cert);
    context->use_private_key_file(*options.tls_key, asio::ssl::context::pem);
    return context;
  } catch (const boost::system::system_error& error) {
    return std::unexpected(
        ServerError{ServerErrorKind::Tls, *options.tls_cert + ", " + *options.tls_key + ": " + error.code().message()});
  }
}

}  // namespace

std::expected<void, ServerError> run_server(const ServerOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  auto tls = make_tls(options);
  if (!tls) return std::unexpected(tls.error());

  const RateLimit limit{options.rate_limit, options.burst};
  std::unique_ptr<Store> store;
  if (options.redis) {
    auto address = parse_redis_url(*options.redis);
    if (!address) return std::unexpected(address.error());
    store = std::make_unique<RedisStore>(std::move(*address), limit);
  } else {
    store = std::make_unique<MemoryStore>(limit, options.cache_size);
  }

  // Destroyed in reverse: the core runtime (and every core task with the Asio
  // handlers it holds) goes before the io_context those handlers belong to.
  asio::io_context io;
  asio::thread_pool blocking(4);
  auto core = std::make_unique<async::Runtime>(2);
  try {
    auto server = std::make_unique<Server>(options, *store, *core, blocking, io, tls->get());
    if (auto listening = server->listen(); !listening) return listening;

    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&server](const boost::system::error_code& ec, int) {
      if (!ec) server->drain();
    });
    server->start();

    unsigned threads = options.threads != 0 ? options.threads : std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();

    blocking.stop();
    blocking.join();
    core.reset();
    server.reset();
  } catch (const std::exception& error) {
    return std::unexpected(ServerError{ServerErrorKind::Io, error.what()});
  }
  return {};
}

}  // namespace solvane::server
