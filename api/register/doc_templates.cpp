/*
 * Turns typed labels, submitted JSON or an uploaded sheet into certificate templates, and fills
 * and numbers the certificates made from them. Labels flow through label_to_key and
 * fields_from_labels into field lists, from which default_body writes a text with one placeholder
 * per label; render_body later swaps such placeholders for values. Placeholders carry a field's
 * label, not its key, in the built-in bodies as well as the default one. The functions keep no
 * state between calls apart from two tables made on first use, the character locale and the
 * built-in templates.
 */
#include "api/register/doc_templates.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/utf8_text.h"
#include "common/workbook.h"
#include "common/text.h"

namespace helin::documents {

namespace {

// One code point of UTF-8 text at `i` (advanced past it); a broken byte
// reads as itself so that no text is lost.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many bytes follow: 0xE4 shifted right by 4 is 0xE, so two more belong
  // to it. ASCII gives 0, and a stray continuation byte or an impossible lead gives -1; both leave
  // by the branch below as one byte.
  int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
  // The last byte of the sequence sits at i + extra, so that index must lie inside the text; a
  // character cut off at the end is read byte by byte instead.
  if (extra <= 0 || i + extra >= s.size()) {
    ++i;
    return b;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or three
  // following bytes.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) {
      // Steps over the lead byte alone, so the byte that broke the sequence is read again as a
      // possible start of its own.
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The C library's Unicode character classes, made once.
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// A word character (a letter or digit of any script, or "_"), or a CJK
// ideograph.
bool is_key_char(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) || cp == '_';
  // Tested before the locale is asked for, so these ideographs still count where newlocale failed
  // and other non-ASCII characters do not.
  if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

// A body line of a template sheet as written: its indent (the full-width
// or ASCII blanks a certificate's paragraphs open with) stays; the blanks
// at its end and any line breaks before the indent go. "" for a blank cell.
std::string template_body_line(std::string_view cell) {
  const std::string_view kept = trim_unicode_view(cell);
  if (kept.empty()) return {};
  // The pointer difference is the length of the blanks in front, which holds because the trimmed
  // view points into the cell's own bytes. For "\n  abc" the indent is "\n  ", and the cut after
  // the last line break leaves two spaces.
  std::string_view indent = cell.substr(0, static_cast<std::size_t>(kept.data() - cell.data()));
  const std::size_t line_end = indent.find_last_of("\r\n");
  if (line_end != std::string_view::npos) indent.remove_prefix(line_end + 1);
  return std::string(indent) + std::string(kept);
}

// Counts characters, not bytes, so the cut never falls inside a valid UTF-8 sequence; a text
// shorter than `n` comes back whole.
std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return std::string(s.substr(0, i));
}

// Zero, null, false and empty strings, arrays and objects are false. A string is judged by its
// length alone, so "false" and "0" count as true.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

Json field(const char* key, const char* label, const char* type = "text", bool required = true) {
  return {{"key", key}, {"label", label}, {"type", type}, {"required", required}};
}

// Joins the lines with "\n" between them, so an empty string in `lines` becomes a blank line in
// the body and the last line gets no line end.
Json builtin(const char* key, const char* title, const char* prefix, Json fields, std::vector<const char*> lines) {
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + std::string(lines[i]);
  return {{"key", key},       {"title", title},   {"kind", "cert"}, {"prefix", prefix},
          {"builtin", true},  {"fields", std::move(fields)}, {"body", body}};
}

}  // namespace

std::string text_cell(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return trim_unicode(v.get_ref<const std::string&>());
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A whole double keeps a decimal part, so 3.0 reads "3.0" and stays distinct from the integer
    // 3. The bound of 1e15 keeps the cast well inside 64 bits; larger values take the JSON form.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d)) + ".0";
    return v.dump();
  }
  // What remains are arrays and objects, given as their compact JSON text.
  return trim_unicode(v.dump());
}

