// Workbooks built part by part, for the cases no writer would make: crafted
// styles, sparse or hostile sheets, broken archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace helin::test {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A part too large to hold: `head`, then `fill` repeated for `size` bytes
// (the last repetition cut), then `tail`; produced piece by piece as the
// archive is written.
struct LongPart {
  std::string name, head, fill;
  std::size_t size = 0;
  std::string tail;
};

// A zip archive of the parts (name, contents), deflated at `level` (1-9),
// then the long parts.
std::string zip_parts(const Parts& parts, int level = 6, const std::vector<LongPart>& long_parts = {});

// The parts of a one-sheet workbook whose sheet XML is `sheet_data` inside
// <sheetData>; `shared` are the <si> items of a shared-string table and
// `styles` the whole styles part (both left out when empty).
Parts xlsx_parts(const std::string& sheet_data, const std::string& shared = {}, const std::string& styles = {});

// zip_parts(xlsx_parts(...)).
std::string xlsx_of(const std::string& sheet_data, const std::string& shared = {}, const std::string& styles = {});

// Overwrites the uncompressed size that both the local and the central
// header of entry `name` state (a header that lies about its size).
void claim_size(std::string& archive, const std::string& name, std::uint32_t size);

}  // namespace helin::test
