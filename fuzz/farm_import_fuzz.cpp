// libFuzzer target: the parse step of the farm plot import on untrusted
// bytes. The first input byte picks how the file is named (delimited text,
// or a workbook by its .xlsx name); the rest is the file. Seeds: CSV in
// UTF-8 and GBK, TAB-separated, quoted, and the LibreOffice workbook.
//
// Stand-alone build and a bounded run:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/farm_import_fuzz.cpp api/register/farm_import_file.cpp api/register/farm_areas.cpp api/register/import_cells.cpp common/text.cpp \
//     common/workbook_*.cpp common/platform/temp_files.cpp \
//     $(pkg-config --cflags --libs libzip pugixml xlsxwriter) -o /tmp/farm_import_fuzz
//   /tmp/farm_import_fuzz -max_total_time=60 -rss_limit_mb=1024 fuzz/corpus/farm_import_fuzz
//
// Only ImportRefused may escape; every plot given back must keep the
// promises the writer relies on: a household, a land within the column,
// texts within their columns, an ID number of 15 or 18 upper-case
// characters or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/register/farm_import_file.h"

namespace {

size_t chars(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* name = data[0] & 1 ? "plots.xlsx" : "plots.csv";
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    for (const helin::farm::ImportRow& r : helin::farm::parse_import(bytes, name)) {
      if (r.household.empty() || r.land < 0 || r.land >= helin::farm::kColumnLimit) std::abort();
      if (chars(r.village) > 64 || chars(r.group_name) > 64 || chars(r.household) > 120) std::abort();
      if (!r.id_card.empty() && r.id_card.size() != 15 && r.id_card.size() != 18) std::abort();
      if (r.id_card.find('x') != std::string::npos) std::abort();
    }
  } catch (const helin::farm::ImportRefused&) {
    // A refusal the route answers.
  }
  return 0;
}
