// The transport's reading of a request's head and framing, and its writing
// of a reply's head (http_server.h). Beast's parser with our own ends: the
// request's method, target and fields go straight into a RawRequest, counted
// against the header limits as they come, and its body bytes into the
// string the connection names, never more than the route's cap and one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "api/http/http_limits.h"
#include "api/http/http_message.h"

namespace helin {

// Headers are parsed once they are whole: room for the request line, the
// header block and the line breaks around them.
inline constexpr std::size_t kHeaderBytes = kMaxRequestLine + kMaxHeaderBlock + 4;

// The transport's own words for its refusals.
inline constexpr const char* kBusyDetail = "服务器繁忙，请稍后再试";
inline constexpr const char* kTimeoutDetail = "请求超时";
inline constexpr const char* kLineTooLongDetail = "请求地址过长";
inline constexpr const char* kHeadersTooLargeDetail = "请求头过大";
inline constexpr const char* kMalformedDetail = "请求格式错误";
inline constexpr const char* kVersionDetail = "不支持的 HTTP 版本";
inline constexpr const char* kCodingDetail = "不支持的传输编码";
inline constexpr const char* kBodyBrokenDetail = "请求内容不完整";
inline constexpr const char* kSpoolFullDetail = "磁盘空间不足，数据未保存";

// A refusal of the transport: its status and words.
struct TransportRefusal {
  int status = 400;
  const char* detail = kMalformedDetail;
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser();

  RawRequest request;  // method and headers as they came
  std::string target;
  int version = 11;
  bool expect_continue = false;

  // Where the body's bytes go, and how many it may take in all: the
  // parser takes no byte past `allowance`, so a body over its route's cap
  // is seen one byte past it and never held whole.
  std::string* sink = nullptr;
  std::uint64_t allowance = 0;
  std::uint64_t received = 0;  // body bytes taken so far

  // Why the parse stopped at `ec` (neither need_more nor success).
  TransportRefusal refusal(boost::beast::error_code ec) const;

 private:
  enum class Over { none, request_line, header_block };

  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target_text, int v, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_text,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override { return take(body); }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    return take(body);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  std::size_t take(boost::beast::string_view body);

  bool line_seen_ = false;
  Over over_ = Over::none;
  std::size_t lines_ = 0;
  std::size_t block_bytes_ = 0;
  std::size_t hosts_ = 0;
  bool coded_ = false;    // a Transfer-Encoding came
  std::string codings_;   // every Transfer-Encoding's value, joined with ","
  TransportRefusal framing_;  // set with a framing refusal of ours
  bool framing_refused_ = false;
};

// "HTTP/1.1 404 Not Found\r\n" and the headers of `res`, then the
// connection's own and Content-Length: `body_size`. Header names or values
// holding a line break or NUL are left out: they would end the header early.
std::string reply_head(const RawResponse& res, std::uint64_t body_size, bool close);

}  // namespace helin
