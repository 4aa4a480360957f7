// Operations on a household as a whole: its flags, head change and household
// split. Every write route is one block: a head change or split that fails
// part-way leaves households, members and links as they were. Every refusal
// comes before the first write.
#include "api/routes/household_ops.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/body_references.h"
#include "api/register/change_log.h"
#include "api/register/households_table.h"
#include "api/register/relations.h"
#include "api/register/resident_links_table.h"
#include "api/register/residents_table.h"
#include "api/security/request_user.h"
#include "common/text.h"
#include "common/utf8_text.h"

namespace helin::household_ops {

namespace {

namespace rel = helin::relations;

// relation_overrides maps a resident id, written as text, to a relation word, as in {"12": "长子"}.
// Here it is checked just for being an object; check_overrides looks at its values.
const Schema ChangeHeadRecalcIn = {
    integer("new_head_resident_id").required(),
    text("old_head_relation").defaults_to("家属").max_chars(32),
    text("detail").max_chars(500),
    boolean("recalc_from_links").defaults_to(true),
    object("relation_overrides").defaults_to(Json::object()),
};
// The households.household_no column's width.
constexpr std::size_t kHouseholdNoChars = 64;
// The entries of take_resident_ids are not looked at here; read_taken checks them one by one.
const Schema SplitHouseholdIn = {
    integer("new_head_resident_id").required(),
    list("take_resident_ids").required(),
    text("household_no").max_chars(kHouseholdNoChars),
    integer("group_id"),
    text("detail").max_chars(500),
    boolean("recalc_from_links").defaults_to(true),
};
// The head change without links: no overrides and no switch, as change_head_simple writes the
// heads alone.
const Schema HeadChangeIn = {
    integer("new_head_resident_id").required(),
    text("old_head_relation").defaults_to("家属").max_chars(32),
    text("detail").max_chars(500),
};
// One taken id or one override word, checked as a body field would be.
const Schema TakenIdIn = {integer("id").required()};
const Schema OverrideWordIn = {text("word").max_chars(32)};

// The word that marks a household's head. Heads are found by comparing stored relations with it,
// so a different word here would no longer match the rows already stored.
constexpr const char* kHeadWord = "户主";
// The word used where nothing better is known: no link and no stored word, or a blank answer for
// the former head.
constexpr const char* kMemberWord = "家属";

// Reading a const Json by a missing key is undefined, so the key is looked up first; a missing one
// gives an empty text.
std::string member_text(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : as_text(*it);
}
std::string trimmed(const Json& row, const char* key) { return trim_copy(member_text(row, key)); }
// Compared after trimming, so a stored 户主 with spaces around it still counts as the head.
bool is_head_word(const Json& row) { return trimmed(row, "relation") == kHeadWord; }

// The errors come from validate run on a small wrapper body, so their `loc` names the wrapper's
// field. It is replaced by the place in the real body: a tail of take_resident_ids and 2 gives
// ["body", "take_resident_ids", 2].
[[noreturn]] void refuse_field(Json errors, const Json& loc_tail) {
  for (Json& e : errors) {
    Json loc = Json::array({"body"});
    for (const Json& part : loc_tail) loc.push_back(part);
    e["loc"] = std::move(loc);
  }
  throw HttpError(422, std::move(errors));
}

// --- reading ---

struct Household {
  // A household as read before the operation; write_head_name relies on this head_name being the
  // old one. group_id stays Json so that a null, no group, can be carried over to a new household.
  std::int64_t id = 0;
  std::string household_no, head_name;
  Json group_id;
};

// Answers 404 for a missing household, so callers go on with one that was found. `live_only` is
// handed on to the lookup; change_head_simple is the one caller that passes false.
Household load_household(Cursor& cur, std::int64_t hid, bool live_only = true) {
  auto row = households_table::find_heading(cur, hid, live_only);
  if (!row) throw HttpError(404, "户籍户不存在");
  return {hid, member_text(*row, "household_no"), member_text(*row, "head_name"), (*row)["group_id"]};
}

// The living members not in the recycle bin: the head first, then by id.
std::vector<Json> living_members(Cursor& cur, std::int64_t hid) {
  return residents_table::living_member_summaries(cur, hid);
}

// Every link whose two ends are both among `ids`; the first of a pair wins.
LinkMap link_map(Cursor& cur, const std::set<std::int64_t>& ids) {
  // A key (a, b) with its word says what b is to a; parents_of, children_of and
  // compute_relation_to_head all read it this way round. (1, 2) and (2, 1) are separate keys and
  // may both be there.
  LinkMap links;
  // Without ids there can be no links, so links_among is not asked with an empty set.
  if (ids.empty()) return links;
  for (const Json& r : resident_links_table::links_among(cur, ids))
    links.emplace(std::make_pair(as_int(r["resident_id"]), as_int(r["related_id"])), trimmed(r, "relation"));
  return links;
}

// Drops a link as soon as one end is outside `ids`. split_preview uses it so that a parent who
// stays behind does not make siblings on the side that leaves.
LinkMap restricted(const LinkMap& links, const std::set<std::int64_t>& ids) {
  LinkMap out;
  for (const auto& [pair, word] : links)
    if (ids.count(pair.first) && ids.count(pair.second)) out.emplace(pair, word);
  return out;
}

std::set<std::int64_t> ids_of(const std::vector<Json>& members) {
  std::set<std::int64_t> ids;
  for (const Json& m : members) ids.insert(as_int(m["id"]));
  return ids;
}

// Parents, children and spouses of X by the links.
std::set<std::int64_t> parents_of(std::int64_t x, const LinkMap& links) {
  // A link counts from either end: with x = 5, (5, 9) with a parent word and (9, 5) with a child
  // word both give 9. The set removes the doubles.
  std::set<std::int64_t> out;
  for (const auto& [pair, word] : links) {
    if (pair.first == x && rel::is_parent_rel(word)) out.insert(pair.second);
    if (pair.second == x && rel::is_child_rel(word)) out.insert(pair.first);
  }
  return out;
}
std::set<std::int64_t> children_of(std::int64_t x, const LinkMap& links) {
  // The mirror of parents_of: with x = 9, (9, 5) with a child word and (5, 9) with a parent word
  // both give 5.
  std::set<std::int64_t> out;
  for (const auto& [pair, word] : links) {
    if (pair.first == x && rel::is_child_rel(word)) out.insert(pair.second);
    if (pair.second == x && rel::is_parent_rel(word)) out.insert(pair.first);
  }
  return out;
}
std::set<std::int64_t> spouses_of(std::int64_t x, const LinkMap& links) {
  std::set<std::int64_t> out;
  for (const auto& [pair, word] : links) {
    // A spouse word holds in both directions, so it is tested once and either end may be x.
    if (!rel::is_spouse_rel(word)) continue;
    if (pair.first == x) out.insert(pair.second);
    if (pair.second == x) out.insert(pair.first);
  }
  return out;
}

// The word of a member without link evidence: his own ("家属" when none),
// and "家属" in place of 户主 when `head_word_demoted`.
std::string kept_word(const Json& member, bool head_word_demoted) {
  // 户主 becomes 家属 when demoted and stays 户主 otherwise; other words are kept as stored, trimmed.
  std::string word = trimmed(member, "relation");
  if (word.empty() || (head_word_demoted && word == kHeadWord)) return kMemberWord;
  return word;
}

// A plan entry of a split preview side: {id, name, suggested_relation, source, linked}.
Json side_plan(const std::vector<Json>& side, std::int64_t head_id, const LinkMap& links) {
  // `head_id` must be one of `side`: the pointer found below is used without a test. split_preview
  // sees to it, with the new head among those going and the old head among those staying.
  Json plan = Json::array();
  const Json* head = nullptr;
  for (const Json& m : side)
    if (as_int(m["id"]) == head_id) head = &m;
  for (const Json& m : side) {
    HeadRelation r = compute_relation_to_head(*head, m, links);
    // An empty word is shown as 家属; `source` and `linked` let the client tell it from a word
    // proved by a link.
    plan.push_back({{"id", as_int(m["id"])},
                    {"name", member_text(m, "name")},
                    {"suggested_relation", r.word.empty() ? kMemberWord : r.word},
                    {"source", r.source},
                    {"linked", r.linked}});
  }
  return plan;
}

// The items a split writes on one side: the head 户主, a linked member his
// word, any other his own ("家属" for none or for 户主).
Json side_items(const std::vector<Json>& side, std::int64_t head_id, const LinkMap& links) {
  // The head must be in `side` here too. The items carry no "relation", so apply_relation_updates
  // takes suggested_relation, and it writes just those that differ from current_relation.
  Json items = Json::array();
  const Json* head = nullptr;
  for (const Json& m : side)
    if (as_int(m["id"]) == head_id) head = &m;
  for (const Json& m : side) {
    // The head compared with himself counts as linked and gets 户主, so he needs no case of his own.
    HeadRelation r = compute_relation_to_head(*head, m, links);
    items.push_back({{"id", as_int(m["id"])},
                     {"name", member_text(m, "name")},
                     {"current_relation", trimmed(m, "relation")},
                     {"suggested_relation", r.linked ? r.word : kept_word(m, true)}});
  }
  return items;
}

void set_relation(Cursor& cur, std::int64_t rid, const std::string& word) {
  residents_table::set_relation(cur, rid, word);
}

// The history rows of head changes and splits pass through here, so they share one limit on value
// length, kHouseholdOpValueChars.
void change_row(Cursor& cur, std::optional<std::int64_t> user_id, const char* entity, std::int64_t id,
                const char* action, const char* field, const std::string& old_value, const std::string& new_value,
                const std::string& detail) {
  insert_change(cur, ChangeRow{user_id, entity, id, action, field, old_value, new_value, detail},
                kHouseholdOpValueChars);
}

// The household's head_name set to `name`, with its change row; returns the detail.
std::string write_head_name(Cursor& cur, std::optional<std::int64_t> user_id, const Household& h,
                            const std::string& name, const std::string& body_detail) {
  // `h` must have been loaded before the write: its head_name goes into the change row as the old
  // value. A detail from the body wins; a blank one is replaced by a text naming the old and the
  // new head. The caller uses the returned text for the operation log.
  std::string detail = trim_copy(body_detail);
  if (detail.empty()) detail = "户主变更 " + h.head_name + " → " + name;
  households_table::set_head_name(cur, h.id, name);
  change_row(cur, user_id, "household", h.id, "head_change", "head_name", h.head_name, name, detail);
  return detail;
}

// Returns a reference into `members`, so the vector must outlive it and must not be changed
// meanwhile.
const Json& member_or_refuse(const std::vector<Json>& members, std::int64_t id) {
  for (const Json& m : members)
    if (as_int(m["id"]) == id) return m;
  throw HttpError(400, "新户主必须是本户在世成员");
}

// A missing parameter is refused with 422 in the list form of validation errors, with `loc`
// pointing at the query and not at a body.
std::int64_t required_query_id(const Request& req, const char* name) {
  auto v = query_optional_int(req, name);
  if (!v)
    throw HttpError(422, Json::array({{{"loc", {"query", name}}, {"msg", "field required"}, {"type", "value_error.missing"}}}));
  return *v;
}

// --- head change ---

struct HeadChanged {
  // What a head change hands back to its route. change_head_simple leaves `updated` empty and the
  // count at 0, and its route does not send them.
  std::string head_name, detail;
  Json updated = Json::array();
  std::int64_t needs_confirm_count = 0;
};

// Builds the plan, picks one word per member, then writes the relations and last the household's
// head name. A missing household or a new head who is not a living member is refused by
// load_household and build_relation_plan, ahead of the writes. It must run inside the write lock,
// as the plan is first read and then written.
HeadChanged change_head_recalc(Cursor& cur, std::optional<std::int64_t> user_id, std::int64_t hid, const Json& body) {
  const Household h = load_household(cur, hid);
  const std::int64_t new_head = as_int(body["new_head_resident_id"]);
  std::string old_word = trim_copy(as_text(body["old_head_relation"]));
  // Blanks are replaced here as well as in the plan, because the branch without recalculation
  // writes old_word itself.
  if (old_word.empty()) old_word = kMemberWord;
  Json plan = build_relation_plan(cur, hid, new_head, old_word);
  const bool recalc = body["recalc_from_links"].get<bool>();
  const Json& overrides = body["relation_overrides"];

  // Without recalculation only the new head and the former heads are
  // written; a new head who already is 户主 keeps it.
  Json items = Json::array();
  // Copied, not referenced, because the chosen word is added to the item as "relation", which
  // apply_relation_updates prefers to the suggested one.
  for (Json item : plan["items"]) {
    if (!recalc) {
      const bool is_new = as_int(item["id"]) == new_head;
      if (!is_new && as_text(item["current_relation"]) != kHeadWord) continue;
      item["relation"] = is_new ? kHeadWord : old_word.c_str();
    } else {
      // The overrides are keyed by id as text: {"12": "长子"} sets member 12, while a blank or
      // absent entry leaves the suggested word. Ids that are not in the plan are not looked up and
      // have no effect.
      const std::string key = std::to_string(as_int(item["id"]));
      auto it = overrides.find(key);
      const std::string chosen = it == overrides.end() ? std::string() : trim_copy(as_text(*it));
      item["relation"] = chosen.empty() ? as_text(item["suggested_relation"]) : chosen;
    }
    items.push_back(std::move(item));
  }
  HeadChanged done;
  done.updated = apply_relation_updates(cur, user_id, items, "户主变更·按绑定重算");
  done.head_name = as_text(plan["new_head_name"]);
  done.detail = write_head_name(cur, user_id, h, done.head_name, as_text(body["detail"]));
  // Without recalculation the words found from the links are not written, so there are none to
  // confirm.
  done.needs_confirm_count = recalc ? as_int(plan["needs_confirm_count"]) : 0;
  return done;
}

// Overrides as words: each value a text of at most the column's length.
void check_overrides(const Json& overrides) {
  // Each value is wrapped as {"word": value} to pass through the same checks as a body field; a
  // value that is no text is checked in its text form.
  for (const auto& [key, value] : overrides.items()) {
    try {
      validate(Json{{"word", value.is_string() ? value : Json(as_text(value))}}, OverrideWordIn);
    } catch (const HttpError& e) {
      // The error is moved to the entry's own key, for example ["body", "relation_overrides",
      // "12"].
      refuse_field(e.detail, Json::array({"relation_overrides", key}));
    }
  }
}

// Changes the heads alone and reads no links. The new head is looked up before the writes, and
// former heads are demoted before the new one is marked.
HeadChanged change_head_simple(Cursor& cur, std::optional<std::int64_t> user_id, std::int64_t hid, const Json& body) {
  const Household h = load_household(cur, hid, false);
  const std::int64_t new_head = as_int(body["new_head_resident_id"]);
  auto head = residents_table::living_member(cur, new_head, hid);
  if (!head) throw HttpError(400, "新户主必须是本户在世成员");
  std::string old_word = trim_copy(as_text(body["old_head_relation"]));
  if (old_word.empty()) old_word = kMemberWord;
  // There may be several former heads; each gets old_word and a change row of his own.
  for (std::int64_t rid : residents_table::other_living_heads(cur, hid, new_head)) {
    set_relation(cur, rid, old_word);
    change_row(cur, user_id, "resident", rid, "relation_change", "relation", kHeadWord, old_word,
               "户主变更，原户主改为" + old_word);
  }
  const std::string former = trimmed(*head, "relation");
  // One who already is 户主 is neither written nor given a change row. The test uses the trimmed
  // word, while the change row keeps the word as stored.
  if (former != kHeadWord) {
    set_relation(cur, new_head, kHeadWord);
    change_row(cur, user_id, "resident", new_head, "relation_change", "relation", member_text(*head, "relation"),
               kHeadWord, "指定为户主");
  }
  HeadChanged done;
  done.head_name = member_text(*head, "name");
  // The household's head_name is written even when the relation stayed the same, so it follows the
  // resident's present name.
  done.detail = write_head_name(cur, user_id, h, done.head_name, as_text(body["detail"]));
  return done;
}

// --- split ---

Json split_preview(Cursor& cur, std::int64_t hid, std::int64_t new_head) {
  // Reads without writing: who would go along, what both sides would look like and a number for
  // the new household. The result is a proposal; split_household takes its list from the body and
  // reads the members afresh.
  const Household h = load_household(cur, hid);
  const std::vector<Json> members = living_members(cur, hid);
  const Json& head = member_or_refuse(members, new_head);
  const LinkMap links = link_map(cur, ids_of(members));
  const std::vector<std::int64_t> take = default_take_along(new_head, links);
  const std::set<std::int64_t> taken(take.begin(), take.end());
  const std::set<std::int64_t> spouses = spouses_of(new_head, links), children = children_of(new_head, links);

  Json candidates = Json::array();
  std::vector<Json> going, staying;
  for (const Json& m : members) {
    const std::int64_t id = as_int(m["id"]);
    // The first match decides: new head, then spouse, then child. Others get an empty reason but
    // are still listed as candidates.
    const char* reason = id == new_head ? "新户主" : spouses.count(id) ? "配偶" : children.count(id) ? "子女" : "";
    candidates.push_back({{"id", id},
                          {"name", member_text(m, "name")},
                          {"gender", member_text(m, "gender")},
                          {"relation", member_text(m, "relation")},
                          {"default_take", taken.count(id) > 0},
                          {"reason", reason}});
    (taken.count(id) ? going : staying).push_back(m);
  }
  // The members came with their present head first; the side that leaves is shown by id.
  std::sort(going.begin(), going.end(), [](const Json& a, const Json& b) { return as_int(a["id"]) < as_int(b["id"]); });

  const Json* old_head = nullptr;
  // Of several members marked 户主 the lowest id counts as the old head, the same rule
  // split_household uses among those who stay.
  for (const Json& m : members)
    if (is_head_word(m) && (!old_head || as_int(m["id"]) < as_int((*old_head)["id"]))) old_head = &m;
  const bool old_leaving = old_head && taken.count(as_int((*old_head)["id"]));
  Json remain = Json::array();
  // The plan for those who stay needs a head among them. It is left empty when nobody stays, when
  // no one is marked 户主 or when the old head leaves.
  if (!staying.empty() && old_head && !old_leaving)
    remain = side_plan(staying, as_int((*old_head)["id"]), restricted(links, ids_of(staying)));

  // Old number "12" and a head named 甲 suggest "12-甲"; without an old number the suggestion is
  // empty.
  const std::string number = trim_copy(h.household_no);
  std::string head_name = member_text(head, "name");
  if (head_name.empty()) head_name = "分户";
  return Json{{"household", {{"id", hid}, {"household_no", h.household_no}, {"head_name", h.head_name}, {"group_id", h.group_id}}},
              {"new_head_id", new_head},
              {"candidates", std::move(candidates)},
              {"default_take_ids", take},
              {"new_household_plan", side_plan(going, new_head, restricted(links, taken))},
              {"remain_plan", std::move(remain)},
              {"old_head_leaving", old_leaving},
              {"suggested_household_no", number.empty() ? std::string() : number + "-" + head_name}};
}

// The distinct whole numbers of the take list (422 for anything else).
std::vector<std::int64_t> read_taken(const Json& list) {
  // An empty list is refused in the same error form as a bad entry, with `loc` naming the list
  // itself.
  if (list.empty())
    refuse_field(Json::array({{{"msg", "ensure this value has at least 1 items"},
                               {"type", "value_error.list.min_items"},
                               {"ctx", {{"limit_value", 1}}}}}),
                 Json::array({"take_resident_ids"}));
  // The set drops repeats and sorts: [7, 3, 7] becomes 3, 7.
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      // Wrapped as {"id": value} so that the integer check of a body field applies; the index in
      // the refusal tells the client which entry is wrong.
      ids.insert(as_int(validate(Json{{"id", list[i]}}, TakenIdIn)["id"]));
    } catch (const HttpError& e) {
      refuse_field(e.detail, Json::array({"take_resident_ids", i}));
    }
  }
  return {ids.begin(), ids.end()};
}

