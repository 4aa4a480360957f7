// libFuzzer target: the workbook reader on untrusted bytes, and what the
// compare-and-replace import reads from a workbook (the data sheet, the
// header lookup, the field-name and example rows, the row keys, the digit
// columns with logical values, error values, dates and long numbers in
// them, household numbers a spreadsheet made numbers, merged blocks, the
// info sheet of a list export) for every kind, and the pairing of the rows
// read with stored rows. Beside whole archives, the input can stand for
// one part of an otherwise valid workbook (stored uncompressed), so
// mutations reach the XML scanner and the part readers instead of dying in
// the archive's checksums.
//
// Stand-alone build and a bounded run, seeded with the committed fixtures:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/workbook_reader_fuzz.cpp common/workbook_*.cpp common/platform/temp_files.cpp \
//     api/register/import_sheet.cpp api/register/import_cells.cpp api/register/import_pairing.cpp \
//     api/register/column_widths.cpp common/text.cpp \
//     $(pkg-config --cflags --libs libzip pugixml xlsxwriter) -o /tmp/workbook_reader_fuzz
//   /tmp/workbook_reader_fuzz -max_total_time=60 -rss_limit_mb=1024 tests/fixtures/workbooks
//
// Anything but a ReadError escaping read() or an ImportRefused escaping the
// import's reading, a crash, a leak or a sanitizer report is a finding.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/register/column_widths.h"
#include "api/register/import_cells.h"
#include "api/register/import_pairing.h"
#include "api/register/import_sheet.h"
#include "common/digits.h"
#include "common/text.h"
#include "common/utf8_text.h"
#include "common/workbook.h"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

