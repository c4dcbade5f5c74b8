#pragma once
// The page's HTTP client. A request is registered first ("fetch"), then sent ("fetch_send"),
// which answers with the response head as soon as it is known; the body is then read in chunks
// ("fetch_read_body") while the transfer goes on. Transfers run on the blocking pool and can be
// cancelled at any point.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/blocking_pool.h"
#include "lib/dispatcher.h"

namespace vorna {

inline constexpr const char* kRequestCancelled = "Request cancelled";

// True for absolute http and https URLs with a host; the client refuses every other scheme.
bool http_url_in_scope(const std::string& url);

class HttpClient {
 public:
  explicit HttpClient(BlockingPool& pool);
  ~HttpClient();  // cancels every transfer still running and waits for them to end

  static bool has_op(const std::string& op);
  // Answers through respond, either at once or later from a pool thread.
  void handle(const std::string& op, const Json& args, Responder respond);

  struct Request;
  struct Registry;

 private:
  BlockingPool& pool_;
  std::shared_ptr<Registry> reg_;
};

}  // namespace vorna
