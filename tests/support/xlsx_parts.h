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

// A workbook whose row 1 holds `headers` (inline strings) and whose next
// `rows` rows each hold one cell per header, every one referring to the one
// shared string `shared`: a few bytes of file per cell, however long the
// string (the shape of a workbook that asks an import for gigabytes). The
// columns in `number_columns` (0-based) hold the number 1 instead.
std::string shared_string_book(const std::vector<std::string>& headers, const std::string& shared, std::size_t rows,
                               const std::vector<std::size_t>& number_columns = {});

// A workbook of one sheet `sheet` whose rows hold `rows` as text cells (an
// empty text an empty cell), written by the system's own writer.
std::string text_rows_book(const std::vector<std::vector<std::string>>& rows, const std::string& sheet = "对比导入");

// The bytes of tests/fixtures/workbooks/`name` (copied beside the test
// programs); throws std::runtime_error (which fails the test) when it is
// missing. Also linked into the benchmarks: no test framework here.
std::string workbook_fixture(const std::string& name);

// Overwrites the uncompressed size that both the local and the central
// header of entry `name` state (a header that lies about its size).
void claim_size(std::string& archive, const std::string& name, std::uint32_t size);

}  // namespace helin::test