// The outcome the route turns into its answer. `taken` holds the ids moved, the new head included,
// also when the body did not list him.
struct SplitDone {
  std::int64_t new_id = 0;
  std::string household_no, head_name, detail;
  std::vector<std::int64_t> taken;
  Json remain_updated = Json::array();
};

// The relations of one side after the split.
Json write_side(Cursor& cur, std::optional<std::int64_t> user_id, const std::vector<Json>& side, std::int64_t head_id,
                bool recalc, bool demote_other_heads, const char* detail) {
  // link_map is asked for this side's ids alone, so a link across the split proves nothing here.
  // The changes made are returned; without recalculation the list is empty and words are set
  // without relation change rows.
  if (recalc) return apply_relation_updates(cur, user_id, side_items(side, head_id, link_map(cur, ids_of(side))), detail);
  for (const Json& m : side) {
    const std::int64_t id = as_int(m["id"]);
    if (id == head_id) {
      if (trimmed(m, "relation") != kHeadWord) set_relation(cur, id, kHeadWord);
    } else if (demote_other_heads && is_head_word(m)) {
      // `demote_other_heads` is true for the new household, so an old head who moves along does
      // not stay 户主 beside the new one.
      set_relation(cur, id, kMemberWord);
    }
  }
  return Json::array();
}

