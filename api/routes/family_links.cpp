// Family links: the family view of a resident (stored links, grandchildren
// through the children, household members inferred from their relations to
// the head), and the routes that write links.
//
// A link (A, B, R) says B is R of A. A pair (A, B) holds at most one link in
// its direction: an explicit new link first deletes the pair's links, and the
// suggestion writers never add a second word (resident_links_table::upsert). Every write route
// is one block, so a suggestion run is written whole or not at all.
#include "api/routes/family_links.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/resident_reads.h"
#include "api/register/record_text.h"
#include "api/register/relations.h"
#include "api/register/resident_links_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/text.h"

namespace helin::family_links {

namespace {

namespace rel = helin::relations;

// The relation word's length is checked here, but create_link trims it and refuses an empty word
// with its own 400. create_reverse has a default because create_link reads it as a bool without
// testing for absence.
const Schema FamilyLinkIn = {
    integer("related_id").required(),
    text("relation").required().keep_blank().max_chars(32),
    text("remark").max_chars(500),
    boolean("create_reverse").defaults_to(true),
};

// The link writers take the register's lock: a pair's check and write are
// one step, and a head change, which works out the relations from the
// links, never reads them half-written (nor do these writers read the
// relations of a head change half-done).
constexpr std::string_view kFamilyLinkLock = kRegisterLock;

// The order of stored links in the family view; words outside it come first.
const char* const kLinkWordOrder[] = {"配偶", "夫", "妻", "父", "母", "子", "女", "兄弟",
                                      "姐妹", "孙子", "孙女", "外孙", "外孙女", "其他"};

// The rank is the word's index in kLinkWordOrder: 配偶 gives 0, 子 gives 5, 其他 gives 13. An empty or
// unlisted word gives -1.
int link_word_rank(const std::string& word) {
  const auto* end = std::end(kLinkWordOrder);
  const auto* it = std::find(std::begin(kLinkWordOrder), end, word);
  return it == end ? -1 : static_cast<int>(it - std::begin(kLinkWordOrder));
}

// An absent column reads as "", so callers can test for emptiness without checking the key first.
std::string link_text(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : as_text(*it);
}

// --- reading ---

namespace link_rows = helin::resident_links_table;
using resident_reads::household_members;

// The resident unless missing or soft-deleted.
std::optional<Json> load_person(Cursor& cur, std::int64_t rid) { return resident_reads::find_live(cur, rid); }

// The throw leaves the caller's database block before anything is written. The move is explicit
// because returning *p, a part of the optional, would copy the record.
Json load_person_or_404(Cursor& cur, std::int64_t rid) {
  auto p = load_person(cur, rid);
  if (!p) throw HttpError(404, "居民不存在");
  return std::move(*p);
}

// A blank status counts as living, matching the 在世 that family_person shows for it. Only the
// household suggestion run filters by this.
bool is_living(const Json& person) {
  const std::string status = trim_copy(link_text(person, "life_status"));
  return status.empty() || status == "在世";
}

// --- the family view ---

// A person of the view, ID and phone (and those in its notes) masked unless `plain`.
Json family_person(const Json& row, bool plain) {
  std::string gender = trim_copy(link_text(row, "gender"));
  std::string status = trim_copy(link_text(row, "life_status"));
  // An absent birth_date goes in as null; whatever date_text returns that is not a string is
  // served as "".
  Json birth = date_text(row.value("birth_date", Json()));
  Json person = {{"id", as_int(row["id"])},
              {"name", link_text(row, "name")},
              {"gender", gender.empty() ? "未知" : gender},
              {"relation_to_head", link_text(row, "relation")},
              {"household_id", row.value("household_id", Json())},
              {"life_status", status.empty() ? "在世" : status},
              {"birth_date", birth.is_string() ? birth : Json("")},
              {"id_card", mask_id_card(link_text(row, "id_card"), plain)},
              {"phone", mask_phone(link_text(row, "phone"), plain)},
              {"ethnicity", link_text(row, "ethnicity")},
              {"education", link_text(row, "education")},
              {"identity_info", link_text(row, "identity_info")},
              {"work_info", link_text(row, "work_info")}};
  // Runs last because it changes the finished object in place.
  mask_free_text(person, plain);
  return person;
}

// Three sources fill the groups in order of precedence: stored links, then grandchildren, then
// household members by inference. They share `shown`, so a person found by an earlier source is
// not grouped again by a later one. It starts with rid, which keeps the resident out of their own
// groups.
Json family_view(Cursor& cur, std::int64_t rid, bool plain) {
  const Json me = load_person_or_404(cur, rid);
  Json groups = Json::object();
  // The groups exist as empty arrays from the start, so a resident without relatives still gets
  // these keys.
  for (std::string_view g : rel::FAMILY_GROUPS) groups[std::string(g)] = Json::array();
  std::set<std::int64_t> shown{rid};
  std::int64_t inferred_count = 0;

  // Stored links to persons not in the recycle bin, in word order.
  std::vector<Json> links = link_rows::links_from(cur, rid);
  // Filled from the stored links alone and before the erase below. The candidates' already_linked
  // comes from this set, not from `shown`, so a household member grouped only by inference still
  // reads as not linked.
  std::set<std::int64_t> related;
  for (const Json& l : links) related.insert(as_int(l["related_id"]));
  const auto people = resident_reads::live_by_id(cur, related);
  // Dropping links whose person was not found is also what lets people.at() below run without
  // throwing.
  std::erase_if(links, [&](const Json& l) { return !people.count(as_int(l["related_id"])); });
  // The order decides more than display: if two links name the same person, the first one sorted
  // takes the place in the groups. With 子 (5) and 其他 (13) the person is grouped by 子. Ties go to
  // the lower related_id, then the lower link id.
  std::stable_sort(links.begin(), links.end(), [](const Json& a, const Json& b) {
    const int ra = link_word_rank(trim_copy(link_text(a, "relation")));
    const int rb = link_word_rank(trim_copy(link_text(b, "relation")));
    if (ra != rb) return ra < rb;
    if (as_int(a["related_id"]) != as_int(b["related_id"])) return as_int(a["related_id"]) < as_int(b["related_id"]);
    return as_int(a["id"]) < as_int(b["id"]);
  });

  Json link_items = Json::array();
  std::vector<std::pair<std::int64_t, std::string>> children;  // id, name
  for (const Json& l : links) {
    const std::int64_t other = as_int(l["related_id"]);
    const std::string word = trim_copy(link_text(l, "relation"));
    const Json& row = people.at(other);
    Json person = family_person(row, plain);
    // Must come before the shown.insert below; after it the person would always count as shown and
    // no child would be collected for the grandchildren step.
    if (rel::is_child_rel(word) && !shown.count(other)) children.emplace_back(other, link_text(row, "name"));
    Json member = person;
    // Only the displayed word falls back to 其他; the entry in link_items keeps the relation as
    // stored.
    member["link_relation"] = word.empty() ? "其他" : word;
    member["link_id"] = as_int(l["id"]);
    member["inferred"] = false;
    member["remark"] = link_text(l, "remark");
    // A second link to a person already shown is left out of the groups but still listed in
    // link_items, where its id can be used to delete it.
    if (shown.insert(other).second) groups[rel::_group_key(word)].push_back(std::move(member));
    link_items.push_back({{"id", as_int(l["id"])},
                          {"resident_id", rid},
                          {"related_id", other},
                          {"relation", link_text(l, "relation")},
                          {"remark", link_text(l, "remark")},
                          {"person", std::move(person)}});
  }

  // Grandchildren: the children's own 子/女 links, each person shown once.
  for (const auto& [child, child_name] : children) {
    std::vector<Json> down = link_rows::words_from(cur, child);
    std::set<std::int64_t> ids;
    // The ids go into a set first, so the live records are fetched in one call per child.
    for (const Json& d : down)
      if (rel::is_child_rel(trim_copy(link_text(d, "relation")))) ids.insert(as_int(d["related_id"]));
    const auto grandchildren = resident_reads::live_by_id(cur, ids);
    for (const auto& [gid, row] : grandchildren) {
      // A grandchild with a stored link keeps that link's word, and one reached through two
      // children appears once, with `via` naming the child handled first.
      if (!shown.insert(gid).second) continue;
      const std::string gender = trim_copy(link_text(row, "gender"));
      Json member = family_person(row, plain);
      // Without a gender of 男 or 女 the neutral 孙 is used.
      member["link_relation"] = gender == "男" ? "孙子" : gender == "女" ? "孙女" : "孙";
      // Inferred members have no stored link, so there is no id to delete by.
      member["link_id"] = nullptr;
      member["inferred"] = true;
      member["via"] = child_name;
      groups["孙子女"].push_back(std::move(member));
      ++inferred_count;
    }
  }

  // The other household members, by their relations to the head.
  const std::vector<Json> members = household_members(cur, me["household_id"]);
  Json candidates = Json::array();
  for (const Json& m : members) {
    const std::int64_t mid = as_int(m["id"]);
    if (mid == rid) continue;
    const std::string word = rel::infer_relation_by_head(me, m);
    // The word is tested first so that a member whose relation can't be inferred is not marked as
    // shown. Such a member still becomes a candidate below, with an empty suggested_relation.
    if (!word.empty() && shown.insert(mid).second) {
      Json member = family_person(m, plain);
      member["link_relation"] = word;
      member["link_id"] = nullptr;
      member["inferred"] = true;
      member["via"] = "与户主关系";
      groups[rel::_group_key(word)].push_back(std::move(member));
      ++inferred_count;
    }
    const std::string status = trim_copy(link_text(m, "life_status"));
    std::string gender = trim_copy(link_text(m, "gender"));
    // Every household member except the resident is listed here, including those already in the
    // groups.
    candidates.push_back({{"id", mid},
                          {"name", link_text(m, "name")},
                          {"gender", gender.empty() ? "未知" : gender},
                          {"relation_to_head", link_text(m, "relation")},
                          {"life_status", status.empty() ? "在世" : status},
                          {"already_linked", related.count(mid) > 0},
                          {"suggested_relation", word}});
  }

  // Counts people in the groups, inferred ones included. Two linked persons, one grandchild and
  // one household member give total_linked 4 and inferred_count 2.
  std::size_t total = 0;
  for (const Json& list : groups) total += list.size();
  Json options = Json::array();
  for (std::string_view w : rel::DIRECT_RELATIONS) options.push_back(std::string(w));
  return Json{{"person", family_person(me, plain)},
              {"groups", std::move(groups)},
              {"links", std::move(link_items)},
              {"candidates", std::move(candidates)},
              {"relation_options", std::move(options)},
              {"total_linked", total},
              {"inferred_count", inferred_count}};
}

// --- writing links by hand ---

struct LinkMade {
  std::int64_t id = 0;
  // Null when no reverse link was asked for.
  Json reverse_id;
  // Text for the log entry, for example "12->15:子" when 15 is 子 of 12.
  std::string detail;
};

// Checks that need no database come first, then both residents must be live, and only then is
// anything written. The word is not compared with DIRECT_RELATIONS.
LinkMade create_link(Cursor& cur, std::int64_t rid, const Json& body) {
  const std::string word = trim_copy(as_text(body["relation"]));
  const std::int64_t other = as_int(body["related_id"]);
  if (word.empty()) throw HttpError(400, "请选择关系");
  if (other == rid) throw HttpError(400, "不能关联自己");
  const Json me = load_person_or_404(cur, rid);
  const Json them = load_person_or_404(cur, other);
  // Both directions are stored under one household: the resident's own, or the other person's when
  // the resident has none. If neither has one, null is passed on.
  const Json household = me["household_id"].is_null() ? them["household_id"] : me["household_id"];
  const std::string remark = as_text(body["remark"]);
  LinkMade made;
  made.id = link_rows::replace(cur, household, rid, other, word, remark);
  made.reverse_id = nullptr;
  // The reverse also replaces what the opposite pair held. Without create_reverse, an existing
  // link from the other person back to this one stays as it was.
  if (body["create_reverse"].get<bool>()) {
    // The genders go in as from, then to, in the direction of `word`, as in write_pair; swapping
    // them would describe the wrong person.
    const std::string back = rel::_inverse_relation(word, link_text(me, "gender"), link_text(them, "gender"));
    made.reverse_id = link_rows::replace(cur, household, other, rid, back, remark);
  }
  made.detail = std::to_string(rid) + "->" + std::to_string(other) + ":" + word;
  return made;
}

// True when the link was there (and is gone now).
bool delete_link(Cursor& cur, std::int64_t link_id, bool also_reverse) {
  // Read before the removal because the reverse pair is worked out from this row: deleting link
  // (12, 15) also removes what is stored for (15, 12), whatever its word. A missing reverse does
  // not change the result.
  auto link = link_rows::find_pair(cur, link_id);
  if (!link) return false;
  link_rows::remove(cur, link_id);
  if (also_reverse) link_rows::remove_pair(cur, (*link)["related_id"], (*link)["resident_id"]);
  return true;
}

// --- suggestions ---

const char* const kSuggestReason = "与户主关系推断";
// This remark and the next are stored with the links, so a link shows which of the two suggestion
// runs wrote it.
const char* const kSmartRemark = "智能关联（与户主关系）";
const char* const kHouseholdRemark = "由与户主关系生成";

// The count is taken before the array is moved into the reply, as it could not be relied on
// afterwards.
Json suggestion_reply(Json suggestions, std::int64_t created, bool apply) {
  const std::size_t count = suggestions.size();
  return Json{{"suggestions", std::move(suggestions)}, {"created", created}, {"applied", apply}, {"count", count}};
}

// The pair (from, to) written both ways through resident_links_table::upsert.
void write_pair(Cursor& cur, const Json& household_id, const Json& from, const Json& to, const std::string& word,
                const std::string& remark) {
  // `word` says what `to` is of `from`, so the first link runs a to b and the inverse word goes on
  // b to a.
  const std::int64_t a = as_int(from["id"]), b = as_int(to["id"]);
  link_rows::upsert(cur, household_id, a, b, word, remark);
  link_rows::upsert(cur, household_id, b, a,
                    rel::_inverse_relation(word, link_text(from, "gender"), link_text(to, "gender")), remark);
}

// `created` counts pairs, not links: one write_pair adds 1 though it writes both directions.
struct SuggestRun {
  Json suggestions = Json::array();
  std::int64_t created = 0;
};

// Works in two passes: collect the suggestions, then write them if `apply` is set. Unlike the
// household run it neither requires a living head nor leaves out deceased members.
SuggestRun suggest_for_resident(Cursor& cur, std::int64_t rid, bool apply) {
  const Json me = load_person_or_404(cur, rid);
  SuggestRun run;
  // A resident without a household gets an empty result, not an error.
  if (me["household_id"].is_null()) return run;
  const std::vector<Json> members = household_members(cur, me["household_id"]);
  const std::set<std::int64_t> linked = link_rows::linked_ids(cur, rid);
  std::vector<Json> targets;
  for (const Json& m : members) {
    const std::int64_t mid = as_int(m["id"]);
    if (mid == rid || linked.count(mid)) continue;
    const std::string word = rel::infer_relation_by_head(me, m);
    if (word.empty()) continue;
    run.suggestions.push_back({{"resident_id", rid},
                               {"related_id", mid},
                               {"relation", word},
                               {"name", link_text(m, "name")},
                               {"reason", kSuggestReason},
                               {"gender", link_text(m, "gender")},
                               {"relation_to_head", link_text(m, "relation")},
                               {"my_relation_to_head", link_text(me, "relation")},
                               {"already_linked", false}});
    // `targets` and run.suggestions run in parallel: the write loop takes the word for targets[i]
    // from suggestions[i], so a push to one needs a push to the other.
    targets.push_back(m);
  }
  if (!apply) return run;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::int64_t mid = as_int(targets[i]["id"]);
    std::optional<Json> them = load_person(cur, mid);
    // A target that is gone or already linked is skipped but stays in the suggestions, so
    // `created` can be lower than `count`.
    if (!them || link_rows::link_exists(cur, rid, mid)) continue;
    write_pair(cur, me["household_id"], me, *them, as_text(run.suggestions[i]["relation"]), kSmartRemark);
    ++run.created;
  }
  return run;
}

// Compares every living member with every other in both directions. A preview can list a couple
// twice, once from each side. With `apply`, the first pair written also stores its reverse, so the
// second side is found linked and is not suggested.
SuggestRun suggest_for_household(Cursor& cur, std::int64_t hid, bool apply) {
  std::vector<Json> living;
  for (Json& m : household_members(cur, Json(hid)))
    if (is_living(m)) living.push_back(std::move(m));
  // Only living members are searched, so a household whose head is deceased gets the 400, as does
  // an empty one. This holds for previews too.
  const bool has_head = std::any_of(living.begin(), living.end(),
                                    [](const Json& m) { return rel::_norm_head_rel(link_text(m, "relation")) == "户主"; });
  if (!has_head) throw HttpError(400, "本户未找到关系为户主的成员");
  SuggestRun run;
  for (const Json& a : living) {
    const std::int64_t aid = as_int(a["id"]);
    // Must be read inside the loop, once per member, to pick up the reverse links written for
    // earlier members.
    std::set<std::int64_t> linked = link_rows::linked_ids(cur, aid);
    for (const Json& b : living) {
      const std::int64_t bid = as_int(b["id"]);
      if (bid == aid || linked.count(bid)) continue;
      const std::string word = rel::infer_relation_by_head(a, b);
      if (word.empty()) continue;
      run.suggestions.push_back({{"resident_id", aid},
                                 {"related_id", bid},
                                 {"relation", word},
                                 {"name", link_text(b, "name")},
                                 {"reason", kSuggestReason},
                                 {"from_name", link_text(a, "name")}});
      if (!apply || link_rows::link_exists(cur, aid, bid)) continue;
      write_pair(cur, Json(hid), a, b, word, kHouseholdRemark);
      ++run.created;
      // Keeps the set in step with the link just written.
      linked.insert(bid);
    }
  }
  return run;
}

// --- routes ---

Reply get_family(const Services& s, Request& req) {
  const RequestUser user = current_user(s, req);
  // Decided once per request and passed down, so every person in the view is masked by the same
  // rule.
  const bool plain = can_see_plain(user, online_flag(req));
  const std::int64_t rid = req.int_param("rid");
  return with_db(s.db, [&](Cursor& cur) { return family_view(cur, rid, plain); });
}

// The body is validated before the lock is taken. The log entry is added only after create_link
// returns, so a refused link leaves none; it carries the forward link's id, not the reverse's.
Reply create_family_link(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t rid = req.int_param("rid");
  const Json body = validate(req.json(), FamilyLinkIn);
  const LinkMade made = with_write_lock(s.db, kFamilyLinkLock, [&](Cursor& cur) { return create_link(cur, rid, body); });
  Reply reply(Json{{"id", made.id}, {"reverse_id", made.reverse_id}, {"ok", true}});
  reply.log({user.id, "create", "resident_link", made.id, made.detail});
  return reply;
}

Reply delete_family_link(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t link_id = req.int_param("link_id");
  // Defaults to true like create_reverse, so a pair created with the defaults is also deleted as a
  // pair.
  const bool also_reverse = query_flag(req, "also_reverse", true);
  const bool gone =
      with_write_lock(s.db, kFamilyLinkLock, [&](Cursor& cur) { return delete_link(cur, link_id, also_reverse); });
  if (!gone) throw HttpError(404, "关联不存在");
  Reply reply(Json{{"ok", true}});
  reply.log({user.id, "delete", "resident_link", link_id, ""});
  return reply;
}

Reply smart_suggest_links(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t rid = req.int_param("rid");
  // Without `apply` the request is a preview: it goes through the same lock but writes no links
  // and no log entry.
  const bool apply = query_flag(req, "apply", false);
  SuggestRun run =
      with_write_lock(s.db, kFamilyLinkLock, [&](Cursor& cur) { return suggest_for_resident(cur, rid, apply); });
  const std::int64_t created = run.created;
  Reply reply(suggestion_reply(std::move(run.suggestions), created, apply));
  // Logged even when nothing was created. The id here is the resident's, not a link's.
  if (apply) reply.log({user.id, "create", "resident_link", rid, "smart-suggest apply=" + std::to_string(created)});
  return reply;
}

Reply suggest_from_head_relations(const Services& s, Request& req) {
  const RequestUser user = require_write(s, req);
  const std::int64_t hid = req.int_param("hid");
  const bool apply = query_flag(req, "apply", false);
  SuggestRun run =
      with_write_lock(s.db, kFamilyLinkLock, [&](Cursor& cur) { return suggest_for_household(cur, hid, apply); });
  const std::int64_t created = run.created;
  Reply reply(suggestion_reply(std::move(run.suggestions), created, apply));
  // The logged id is the household's, although the entry type is resident_link; the "suggest-hh"
  // text tells it from the resident run.
  if (apply) reply.log({user.id, "create", "resident_link", hid, "suggest-hh apply=" + std::to_string(created)});
  return reply;
}

}  // namespace

// The names in braces are the ones the handlers pass to int_param, so renaming one means changing
// both places.
void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/residents/{rid:int}/family", route_to(get_family, s));
  app.post("/api/residents/{rid:int}/family-links", route_to(create_family_link, s));
  app.del("/api/family-links/{link_id:int}", route_to(delete_family_link, s));
  app.post("/api/residents/{rid:int}/family-links/smart-suggest", route_to(smart_suggest_links, s));
  app.post("/api/households/{hid:int}/family-links/suggest-from-relations", route_to(suggest_from_head_relations, s));
}

}  // namespace helin::family_links
