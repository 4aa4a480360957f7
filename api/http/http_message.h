// What the app sees of one HTTP exchange, apart from the transport that
// carries it (http_server.h): a request as it arrived with its body, the
// parts of a multipart form, and the reply as it goes out. Plain types, so a handler can be called on a request
// made by hand and each decoding step is fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/file_body.h"

namespace helin {

// Header names compare without regard to ASCII case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

// The first value of header `name` in `headers`, or "" when absent.
std::string header_value(const HeaderMap& headers, const std::string& name);

// One part of a multipart/form-data body: a text field or a file.
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;      // "" for a field without one
  std::string content_type;  // "" when the part names none
};
using FormParts = std::multimap<std::string, FormPart>;

// What became of a request's body before its handler ran.
enum class BodyRead {
  whole,       // in `body` or `body_file`, or there was none
  over_limit,  // larger than its route takes: left unread (a 413 when asked for)
  unread,      // its route takes none: left unread
};

// A request as it arrived: its method, decoded path and query, headers and
// peer, and its body. A served request's body is read whole before its
// handler runs: into `body`, or, for a route that takes uploads, spooled to
// a private temporary file (`body_file`). A request made by hand for a
// handler may carry its multipart parts in `files` instead.
struct RawRequest {
  std::string method;
  std::string path;                                 // percent-decoded once, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded
  HeaderMap headers;
  std::string remote_addr;  // the peer's address as the socket reports it
  std::string body;
  std::shared_ptr<FileBody> body_file;  // the body, when it was spooled; `body` is then empty
  BodyRead body_read = BodyRead::whole;
  std::size_t body_limit = 0;  // the route's cap, as the transport applied it (0: none applied)
  FormParts files;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  // The first value of the header, or "" when absent.
  std::string get_header_value(const std::string& name) const { return header_value(headers, name); }
  // Adds a value (a header may come more than once).
  void set_header(std::string name, std::string value) { headers.emplace(std::move(name), std::move(value)); }
};

// A reply as it goes out. The transport adds Content-Length and the
// connection's headers.
struct RawResponse {
  int status = 200;
  HeaderMap headers;
  std::string body;
  // The body is this file's bytes instead, sent from it in pieces.
  std::shared_ptr<const FileBody> file;
  // The connection closes once this reply is written (the transport then
  // says "Connection: close").
  bool close = false;

  // Sets the header, replacing any value it had.
  void set_header(const std::string& name, std::string value);
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string get_header_value(const std::string& name) const { return header_value(headers, name); }
  // The body and its Content-Type.
  void set_content(std::string content, const char* content_type);
};

// The path of a request target (before any "?"), each %XX decoded once; a
// "%" not followed by two hex digits stays as it is, and "+" stays "+".
std::string decode_path(std::string_view target);

// The query of a request target (after the first "?") as name and value
// pairs in their order: split at "&", each at its first "=" (a piece
// without one has an empty value), both percent-decoded with "+" as a
// blank. Empty pieces and pieces with an empty name are skipped; at most
// kMaxQueryParams pairs are kept.
std::multimap<std::string, std::string> parse_query(std::string_view target);
inline constexpr std::size_t kMaxQueryParams = 256;

}  // namespace helin