// Checks first, then creates the household, moves the people, rewrites the relations on both sides
// and writes the history. The order matters: the moves need the new id, and `members` is the state
// before them, from which both sides are made. It must run inside the write lock.
SplitDone split_household(Cursor& cur, std::optional<std::int64_t> user_id, std::int64_t hid, const Json& body,
                          const std::vector<std::int64_t>& given) {
  const std::int64_t new_head = as_int(body["new_head_resident_id"]);
  std::set<std::int64_t> take_set(given.begin(), given.end());
  // The new head goes along even if the list leaves him out: new head 5 with [7] takes 5 and 7.
  take_set.insert(new_head);
  const std::vector<std::int64_t> take(take_set.begin(), take_set.end());

  const Household h = load_household(cur, hid);
  // The new household's group, when the body names one, is there.
  body_references::refuse_missing(cur, body, {{"group_id", body_references::Target::village_group}});
  const std::vector<Json> members = living_members(cur, hid);
  const std::set<std::int64_t> living = ids_of(members);
  // One id outside the household's living members refuses the whole split; the others are not
  // moved without it.
  for (std::int64_t tid : take)
    if (!living.count(tid)) throw HttpError(400, "成员 #" + std::to_string(tid) + " 不在本户或不在世");
  // Each taken id is a living member by now and occurs once, so equal sizes mean that nobody would
  // stay. The code for the old side below relies on at least one person remaining.
  if (take.size() >= members.size()) throw HttpError(400, "不能把本户全部人带走，请至少留一人在原户");

  const Json& head = member_or_refuse(members, new_head);
  SplitDone done;
  done.head_name = member_text(head, "name");
  std::string number = trim_copy(as_text(body["household_no"]));
  if (number.empty()) {
    const std::string old_no = trim_copy(h.household_no);
    // Household 8 without a number and new head 31 give "FH8-31"; old number "12" and the name 甲
    // give "12-甲".
    number = old_no.empty() ? "FH" + std::to_string(hid) + "-" + std::to_string(new_head)
                            : old_no + "-" + (done.head_name.empty() ? std::string("分户") : done.head_name);
    // A long old number and a long name can make a number past the column's
    // 64 characters: MariaDB would refuse the row, SQLite keep a number no
    // form could have stored. Ask for one instead.
    if (utf8_length(number) > kHouseholdNoChars)
      throw HttpError(400, "自动生成的户号超过" + std::to_string(kHouseholdNoChars) + "个字，请填写新户号");
  }
  // The last check, for given and generated numbers alike; from here on the function writes.
  if (households_table::live_number_taken(cur, number)) throw HttpError(400, "户号已存在：" + number);

  // Without a group in the body the new household takes over the old one's.
  done.new_id = households_table::insert_split(cur, number, done.head_name, "由户#" + std::to_string(hid) + "分户",
                                               body["group_id"].is_null() ? h.group_id : body["group_id"]);
  done.household_no = number;
  done.taken = take;

  std::vector<Json> going, staying;
  // Both sides are copies of the rows read above, so their "relation" is still the word from
  // before the split.
  for (const Json& m : members) (take_set.count(as_int(m["id"])) ? going : staying).push_back(m);
  std::sort(going.begin(), going.end(), [](const Json& a, const Json& b) { return as_int(a["id"]) < as_int(b["id"]); });
  for (const Json& m : going) {
    const std::int64_t id = as_int(m["id"]);
    const std::string name = member_text(m, "name");
    // Each move leaves two rows of history, one on the household left and one on the household
    // joined, so either history can be read alone.
    residents_table::set_household(cur, id, done.new_id);
    change_row(cur, user_id, "household", hid, "move_out", "member", name, "", "分户迁出");
    change_row(cur, user_id, "household", done.new_id, "move_in", "member", "", name, "分户迁入");
  }
  resident_links_table::set_household_among(cur, done.new_id, Args(take.begin(), take.end()));

  const bool recalc = body["recalc_from_links"].get<bool>();
  // The returned changes are not used here; the answer reports those of the old side.
  write_side(cur, user_id, going, new_head, recalc, true, "分户·新户关系重算");

  // The old side's head: its lowest-id 户主, else its lowest-id member.
  std::int64_t old_head = std::numeric_limits<std::int64_t>::max();
  // The largest integer means none found yet. Stayers 9 and 4, both 户主, give 4; without a 户主 the
  // second pass takes the lowest id of all who stay.
  for (const Json& m : staying)
    if (is_head_word(m)) old_head = std::min(old_head, as_int(m["id"]));
  if (old_head == std::numeric_limits<std::int64_t>::max())
    for (const Json& m : staying) old_head = std::min(old_head, as_int(m["id"]));
  const Json* old_head_row = nullptr;
  // A row is found for certain, since at least one person stays and old_head is the id of one of
  // them; the head name written below depends on it.
  for (const Json& m : staying)
    if (as_int(m["id"]) == old_head) old_head_row = &m;
  done.remain_updated = write_side(cur, user_id, staying, old_head, recalc, false, "分户·原户关系重算");
  // Written whether or not the head changed, so the old household names the person chosen above
  // also when its former head moved out.
  households_table::set_head_name(cur, hid, member_text(*old_head_row, "name"));

  done.detail = trim_copy(as_text(body["detail"]));
  // For example 分户：甲 等3人 → 新户#40, where the 3 counts the new head too.
  if (done.detail.empty())
    done.detail = "分户：" + done.head_name + " 等" + std::to_string(take.size()) + "人 → 新户#" + std::to_string(done.new_id);
  // This row belongs to the old household and goes from its id to the new one; the row after it
  // belongs to the new household and records its number.
  change_row(cur, user_id, "household", hid, "split", "household", std::to_string(hid), std::to_string(done.new_id),
             done.detail);
  change_row(cur, user_id, "household", done.new_id, "create", "household", "", number, done.detail);
  return done;
}

