/*
 * Carries the veteran, party and disability parts of a resident's form into their own roster
 * tables, and the disability subsidies into benefit records. sync_resident_specials drives it: it
 * builds one set of columns per roster from the request body and hands each to upsert_by_resident,
 * whose flag decides between writing and deleting the row. Party data first passes through
 * prepare_party_member_data, which settles the branch and may refuse. Last,
 * sync_disabled_subsidy_benefits opens, updates or ends the two subsidies according to the
 * disability grade. Everything runs on the caller's cursor, and a refusal can come after earlier
 * writes.
 */
#include "api/register/roster_sync.h"

#include <array>
#include <set>

#include "api/http/app.h"
#include "api/register/benefit_records.h"
#include "api/register/party_tables.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"
#include "common/party_status.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::roster_sync {

namespace {

std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? std::string() : as_text(*it);
}

// Missing and null count as false, a boolean as itself, and other values by their integer reading,
// so 1 is true and 0 is false.
bool flag_of(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return as_int(*it) != 0;
}

double amount_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? 0.0 : as_double(*it, 0.0);
}

// Date fields pass as they are (validated "YYYY-MM-DD" or null).
Json value_of(const Json& body, const char* key) {
  // A missing key gives null rather than empty text, so a date column receives NULL and not ''.
  auto it = body.find(key);
  return it == body.end() ? Json() : *it;
}

// Null and 0 both mean no id, so a form sending 0 for an unselected choice is read as having none.
std::optional<std::int64_t> id_of(const Json& v) {
  if (v.is_null()) return std::nullopt;
  std::int64_t n = as_int(v, 0);
  return n ? std::optional<std::int64_t>(n) : std::nullopt;
}

}  // namespace

// Only the two spellings of serving count as serving; any other text, the empty one included,
// becomes "退役军人".
std::string normalize_veteran_status(const std::string& value) {
  std::string v = trim_copy(value);
  return v == "现役" || v == "现役军人" ? "现役军人" : "退役军人";
}

