// Checks on what a request says about itself, made before a handler trusts
// it: the Host it names, the media type of its body and the file names it
// carries. Plain functions of text, so each is fuzzed on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helin {

// application/json, or a structured type such as application/merge-patch+json;
// any case, parameters (charset) aside.
bool is_json_media_type(std::string_view content_type);

// The name of a Host header: lower case, without the port, the brackets of
// an IPv6 address or one final dot. nullopt when the header is malformed:
// an IPv6 address without brackets, a port that is not a number, a name of
// other characters than letters, digits, ".", "-" and "_".
std::optional<std::string> host_name(std::string_view header);

// True when `name` (a host_name() result) is an IP address, "localhost" or
// one of `allowed` (lower case).
bool host_is_allowed(const std::string& name, const std::vector<std::string>& allowed);

// True when `address` (a connection's peer, Request::remote_address) is a
// loopback address: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
// False for every other text, malformed ones included.
bool is_loopback_address(std::string_view address);

// True when a request's Origin header (empty when it has none) names no
// page or one of `listed` (HELIN_CORS_ORIGINS) explicitly, in any letter
// case and with blanks around it; "*" in `listed` names no origin. A
// browser page sends its Origin with every cross-origin request, the
// desktop client and command-line tools send none.
bool origin_is_listed_or_absent(std::string_view origin, const std::vector<std::string>& listed);

// What a request's Transfer-Encoding (every field of that name, joined
// with ",") says of its framing, as RFC 9112 has it: 0 when the codings end
// in one "chunked" and hold no other (the only one the server decodes);
// 501 when one is a coding the server does not know ("xchunked"), or knows
// but does not decode ("gzip, chunked"); 400 when the last is not
// "chunked" or there is none ("gzip", "chunked, gzip", ""): the body's
// length cannot then be told, and the connection must close. Codings are
// compared without regard to case; parameters after ";" are ignored.
int transfer_coding_status(std::string_view codings);

// True for a bare file name: not empty, not "." and holding no "/", "\",
// ".." or NUL.
bool is_bare_file_name(std::string_view name);

}  // namespace helin