// --- routes ---

Reply change_head_preview_route(const Services& s, Request& req) {
  current_user(s, req);
  const std::int64_t hid = req.int_param("hid");
  const std::int64_t new_head = required_query_id(req, "new_head_id");
  const std::string old_word = req.query_or("old_head_relation", kMemberWord);
  return with_db(s.db, [&](Cursor& cur) {
    // Called for its 404: build_relation_plan reads the members, not the household, and would
    // answer 400 for an unknown id.
    load_household(cur, hid);
    return build_relation_plan(cur, hid, new_head, old_word);
  });
}

Reply change_head_recalc_route(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t hid = req.int_param("hid");
  const Json body = validate(req.json(), ChangeHeadRecalcIn);
  check_overrides(body["relation_overrides"]);
  // The plan is read and written under the register's lock: two head
  // changes at once each read the members the other one had not yet
  // changed, and the household ended with two heads.
  HeadChanged done =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return change_head_recalc(cur, user.id, hid, body); });
  // `updated` is moved into the reply and must not be read from `done` again; the detail is still
  // there for the log entry.
  Reply reply(Json{{"ok", true},
                   {"head_name", done.head_name},
                   {"updated", std::move(done.updated)},
                   {"needs_confirm_count", done.needs_confirm_count},
                   {"recalc_from_links", body["recalc_from_links"]}});
  reply.log({user.id, "head_change", "household", hid, done.detail});
  return reply;
}

