// Text as clerks type it into remarks, titles and duties, through the mask
// of the ID and phone numbers in it, and a viewer's reply holding it.
// Checks what callers rely on: the masked text is never longer than the
// text, masking it again changes nothing, no whole run of digits that
// reads as a phone or ID number (11, 15 or 18 digits, or 17 and X; ASCII or
// full-width) is left in it, and a reply's every text is masked alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/security/masking.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The bytes of a digit at `i`, ASCII or full-width; 0 when none starts there.
std::size_t fuzz_digit_at(std::string_view t, std::size_t i) {
  if (i < t.size() && static_cast<unsigned>(static_cast<unsigned char>(t[i]) - '0') < 10u) return 1;
  if (i + 2 < t.size() && t.substr(i, 2) == "\xEF\xBC" && static_cast<unsigned char>(t[i + 2]) - 0x90u < 10u) return 3;
  return 0;
}

bool fuzz_check_x_at(std::string_view t, std::size_t i) {
  return (i < t.size() && (t[i] == 'X' || t[i] == 'x')) || t.substr(i, 3) == "\xEF\xBC\xB8" ||
         t.substr(i, 3) == "\xEF\xBD\x98";
}

// True when a whole run of digits in `t` reads as a phone or an ID number.
bool holds_plain_number(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    if (!fuzz_digit_at(t, i)) {
      ++i;
      continue;
    }
    std::size_t digits = 0;
    while (std::size_t n = fuzz_digit_at(t, i)) {
      i += n;
      ++digits;
    }
    if (digits == 11 || digits == 15 || digits == 18 || (digits == 17 && fuzz_check_x_at(t, i))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;  // a text column's size, and more
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> masked = helin::masked_numbers(text);
  const std::string once = helin::mask_numbers_in_text(text, false);
  check(once == masked.value_or(text));
  check(helin::mask_numbers_in_text(text, true) == text);
  check(once.size() <= text.size());
  check(!helin::masked_numbers(once));
  check(!holds_plain_number(once));

  helin::Reply reply(helin::Json{{"remark", text}, {"items", helin::Json::array({text, 7})}, {"token", text}});
  helin::mask_viewer_reply(reply);
  const std::string& served = reply.body["remark"].get_ref<const std::string&>();
  check(served == once);
  check(reply.body["items"][0] == once && reply.body["items"][1] == 7);
  check(reply.body["token"] == text);
  return 0;
}
