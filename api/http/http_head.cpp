/*
 * Collects a request's head while Beast parses it, words the refusal when a parse fails, and
 * builds the head of a reply. Beast calls back in wire order: request line, each field, end of
 * header, then body pieces, which take() moves into the sink. A callback that refuses also records
 * why in the parser's members, since one error code can stand for several reasons and refusal()
 * has to tell them apart afterwards.
 */
#include "api/http/http_head.h"

#include <algorithm>
#include <string_view>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "api/http/request_guards.h"

namespace helin {

namespace {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;

std::string head_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(kHeaderBytes));
  body_limit(boost::none);  // the route's own cap is the allowance
}

void RequestParser::on_request_impl(beast_http::verb, boost::beast::string_view method,
                                    boost::beast::string_view target_text, int v, error_code& ec) {
  // Set before the size check, so refusal() can tell a limit hit inside the request line from one
  // hit in the fields.
  line_seen_ = true;
  // "METHOD SP target SP HTTP/1.1 CRLF"
  if (method.size() + target_text.size() + 12 > kMaxRequestLine) {
    over_ = Over::request_line;
    ec = beast_http::error::header_limit;
    return;
  }
  request.method.assign(method.data(), method.size());
  target.assign(target_text.data(), target_text.size());
  version = v;
}

void RequestParser::on_field_impl(beast_http::field name, boost::beast::string_view name_text,
                                  boost::beast::string_view value, error_code& ec) {
  block_bytes_ += name_text.size() + value.size() + 4;  // "name: value CRLF"
  // Counted before the field is stored: the 100th line passes, the 101st is refused.
  if (++lines_ > kMaxHeaderLines || block_bytes_ > kMaxHeaderBlock) {
    over_ = Over::header_block;
    ec = beast_http::error::header_limit;
    return;
  }
  std::string text(value.data(), value.size());
  if (name == beast_http::field::host && ++hosts_ > 1) {
    // Two Hosts: which one names the server is anybody's guess, and a
    // proxy in front may have checked the other (RFC 9112, 3.2).
    framing_refused_ = true;
    framing_ = {400, kMalformedDetail};
    ec = beast_http::error::bad_field;
    return;
  }
  if (name == beast_http::field::transfer_encoding) {
    // Tests the flag, not the string, so an empty first value still counts as a list element.
    if (coded_) codings_ += ',';
    codings_ += text;
    coded_ = true;
  }
  if (name == beast_http::field::expect && head_lowered(text) == "100-continue") expect_continue = true;
  // Comes last because it moves `text` away; repeated names are all kept.
  request.headers.emplace(std::string(name_text.data(), name_text.size()), std::move(text));
}

void RequestParser::on_header_impl(error_code& ec) {
  // Judged only here because the codings may be spread over several fields.
  if (!coded_) return;
  // Beast takes a body as chunked only when "chunked" comes last, and
  // otherwise as none: "xchunked" or "chunked, gzip" left the body on the
  // socket to be read as the next request.
  if (int status = transfer_coding_status(codings_)) {
    framing_refused_ = true;
    framing_ = {status, status == 501 ? kCodingDetail : kMalformedDetail};
    ec = beast_http::error::bad_transfer_encoding;
  }
}

std::size_t RequestParser::take(boost::beast::string_view body) {
  if (!sink || received >= allowance) return 0;
  // The check above keeps the subtraction from wrapping. With allowance 11, received 8 and a piece
  // of 5, it takes 3 and reports 3, so Beast counts only those as consumed.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(allowance - received, body.size()));
  sink->append(body.data(), n);
  received += n;
  return n;
}

TransportRefusal RequestParser::refusal(error_code ec) const {
  // Asked first, as the error code alone cannot carry the choice between 400 and 501.
  if (framing_refused_) return framing_;
  if (ec == beast_http::error::header_limit) {
    // Beast's own header limit leaves `over_` at none; the refusal is then 414 if the request line
    // was never completed, else 431.
    const bool line = over_ == Over::request_line || (over_ == Over::none && !line_seen_);
    return line ? TransportRefusal{414, kLineTooLongDetail} : TransportRefusal{431, kHeadersTooLargeDetail};
  }
  return {400, kMalformedDetail};
}

std::string reply_head(const RawResponse& res, std::uint64_t body_size, bool close) {
  auto reason = beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(res.status)));
  std::string reason_text(reason.data(), reason.size());
  // Beast names an unknown status with a text in angle brackets, which must not reach the status
  // line.
  if (reason_text.empty() || reason_text.front() == '<') reason_text = "Unknown";
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_text + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : res.headers) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      continue;
    std::string lowered = head_lowered(name);
    // These are the transport's to write: a second copy could contradict the length or the closing
    // decided here.
    if (lowered == "content-length" || lowered == "connection" || lowered == "keep-alive" ||
        lowered == "transfer-encoding")
      continue;
    typed = typed || lowered == "content-type";
    out += name + ": " + value + "\r\n";
  }
  if (!typed && body_size > 0) out += "Content-Type: text/plain\r\n";
  if (close) {
    out += "Connection: close\r\n";
  } else {
    out += "Keep-Alive: timeout=" + std::to_string(kKeepAliveIdle.count()) +
           ", max=" + std::to_string(kKeepAliveRequests) + "\r\n";
  }
  // Written even for 0, so a client on a kept connection knows where the reply ends.
  out += "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
  return out;
}

}  // namespace helin