Reply change_head_route(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t hid = req.int_param("hid");
  const Json body = validate(req.json(), HeadChangeIn);
  // Finding the heads and writing them must be one step here too, or two changes at once could
  // each leave a head behind.
  HeadChanged done =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return change_head_simple(cur, user.id, hid, body); });
  Reply reply(Json{{"ok", true}, {"head_name", done.head_name}});
  reply.log({user.id, "head_change", "household", hid, done.detail});
  return reply;
}

Reply split_preview_route(const Services& s, Request& req) {
  current_user(s, req);
  const std::int64_t hid = req.int_param("hid");
  const std::int64_t new_head = required_query_id(req, "new_head_id");
  // A read without the register's lock, so what it shows may be outdated by the time of the split;
  // split_household checks again.
  return with_db(s.db, [&](Cursor& cur) { return split_preview(cur, hid, new_head); });
}

Reply split_route(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t hid = req.int_param("hid");
  const Json body = validate(req.json(), SplitHouseholdIn);
  // Done before the lock, so a malformed list does not hold up other writers.
  const std::vector<std::int64_t> given = read_taken(body["take_resident_ids"]);
  // The number check and the insert are one step under the register's lock.
  SplitDone done =
      with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return split_household(cur, user.id, hid, body, given); });
  Reply reply(Json{{"ok", true},
                   {"old_household_id", hid},
                   {"new_household_id", done.new_id},
                   {"household_no", done.household_no},
                   {"head_name", done.head_name},
                   {"taken", done.taken},
                   {"remain_updated", std::move(done.remain_updated)}});
  reply.log({user.id, "split", "household", hid, done.detail});
  return reply;
}

