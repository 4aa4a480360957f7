// libFuzzer target: the checks the HTTP layer makes on what a request says
// about itself (Host header, body media type, file names, the codings of a
// Transfer-Encoding). The input's first byte picks the check, the rest is
// the header or name.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/request_guards_fuzz.cpp api/http/request_guards.cpp -o request_guards_fuzz
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/http/request_guards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto name = helin::host_name(text);
      if (name) {
        // A name keeps no port, brackets or capitals: a DNS name, or an IPv6 address.
        if (name->find(':') == std::string::npos &&
            name->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos)
          std::abort();
        helin::host_is_allowed(*name, {"office.lan"});
      }
      break;
    }
    case 1:
      helin::is_json_media_type(text);
      break;
    case 3: {
      // A framing is taken only as one final chunked: the text then names it.
      int status = helin::transfer_coding_status(text);
      if (status != 0 && status != 400 && status != 501) std::abort();
      std::string lowered(text);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (status == 0 && lowered.find("chunked") == std::string::npos) std::abort();
      break;
    }
    default:
      if (helin::is_bare_file_name(text) &&
          (text.find('/') != std::string_view::npos || text.find("..") != std::string_view::npos))
        std::abort();
      break;
  }
  return 0;
}
