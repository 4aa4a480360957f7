#include "api/register/farm_import_file.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>

#include "api/register/import_cells.h"
#include "common/utf8_text.h"
#include "common/workbook.h"
#include "common/text.h"

namespace helin::farm {

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

bool is_blank(std::string_view s) { return trim_unicode_view(s).empty(); }

std::optional<std::string> from_gbk(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 3 / 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  bool ok = r != static_cast<size_t>(-1) && in_left == 0;
  // A sequence cut at the end of the input is a fault too.
  if (ok) ok = iconv(cd, nullptr, nullptr, &dst, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// `s` less the characters the file's white space is made of: ASCII blanks
// and line ends, the no-break and ideographic spaces and the byte-order
// mark. Only the first `most` bytes of the rest are kept: a cell compared
// with a few short texts is never copied whole.
std::string drop_spaces(std::string_view s, size_t most = std::string::npos) {
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < most; ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
    std::string_view rest(s.data() + i, s.size() - i);
    if (rest.starts_with("\xC2\xA0")) {
      i += 1;
      continue;
    }
    if (rest.starts_with("\xE3\x80\x80") || rest.starts_with(kBom)) {
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Calls `row` with each record of RFC 4180 text: fields split at `delim`,
// double quotes around a field holding delimiters, quotes ("" inside) or
// line breaks; records end at CRLF, LF or CR outside quotes. A blank line is
// a record of no field.
void for_each_record(const std::string& text, char delim, const std::function<void(std::vector<std::string>&)>& row) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  bool in_field = false;  // the current field has begun (a character or its opening quote)
  size_t seen = 0;        // fields of the current record ended so far
  size_t records = 0, i = 0, n = text.size();
  auto end_field = [&] {
    if (utf8_length(field) > kMaxImportCellChars)
      throw ImportRefused("解析失败：单元格超过 " + std::to_string(kMaxImportCellChars) + " 个字符");
    if (fields.size() < kMaxImportColumns) fields.push_back(std::move(field));
    field.clear();
    in_field = false;
    ++seen;
  };
  auto end_record = [&] {
    if (++records > kMaxImportRecords)
      throw ImportRefused("解析失败：超过 " + std::to_string(kMaxImportRecords) + " 行");
    row(fields);
    fields.clear();
    seen = 0;
  };
  while (i < n) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += c;
      }
      ++i;
      continue;
    }
    if (c == '"' && !in_field) {
      quoted = true;
      in_field = true;
      ++i;
    } else if (c == delim) {
      end_field();
      ++i;
    } else if (c == '\r' || c == '\n') {
      if (in_field || seen > 0) end_field();
      end_record();
      i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    } else {
      field += c;
      in_field = true;
      ++i;
    }
  }
  if (quoted || in_field || seen > 0) {
    end_field();
    end_record();
  }
}

enum Meaning { kVillage, kGroup, kHousehold, kLand, kIdCard, kMeanings };

// The longest heading meaning_of() knows is five characters ("身份证号码").
constexpr size_t kHeadingBytes = 16;

std::optional<Meaning> meaning_of(std::string_view cell) {
  const std::string heading = drop_spaces(cell, kHeadingBytes);
  if (heading == "村") return kVillage;
  if (heading == "组") return kGroup;
  if (heading == "户") return kHousehold;
  if (heading == "耕地数量" || heading == "耕地" || heading == "面积") return kLand;
  if (heading == "身份证" || heading == "身份证号" || heading == "身份证号码") return kIdCard;
  return std::nullopt;
}

bool valid_id_card(std::string_view id) {
  auto digits = [&](size_t n) { return std::all_of(id.begin(), id.begin() + n, [](char c) { return c >= '0' && c <= '9'; }); };
  if (id.size() == 15) return digits(15);
  if (id.size() == 18) return digits(17) && ((id[17] >= '0' && id[17] <= '9') || id[17] == 'X' || id[17] == 'x');
  return false;
}

// Turns the rows of a file into plots, the header first. `kept_cap` bounds
// the plots kept in all (a workbook's kept_bound).
class Reader {
 public:
  explicit Reader(std::size_t kept_cap = std::numeric_limits<std::size_t>::max()) : kept_cap_(kept_cap) {}

  // One record's cells, each valid until take() returns. A row's cells are
  // checked as views of the file's text and copied only once they fit: a
  // cell of 32,767 characters that the file holds once as a shared string
  // costs nothing until then.
  void take(const std::vector<std::string_view>& cells) {
    if (!header_done_) {
      header(cells);
      return;
    }
    if (std::all_of(cells.begin(), cells.end(), [](std::string_view c) { return is_blank(c); })) return;
    auto cell = [&](Meaning m) -> std::string_view {
      int col = columns_[m];
      if (col < 0 || static_cast<size_t>(col) >= cells.size()) return {};
      return trim_unicode_view(cells[col]);
    };
    const std::string_view village = cell(kVillage), group_name = cell(kGroup), household = cell(kHousehold),
                           land = cell(kLand);
    // One byte past the longest ID number is enough to tell it is none;
    // an apostrophe, invisible characters and full-width digits are folded
    // first, as the other imports read an ID number (a few bytes past the
    // longest full-width one are enough for that).
    std::string id_card = drop_spaces(import_cells::fold_digits(cell(kIdCard).substr(0, 96)), 19);
    if (village.empty() && group_name.empty() && household.empty() && land.empty() && id_card.empty()) return;
    if (household.empty()) throw ImportRefused("存在缺少「户」的行");
    double value = read_area_text(land);
    std::optional<Micros> micros = to_micros(value);
    if (!micros || *micros < 0) throw ImportRefused("户「" + std::string(household) + "」耕地数量无效");
    if (!id_card.empty() && !valid_id_card(id_card))
      throw ImportRefused("户「" + std::string(household) + "」身份证格式无效");
    for (char& c : id_card)
      if (c == 'x') c = 'X';
    fits(village, "村", 64);
    fits(group_name, "组", 64);
    fits(household, "户", 120);
    ImportRow r;
    r.village = village;
    r.group_name = group_name;
    r.household = household;
    r.id_card = std::move(id_card);
    r.land = *micros;
    kept_ += sizeof(ImportRow) + r.village.capacity() + r.group_name.capacity() + r.household.capacity() +
             r.id_card.capacity();
    if (kept_ > kept_cap_) throw ImportRefused("解析失败：表格内容过多（大量重复的长文本），请拆分后导入");
    rows_.push_back(std::move(r));
  }