// A gap is remembered and written once the next key character comes, so a run of punctuation costs
// one "_". "1. 姓名" gives "1_姓名", and the leading digit then makes it "f_1_姓名".
std::string label_to_key(const std::string& label, std::size_t position) {
  std::string key;
  bool gap = false;
  for (std::size_t i = 0; i < label.size();) {
    char32_t cp = next_code_point(label, i);
    if (is_key_char(cp)) {
      if (gap) key += '_';
      gap = false;
      append_utf8(key, cp);
    } else {
      gap = true;
    }
  }
  if (gap) key += '_';
  std::size_t a = key.find_first_not_of('_');
  // Trimming comes before the empty test, so a label of nothing but punctuation or "_" falls back
  // to "f" and its position.
  key = a == std::string::npos ? std::string() : key.substr(a, key.find_last_not_of('_') - a + 1);
  if (key.empty()) key = "f" + std::to_string(position);
  if (key[0] >= '0' && key[0] <= '9') key = "f_" + key;
  // The cut is made last and in code points, so an added "f_" counts toward the 40 and no
  // ideograph is split.
  return first_code_points(key, 40);
}

bool is_textarea_label(const std::string& label) {
  for (const char* w : {"正文", "说明", "事由", "内容", "情况"})
    if (label.find(w) != std::string::npos) return true;
  return false;
}

Json fields_from_labels(const std::vector<std::string>& labels) {
  Json out = Json::array();
  std::set<std::string> used;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string label = trim_unicode(labels[i]);
    if (label.empty()) continue;
    std::string base = label_to_key(label, i + 1), key = base;
    // Tries suffixes until one is free, because a label may already have taken "姓名_2" by itself.
    // Three labels "姓名" give 姓名, 姓名_2 and 姓名_3. The suffix follows the 40-character cut, so such a
    // key can be longer than that.
    for (int n = 2; used.count(key); ++n) key = base + "_" + std::to_string(n);
    used.insert(key);
    out.push_back({{"key", key}, {"label", label}, {"type", is_textarea_label(label) ? "textarea" : "text"},
                   {"required", true}});
  }
  return out;
}

// Separators are matched as whole byte strings, the full-width ones being three bytes long. Two in
// a row yield no empty part, but a part of blanks is kept: in "姓名, ,住址" the last label is the
// third part, in "姓名,,住址" the second.
std::vector<std::string> split_field_labels(const std::string& text) {
  static const std::vector<std::string> kSeparators = {",", "，", ";", "；", "\n", "\r", "\t"};
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    bool cut = false;
    for (const std::string& sep : kSeparators)
      if (text.compare(i, sep.size(), sep) == 0) {
        i += sep.size();
        cut = true;
        break;
      }
    if (cut) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += text[i++];
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// One field labelled 姓名 gives "兹证明：\n\n姓名：{{姓名}}\n\n特此证明。". Entries must be objects whose label is
// a string, since value() throws on other types.
std::string default_body(const Json& fields) {
  std::string body = "兹证明：\n";
  for (const Json& f : fields) {
    std::string label = f.value("label", "");
    body += "\n" + (label.empty() ? f.value("key", "") : label) + "：{{" + label + "}}";
  }
  return body + "\n\n特此证明。";
}

Json normalize_fields(const Json& fields, const std::string& field_labels) {
  Json raw = fields.is_array() ? fields : Json::array();
  // The label text is used when the array is missing or empty. An array whose entries are all
  // dropped below gives an empty list and does not fall back to it.
  if (raw.empty() && !trim_unicode(field_labels).empty()) raw = fields_from_labels(split_field_labels(field_labels));
  Json out = Json::array();
  std::size_t position = 0;
  for (const Json& entry : raw) {
    // Counted before an entry can be dropped, so a key made from the position, such as "f3",
    // refers to the place in the list as sent.
    ++position;
    // Must come before the value() calls, which throw on anything but an object.
    if (!entry.is_object()) continue;
    std::string label = text_cell(entry.value("label", Json()));
    if (label.empty()) label = text_cell(entry.value("name", Json()));
    if (label.empty()) continue;
    std::string key = text_cell(entry.value("key", Json()));
    if (key.empty()) key = label_to_key(label, position);
    std::string type = entry.value("type", Json()).is_string() ? entry["type"].get<std::string>() : "";
    if (type != "text" && type != "textarea") type = "text";
    // A missing "required" means true, while one that is present but null means false.
    bool required = entry.contains("required") ? truthy(entry["required"]) : true;
    out.push_back({{"key", key}, {"label", label}, {"type", type}, {"required", required}});
  }
  return out;
}

std::string render_body(std::string body, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    std::string mark = "{{" + name + "}}";
    // The search goes on behind the inserted value. A value that holds its own mark, such as
    // "{{用途}}" for 用途, is therefore not filled again and the loop ends.
    for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + value.size())) body.replace(at, mark.size(), value);
  }
  return body;
}

