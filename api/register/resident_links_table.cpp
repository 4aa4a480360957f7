/*
 * Reads and writes directed links between two residents. The writers differ in what they do when
 * (from, to) is already linked: insert adds a row regardless, replace deletes the pair's rows
 * first, and upsert leaves a row with another word alone. No function touches the reverse pair
 * (to, from), so a caller that wants both directions makes two calls. Replace and upsert run
 * several statements, so the caller's block has to cover the whole call.
 */
#include "api/register/resident_links_table.h"

#include "api/store/sql_text.h"
#include "common/text.h"

namespace helin::resident_links_table {

std::vector<Json> links_from(Cursor& cur, std::int64_t from) {
  return cur
      .execute("SELECT id, resident_id, related_id, relation, remark FROM resident_links WHERE resident_id = %s",
               {from})
      .fetchall();
}

std::vector<Json> words_from(Cursor& cur, std::int64_t from) {
  return cur
      .execute("SELECT related_id, relation FROM resident_links WHERE resident_id = %s ORDER BY related_id, id",
               {from})
      .fetchall();
}

std::set<std::int64_t> linked_ids(Cursor& cur, std::int64_t from) {
  std::set<std::int64_t> out;
  for (const Json& r : cur.execute("SELECT related_id FROM resident_links WHERE resident_id = %s", {from}).fetchall())
    out.insert(as_int(r["related_id"]));
  return out;
}

bool link_exists(Cursor& cur, std::int64_t from, std::int64_t to) {
  return cur.execute("SELECT id FROM resident_links WHERE resident_id = %s AND related_id = %s LIMIT 1", {from, to})
      .fetchone()
      .has_value();
}

std::optional<Json> find_pair(Cursor& cur, std::int64_t link_id) {
  return cur.execute("SELECT resident_id, related_id FROM resident_links WHERE id = %s", {link_id}).fetchone();
}

std::int64_t insert(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to, const std::string& word,
                    const std::string& remark) {
  // The word is stored as given: upsert trims it before calling here, replace passes it through
  // untouched.
  cur.execute("INSERT INTO resident_links (household_id, resident_id, related_id, relation, remark) "
              "VALUES (%s, %s, %s, %s, %s)",
              {household_id, from, to, word, remark});
  return cur.lastrowid();
}

std::int64_t replace(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to, const std::string& word,
                     const std::string& remark) {
  cur.execute("DELETE FROM resident_links WHERE resident_id = %s AND related_id = %s", {from, to});
  // The delete has to come first, or it would take the new row too. Ids of the pair's former links
  // are gone afterwards; callers keep the returned one.
  return insert(cur, household_id, from, to, word, remark);
}

std::int64_t upsert(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to,
                    const std::string& word_in, const std::string& remark) {
  const std::string word = trim_copy(word_in);
  // The same word is looked up before any other. If the pair held id 7 "父" and id 9 "子", writing
  // "子" would update 9, while writing "母" would return 7 and change nothing.
  if (auto same = cur.execute("SELECT id FROM resident_links WHERE resident_id = %s AND related_id = %s AND "
                              "relation = %s ORDER BY id LIMIT 1",
                              {from, to, word})
                      .fetchone()) {
    const std::int64_t id = as_int((*same)["id"]);
    cur.execute("UPDATE resident_links SET household_id = %s, remark = %s WHERE id = %s", {household_id, remark, id});
    return id;
  }
  if (auto other = cur.execute("SELECT id FROM resident_links WHERE resident_id = %s AND related_id = %s ORDER BY id "
                               "LIMIT 1",
                               {from, to})
                       .fetchone())
    return as_int((*other)["id"]);
  return insert(cur, household_id, from, to, word, remark);
}

std::vector<Json> links_among(Cursor& cur, const std::set<std::int64_t>& ids) {
  // The statement has two IN lists, so the ids are bound twice: {3, 5} gives two marks per list
  // and the arguments 3, 5, 3, 5.
  Args args(ids.begin(), ids.end());
  const std::string in = placeholders(args.size());
  Args both = args;
  both.insert(both.end(), args.begin(), args.end());
  return cur
      .execute("SELECT resident_id, related_id, relation FROM resident_links WHERE resident_id IN " + in +
                   " AND related_id IN " + in + " ORDER BY id",
               both)
      .fetchall();
}

void set_household_among(Cursor& cur, std::int64_t household_id, const Args& ids) {
  // Arguments follow the order of the marks, the SET value first: household 8 with ids 3, 5 binds
  // 8, 3, 5, 3, 5. A link with only one end in the list keeps its household.
  Args both = ids;
  both.insert(both.begin(), Json(household_id));
  both.insert(both.end(), ids.begin(), ids.end());
  const std::string in = placeholders(ids.size());
  cur.execute("UPDATE resident_links SET household_id = %s WHERE resident_id IN " + in + " AND related_id IN " + in,
              both);
}

void remove(Cursor& cur, std::int64_t link_id) { cur.execute("DELETE FROM resident_links WHERE id = %s", {link_id}); }

void remove_pair(Cursor& cur, const Json& from, const Json& to) {
  cur.execute("DELETE FROM resident_links WHERE resident_id = %s AND related_id = %s", {from, to});
}

}  // namespace helin::resident_links_table