// Strips whitespace, then tries three tests from loose to strict: a grade mark anywhere, a bare
// numeral as the whole text, a lone digit at the end or before "级". "肢体 二级" becomes "肢体二级" and
// matches the first; "三级" matches none.
bool is_grade_12_disability(const std::string& level) {
  std::string s;
  for (size_t i = 0; i < level.size();) {
    unsigned char c = static_cast<unsigned char>(level[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (level.compare(i, 3, "\u3000") == 0) {
      // The ideographic space takes three bytes in UTF-8. Other multi-byte characters are copied
      // byte by byte, which keeps them intact.
      i += 3;
    } else {
      s += level[i++];
    }
  }
  if (s.empty()) return false;
  static const std::array<const char*, 10> marks = {"一级", "二级", "1级", "2级", "一等",
                                                   "二等", "壹级", "贰级", "\u2160级", "\u2161级"};
  for (const char* m : marks)
    if (s.find(m) != std::string::npos) return true;
  // These count only as the whole text, since they also occur inside other grades: "III" contains
  // "II", and "十二" contains "二".
  static const std::set<std::string> whole = {"一", "二", "1", "2", "\u2160", "\u2161", "I", "II"};
  if (whole.count(s)) return true;
  // A lone 1 or 2 (not part of a longer number) at the end or before "级".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '1' && s[i] != '2') continue;
    // Skips a digit that continues a number. In "12" the 1 is neither last nor before "级", and the
    // 2 follows a digit, so the text does not match; "听力2" does.
    if (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) continue;
    if (i + 1 == s.size() || s.compare(i + 1, 3, "级") == 0) return true;
  }
  return false;
}

namespace {
SchemaOnce veteran_service_column{upkeep::veterans_columns};
}  // namespace

// `table` and the keys of `fields` become SQL text, so they must be names fixed in code; only the
// values are bound. `fields` must not be empty, or the UPDATE has nothing to set, and must not
// hold resident_id, which the INSERT adds itself.
void upsert_by_resident(Cursor& cur, const std::string& table, std::int64_t resident_id, bool enabled,
                        const Json& fields) {
  auto found = cur.execute("SELECT id FROM " + table + " WHERE resident_id = %s ORDER BY id LIMIT 1", {resident_id})
                   .fetchone();
  if (!enabled) {
    if (found) cur.execute("DELETE FROM " + table + " WHERE id = %s", {(*found)["id"]});
    return;
  }
  Args args;
  std::string sql;
  if (found) {
    // Columns and values are gathered in one pass so their order agrees; the id follows for WHERE.
    // Columns not in `fields` keep their stored values.
    for (const auto& [k, v] : fields.items()) {
      sql += (sql.empty() ? "" : ", ") + k + " = %s";
      args.push_back(v);
    }
    args.push_back((*found)["id"]);
    cur.execute("UPDATE " + table + " SET " + sql + " WHERE id = %s", args);
  } else {
    // resident_id leads both lists: fields name and phone give "resident_id, name, phone" with
    // three values.
    args.push_back(resident_id);
    sql = "resident_id";
    for (const auto& [k, v] : fields.items()) {
      sql += ", " + k;
      args.push_back(v);
    }
    cur.execute("INSERT INTO " + table + " (" + sql + ") VALUES " + placeholders(args.size()), args);
  }
}

// A branch id wins over a branch name, and the name is then taken from the branch's row, so the
// two stored cells agree whatever name the form sent. Without an id, a non-empty name is required.
Json prepare_party_member_data(Cursor& cur, Json data) {
  data["party_status"] = normalize_party_status(value_of(data, "party_status"));
  auto branch_id = id_of(value_of(data, "party_branch_id"));
  if (branch_id) {
    auto row = party_tables::find_branch(cur, *branch_id);
    if (!row) throw HttpError(400, "党支部不存在");
    data["party_branch_id"] = as_int((*row)["id"]);
    data["party_branch"] = as_text((*row)["name"]);
    return data;
  }
  std::string name = trim_copy(text_of(data, "party_branch"));
  if (name.empty()) throw HttpError(400, "请选择所属党支部");
  std::int64_t id = party_tables::branch_named_or_new(cur, name);
  data["party_branch_id"] = id;
  data["party_branch"] = name;
  return data;
}

// The grade alone decides, not the amounts. For each subsidy, a grade 1 or 2 updates the open
// record or starts one today; any other grade ends the open record today, or does nothing when
// there is none.
void sync_disabled_subsidy_benefits(Cursor& cur, std::optional<std::int64_t> resident_id, const std::string& name,
                                    const std::string& id_card, std::optional<std::int64_t> household_id,
                                    const std::string& disability_level, double nursing_amount,
                                    double living_amount, const std::string& source_ref) {
  const bool severe = is_grade_12_disability(disability_level);
  const std::string category = trim_copy(disability_level);
  const std::string today = id_card_util::format_date(id_card_util::local_today());
  struct Kind {
    const char* type;
    const char* label;
    double amount;
  };
  const Kind kinds[] = {{"disabled_nursing", "护理补贴", nursing_amount}, {"disabled_living", "生活补贴", living_amount}};
  const benefit_records::Person person{resident_id, name, id_card};
  if (!person.identified()) return;
  for (const Kind& k : kinds) {
    std::optional<std::int64_t> found = benefit_records::find_open(cur, k.type, person);
    if (!severe) {
      if (found) benefit_records::end_record(cur, *found, today);
    } else if (found) {
      std::string sets = "benefit_label = %s, category = %s, amount = %s, unit = %s, name = %s, id_card = %s, source_ref = %s";
      Args args{k.label, category, benefit_records::stored_amount(k.amount), "元/月", name, id_card, source_ref};
      // Without a household the column is left out of the UPDATE, so the record keeps the
      // household it has. When present, its value must sit between source_ref and the id, matching
      // the placeholders.
      if (household_id) {
        sets += ", household_id = %s";
        args.push_back(*household_id);
      }
      args.push_back(*found);
      cur.execute("UPDATE resident_benefits SET " + sets + " WHERE id = %s", args);
    } else {
      benefit_records::NewRecord r;
      r.resident_id = resident_id;
      r.household_id = household_id;
      r.id_card = id_card;
      r.name = name;
      r.type = k.type;
      r.label = k.label;
      r.category = category;
      r.amount = k.amount;
      r.unit = "元/月";
      r.start_date = today;
      r.source = "system";
      r.source_ref = source_ref;
      benefit_records::open_record(cur, r);
    }
  }
}

void sync_resident_specials(Cursor& cur, std::int64_t rid, const Json& body) {
  const Json person = {{"name", text_of(body, "name")},
                       {"id_card", text_of(body, "id_card")},
                       {"phone", text_of(body, "phone")},
                       {"gender", text_of(body, "gender")}};

  Json veteran = person;
  veteran["service_status"] = normalize_veteran_status(text_of(body, "veteran_service_status"));
  veteran["enlist_date"] = value_of(body, "veteran_enlist_date");
  veteran["discharge_date"] = value_of(body, "veteran_discharge_date");
  for (const char* f : {"military_type", "rank_title", "disability_level", "merit_info", "address", "remark"})
    veteran[f] = text_of(body, ("veteran_" + std::string(f)).c_str());
  // Called even when the flag is off, because that call is what removes the row of a resident no
  // longer marked as a veteran.
  upsert_by_resident(cur, "veterans", rid, flag_of(body, "is_veteran"), veteran);

  const bool party = flag_of(body, "is_party_member");
  Json member = person;
  member["party_branch_id"] = value_of(body, "party_branch_id");
  member["party_branch"] = text_of(body, "party_branch");
  for (const char* f : {"join_date", "apply_date", "activist_date", "probation_date", "confirmation_date"})
    member[f] = value_of(body, ("party_" + std::string(f)).c_str());
  std::string status = text_of(body, "party_status");
  member["party_status"] = status.empty() ? "正式党员" : status;
  for (const char* f : {"duty", "introducer", "address", "remark"})
    member[f] = text_of(body, ("party_" + std::string(f)).c_str());
  // Run only for members: it throws when no branch is given, which would refuse every other
  // resident. The veterans write has already been made by then, so the caller has to roll back on
  // the error.
  if (party) member = prepare_party_member_data(cur, std::move(member));
  upsert_by_resident(cur, "party_members", rid, party, member);

  const bool disabled = flag_of(body, "is_disabled");
  Json disability = person;
  disability["disability_type"] = text_of(body, "disability_type");
  disability["disability_level"] = text_of(body, "disability_level");
  disability["certificate_no"] = text_of(body, "disability_certificate_no");
  disability["nursing_amount"] = amount_of(body, "disability_nursing_amount");
  disability["living_amount"] = amount_of(body, "disability_living_amount");
  disability["address"] = text_of(body, "disability_address");
  disability["remark"] = text_of(body, "disability_remark");
  upsert_by_resident(cur, "disabled_persons", rid, disabled, disability);

  // When the resident is not marked disabled, the empty level fails the grade test, so subsidies
  // still open are ended instead of being left running.
  sync_disabled_subsidy_benefits(cur, rid, text_of(body, "name"), text_of(body, "id_card"),
                                 id_of(value_of(body, "household_id")),
                                 disabled ? text_of(body, "disability_level") : std::string(),
                                 disabled ? amount_of(body, "disability_nursing_amount") : 0.0,
                                 disabled ? amount_of(body, "disability_living_amount") : 0.0,
                                 "residents:" + std::to_string(rid));
}

}  // namespace helin::roster_sync
