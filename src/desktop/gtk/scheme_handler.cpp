#include "desktop/gtk/scheme_handler.h"

#include <libsoup/soup.h>

namespace solvane::desktop::gtk {
namespace {

using Pages = std::shared_ptr<const PageServer>;

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const PageServer& pages = **static_cast<Pages*>(data);
  PageResponse answer = pages.respond(webkit_uri_scheme_request_get_uri(request));

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.media_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // WebKitGTK enforces a Content-Security-Policy response header on custom-scheme
  // responses (the window tests check that connections to foreign origins and inline
  // scripts are refused), so the page needs no <meta> copy of the policy.
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::shared_ptr<const PageServer> pages) {
  const std::string scheme = pages->scheme();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new Pages(std::move(pages)),
                                         [](gpointer data) { delete static_cast<Pages*>(data); });
}

}  // namespace solvane::desktop::gtk
