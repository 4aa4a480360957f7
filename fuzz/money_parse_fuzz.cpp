// Typed amounts: money::parse must never crash, and whatever it accepts must
// print and read back to the same cents.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/money_parse_fuzz.cpp common/money.cpp -o money_parse_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/money.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cents = helin::money::parse(text);
  if (!cents) return 0;
  if (helin::money::parse(helin::money::format(*cents)) != cents) std::abort();
  if (helin::money::from_double(helin::money::to_double(*cents)) != cents) std::abort();
  std::string grouped = helin::money::format_grouped(*cents);
  if (grouped.empty()) std::abort();
  return 0;
}
