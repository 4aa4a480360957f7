// Reading a multipart/form-data body (the uploads) as it arrives, piece by
// piece, into its parts. The body's own size is bounded by the route's body
// limit before it gets here; the reader bounds what the framing alone could
// make it hold: the number of parts and the size of each part's headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/http_message.h"

namespace helin {

// At most this many parts in one form (an upload has a file and a few fields).
inline constexpr std::size_t kMaxFormParts = 100;
// At most this much of headers in one part (its Content-Disposition and
// Content-Type).
inline constexpr std::size_t kMaxFormPartHeader = 8192;

// The boundary of a "multipart/form-data" Content-Type (any case; the
// boundary parameter quoted or not), or nullopt when the type is another or
// its boundary is missing, empty or longer than 70 characters.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// True when the Content-Type names multipart/form-data (any case), whatever
// its parameters.
bool is_multipart_form_data(std::string_view content_type);

class MultipartReader {
 public:
  explicit MultipartReader(std::string boundary);

  // Takes the next bytes of the body, in any pieces. False once the body is
  // malformed (a part without a form-data Content-Disposition naming it,
  // headers of a part beyond kMaxFormPartHeader, more than kMaxFormParts
  // parts, no line break after a boundary); every later call is false too.
  // Bytes after the closing boundary are ignored.
  bool feed(std::string_view data);

  // True once the closing boundary has been read: the body was whole.
  bool complete() const { return state_ == State::done; }

  // The parts read so far, by name, in their order.
  const FormParts& parts() const { return parts_; }
  FormParts take_parts() { return std::move(parts_); }

 private:
  enum class State { preamble, after_boundary, headers, content, done, failed };
  bool step();
  bool read_part_headers(std::string_view block);

  // "\r\n--" + boundary: what ends a part's content (the body is read as if
  // it began with a line break, so the first boundary needs none).
  const std::string delimiter_;
  State state_ = State::preamble;
  std::string pending_;  // bytes not yet placed
  FormParts parts_;
  FormPart* current_ = nullptr;
};

}  // namespace helin