// The flags: a household registered here whose people live elsewhere
// (vacant) and one whose people live away from the registered address
// (separated), with the address they live at.

const Schema HouseholdFlagsIn = {
    boolean("is_vacant").defaults_to(false),
    boolean("is_separated").defaults_to(false),
    text("actual_address").max_chars(255),
};

// Takes numbers, so the stored values and the booleans of a save give the same form: true and
// false become "vacant=1 sep=0".
std::string flags_text(std::int64_t vacant, std::int64_t separated) {
  return "vacant=" + std::to_string(vacant) + " sep=" + std::to_string(separated);
}

// Sets the flags and the address of household `hid` (soft-deleted or not)
// and writes the one change row, also when nothing changed.
void set_household_flags(Cursor& cur, std::optional<std::int64_t> user, std::int64_t hid, bool vacant,
                         bool separated, const std::string& address) {
  auto row = households_table::find_flags(cur, hid);
  if (!row) throw HttpError(404, "户籍户不存在");
  const std::string before = flags_text(as_int((*row)["is_vacant"]), as_int((*row)["is_separated"]));
  // Both flags and the address are replaced together; the change row below carries the new address
  // as its detail.
  households_table::set_flags(cur, hid, vacant, separated, address);
  insert_change(cur, {user, "household", hid, "update", "flags", before, flags_text(vacant, separated), address},
                kHouseholdOpValueChars);
}

