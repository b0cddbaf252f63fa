#include "server/protocol.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

namespace solvane::server {

std::string_view code_name(ApiCode code) noexcept {
  switch (code) {
    case ApiCode::BadInput: return "BAD_INPUT";
    case ApiCode::BadRequest: return "BAD_REQUEST";
    case ApiCode::NotFound: return "NOT_FOUND";
    case ApiCode::NoChannelId: return "NO_CHANNEL_ID";
    case ApiCode::ConsentRequired: return "CONSENT_REQUIRED";
    case ApiCode::UpstreamError: return "UPSTREAM_ERROR";
    case ApiCode::UpstreamTimeout: return "UPSTREAM_TIMEOUT";
    case ApiCode::RateLimited: return "RATE_LIMITED";
    case ApiCode::PayloadTooLarge: return "PAYLOAD_TOO_LARGE";
    case ApiCode::UnsupportedMediaType: return "UNSUPPORTED_MEDIA_TYPE";
    case ApiCode::MethodNotAllowed: return "METHOD_NOT_ALLOWED";
    case ApiCode::NoRoute: return "NO_ROUTE";
  }
  return "UPSTREAM_ERROR";
}

unsigned status_of(ApiCode code) noexcept {
  switch (code) {
    case ApiCode::BadInput:
    case ApiCode::BadRequest: return 400;
    case ApiCode::NotFound:
    case ApiCode::NoRoute: return 404;
    case ApiCode::NoChannelId: return 422;
    case ApiCode::ConsentRequired:
    case ApiCode::UpstreamError: return 502;
    case ApiCode::UpstreamTimeout: return 504;
    case ApiCode::RateLimited: return 429;
    case ApiCode::PayloadTooLarge: return 413;
    case ApiCode::UnsupportedMediaType: return 415;
    case ApiCode::MethodNotAllowed: return 405;
  }
  return 500;
}

std::string error_body(const ApiError& error) {
  // "error" first, then "detail".
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = code_name(error.code);
  body["detail"] = error.detail;
  // Replace rather than throw on text that is not UTF-8 (details can quote input).
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string success_body(std::string_view channel_id) {
  nlohmann::json body = nlohmann::json::object();
  body["channel_id"] = channel_id;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using json = nlohmann::json;

// Reads the top level of one object: "url" as text, every member at most once,
// nesting bounded. Values of other members are skipped.
class RequestReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool string(string_t& val) override {
    if (depth_ == 1 && in_url_) url_ = std::move(val);
    return scalar(true);
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) saw_object_ = true;
    if (depth_ == 1 && in_url_) return fail("\"url\" must be text");
    return enter();
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("the body must be a JSON object");
    if (depth_ == 1 && in_url_) return fail("\"url\" must be text");
    return enter();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& val) override {
    if (depth_ != 1) return true;
    if (!keys_.insert(val).second) return fail("member \"" + val + "\" given twice");
    in_url_ = val == "url";
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (detail_.empty()) detail_ = "the body is not valid JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

  std::expected<std::string, ApiError> result() {
    if (!detail_.empty()) return std::unexpected(ApiError{ApiCode::BadRequest, detail_});
    if (!saw_object_) return std::unexpected(ApiError{ApiCode::BadRequest, "the body must be a JSON object"});
    if (!url_) return std::unexpected(ApiError{ApiCode::BadRequest, "\"url\" is missing"});
    return std::move(*url_);
  }

 private:
  bool scalar(bool is_text) {
    if (depth_ == 0) return fail("the body must be a JSON object");
    if (depth_ == 1 && in_url_ && !is_text) return fail("\"url\" must be text");
    return true;
  }
  bool enter() {
    if (++depth_ > kMaxJsonDepth)
      return fail("the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return true;
  }
  bool fail(std::string detail) {
    if (detail_.empty()) detail_ = std::move(detail);
    return false;
  }

  std::size_t depth_ = 0;
  bool saw_object_ = false;
  bool in_url_ = false;
  std::set<std::string> keys_;
  std::optional<std::string> url_;
  std::string detail_;
};

}  // namespace

std::expected<std::string, ApiError> read_resolve_request(std::string_view body) {
  RequestReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  auto result = reader.result();
  if (!ok && result) return std::unexpected(ApiError{ApiCode::BadRequest, "the body is not valid JSON"});
  return result;
}

bool is_json_media_type(std::string_view content_type) noexcept {
  const auto semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

}  // namespace solvane::server
