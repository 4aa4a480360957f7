// Certificate templates as plain values: the five built-in templates, the
// field lists of custom ones (typed in, split from a label text or read from
// a workbook), keys from labels, the default body, placeholder filling, the
// number prefix and the print style. No database here: the documents
// routes store and load what these functions make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin::documents {

using Json = nlohmann::json;

// An incoming value as text: absent or null gives "", anything else its
// text form trimmed of white space at both ends (Unicode spaces included).
std::string text_cell(const Json& v);

// The key of a label at `position` (from 1): runs of characters that are
// neither word characters nor CJK ideographs become one "_", "_" is trimmed
// from the ends; nothing left gives "f" + position, a leading digit gets
// "f_" in front; at most 40 characters.
std::string label_to_key(const std::string& label, std::size_t position);

// The textarea words: a label holding one of them gets a multi-line box.
bool is_textarea_label(const std::string& label);

// Fields from labels in order; blank labels are skipped but count toward
// the position; a key already used gets _2, _3, ...; every field required.
Json fields_from_labels(const std::vector<std::string>& labels);

// Splits a label text on commas, semicolons (ASCII and full-width), line
// ends and tabs. The enumeration comma "、" does not split.
std::vector<std::string> split_field_labels(const std::string& text);

// "兹证明：", a blank line, one "label：{{label}}" line per field, a blank
// line, "特此证明。".
std::string default_body(const Json& fields);

// The field list of a template form: `fields` cleaned (entries that are not
// objects or have no label dropped), else the fields of `field_labels`.
Json normalize_fields(const Json& fields, const std::string& field_labels);

// Replaces "{{name}}" by each value in turn, in the order given; plain text,
// no escaping; placeholders without a value stay.
std::string render_body(std::string body, const std::vector<std::pair<std::string, std::string>>& values);

// The prefix of a custom template: ASCII letters and digits only, at most 8,
// case kept; nothing left gives "ZM".
std::string sanitize_prefix(const std::string& given);

// One of the five built-in templates (a TemplateItem without style), or
// nullptr for another key.
const Json* builtin_template(const std::string& key);
// The five built-ins in their order.
const std::vector<Json>& builtin_templates();

// The print style.
struct Style {
  Json font_size = 16;
  Json line_height = 1.9;
  Json margin_mm = 18;
  Json title_size = 26;
  Json json() const;
};
// A stored style row: each of the four keys present in a JSON object
// replaces the default as stored; anything unreadable gives the defaults.
Style style_from_stored(const std::string& text);
// A saved style: the defaults, with each given (non-null) value clamped.
Style style_from_body(const Json& font_size, const Json& line_height, const Json& margin_mm, const Json& title_size);

// What a template sheet gives: labels of row 1 and the body of row 2.
struct SheetTemplate {
  Json fields;
  std::string body;
};
// Reads the active sheet of an .xlsx upload. Throws SheetRefused with the
// reply's words ("无法读取 Excel，请上传 .xlsx", "表格无内容", ...).
struct SheetRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
SheetTemplate template_from_sheet(std::string_view bytes);

// The next number after the stored numbers `existing` of `prefix` and
// `year`: PREFIX-YYYY-NNNN with maximum + 1, at least four digits. A number
// that does not end in "-" and digits counts nothing.
std::string next_number(const std::string& prefix, const std::string& year, const std::vector<std::string>& existing);

}  // namespace helin::documents
