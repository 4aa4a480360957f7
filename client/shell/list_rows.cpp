/*
 * Turns list page state into a query record and a server reply into table rows, without touching
 * widgets or the network. A drill-down's named filters are first sorted into visible choices and
 * hidden plain values; once the page holds them in its ListFilterState, list_filter_params
 * translates the Chinese choice texts into query values. Paging and the query share
 * LIST_PAGE_SIZE, so the last page computed matches the size asked for. Group choices are written
 * as "id · name" and parsed back at the same separator, so both ends must change together.
 */
#include "client/shell/list_rows.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>

namespace helin::client {

namespace {

const std::string* find(const std::map<std::string, std::string>& m, const char* key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// "12 · 一组" -> "12"; anything whose text before "·" is not all digits -> "".
std::string group_id_of(const std::string& choice) {
  // Without a separator find gives npos and substr keeps the whole text, so a bare "12" still
  // counts as an id while "全部小组" fails the digit test.
  const std::string head = trim_line_blanks(choice.substr(0, choice.find("·")));
  if (head.empty() || !std::all_of(head.begin(), head.end(), [](unsigned char c) { return std::isdigit(c); }))
    return "";
  return head;
}

}  // namespace

Record list_filter_params(const std::string& kind, const ListFilterState& s) {
  Record p = Record::object();
  p["q"] = trim_line_blanks(s.q);
  p["page"] = std::max(1, s.page);
  p["page_size"] = LIST_PAGE_SIZE;
  p["online"] = "true";
  // Sent for whichever kind has this filter, even when the trimmed text is blank, unlike the
  // choices below.
  if (const auto* v = find(s.filters, "building")) p["building"] = trim_line_blanks(*v);
  if (kind == "residents") {
    // The "all" choice is a display text, so it is left out of the query instead of being sent as
    // a value.
    if (const auto* v = find(s.filters, "relation"); v && !v->empty() && *v != "全部关系") p["relation"] = *v;
    const auto* life = find(s.filters, "life_status");
    const std::string l = life ? trim_line_blanks(*life) : "";
    // Residents always carry a life status: a missing or blank choice means "在世", and other text
    // goes out trimmed.
    p["life_status"] = l.empty() ? "在世" : l;
    if (const auto* v = find(s.filters, "gender"); v && !v->empty() && *v != "全部性别") p["gender"] = *v;
  }
  if (kind == "households") {
    static const std::map<std::string, std::string> flags = {
        {"空挂户", "vacant"}, {"人户分离", "separated"}, {"正常户", "normal"}};
    // A choice outside the map adds no key, so the list stays unfiltered by flag; the count test
    // also keeps at() from throwing.
    if (const auto* v = find(s.filters, "flag"); v && flags.count(*v)) p["flag"] = flags.at(*v);
  }
  if (kind == "residents" || kind == "households") {
    // Two labels share "veteran", so this mapping cannot be reversed to recover the shown choice.
    static const std::map<std::string, std::string> specials = {{"军人", "veteran"}, {"退役军人", "veteran"},
                                                                {"党建", "party"},   {"残疾人", "disabled"},
                                                                {"低保户", "dibao"}, {"特困户", "tekun"}};
    if (const auto* v = find(s.filters, "special"); v && specials.count(*v)) p["special"] = specials.at(*v);
    if (const auto* v = find(s.filters, "group")) {
      // "未分组" has no numeric id and must be tested first; group_id_of would return "" for it and
      // the filter would be lost.
      if (*v == "未分组") p["group_id"] = "none";
      else if (const std::string id = group_id_of(*v); !id.empty()) p["group_id"] = id;
    }
  }
  if (kind == "veterans") {
    if (const auto* v = find(s.filters, "service_status"); v && (*v == "退役军人" || *v == "现役军人"))
      p["service_status"] = *v;
  }
  // These bounds come from a drill-down, not from a visible control, and apply to any kind. Blank
  // ones are dropped, but the text "0" is kept.
  for (const char* key : {"age_min", "age_max", "death_from", "death_to"})
    if (const auto* v = find(s.plain, key); v && !trim_line_blanks(*v).empty()) p[key] = trim_line_blanks(*v);
  return p;
}

std::string cell_text(const Record& v) {
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "";
  if (v.is_number()) return v.get<double>() == 0 ? "" : text_of(v);
  return text_of(v);
}

std::vector<ListRow> list_rows(const std::string& kind, const Record& items, const std::vector<std::string>& columns) {
  std::vector<ListRow> rows;
  if (!items.is_array()) return rows;
  const bool residents = kind == "residents";
  int gaps = 0;
  Record previous_household;
  bool first = true;
  for (const Record& item : items) {
    if (residents) {
      // A missing household_id reads as null, so neighbours without one compare equal. Households
      // 7, 7, null, null, 9 give gaps before the third and fifth items, with ids ending in 1 and
      // 2.
      const Record household = item.is_object() ? item.value("household_id", Record()) : Record();
      // previous_household starts as null, so without the first flag a list opening with household
      // 7 would begin with a gap.
      if (!first && household != previous_household) {
        ListRow gap;
        gap.id = GAP_PREFIX + std::to_string(++gaps);
        // One blank cell per column keeps the gap row as wide as the record rows.
        gap.cells.assign(columns.size(), "");
        gap.gap = true;
        rows.push_back(std::move(gap));
      }
      previous_household = household;
      first = false;
    }
    ListRow row;
    row.id = text_at(item, "id");
    for (const std::string& col : columns) {
      if (kind == "houses" && col == "map_mark") {
        // Both coordinates must be present and not null; contains is tested first so that an
        // absent key is never indexed.
        const bool marked = item.is_object() && item.contains("lat") && item.contains("lng") && !item["lat"].is_null() &&
                            !item["lng"].is_null();
        row.cells.push_back(marked ? "已标注" : "未标注");
      } else {
        row.cells.push_back(item.is_object() && item.contains(col) ? cell_text(item[col]) : "");
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int last_list_page(long long total) {
  // Rounds up: 400 records give 599 / 200 = 2 pages, 401 give 600 / 200 = 3, and 0 gives 0, raised
  // to 1.
  return static_cast<int>(std::max<long long>(1, (total + LIST_PAGE_SIZE - 1) / LIST_PAGE_SIZE));
}

int next_list_page(int current, int step, std::optional<long long> total) {
  int next = std::max(1, current + step);
  // With 401 records a step on from page 3 stays at 3. An unknown or zero total sets no upper
  // bound, so the same step reaches 4.
  if (total && *total != 0) next = std::min(next, last_list_page(*total));
  return next;
}

std::vector<std::string> group_filter_choices(const Record& reply) {
  std::vector<std::string> choices = {"全部小组", "未分组"};
  // A reply of any other shape leaves just the two fixed choices.
  const Record items = reply.is_object() && reply.contains("items") ? reply["items"] : reply;
  if (items.is_array())
    for (const Record& g : items) choices.push_back(text_at(g, "id") + " · " + text_at(g, "name"));
  return choices;
}

namespace {

// A drill-down value that counts as given: present and not empty text.
std::optional<std::string> given_text(const Record& filters, const char* key) {
  if (!filters.is_object() || !filters.contains(key) || filters[key].is_null()) return std::nullopt;
  const std::string text = trim_line_blanks(text_of(filters[key]));
  if (text.empty()) return std::nullopt;
  return text;
}

// An age bound as whole years: counts whenever not null, so 0 is a bound.
// Text that is no whole number is passed over.
std::optional<std::string> given_years(const Record& filters, const char* key) {
  if (!filters.is_object() || !filters.contains(key)) return std::nullopt;
  const Record& v = filters[key];
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  // The cast cuts toward zero, so 17.9 becomes 17.
  if (v.is_number()) return std::to_string(static_cast<long long>(v.get<double>()));
  if (!v.is_string()) return std::nullopt;
  const std::string s = trim_line_blanks(v.get<std::string>());
  // Skips a leading minus; a lone "-" then has no digits left and is refused by the size test
  // below, as is empty text.
  const size_t digits_from = !s.empty() && s[0] == '-' ? 1 : 0;
  if (s.size() == digits_from || s.size() > 6 ||
      !std::all_of(s.begin() + digits_from, s.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  // At most six characters get here, so stoll cannot overflow. The round trip also normalises the
  // text: "007" becomes "7".
  return std::to_string(std::stoll(s));
}

}  // namespace

DrillDown drill_down(const std::string& kind, const Record& filters) {
  DrillDown d;
  d.reset_plain = kind == "residents";
  for (const char* key : {"flag", "life_status", "special"})
    if (const auto v = given_text(filters, key)) d.visible[key] = *v;
  // An unrecognised gender resets the control to "全部性别", which the query then omits, whereas an
  // unrecognised service status below is dropped.
  if (const auto g = given_text(filters, "gender"))
    d.visible["gender"] = *g == "男" || *g == "女" || *g == "未知" ? *g : "全部性别";
  if (const auto s = given_text(filters, "service_status"); s && (*s == "退役军人" || *s == "现役军人"))
    d.visible["service_status"] = *s;
  for (const char* key : {"age_min", "age_max"})
    if (const auto v = given_years(filters, key)) d.plain[key] = *v;
  for (const char* key : {"death_from", "death_to"})
    if (const auto v = given_text(filters, key)) d.plain[key] = *v;
  return d;
}

bool is_gap_row(const std::string& row_id) { return row_id.rfind(GAP_PREFIX, 0) == 0; }

}  // namespace helin::client