std::string zip_stored(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_close(za);
  std::string bytes;
  zip_stat_t st;
  zip_source_stat(out, &st);
  zip_source_open(out);
  bytes.resize(st.size);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

Parts base_parts() {
  const std::string rel = kRel;
  return {
      {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook><workbookPr date1904=\"0\"/><bookViews><workbookView activeTab=\"0\"/></bookViews>"
       "<sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
           "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
           "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
      // Headings of digit columns over number cells (one holding every
      // digit, one in exponent form) and a merged block over a household.
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
       "<c r=\"C1\" s=\"1\"><v>45351</v></c></row>"
       "<row r=\"2\"><c r=\"A2\"><v>430521199001010332</v></c><c r=\"B2\"><v>4.3052119800101E+17</v></c></row>"
       "<row r=\"3\"><c r=\"B3\" t=\"s\"><v>2</v></c></row></sheetData>"
       "<mergeCells><mergeCell ref=\"A2:A3\"/><mergeCell ref=\"C1:D1\"/></mergeCells></worksheet>"},
      {"xl/sharedStrings.xml", "<sst><si><t>身份证号</t></si><si><t>户号</t></si><si><t>'０３９</t></si></sst>"},
      {"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
  };
}

void touch(const helin::workbook::Workbook& book) {
  using helin::workbook::Cell;
  size_t n = 0;
  for (const auto& sheet : book.sheets) {
    for (size_t r = 0; r < sheet.row_count(); ++r) {
      auto row = sheet.row(r);
      for (size_t c = 0; c < row.width(); ++c) {
        const Cell& cell = row[c];
        n += cell.date_time_text().size();
        // Every number past 15 digits says its digits may be lost, whatever
        // the file wrote; one the file wrote as plain digits reads as them.
        const double v = cell.number_value();
        if (cell.type() == Cell::Type::number && std::fabs(v) >= 1e15 && !cell.digits_lost()) std::abort();
        if (cell.type() == Cell::Type::number && v == std::floor(v) && std::fabs(v) >= 1e15) {
          std::string t = cell.to_text();
          if (t.find_first_not_of("-0123456789") != std::string::npos) std::abort();
        }
        // No other type says so; an error value reads as its text.
        if (cell.type() != Cell::Type::number && cell.digits_lost()) std::abort();
        if (cell.type() == Cell::Type::error && !cell.text_value().empty()) std::abort();
      }
    }
    // Every cell a merged block covers reads its top-left cell, down to the
    // sheet's last row (looked at near the corner; where blocks overlap,
    // the later one wins and nothing is asked).
    auto blocks_over = [&](size_t r, size_t c) {
      size_t k = 0;
      for (const auto& o : sheet.merged) k += r >= o.first_row && r <= o.last_row && c >= o.first_column && c <= o.last_column;
      return k;
    };
    for (const auto& m : sheet.merged) {
      if (m.first_row >= sheet.row_count() || m.first_column >= helin::workbook::kMaxColumns) continue;
      if (blocks_over(m.first_row, m.first_column) != 1) continue;
      const Cell& top = sheet.row(m.first_row)[m.first_column];
      for (size_t r = m.first_row; r <= m.last_row && r < sheet.row_count() && r < m.first_row + 4; ++r)
        for (size_t c = m.first_column; c <= m.last_column && c < helin::workbook::kMaxColumns && c < m.first_column + 4; ++c)
          if (blocks_over(r, c) == 1 && !(sheet.row(r)[c] == top)) std::abort();
    }
  }
  (void)book.active_sheet();
  (void)n;
}

// Household numbers a register holds, as the import reads number cells
// against them: 19001 is 019001; 39001 could be 39001 or 039001 and is
// refused.
const std::vector<std::string> kStoredHouseholdNumbers = {"019001", "39001", "039001", "0"};

std::string fuzz_without_leading_zeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// The digit fields' columns of a data sheet whose row 1 is its header (the
// later of two columns of one field), by slot; empty when read_rows finds
// its header elsewhere (below a title row, on another sheet).
std::vector<std::pair<size_t, size_t>> digit_columns(const helin::workbook::Sheet& sheet,
                                                     const helin::replace_import::ImportKind& kind) {
  std::vector<std::pair<size_t, size_t>> out;  // slot, column
  if (sheet.row_count() < 2) return out;
  const auto header = sheet.row(0);
  bool any = false;
  for (size_t c = 0; c < header.width(); ++c) {
    if (sheet.covered(0, c)) continue;
    auto it = kind.header_lookup.find(helin::trim_unicode(header[c].to_text()));
    if (it == kind.header_lookup.end()) continue;
    any = true;
    if (!helin::import_cells::digit_field(kind.fields.name(it->second))) continue;
    bool known = false;
    for (auto& [slot, column] : out)
      if (slot == it->second) column = c, known = true;
    if (!known) out.emplace_back(it->second, c);
  }
  if (!any) out.clear();
  return out;
}

// The household numbers the file's text cells of `column` write below its
// header row, as the reading adds them to the stored ones.
std::vector<std::string> text_household_numbers(const helin::workbook::Sheet& sheet, size_t column) {
  std::vector<std::string> out;
  for (size_t r = 1; r < sheet.row_count(); ++r) {
    const helin::workbook::Cell& cell = sheet.row(r)[column];
    if (cell.type() != helin::workbook::Cell::Type::text) continue;
    std::string folded = helin::trim_unicode(helin::import_cells::fold_digits(cell.text_value()));
    if (helin::is_digits(folded)) out.push_back(std::move(folded));
  }
  return out;
}

// The pairing of the rows read (as the file) with the same rows (as the
// stored rows, each its 编号 the stored id): one to one, and only as its
// contract allows.
void pair_rows(const helin::replace_import::ImportKind& kind, const std::vector<helin::replace_import::TextRow>& rows) {
  namespace ri = helin::replace_import;
  // The stored side: the taken rows, numbered 1, 2, ... in the id column.
  std::vector<ri::TextRow> stored;
  const size_t id_slot = kind.fields.at("id");
  for (const ri::TextRow& row : rows) {
    if (!row.refusal().empty()) continue;
    ri::TextRow copy(kind.fields.size());
    for (size_t slot = 0; slot < row.slots(); ++slot)
      if (row.has(slot) && slot != id_slot) copy.set(slot, row.get(slot));
    copy.set(id_slot, std::to_string(stored.size() + 1));
    stored.push_back(std::move(copy));
  }
  for (const std::vector<ri::TextRow>* side : {&rows, static_cast<const std::vector<ri::TextRow>*>(&stored)}) {
    const ri::RowPairing p = ri::rows_kept_in_place(kind, stored, *side);
    if (p.stored_of.size() != side->size() || p.given_way_to.size() != side->size() ||
        p.file_keyed.size() != side->size() || p.kept.size() != stored.size() || p.held.size() != stored.size() ||
        p.stored_keyed.size() != stored.size())
      std::abort();
    std::vector<int> taken(stored.size(), 0);
    for (size_t i = 0; i < side->size(); ++i) {
      const ri::TextRow& row = (*side)[i];
      const bool refused = !row.refusal().empty();
      if (p.stored_of[i]) {
        // A refused row, or one giving way, is written over nothing.
        if (*p.stored_of[i] >= stored.size() || refused || p.given_way_to[i]) std::abort();
        ++taken[*p.stored_of[i]];
      }
      if (p.given_way_to[i] &&
          (*p.given_way_to[i] <= i || *p.given_way_to[i] >= side->size() || p.given_way_to[*p.given_way_to[i]] ||
           !ri::one_row_a_key(kind, ri::row_key(kind, row).value_or(""))))
        std::abort();
      if (p.file_keyed[i] != (!refused && ri::row_key(kind, row).has_value())) std::abort();
    }
    for (size_t s = 0; s < stored.size(); ++s) {
      // One file row a stored row at most; kept exactly when taken or held.
      if (taken[s] > 1 || p.kept[s] != (taken[s] == 1 || p.held[s]) || (p.held[s] && taken[s])) std::abort();
      if (p.stored_keyed[s] != ri::row_key(kind, stored[s]).has_value()) std::abort();
    }
    // The stored rows replaced by themselves: each pairs with itself by its
    // 编号, but for one giving way to a later row of its key.
    if (side == &stored)
      for (size_t s = 0; s < stored.size(); ++s)
        if (!p.given_way_to[s] && p.stored_of[s] != s) std::abort();
  }
}

// A list export's info sheet as read: its filter's words cut to the shown
// length and never the "无" of none; and the refusal of a filtered export
// only where its filter left out stored rows that a replace would delete.
void check_filtered_list_export(const helin::workbook::Workbook& book) {
  namespace ri = helin::replace_import;
  const std::optional<ri::ListExportInfo> info = ri::list_export_info(book);
  if (!info) return;
  if (info->filter && (*info->filter == "无" || helin::utf8_length(*info->filter) > ri::kShownFilterChars + 1))
    std::abort();
  if (info->listed && *info->listed < 0) std::abort();
  auto refused = [&](std::size_t stored_rows, bool keeps_every_row) {
    const std::vector<ri::TextRow> stored(stored_rows);
    ri::RowPairing pairing;
    pairing.kept.assign(stored_rows, true);
    if (!keeps_every_row && stored_rows > 0) pairing.kept.back() = false;
    try {
      ri::refuse_filtered_list_export(info, stored, pairing);
      return false;
    } catch (const ri::ImportRefused&) {
      return true;
    }
  };
  // Nothing deleted (an empty register, every stored row kept): never refused.
  if (refused(0, false) || refused(3, true)) std::abort();
  // A row deleted: refused exactly when a filter is recorded and the list
  // it gave held fewer rows than the register.
  if (info->listed && *info->listed > 1000) return;
  const std::size_t listed = static_cast<std::size_t>(info->listed.value_or(0));
  if (refused(listed + 1, false) != info->filtered()) std::abort();
  // As many stored rows as the list held: its filter left none out.
  if (info->listed && listed > 0 && refused(listed, false)) std::abort();
}

void read_for_import(const helin::workbook::Workbook& book) {
  namespace ri = helin::replace_import;
  using helin::workbook::Cell;
  const helin::workbook::Sheet& data = book.sheets.at(ri::pick_data_sheet(book));
  const helin::import_cells::HouseholdNumbers stored_numbers(kStoredHouseholdNumbers);
  for (const ri::ImportKind& kind : ri::import_kinds()) {
    try {
      size_t keys = 0, kept = 0;
      const auto columns = digit_columns(data, kind);
      const size_t household_slot = kind.fields.at("household_no");
      std::vector<std::string> known_numbers = kStoredHouseholdNumbers;
      for (const auto& [slot, column] : columns)
        if (slot == household_slot)
          for (std::string& n : text_household_numbers(data, column)) known_numbers.push_back(std::move(n));
      const std::vector<ri::TextRow> rows = ri::read_rows(book, kind, [&]() -> const auto& { return stored_numbers; });
      for (const ri::TextRow& row : rows) {
        keys += ri::row_key(kind, row).has_value();
        kept += sizeof(ri::TextRow) + row.held_bytes();
        if (row.sheet_row() == 0) std::abort();
        // The digit columns are read folded: no full-width digit (EF BC 90..99),
        // no small x, no invisible character or no-break space is left in a
        // row that is taken.
        if (row.refusal().empty())
          for (size_t slot = 0; slot < row.slots(); ++slot) {
            if (!helin::import_cells::digit_field(kind.fields.name(slot))) continue;
            std::string_view v = row.get(slot);
            for (size_t at = v.find("\xEF\xBC"); at != std::string_view::npos; at = v.find("\xEF\xBC", at + 1))
              if (at + 2 < v.size() && static_cast<unsigned char>(v[at + 2]) >= 0x90 &&
                  static_cast<unsigned char>(v[at + 2]) <= 0x99)
                std::abort();
            for (const char* gone : {"x", "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0",
                                     "\xEF\xBB\xBF", "\xC2\xA0", "\xE2\x80\xAF"})
              if (v.find(gone) != std::string_view::npos) std::abort();
          }
        // A taken row holds no digit column whose cell is a logical value,
        // an error value, a date or a number past 15 digits; a household
        // number from a number cell is never a stored number less its zeros.
        if (row.refusal().empty())
          for (const auto& [slot, column] : columns) {
            const Cell& cell = data.row(row.sheet_row() - 1)[column];
            if (cell.type() == Cell::Type::boolean || cell.type() == Cell::Type::error ||
                cell.type() == Cell::Type::date || cell.digits_lost())
              std::abort();
            if (slot != household_slot || cell.type() != Cell::Type::number) continue;
            // Filed under the one stored number (or number the file writes
            // as text) its digits read as, as they are where none does; two
            // that do refuse the row.
            const std::string digits = cell.to_text(), v(row.get(slot));
            std::vector<std::string> readings;
            if (digits.size() == 1 || digits.front() != '0')
              for (const std::string& n : known_numbers)
                if (fuzz_without_leading_zeros(n) == digits &&
                    std::find(readings.begin(), readings.end(), n) == readings.end())
                  readings.push_back(n);
            if (readings.size() > 1 || v != (readings.empty() ? digits : readings.front())) std::abort();
          }
        // What an import keeps: no value past its column, no more in all
        // than the bound on the file's inflated size.
        for (size_t slot = 0; slot < row.slots(); ++slot)
          if (row.has(slot) &&
              helin::utf8_length(row.get(slot)) > helin::column_widths::field_chars(kind.fields.name(slot)))
            std::abort();
      }
      if (kept > helin::workbook::kept_bound(book)) std::abort();
      (void)keys;
      pair_rows(kind, rows);
      // A list export's info sheet never refuses a file holding the list's
      // every row; it may refuse one of fewer.
      try {
        ri::refuse_partial_list_export(book, std::numeric_limits<size_t>::max());
      } catch (const ri::ImportRefused&) {
        std::abort();
      }
      ri::refuse_partial_list_export(book, rows.size());
    } catch (const ri::ImportRefused&) {
      // No data, or no header the kind knows.
    }
  }
  check_filtered_list_export(book);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  // A leading "\x01".."\x06" names the part the rest replaces; anything else
  // is taken as a whole file.
  if (!input.empty() && input[0] >= 1 && input[0] <= 6) {
    Parts parts = base_parts();
    parts[static_cast<size_t>(input[0] - 1)].second = std::string(input.substr(1));
    bytes = zip_stored(parts);
  } else {
    bytes = std::string(input);
  }
  try {
    helin::workbook::Workbook book = helin::workbook::read(bytes);
    touch(book);
    read_for_import(book);
  } catch (const helin::workbook::ReadError&) {
    // The refusal every caller answers with its own words.
  }
  return 0;
}