Reply household_flags_route(const Services& s, Request& req) {
  auto user = require_write(s, req);
  std::int64_t hid = req.int_param("hid");
  // A flag left out of the body is false by default, so a save clears what it does not name.
  Json in = validate(req.json(), HouseholdFlagsIn);
  // The change row's old flags are the ones this save replaces.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    set_household_flags(cur, user.id, hid, in["is_vacant"].get<bool>(), in["is_separated"].get<bool>(),
                        as_text(in["actual_address"]));
  });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, "flags"});
}

}  // namespace

// Tries the evidence in a fixed order: the same person, a link from head to member, a link from
// member to head turned round, then a shared parent. Without any it returns an empty word with
// `linked` false, and the callers choose the word to show or keep.
HeadRelation compute_relation_to_head(const Json& head, const Json& member, const LinkMap& links) {
  const std::int64_t h = as_int(head["id"]), m = as_int(member["id"]);
  if (h == m) return {kHeadWord, "self", true};
  // (h, m) already says what the member is to the head, so its word is used as it is. A link with
  // an empty word is passed over.
  if (auto it = links.find({h, m}); it != links.end() && !it->second.empty()) return {it->second, "direct", true};
  // (m, h) says what the head is to the member, so the word has to be turned round; both genders
  // are handed over for that.
  if (auto it = links.find({m, h}); it != links.end() && !it->second.empty())
    return {rel::_inverse_relation(it->second, member_text(member, "gender"), member_text(head, "gender")), "reverse",
            true};
  // One shared parent is enough: with head 5 and member 8, a parent link from each to 2 makes them
  // siblings. A parent missing from `links` cannot count.
  const std::set<std::int64_t> mine = parents_of(h, links), theirs = parents_of(m, links);
  for (std::int64_t p : mine)
    if (theirs.count(p)) return {rel::_sibling_label(member_text(member, "gender")), "sibling", true};
  return {"", "none", false};
}