// Drops unwanted characters and keeps the first eight that pass, so "村A-12" gives "A12". The test
// below 0x80 holds whatever the C locale counts as a letter.
std::string sanitize_prefix(const std::string& given) {
  std::string out;
  for (char c : given)
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80 && out.size() < 8) out += c;
  return out.empty() ? "ZM" : out;
}

// Built on the first call and const from then on, so references and the pointers builtin_template
// hands out stay valid while the program runs.
const std::vector<Json>& builtin_templates() {
  static const std::vector<Json> all = {
      builtin("reside", "居住证明", "JZ",
              {field("name", "姓名"), field("id_card", "身份证号"), field("address", "住址"), field("purpose", "用途")},
              {"兹证明 {{姓名}}（身份证号：{{身份证号}}）居住在 {{住址}}。", "", "特此证明。", "", "用途：{{用途}}"}),
      builtin("situation", "情况说明", "QK",
              {field("name", "姓名"), field("id_card", "身份证号"), field("content", "事由正文", "textarea")},
              {"关于 {{姓名}}（身份证号：{{身份证号}}）的情况说明：", "", "{{事由正文}}", "", "特此说明。"}),
      builtin("unemployed", "无业 / 务工情况说明", "WY",
              {field("name", "姓名"), field("id_card", "身份证号"), field("content", "说明内容", "textarea")},
              {"兹证明 {{姓名}}（身份证号：{{身份证号}}）相关就业 / 务工情况如下：", "", "{{说明内容}}", "", "特此证明。"}),
      builtin("kinship", "亲属关系证明", "QS",
              {field("name", "当事人"), field("id_card", "当事人身份证号"), field("rel_name", "关系人"),
               field("relation", "关系"), field("purpose", "用途")},
              {"兹证明 {{当事人}}（身份证号：{{当事人身份证号}}）与 {{关系人}} 系 {{关系}} 关系。", "", "用途：{{用途}}",
               "", "特此证明。"}),
      builtin("custom", "自定义证明", "ZM",
              {field("title", "证明标题"), field("name", "当事人姓名", "text", false),
               field("id_card", "身份证号", "text", false), field("content", "正文", "textarea")},
              {"{{正文}}"}),
  };
  return all;
}

const Json* builtin_template(const std::string& key) {
  for (const Json& t : builtin_templates())
    if (t["key"] == key) return &t;
  return nullptr;
}

Json Style::json() const {
  Json out = Json::object();
  out["font_size"] = font_size;
  out["line_height"] = line_height;
  out["margin_mm"] = margin_mm;
  out["title_size"] = title_size;
  return out;
}

Style style_from_stored(const std::string& text) {
  Style s;
  // With exceptions turned off, a text that does not parse gives a discarded value, which is no
  // object and so leads to the defaults.
  Json stored = Json::parse(text, nullptr, false);
  if (!stored.is_object()) return s;
  // Stored values are taken over without a clamp or type check; the limits are applied in
  // style_from_body.
  if (stored.contains("font_size")) s.font_size = stored["font_size"];
  if (stored.contains("line_height")) s.line_height = stored["line_height"];
  if (stored.contains("margin_mm")) s.margin_mm = stored["margin_mm"];
  if (stored.contains("title_size")) s.title_size = stored["title_size"];
  return s;
}

