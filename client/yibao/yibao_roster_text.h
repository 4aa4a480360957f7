// The check page's roster words and the texts of its rows, shared by its
// files (the page and roster, the portal and its captures, the batch).
// UI thread only.
#pragma once

#include <QString>

#include <string>

#include <nlohmann/json.hpp>

#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"
#include "client/yibao/yibao_enabled.h"

namespace helin::client::yibao {

inline constexpr const char* kAllStatuses = "全部状态";
inline constexpr const char* kNoTarget = "请先选中左侧人员，或点「开始自动查询」";
// The longest summary a roster row shows of a captured person.
inline constexpr int kRosterNoteLimit = 80;

inline QString roster_q(const std::string& s) { return QString::fromStdString(s); }

inline std::string roster_trim(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// A store value as text ("" for what is missing or not text).
inline std::string store_text(const nlohmann::ordered_json& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The resident of a row as the capture store files him.
inline PersonIn roster_person(const RosterRow& row) {
  return PersonIn{row.id, row.name, row.id_card, row.group_name, row.phone};
}

// An ID number as the page script and the roster compare it: without
// blanks, a final x upper-cased.
inline std::string comparable_id_card(const std::string& id_card) {
  std::string out;
  for (const char c : id_card)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c == 'x' ? 'X' : c;
  return out;
}

// Copies the store person's summary into the row.
inline void take_summary(RosterRow& row, const nlohmann::ordered_json& person) {
  row.status = store_text(person, "status");
  if (row.status.empty()) row.status = STATUS_PENDING;
  row.insure_status = store_text(person, "insure_status");
  row.person_type = store_text(person, "person_type");
  row.insure_place = store_text(person, "insure_place");
  row.fee_periods = store_text(person, "fee_periods");
  row.personal_pay = store_text(person, "personal_pay");
  row.fiscal_sub = store_text(person, "fiscal_sub");
  row.national_status = store_text(person, "national_status");
  row.note = yibao_page_preview(person, kRosterNoteLimit);
  const auto id = person.find("id");
  if (id != person.end() && id->is_number_integer()) row.db_person_id = id->get<long long>();
}

}  // namespace helin::client::yibao
