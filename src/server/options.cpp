#include "server/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>

namespace solvane::server {
namespace {

std::string env_name(std::string_view option) {
  std::string name = "SOLVANE_SERVER_";
  for (char c : option.substr(2))
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Seconds as a positive decimal number, into milliseconds.
std::chrono::milliseconds seconds_to_ms(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

}  // namespace

std::expected<std::pair<std::string, std::uint16_t>, ServerError> parse_listen(const std::string& text) {
  auto bad = [&] {
    return std::unexpected(ServerError{ServerErrorKind::Options, "--listen needs ADDRESS:PORT, got " + text});
  };
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = text.substr(1, close - 1);
    port = std::string_view(text).substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return bad();
    host = text.substr(0, colon);
    port = std::string_view(text).substr(colon + 1);
  }
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size()) return bad();
  return std::pair{host, number};
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
  ServerOptions options;
  CLI::App app{"solvane-server: the Solvane resolution service"};
  app.set_version_flag("--version", std::string("solvane-server 0.2.2"));

  std::string listen = "127.0.0.1:8080";
  std::vector<std::string> connect_to;
  std::string cacert;
  double timeout = 10;
  double deadline = 8;
  double cache_ttl = 86'400;
  double not_found_ttl = 600;
  double header_timeout = 10;
  double body_timeout = 10;
  double drain_timeout = 10;
  std::string tls_cert;
  std::string tls_key;
  std::string redis;
  std::string trust_proxy;
  std::string updates_dir;

  auto add = [&](const std::string& name, auto& target, const std::string& help) {
    return app.add_option(name, target, help)->envname(env_name(name));
  };
  add("--listen", listen, "ADDRESS:PORT to listen on")->capture_default_str();
  add("--tls-cert", tls_cert, "certificate chain (PEM) to serve HTTPS with; plain HTTP without it");
  add("--tls-key", tls_key, "private key (PEM) of --tls-cert");
  add("--redis", redis, "keep cache, rate limits and fetch locks in Redis: redis://HOST:PORT/N");
  add("--trust-proxy", trust_proxy, "address of the proxy whose X-Forwarded-For is believed");
  add("--updates-dir", updates_dir, "folder serving /updates/{target}-{arch}.json");
  app.add_flag("--log-inputs", options.log_inputs, "include lookup inputs in the access log")
      ->envname(env_name("--log-inputs"));
  add("--max-connections", options.max_connections, "most client connections open at once")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--upstream-concurrency", options.upstream_concurrency, "most page requests to the site in flight")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--queue-limit", options.queue_limit, "most page requests waiting for a slot")->capture_default_str();
  add("--rate-limit", options.rate_limit, "lookups per minute per client")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--burst", options.burst, "lookups a client may make at once")->capture_default_str()->check(CLI::PositiveNumber);
  add("--connect-to", connect_to, "HOST:PORT:CONNECT-HOST:CONNECT-PORT for page requests (repeatable)");
  add("--cacert", cacert, "trust the CA certificates in FILE for page requests instead of the system's store");
  add("--timeout", timeout, "limit of one page request in seconds")->capture_default_str()->check(CLI::PositiveNumber);
  add("--deadline", deadline, "limit of one lookup in seconds, retries included")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--cache-ttl", cache_ttl, "seconds a found channel ID is cached")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--not-found-ttl", not_found_ttl, "seconds a page's 404 is cached")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--cache-size", options.cache_size, "entries of the in-memory cache")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--header-timeout", header_timeout, "seconds a client has to send a request's head")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--body-timeout", body_timeout, "seconds a client has to send a request's body")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--drain-timeout", drain_timeout, "seconds in-flight requests get after SIGTERM")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  add("--threads", options.threads, "network threads (0: one per processor)")->capture_default_str();

  ParsedCommandLine parsed;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    // --help and --version end parsing with status 0; every usage error exits 2, as
    // solvane-cli's do, whatever the parser's own code for its kind.
    const int code = app.exit(error, out, err);
    parsed.exit_status = code == 0 ? 0 : 2;
    parsed.output = out.str() + err.str();
    return parsed;
  }

  auto fail = [&](const std::string& text) {
    parsed.exit_status = 2;
    parsed.output = "solvane-server: " + text + "\n";
    return parsed;
  };
  auto endpoint = parse_listen(listen);
  if (!endpoint) return fail(endpoint.error().detail);
  options.listen_host = endpoint->first;
  options.listen_port = endpoint->second;
  if (tls_cert.empty() != tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  if (!tls_cert.empty()) {
    options.tls_cert = tls_cert;
    options.tls_key = tls_key;
  }
  if (!redis.empty()) options.redis = redis;
  if (!trust_proxy.empty()) options.trust_proxy = trust_proxy;
  if (!updates_dir.empty()) options.updates_dir = updates_dir;
  options.network.connect_to = connect_to;
  if (!cacert.empty()) options.network.ca_file = cacert;
  options.network.page_timeout = seconds_to_ms(timeout);
  options.deadline = seconds_to_ms(deadline);
  options.cache_ttl = seconds_to_ms(cache_ttl);
  options.not_found_ttl = seconds_to_ms(not_found_ttl);
  options.header_timeout = seconds_to_ms(header_timeout);
  options.body_timeout = seconds_to_ms(body_timeout);
  options.drain_timeout = seconds_to_ms(drain_timeout);
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace solvane::server