Style style_from_body(const Json& font_size, const Json& line_height, const Json& margin_mm, const Json& title_size) {
  // Drops the fraction, then clamps: a font size of 18.7 becomes 18, and 8 becomes 10.
  auto whole = [](const Json& v, std::int64_t lo, std::int64_t hi) {
    return Json(std::clamp<std::int64_t>(v.is_number_integer() ? v.get<std::int64_t>() : static_cast<std::int64_t>(v.get<double>()), lo, hi));
  };
  Style s;
  // Anything that is not a JSON number, a numeric string included, leaves the default in place.
  if (font_size.is_number()) s.font_size = whole(font_size, 10, 36);
  if (line_height.is_number()) s.line_height = std::clamp(line_height.get<double>(), 1.2, 3.0);
  if (margin_mm.is_number()) s.margin_mm = whole(margin_mm, 10, 40);
  if (title_size.is_number()) s.title_size = whole(title_size, 14, 40);
  return s;
}

SheetTemplate template_from_sheet(std::string_view bytes) {
  workbook::Workbook book;
  try {
    book = workbook::read(bytes);
  } catch (const workbook::ReadError&) {
    throw SheetRefused("无法读取 Excel，请上传 .xlsx");
  }
  const workbook::Sheet& sheet = book.active_sheet();
  if (sheet.row_count() == 0) throw SheetRefused("表格无内容");
  std::vector<std::string> labels;
  workbook::Row first = sheet.row(0);
  for (std::size_t c = 0; c < first.width(); ++c) {
    std::string label = trim_unicode(first[c].to_text());
    // Blank cells are dropped here, so positions in fields_from_labels count the filled cells and
    // not the sheet's columns.
    if (!label.empty()) labels.push_back(std::move(label));
  }
  if (labels.empty()) throw SheetRefused("第一行请填写字段名（如：姓名、身份证号、住址）");
  std::string body;
  if (sheet.row_count() > 1) {
    workbook::Row second = sheet.row(1);
    std::string head = trim_unicode(second[0].to_text());
    // Row 2 supplies the body only if its first cell is exactly one of these words. Each filled
    // cell after it becomes one line; rows further down are not read.
    if (head == "正文" || head == "正文模板" || head == "模板正文" || head == "body") {
      std::vector<std::string> lines;
      for (std::size_t c = 1; c < second.width(); ++c) {
        std::string line = template_body_line(second[c].to_text());
        if (!line.empty()) lines.push_back(std::move(line));
      }
      for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
    }
  }
  SheetTemplate out;
  out.fields = fields_from_labels(labels);
  // Covers a missing second row, one without a marker word, and a marker with nothing behind it.
  out.body = body.empty() ? default_body(out.fields) : body;
  return out;
}

// With "JZ-2024-0012" as the highest stored number the result ends in 0013, and with none stored
// in 0001. The stored prefix and year are not compared, so `existing` must already be limited to
// them.
std::string next_number(const std::string& prefix, const std::string& year, const std::vector<std::string>& existing) {
  // Past 18 digits a number no longer fits; such a number is taken as the
  // largest that does, so the next one is still higher than every other.
  constexpr std::uint64_t kCap = 999999999999999999ULL;
  std::uint64_t highest = 0;
  for (const std::string& no : existing) {
    std::size_t end = no.size(), begin = end;
    while (begin > 0 && no[begin - 1] >= '0' && no[begin - 1] <= '9') --begin;
    // Skips a text without digits at its end, one made of digits alone, and one whose digits do
    // not follow a "-".
    if (begin == end || begin == 0 || no[begin - 1] != '-') continue;
    // Leading zeros go first, so the length test below counts significant digits and stoull never
    // sees more than 18.
    std::size_t first = no.find_first_not_of('0', begin);
    std::string digits = first == std::string::npos || first >= end ? "0" : no.substr(first, end - first);
    std::uint64_t value = digits.size() > 18 ? kCap : std::stoull(digits);
    highest = std::max(highest, std::min(value, kCap));
  }
  std::string n = std::to_string(highest + 1);
  // Pads to four digits; a longer number keeps its length, so 9999 is followed by 10000.
  if (n.size() < 4) n.insert(0, 4 - n.size(), '0');
  return prefix + "-" + year + "-" + n;
}

}  // namespace helin::documents
