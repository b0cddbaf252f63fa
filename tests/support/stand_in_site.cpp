#include "support/stand_in_site.h"

namespace solvane::test {

void serve_stand_in_site(TlsServer& server, const std::string& page_id, const std::string& service_id,
                         std::atomic<int>* service_calls) {
  server.get("/@found", [page_id](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<link rel="canonical" href="https://www.youtube.com/channel/)" + page_id + "\">", "text/html");
  });
  server.get("/@empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>", "text/html"); });
  // Both paths get the same 404 handler.
  for (const char* gone : {"/@gone", "/@missing"}) {
    server.get(gone, [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  }
  server.post("/api/v1/resolve", [service_id, service_calls](const httplib::Request& req, httplib::Response& res) {
    // A null pointer turns counting off.
    if (service_calls != nullptr) ++*service_calls;
    // Any body containing "missing", in any field, takes the not-found branch.
    if (req.body.find("missing") != std::string::npos) {
      res.status = 404;
      res.set_content(R"({"error":"CHANNEL_NOT_FOUND","detail":"x"})", "application/json");
    } else {
      // The extra member checks that callers ignore members they do not know.
      res.set_content(R"({"channel_id":")" + service_id + "\",\"extra\":1}", "application/json");
    }
  });
}

}  // namespace solvane::test
