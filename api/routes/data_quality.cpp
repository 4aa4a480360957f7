// Keeping the register clean: the duplicate search (residents that may be
// one person recorded twice, by four rules of falling certainty) and the
// data checkup (concrete faults, each with its severity and the list where
// it is mended, summed up in a score). Both read only and log nothing; a
// viewer sees ID and phone numbers masked, group keys included.
#include "api/routes/data_quality.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "api/http/ordered_reply.h"
#include "api/register/quality_checks.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "common/id_card_util.h"
#include "common/text.h"
#include "common/utf8_text.h"

namespace helin::data_quality {

namespace {

namespace idc = id_card_util;

// Limits only the groups listed; total_groups and the summary still count every group found.
constexpr size_t kGroupsInReply = 200;
// Limits only the issues listed; the totals, summary and score are taken from all of them.
constexpr size_t kIssuesInReply = 500;

// Every ASCII blank and ideographic blank removed (names, addresses).
std::string without_blanks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    // The ideographic blank U+3000 is the three bytes E3 80 80 in UTF-8. The index moves on by two
    // here and the loop's own step takes the third byte; near the end of the text the shorter rest
    // simply does not match.
    if (s.compare(i, 3, "\xE3\x80\x80") == 0) {
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Keeps ASCII digits only, so "12-34 56" becomes "123456" and differently punctuated numbers
// compare equal. Text without digits gives "", which the phone rule then passes over.
std::string phone_digits(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// One live resident as the rules read it.
struct Person {
  OrderedJson brief;  // the brief row, plain
  // Comparison forms: the name without blanks, the ID number normalised, the phone as digits. They
  // are for matching only; `brief` keeps the stored spellings for the reply.
  std::string name, id, birth, phone, address;
  std::int64_t household_id = 0;
  bool living = false;
};

// Builds for each live resident the cleaned keys that the rules compare and the row that the reply
// shows. All rules work on this one list, so a change to a cleaning step here shifts the groups of
// every rule that uses that key.
std::vector<Person> read_people(Cursor& cur, const idc::Date& today) {
  std::vector<Person> people;
  for (Json& row : quality_checks::live_people(cur)) {
    Person p;
    p.name = without_blanks(as_text(row["name"]));
    p.id = idc::normalize_id_card(as_text(row["id_card"]));
    p.phone = phone_digits(as_text(row["phone"]));
    p.address = trim_copy(as_text(row["house_address"]));
    p.household_id = as_int(row["household_id"]);
    std::string status = as_text(row["life_status"]);
    // An empty status counts as living, and the brief row shows it as 在世 to match.
    p.living = status.empty() || status == "在世";
    // The stored birth date as stored, else the one of the ID number.
    Json birth = row["birth_date"];
    std::string birth_text = as_text(birth);
    if (!birth_text.empty()) {
      // The first ten characters are the date part, so "1950-03-01 00:00:00" and "1950-03-01" give
      // the same key. A shorter text is taken whole.
      p.birth = birth_text.substr(0, std::min<size_t>(10, birth_text.size()));
    } else if (auto from_id = idc::birth_date_from_id_card(p.id, today)) {
      p.birth = idc::format_date(*from_id);
      // The reply shows the derived date too, so a group matched on it displays the birth date it
      // was matched by.
      birth = p.birth;
    } else {
      // With no date from either source the reply carries null, and p.birth stays empty, which
      // keeps the person out of the birth rule.
      birth = nullptr;
    }
    p.brief = {{"id", row["id"]},
               {"name", row["name"]},
               {"id_card", row["id_card"]},
               {"phone", row["phone"]},
               {"gender", row["gender"]},
               {"birth_date", birth},
               {"relation", row["relation"]},
               {"household_id", row["household_id"]},
               {"household_no", as_text(row["household_no"])},
               {"house_address", as_text(row["house_address"])},
               {"life_status", status.empty() ? "在世" : status}};
    people.push_back(std::move(p));
  }
  return people;
}

// The groups of one rule in the order their keys first occur.
struct KeyedGroups {
  // Key to position in `groups`. The vector holds the order, which an unordered map would not
  // keep.
  std::unordered_map<std::string, size_t> index;
  std::vector<std::pair<std::string, std::vector<const Person*>>> groups;
  void add(const std::string& key, const Person* p) {
    // One lookup both finds and creates: a new key gets the position its group is about to take, a
    // known key keeps its old one. The group must therefore be appended right after, before
    // anything else changes `groups`.
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.emplace_back(key, std::vector<const Person*>{});
    groups[it->second].second.push_back(p);
  }
};

// The distinct non-empty normalised ID numbers of a group, counted up to 2.
size_t distinct_ids(const std::vector<const Person*>& members, bool& all_have_id) {
  std::unordered_set<std::string> ids;
  // Set here whatever the caller passed in. Members without an ID number are left out of the set
  // and only clear this flag: numbers A, A and none return 1 with the flag false.
  all_have_id = true;
  for (const Person* p : members) {
    if (p->id.empty()) all_have_id = false;
    else ids.insert(p->id);
  }
  return ids.size();
}

struct DuplicateGroup {
  std::string type;
  // 1 is the most certain match, 3 the least.
  int severity;
  std::string title, key;
  // Points into the people list that was searched, which must outlive the group and not be resized
  // meanwhile.
  std::vector<const Person*> members;
};

// One pass files each person under up to four keys, then every key shared by enough people becomes
// a group. The rules work independently, so the same two people can appear in several groups.
std::vector<DuplicateGroup> duplicate_groups(const std::vector<Person>& people) {
  KeyedGroups by_id, by_birth, by_phone, by_address;
  for (const Person& p : people) {
    // Chinese ID numbers have 15 characters in the old form and 18 in the present one. Shorter
    // texts make no key, so people with a blank number are not thrown together as one group.
    if (utf8_length(p.id) >= 15) by_id.add(p.id, &p);
    if (!p.name.empty() && !p.birth.empty()) by_birth.add(p.name + "|" + p.birth, &p);
    // The length test also guards the substr: with fewer than four digits the unsigned subtraction
    // would wrap and substr would throw. "123456" gives the tail "3456".
    if (!p.name.empty() && p.phone.size() >= 4) by_phone.add(p.name + "|" + p.phone.substr(p.phone.size() - 4), &p);
    // The one rule that asks for living residents. The address has only its outer blanks trimmed,
    // so a blank inside it still makes a different key, unlike in names.
    if (p.living && !p.name.empty() && utf8_length(p.address) >= 4) by_address.add(p.address + "|" + p.name, &p);
  }
  // Each head text ends in an opening bracket that is closed here, as in 身份证完全相同（3人）.
  auto count_title = [](const char* head, size_t n) { return head + std::to_string(n) + "人）"; };
  // No sort follows, so the order of the four loops is the order of the reply and decides which
  // groups fall beyond kGroupsInReply.
  std::vector<DuplicateGroup> out;
  // Severity, then rule name: exact_id_card, name_birth, name_phone_tail, same_addr_name.
  for (auto& [key, members] : by_id.groups)
    if (members.size() >= 2)
      out.push_back({"exact_id_card", 1, count_title("身份证完全相同（", members.size()), key, members});
  for (auto& [key, members] : by_birth.groups) {
    bool all_have_id = false;
    // A group whose members all carry one and the same number is left out; at 15 characters or
    // more the ID rule reports it already. A single member without a number keeps the group in.
    // The call has to stand left of the flag, since it is what sets it.
    if (members.size() >= 2 && !(distinct_ids(members, all_have_id) == 1 && all_have_id))
      out.push_back({"name_birth", 2, count_title("同名同生日疑似同一人（", members.size()), key, members});
  }
  for (auto& [key, members] : by_phone.groups) {
    bool all_have_id = false;
    // Stricter than the birth rule: one distinct number drops the group even if other members have
    // none. Numbers A and none give 1 and are dropped; none and none give 0, A and B give 2, and
    // both stay.
    if (members.size() >= 2 && distinct_ids(members, all_have_id) != 1)
      out.push_back({"name_phone_tail", 3, count_title("同名且手机尾号相同（", members.size()), key, members});
  }
  for (auto& [key, members] : by_address.groups) {
    if (members.size() < 2) continue;
    // Namesakes at one address count only when they spread over at least two households; members
    // of a single household sharing a name are not reported.
    std::unordered_set<std::int64_t> households;
    for (const Person* p : members) households.insert(p->household_id);
    if (households.size() >= 2)
      out.push_back({"same_addr_name", 3, "同址不同户同名：" + members.front()->name, key, members});
  }
  return out;
}

// Works on a copy, so a person who appears in several groups is masked afresh from the plain row
// each time. Null numbers stay null, as only strings are masked.
OrderedJson masked_brief(const Person& p, bool plain) {
  OrderedJson b = p.brief;
  if (plain) return b;
  if (b["id_card"].is_string()) b["id_card"] = mask_id_card(b["id_card"].get<std::string>(), false);
  if (b["phone"].is_string()) b["phone"] = mask_phone(b["phone"].get<std::string>(), false);
  return b;
}

OrderedJson duplicates_reply(Cursor& cur, const idc::Date& today, bool plain) {
  // Must stay alive and unchanged until the reply is built, because the groups hold pointers into
  // it.
  std::vector<Person> people = read_people(cur, today);
  std::vector<DuplicateGroup> groups = duplicate_groups(people);
  OrderedJson summary = OrderedJson::object();
  // Counts before the cut below; a type with no groups has no entry at all.
  for (const DuplicateGroup& g : groups) summary[g.type] = summary.value(g.type, 0) + 1;
  OrderedJson list = OrderedJson::array();
  for (size_t i = 0; i < groups.size() && i < kGroupsInReply; ++i) {
    const DuplicateGroup& g = groups[i];
    OrderedJson items = OrderedJson::array();
    for (const Person* p : g.members) items.push_back(masked_brief(*p, plain));
    // Only this rule's key is an ID number. The other keys join a name with a birth date, a phone
    // tail or an address.
    std::string key = g.type == "exact_id_card" ? mask_id_card(g.key, plain) : g.key;
    list.push_back({{"type", g.type},
                    {"severity", g.severity},
                    {"title", g.title},
                    {"key", key},
                    {"items", std::move(items)}});
  }
  OrderedJson out;
  out["total_groups"] = groups.size();
  out["summary"] = std::move(summary);
  out["groups"] = std::move(list);
  return out;
}

// ---- the checkup ----

struct Issue {
  // Also the key in the summary and the second sort criterion.
  std::string type;
  int severity;
  std::string title, ref_type;
  std::int64_t ref_id;
  // Details particular to one check; an empty object, not null, where there are none.
  OrderedJson extra;
  // Served as "goto", which is a C++ keyword and so cannot name the member.
  std::string go_to;
};

std::string id_text(const Json& v) { return std::to_string(as_int(v)); }

void check_households(Cursor& cur, std::vector<Issue>& out) {
  for (const Json& h : quality_checks::households_missing_head(cur))
    out.push_back({"missing_head", 1, "户籍户#" + id_text(h["id"]) + " 缺少在世户主关系", "household", as_int(h["id"]),
                   {{"household_no", as_text(h["household_no"])}, {"head_name", as_text(h["head_name"])}},
                   "households"});
}

// Takes `plain`, unlike the other checks, because the invalid-number issue carries the ID number
// in its extra data and has to mask it on the way in.
void check_residents(Cursor& cur, bool plain, std::vector<Issue>& out) {
  // `what` begins with a blank that parts it from the name, as in "居民#12 <name> 未填身份证".
  auto title = [](const Json& r, const char* what) { return "居民#" + id_text(r["id"]) + " " + as_text(r["name"]) + what; };
  for (const Json& r : quality_checks::residents_missing_id_card(cur))
    out.push_back({"missing_id_card", 2, title(r, " 未填身份证"), "resident", as_int(r["id"]),
                   {{"household_id", r["household_id"]}}, "residents"});
  for (const Json& r : quality_checks::residents_invalid_id_card(cur))
    out.push_back({"invalid_id_card", 2, title(r, " 身份证位数异常"), "resident", as_int(r["id"]),
                   {{"id_card", mask_id_card(as_text(r["id_card"]), plain)}}, "residents"});
  for (const Json& r : quality_checks::residents_without_household(cur))
    out.push_back({"orphan_resident", 2, title(r, " 未挂户籍户"), "resident", as_int(r["id"]), OrderedJson::object(),
                   "residents"});
}

void check_household_flags(Cursor& cur, std::vector<Issue>& out) {
  for (const Json& h : quality_checks::separated_without_address(cur))
    out.push_back({"separated_no_address", 2, "户#" + id_text(h["id"]) + " 已标人户分离但未填实际住址", "household",
                   as_int(h["id"]), {{"household_no", as_text(h["household_no"])}}, "households"});
  // A notice and not a fault: checkup_reply recognises the type vacant_ok by its text and leaves
  // it out of the total and the score, so renaming it here alone would cost points.
  for (const Json& h : quality_checks::vacant_without_living(cur))
    out.push_back({"vacant_ok", 4, "空挂户#" + id_text(h["id"]) + " 无在世成员（状态正常可忽略）", "household",
                   as_int(h["id"]), OrderedJson::object(), "households"});
}

// One roster to check: its table, the title's label, the link and name columns handed to the
// query, and the end of the title. The table name also serves as the issue's ref_type and goto.
struct RosterLink {
  const char* table;
  const char* label;
  const char* link;
  const char* name;
  const char* what;
};
// Rosters of persons link by resident and read `name`; rosters of households link by household and
// read `head_name`. A further roster needs only a row here.
constexpr RosterLink kRosterLinks[] = {
    {"veterans", "军人", "resident_id", "name", " 未关联居民"},
    {"party_members", "党员", "resident_id", "name", " 未关联居民"},
    {"disabled_persons", "残疾人", "resident_id", "name", " 未关联居民"},
    {"dibao_households", "低保户", "household_id", "head_name", " 未关联户籍户"},
    {"tekun_households", "特困户", "household_id", "head_name", " 未关联户籍户"},
};

void check_rosters(Cursor& cur, std::vector<Issue>& out) {
  for (const RosterLink& t : kRosterLinks) {
    for (const Json& r : quality_checks::unlinked_roster_rows(cur, t.table, t.link, t.name))
      out.push_back({"special_unlinked", 3, std::string(t.label) + "#" + id_text(r["id"]) + " " + as_text(r["name"]) + t.what,
                     t.table, as_int(r["id"]), OrderedJson::object(), t.table});
  }
}

// Both names go into the title, so the mismatch can be read without opening the household.
void check_head_names(Cursor& cur, std::vector<Issue>& out) {
  std::vector<Json> rows = quality_checks::head_name_mismatches(cur);
  for (const Json& r : rows)
    out.push_back({"head_name_mismatch", 2,
                   "户#" + id_text(r["id"]) + " 登记户主「" + as_text(r["head_name"]) + "」与成员户主「" +
                       as_text(r["name"]) + "」不一致",
                   "household", as_int(r["id"]), OrderedJson::object(), "households"});
}

OrderedJson checkup_reply(Cursor& cur, bool plain) {
  std::vector<Issue> issues;
  check_households(cur, issues);
  check_residents(cur, plain, issues);
  check_household_flags(cur, issues);
  check_rosters(cur, issues);
  check_head_names(cur, issues);
  // Severity first, so the cut at kIssuesInReply drops the least serious issues. Being stable, the
  // sort keeps issues of one type and severity in the order their check added them.
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
    return a.severity != b.severity ? a.severity < b.severity : a.type < b.type;
  });
  std::int64_t total = 0;
  OrderedJson summary = OrderedJson::object();
  for (const Issue& i : issues) {
    // Notices are left out of `total` but kept in the summary and in info_total. Three faults and
    // two notices give total 3 and info_total 5.
    if (i.type != "vacant_ok") ++total;
    summary[i.type] = summary.value(i.type, 0) + 1;
  }
  OrderedJson items = OrderedJson::array();
  for (size_t n = 0; n < issues.size() && n < kIssuesInReply; ++n) {
    const Issue& i = issues[n];
    items.push_back({{"type", i.type},
                     {"severity", i.severity},
                     {"title", i.title},
                     {"ref_type", i.ref_type},
                     {"ref_id", i.ref_id},
                     {"extra", i.extra},
                     {"goto", i.go_to}});
  }
  OrderedJson out;
  out["total"] = total;
  out["info_total"] = issues.size();
  out["summary"] = std::move(summary);
  out["items"] = std::move(items);
  // Two points off for each fault, whatever its severity, and never below 0: 7 faults give 86, 50
  // or more give 0.
  out["score"] = 100 - std::min<std::int64_t>(100, 2 * total);
  return out;
}

Reply get_duplicates(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  // Passes true in place of a request flag, so nothing in the query string affects the masking
  // here.
  bool plain = can_see_plain(user, true);
  // Bounds the birth dates read from ID numbers; the clock's text has to be a valid ISO date, as
  // the result is used without a test.
  auto today = *idc::parse_iso_date(s.clock.today());
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return duplicates_reply(cur, today, plain); }));
}

Reply get_checkup(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool plain = can_see_plain(user, true);
  // All checks run on the one cursor, and the reply is fully built before the connection is given
  // back.
  return ordered_reply(with_db(s.db, [&](Cursor& cur) { return checkup_reply(cur, plain); }));
}

}  // namespace

void register_routes(App& app, Services& services) {
  app.get("/api/quality/duplicates", route_to(get_duplicates, services));
  app.get("/api/quality/checkup", route_to(get_checkup, services));
}

}  // namespace helin::data_quality