  // The column of the ID number once the header was read; -1 for none.
  int id_column() const { return header_done_ ? columns_[kIdCard] : -1; }

  std::vector<ImportRow> finish() {
    if (!header_done_) throw ImportRefused("文件为空");
    return std::move(rows_);
  }

 private:
  void header(const std::vector<std::string_view>& cells) {
    columns_.fill(-1);
    for (size_t i = 0; i < cells.size(); ++i)
      if (auto m = meaning_of(cells[i])) columns_[*m] = static_cast<int>(i);
    const std::pair<Meaning, const char*> required[] = {
        {kVillage, "村"}, {kGroup, "组"}, {kHousehold, "户"}, {kLand, "耕地数量"}};
    for (const auto& [m, name] : required)
      if (columns_[m] < 0)
        throw ImportRefused(std::string("表头需包含：村、组、户、耕地数量（当前缺少「") + name + "」）；身份证可选");
    header_done_ = true;
  }

  static void fits(std::string_view value, const char* column, size_t chars) {
    if (utf8_length(value) > chars)
      throw ImportRefused(std::string("解析失败：「") + column + "」超过 " + std::to_string(chars) + " 个字符");
  }

  bool header_done_ = false;
  std::array<int, kMeanings> columns_{};
  std::vector<ImportRow> rows_;
  std::size_t kept_cap_, kept_ = 0;
};

std::vector<ImportRow> parse_workbook(std::string_view bytes) {
  workbook::Workbook book;
  try {
    book = workbook::read(bytes);
  } catch (const workbook::ReadError& e) {
    throw ImportRefused(std::string("解析失败：无法读取 Excel 文件（") + e.what() + "）");
  }
  const workbook::Sheet& sheet = book.active_sheet();
  if (sheet.row_count() == 0) throw ImportRefused("文件为空");
  Reader reader(workbook::kept_bound(book));
  // Text cells are read in place; the others' texts (numbers, dates) are
  // made per row, in room reserved for the whole row so that none moves.
  std::vector<std::string> made;
  std::vector<std::string_view> cells;
  for (size_t i = 0; i < sheet.row_count(); ++i) {
    workbook::Row row = sheet.row(i);
    // An ID number the spreadsheet kept as a number of 15 significant
    // digits is refused, never read with other digits for its last ones;
    // so is a logical value, an error value or a date in its place.
    if (const int id = reader.id_column(); id >= 0) {
      const workbook::Cell& cell = row[static_cast<size_t>(id)];
      if (cell.type() != workbook::Cell::Type::text && !cell.is_empty()) {
        std::string refused = import_cells::digit_cell_refusal(
            cell, "id_card", i + 1, trim_unicode(sheet.row(0)[static_cast<size_t>(id)].to_text()));
        if (!refused.empty()) throw ImportRefused(refused);
      }
    }
    cells.clear();
    made.clear();
    made.reserve(row.width());
    for (size_t c = 0; c < row.width(); ++c) {
      const workbook::Cell& cell = row[c];
      if (cell.type() == workbook::Cell::Type::text) {
        cells.push_back(cell.text_value());
      } else {
        made.push_back(cell.to_text());
        cells.push_back(made.back());
      }
    }
    reader.take(cells);
  }
  return reader.finish();
}

}  // namespace

std::string decode_text(std::string_view bytes) {
  std::string_view body = bytes;
  if (body.starts_with(kBom)) body.remove_prefix(3);
  if (valid_utf8(body) && !is_blank(body)) return std::string(body);
  std::optional<std::string> gbk = from_gbk(bytes);
  if (!gbk) throw ImportRefused("无法识别文件编码");
  return std::move(*gbk);
}

std::vector<ImportRow> parse_import(std::string_view bytes, std::string_view file_name) {
  if (bytes.empty()) throw ImportRefused("文件为空");
  if (bytes.size() > kMaxImportBytes)
    throw ImportRefused("解析失败：文件超过 " + std::to_string(kMaxImportBytes >> 20) + " MB");
  // An .xls or .ods file is no text: decoded as GBK it failed as "无法识别文件编码".
  if (import_cells::other_spreadsheet(bytes, file_name)) throw ImportRefused(import_cells::kSaveAsXlsx);
  if (ends_with_ci(file_name, ".xlsx") || ends_with_ci(file_name, ".xlsm")) return parse_workbook(bytes);
  std::string text = decode_text(bytes);
  size_t first_end = text.find_first_of("\r\n");
  std::string_view first(text.data(), first_end == std::string::npos ? text.size() : first_end);
  char delim = std::count(first.begin(), first.end(), ',') >= std::count(first.begin(), first.end(), '\t') ? ',' : '\t';
  Reader reader;
  std::vector<std::string_view> views;
  for_each_record(text, delim, [&](std::vector<std::string>& cells) {
    views.assign(cells.begin(), cells.end());
    reader.take(views);
  });
  return reader.finish();
}

}  // namespace helin::farm
