#include "server/redis_store.h"

#include <hiredis/hiredis.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <random>

namespace solvane::server {
namespace {

constexpr std::string_view kCachePrefix = "solvane:answer:";
constexpr std::string_view kRatePrefix = "solvane:rate:";
constexpr std::string_view kLockPrefix = "solvane:lock:";
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{5'000};
constexpr timeval kConnectTimeout{0, 300'000};
constexpr timeval kCommandTimeout{0, 500'000};

// A token bucket kept in a hash {t = tokens, u = last update in ms}, on Redis's own
// clock so that every replica sees the same time. Returns {allowed, retry_after_s}.
constexpr const char* kTokenScript = R"lua(
local cap = tonumber(ARGV[1])
local per_ms = tonumber(ARGV[2])
local now = redis.call('TIME')
local now_ms = tonumber(now[1]) * 1000 + math.floor(tonumber(now[2]) / 1000)
local state = redis.call('HMGET', KEYS[1], 't', 'u')
local tokens = tonumber(state[1])
local updated = tonumber(state[2])
if tokens == nil then tokens = cap; updated = now_ms end
if now_ms > updated then
  tokens = math.min(cap, tokens + (now_ms - updated) * per_ms)
  updated = now_ms
end
local allowed = 0
local retry = 0
if tokens >= 1 then
  tokens = tokens - 1
  allowed = 1
elseif per_ms > 0 then
  retry = math.max(1, math.ceil((1 - tokens) / per_ms / 1000))
else
  retry = 60
end
redis.call('HSET', KEYS[1], 't', tostring(tokens), 'u', tostring(updated))
local full_ms = 60000
if per_ms > 0 then full_ms = math.ceil(cap / per_ms) + 1000 end
redis.call('PEXPIRE', KEYS[1], full_ms)
return {allowed, retry}
)lua";

// Deletes the lock only when this replica still holds it.
constexpr const char* kUnlockScript = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

struct ReplyDeleter {
  void operator()(redisReply* reply) const noexcept { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

std::expected<RedisAddress, ServerError> parse_redis_url(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  auto bad = [&](const std::string& why) {
    return std::unexpected(ServerError{ServerErrorKind::Options, "--redis " + std::string(url) + ": " + why});
  };
  if (!url.starts_with(kScheme)) return bad("must start with redis://");
  std::string_view rest = url.substr(kScheme.size());
  RedisAddress address;
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    if (!db.empty()) {
      auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), address.database);
      if (ec != std::errc() || end != db.data() + db.size() || address.database > 15) {
        return bad("the database must be a number from 0 to 15");
      }
    }
  }
  if (authority.find('@') != std::string_view::npos) return bad("credentials in the URL are not supported");
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed [ in the host");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return bad("text after the host");
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad("the host is missing");
  address.host = std::string(host);
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (ec != std::errc() || end != port.data() + port.size() || address.port == 0) return bad("bad port");
  }
  return address;
}

RedisStore::RedisStore(RedisAddress address, RateLimit limit)
    : address_(std::move(address)), limit_(limit), fallback_(limit, 10'000) {
  std::random_device device;
  lock_owner_ = std::to_string(::getpid()) + "-" + std::to_string(device());
  std::lock_guard lock(mutex_);
  connected_locked();
}

RedisStore::~RedisStore() {
  std::lock_guard lock(mutex_);
  drop_locked();
}

void RedisStore::drop_locked() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

bool RedisStore::connected_locked() {
  if (context_ != nullptr) return true;
  const auto now = Clock::now();
  if (now < next_attempt_) return false;
  redisContext* context = redisConnectWithTimeout(address_.host.c_str(), address_.port, kConnectTimeout);
  bool ok = context != nullptr && context->err == 0 && redisSetTimeout(context, kCommandTimeout) == REDIS_OK;
  if (ok && address_.database != 0) {
    Reply reply(static_cast<redisReply*>(redisCommand(context, "SELECT %u", address_.database)));
    ok = reply && reply->type == REDIS_REPLY_STATUS;
  }
  if (!ok) {
    if (context != nullptr) redisFree(context);
    backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(kMaxBackoff, backoff_ * 2);
    next_attempt_ = now + backoff_;
    return false;
  }
  context_ = context;
  backoff_ = std::chrono::milliseconds{0};
  return true;
}

std::optional<Answer> RedisStore::cache_get(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!connected_locked()) return std::nullopt;
  const std::string name = std::string(kCachePrefix) + key;
  Reply reply(static_cast<redisReply*>(redisCommand(context_, "GET %b", name.data(), name.size())));
  if (!reply || context_->err != 0) {
    drop_locked();
    return std::nullopt;
  }
  if (reply->type != REDIS_REPLY_STRING) return std::nullopt;
  return decode_answer(std::string_view(reply->str, reply->len));
}

void RedisStore::cache_put(const std::string& key, const Answer& answer, std::chrono::milliseconds ttl) {
  std::lock_guard lock(mutex_);
  if (!connected_locked()) return;
  const std::string name = std::string(kCachePrefix) + key;
  const std::string value = encode_answer(answer);
  const std::string ms = std::to_string(std::max<long long>(1, ttl.count()));
  Reply reply(static_cast<redisReply*>(
      redisCommand(context_, "SET %b %b PX %s", name.data(), name.size(), value.data(), value.size(), ms.c_str())));
  if (!reply || context_->err != 0) drop_locked();
}

RateDecision RedisStore::take_token(const std::string& client) {
  {
    std::lock_guard lock(mutex_);
    if (connected_locked()) {
      const std::string name = std::string(kRatePrefix) + client;
      const std::string capacity = std::to_string(std::max<std::uint32_t>(limit_.burst, 1));
      const std::string per_ms = std::to_string(limit_.per_minute / 60'000.0);
      Reply reply(static_cast<redisReply*>(redisCommand(context_, "EVAL %s 1 %b %s %s", kTokenScript, name.data(),
                                                        name.size(), capacity.c_str(), per_ms.c_str())));
      if (reply && context_->err == 0 && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
          reply->element[0]->type == REDIS_REPLY_INTEGER && reply->element[1]->type == REDIS_REPLY_INTEGER) {
        return {reply->element[0]->integer == 1, static_cast<std::uint32_t>(reply->element[1]->integer)};
      }
      if (!reply || context_->err != 0) drop_locked();
    }
  }
  return fallback_.take_token(client);
}

LockState RedisStore::try_lock(const std::string& key, std::chrono::milliseconds ttl) {
  std::lock_guard lock(mutex_);
  if (!connected_locked()) return LockState::Local;
  const std::string name = std::string(kLockPrefix) + key;
  const std::string ms = std::to_string(std::max<long long>(1, ttl.count()));
  Reply reply(static_cast<redisReply*>(redisCommand(context_, "SET %b %b NX PX %s", name.data(), name.size(),
                                                    lock_owner_.data(), lock_owner_.size(), ms.c_str())));
  if (!reply || context_->err != 0) {
    drop_locked();
    return LockState::Local;
  }
  if (reply->type == REDIS_REPLY_STATUS) return LockState::Acquired;
  if (reply->type == REDIS_REPLY_NIL) return LockState::HeldElsewhere;
  return LockState::Local;
}

void RedisStore::unlock(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!connected_locked()) return;
  const std::string name = std::string(kLockPrefix) + key;
  Reply reply(static_cast<redisReply*>(redisCommand(context_, "EVAL %s 1 %b %b", kUnlockScript, name.data(),
                                                    name.size(), lock_owner_.data(), lock_owner_.size())));
  if (!reply || context_->err != 0) drop_locked();
}

bool RedisStore::shared_state_up() {
  std::lock_guard lock(mutex_);
  if (!connected_locked()) return false;
  Reply reply(static_cast<redisReply*>(redisCommand(context_, "PING")));
  if (!reply || context_->err != 0) {
    drop_locked();
    return false;
  }
  return true;
}

}  // namespace solvane::server