std::vector<std::int64_t> default_take_along(std::int64_t head_id, const LinkMap& links) {
  // One step from the head, not a walk: his children go along, but a child's spouse or children do
  // not, unless linked to him as such. The set gives each id once, in rising order.
  std::set<std::int64_t> ids{head_id};
  for (std::int64_t id : spouses_of(head_id, links)) ids.insert(id);
  for (std::int64_t id : children_of(head_id, links)) ids.insert(id);
  return {ids.begin(), ids.end()};
}

// Proposes a word for each living member and writes nothing; the preview sends it out as it is and
// change_head_recalc picks from it. It refuses a household without living members and a new head
// who is not one of them.
Json build_relation_plan(Cursor& cur, std::int64_t hid, std::int64_t new_head_id, const std::string& old_head_relation) {
  const std::vector<Json> members = living_members(cur, hid);
  if (members.empty()) throw HttpError(400, "本户无在世成员");
  const Json& head = member_or_refuse(members, new_head_id);
  const LinkMap links = link_map(cur, ids_of(members));
  std::string old_word = trim_copy(old_head_relation);
  if (old_word.empty()) old_word = kMemberWord;

  Json items = Json::array();
  std::int64_t linked_count = 0, needs_confirm = 0;
  for (const Json& m : members) {
    const std::int64_t id = as_int(m["id"]);
    const bool is_new = id == new_head_id;
    HeadRelation r = compute_relation_to_head(head, m, links);
    bool confirm = false;
    // No link proves the word, so the item is marked for confirming. A former head gets old_word
    // in place of 户主; others keep their own word, or get 家属 when they have none.
    if (!r.linked) {
      confirm = true;
      if (is_head_word(m)) {
        r.word = old_word;
        r.source = "fallback_old_head";
      } else {
        r.word = kept_word(m, false);
        r.source = "keep";
      }
    }
    // The new head is linked to himself and left out of this count. A new head, a linked spouse
    // and two members without links give linked_count 1 and needs_confirm_count 2.
    if (r.linked && !is_new) ++linked_count;
    if (confirm) ++needs_confirm;
    items.push_back({{"id", id},
                     {"name", member_text(m, "name")},
                     {"gender", member_text(m, "gender")},
                     {"current_relation", trimmed(m, "relation")},
                     {"suggested_relation", r.word},
                     {"source", r.source},
                     {"linked", r.linked},
                     {"needs_confirm", confirm},
                     {"is_new_head", is_new}});
  }
  return Json{{"household_id", hid},
              {"new_head_id", new_head_id},
              {"new_head_name", member_text(head, "name")},
              {"items", std::move(items)},
              {"linked_count", linked_count},
              {"needs_confirm_count", needs_confirm}};
}

// The items' current_relation goes into the history as the old word, so they must have been read
// within the same write lock. The returned list holds the changes made, not the items passed over.
Json apply_relation_updates(Cursor& cur, std::optional<std::int64_t> user_id, const Json& items,
                            const std::string& detail) {
  Json changes = Json::array();
  for (const Json& item : items) {
    std::string word = trimmed(item, "relation");
    // A word chosen by change_head_recalc wins; the items of a split have none and fall back on
    // the suggestion.
    if (word.empty()) word = trimmed(item, "suggested_relation");
    const std::string current = trimmed(item, "current_relation");
    // Without a word, or with the word he already has, a member gets no update and no history row.
    if (word.empty() || word == current) continue;
    const std::int64_t id = as_int(item["id"]);
    set_relation(cur, id, word);
    change_row(cur, user_id, "resident", id, "relation_change", "relation", current, word, detail);
    changes.push_back({{"id", id}, {"name", member_text(item, "name")}, {"old", current}, {"new", word}});
  }
  return changes;
}

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/households/{hid:int}/change-head-preview", route_to(change_head_preview_route, s));
  app.post("/api/households/{hid:int}/change-head-recalc", route_to(change_head_recalc_route, s));
  app.get("/api/households/{hid:int}/split-preview", route_to(split_preview_route, s));
  app.post("/api/households/{hid:int}/split", route_to(split_route, s));
  // change-head sets the heads alone, while change-head-recalc above can also rewrite the other
  // members from the links; both set the household's head name.
  app.post("/api/households/{hid:int}/change-head", route_to(change_head_route, s));
  app.put("/api/households/{hid:int}/flags", route_to(household_flags_route, s));
}

}  // namespace helin::household_ops
