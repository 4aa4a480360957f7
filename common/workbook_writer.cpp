#include "common/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/platform/temp_files.h"
#include "common/utf8_text.h"
#include "common/workbook_internal.h"

namespace helin::workbook {

namespace {

// ---------------------------------------------------------------------------
// Text for the writer

// Well-formed UTF-8 of at most `max_chars` characters: each malformed
// sequence, and each character XML cannot carry (U+0000, U+FFFE, U+FFFF),
// becomes U+FFFD; the rest is cut.
std::string clean_utf8(std::string_view s, size_t max_chars) {
  std::string out;
  out.reserve(s.size());
  size_t chars = 0;
  for (size_t i = 0; i < s.size() && chars < max_chars; ++chars) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are malformed too.
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // U+FFFE and U+FFFF are well-formed UTF-8 that XML 1.0 forbids outright:
    // one of them made the whole workbook unreadable (a strict reader
    // refuses the file, a lenient one drops every later shared string).
    // U+0000 is no XML character either, and the library takes C strings:
    // a text holding one was cut short at it.
    if (ok && (cp == 0 || cp == 0xFFFE || cp == 0xFFFF)) {
      append_utf8(out, kReplacement);
      i += len;
      continue;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      append_utf8(out, kReplacement);
      ++i;
    }
  }
  return out;
}

// Text that itself reads like an escape keeps its underscore escaped, so
// "_x0041_" is read back as written, not as "A". libxlsxwriter escapes the
// control characters but leaves this to its caller.
std::string escape_literal_escapes(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 7);
  for (size_t i = 0; i < s.size(); ++i) {
    if (escape_at(s, i) >= 0) out += "_x005F";
    out += s[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {

std::string sheet_name(const std::string& wanted) {
  std::string name = clean_utf8(wanted, 31);
  for (char& c : name)
    if (std::strchr("[]:*?/\\", c) && c != '\0') c = '_';
  if (!name.empty() && name.front() == '\'') name.front() = '_';
  if (!name.empty() && name.back() == '\'') name.back() = '_';
  return name;
}

struct WorkbookHandle {
  lxw_workbook* book = nullptr;
  ~WorkbookHandle() {
    if (book) lxw_workbook_free(book);
  }
};

struct FileRemover {
  std::filesystem::path path;
  ~FileRemover() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

void check(lxw_error err, const char* what) {
  if (err == LXW_NO_ERROR) return;
  if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
    throw std::invalid_argument(std::string(what) + ": outside the sheet's grid");
  throw std::runtime_error(std::string(what) + ": " + lxw_strerror(err));
}

}  // namespace

std::string write(const WorkbookOut& out) {
  if (out.sheets.empty()) throw std::invalid_argument("a workbook needs a sheet");
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const SheetOut& s : out.sheets) {
    names.push_back(sheet_name(s.name));
    if (names.back().empty()) continue;  // a default name, "Sheet1" ...
    // Excel tells sheet names apart without regard to case.
    std::string folded = names.back();
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(folded).second) throw std::invalid_argument("two sheets named " + names.back());
  }

  FileRemover file{platform::make_private_temp_file(".xlsx")};
  // libxlsxwriter's own working files go to the private folder too: they
  // hold the same data.
  std::string tmpdir = platform::private_temp_dir().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_FALSE;
  WorkbookHandle handle{workbook_new_opt(file.path.c_str(), &options)};
  lxw_workbook* book = handle.book;
  if (!book) throw std::runtime_error("cannot start a workbook");

  // Formats by (bold, date kind): 0 none, 1 date, 2 date and time.
  lxw_format* formats[2][3] = {};
  auto format_for = [&](bool bold, const Cell& cell) -> lxw_format* {
    int kind = 0;
    if (cell.type() == Cell::Type::date) kind = cell.number_value() == std::floor(cell.number_value()) ? 1 : 2;
    if (!bold && kind == 0) return nullptr;
    lxw_format*& f = formats[bold][kind];
    if (!f) {
      f = workbook_add_format(book);
      if (bold) format_set_bold(f);
      if (kind == 1) format_set_num_format(f, "yyyy-mm-dd");
      if (kind == 2) format_set_num_format(f, "yyyy-mm-dd hh:mm:ss");
    }
    return f;
  };

  // The text format of text columns, plain and bold (a heading row).
  lxw_format* text_formats[2] = {};
  auto text_format = [&](bool bold) {
    lxw_format*& f = text_formats[bold];
    if (!f) {
      f = workbook_add_format(book);
      format_set_num_format_index(f, 49);  // the built-in "@"
      if (bold) format_set_bold(f);
    }
    return f;
  };

  for (size_t si = 0; si < out.sheets.size(); ++si) {
    const SheetOut& s = out.sheets[si];
    lxw_worksheet* ws = workbook_add_worksheet(book, names[si].empty() ? nullptr : names[si].c_str());
    if (!ws) throw std::invalid_argument("a sheet name Excel refuses: " + names[si]);
    auto is_text_column = [&](size_t c) {
      return std::find(s.text_columns.begin(), s.text_columns.end(), c) != s.text_columns.end();
    };
    size_t described = s.column_widths.size();  // columns with a width or a format
    for (size_t c : s.text_columns) described = std::max(described, c + 1);
    for (size_t c = 0; c < described; ++c) {
      const double width = c < s.column_widths.size() ? s.column_widths[c] : 0;
      const bool text = is_text_column(c);
      if (width <= 0 && !text) continue;
      check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 width > 0 ? width : LXW_DEF_COL_WIDTH, text ? text_format(false) : nullptr),
            "column width");
    }
    auto put = [&](size_t r, size_t c, const Cell& cell) {
      bool bold = s.bold_row && *s.bold_row == r;
      lxw_format* f = format_for(bold, cell);
      // A cell of a text column keeps the column's format, or Excel shows
      // that one cell as General again.
      if (is_text_column(c) && cell.type() != Cell::Type::date) f = text_format(bold);
      auto row = static_cast<lxw_row_t>(r);
      auto col = static_cast<lxw_col_t>(c);
      if (r >= LXW_ROW_MAX || c >= LXW_COL_MAX) throw std::invalid_argument("a cell outside the sheet's grid");
      switch (cell.type()) {
        case Cell::Type::empty:
          if (f) check(worksheet_write_blank(ws, row, col, f), "blank cell");
          break;
        case Cell::Type::number:
        case Cell::Type::date:
          check(worksheet_write_number(ws, row, col, cell.number_value(), f), "number cell");
          break;
        case Cell::Type::boolean:
          check(worksheet_write_boolean(ws, row, col, cell.number_value() != 0, f), "boolean cell");
          break;
        case Cell::Type::text:
        case Cell::Type::error: {
          // worksheet_write_string stores text as text whatever it begins with.
          const std::string error_text = cell.type() == Cell::Type::error ? cell.to_text() : std::string();
          std::string text =
              clean_utf8(cell.type() == Cell::Type::text ? cell.text_value() : std::string_view(error_text), kMaxCellChars);
          if (text.find("_x") != std::string::npos) text = clean_utf8(escape_literal_escapes(text), kMaxCellChars);
          check(worksheet_write_string(ws, row, col, text.c_str(), f), "text cell");
          break;
        }
      }
    };
    auto in_merge = [&](size_t r, size_t c) {
      for (const Range& m : s.merged)
        if (r >= m.first_row && r <= m.last_row && c >= m.first_column && c <= m.last_column &&
            (r != m.first_row || c != m.first_column))
          return true;
      return false;
    };
    for (size_t r = 0; r < s.rows.size(); ++r)
      for (size_t c = 0; c < s.rows[r].size(); ++c)
        if (!in_merge(r, c)) put(r, c, s.rows[r][c]);
    for (const Range& m : s.merged) {
      if (m.last_row < m.first_row || m.last_column < m.first_column)
        throw std::invalid_argument("a merged block with its corners swapped");
      if (m.first_row == m.last_row && m.first_column == m.last_column) continue;
      check(worksheet_merge_range(ws, static_cast<lxw_row_t>(m.first_row), static_cast<lxw_col_t>(m.first_column),
                                  static_cast<lxw_row_t>(m.last_row), static_cast<lxw_col_t>(m.last_column), "",
                                  nullptr),
            "merged block");
      // The merge wrote an empty top-left cell; the value goes back over it.
      if (m.first_row < s.rows.size() && m.first_column < s.rows[m.first_row].size())
        put(m.first_row, m.first_column, s.rows[m.first_row][m.first_column]);
    }
    if (si == out.active) worksheet_activate(ws);
  }

  lxw_error err = workbook_close(book);
  handle.book = nullptr;  // workbook_close frees it, also on failure
  check(err, "writing the workbook");
  auto bytes = platform::read_file(file.path);
  if (!bytes) throw std::runtime_error("cannot read back the written workbook");
  return std::move(*bytes);
}

}  // namespace helin::workbook
