/*
 * Runs the SQL of the notices table on the caller's cursor. Both reads join the author's names
 * from users and sort pinned notices first, then by falling id. The writes bind the values as
 * given and leave the checks to the caller.
 */
#include "api/register/notices_table.h"

namespace helin::notices_table {

CountedPage list_page(Cursor& cur, bool drafts, const std::string& search, Args args, const Paging& pg) {
  // Either part may be missing: published notices with search S give " WHERE n.status = 1 AND S",
  // drafts without a search give no WHERE.
  std::string where = drafts ? "" : "n.status = 1";
  if (!search.empty()) where += (where.empty() ? "" : " AND ") + search;
  // The LEFT JOIN keeps a notice whose author has no users row; its author names are then null.
  return count_and_page(cur, "n.*, u.display_name AS author_name, u.username AS author_username",
                        "notices n LEFT JOIN users u ON u.id = n.user_id", where.empty() ? "" : " WHERE " + where,
                        std::move(args), "n.is_pinned DESC, n.id DESC", pg);
}

std::vector<Json> latest_published(Cursor& cur, std::int64_t limit) {
  return cur
      .execute("SELECT n.id, n.title, n.content, n.is_pinned, n.created_at,"
               " u.display_name AS author_name FROM notices n LEFT JOIN users u ON u.id = n.user_id"
               " WHERE n.status = 1 ORDER BY n.is_pinned DESC, n.id DESC LIMIT %s",
               {limit})
      .fetchall();
}

std::int64_t insert(Cursor& cur, const NoticeValues& v, std::int64_t author) {
  cur.execute("INSERT INTO notices (title, content, is_pinned, status, user_id) VALUES (%s, %s, %s, %s, %s)",
              {v.title, v.content, v.is_pinned, v.status, author});
  return cur.lastrowid();
}

bool exists(Cursor& cur, std::int64_t nid) {
  return cur.execute("SELECT id FROM notices WHERE id = %s", {nid}).fetchone().has_value();
}

// Leaves user_id as it was, so the notice keeps its first author. An unknown id changes nothing
// and goes unreported; exists tells.
void update(Cursor& cur, std::int64_t nid, const NoticeValues& v) {
  cur.execute("UPDATE notices SET title = %s, content = %s, is_pinned = %s, status = %s WHERE id = %s",
              {v.title, v.content, v.is_pinned, v.status, nid});
}

void remove(Cursor& cur, std::int64_t nid) { cur.execute("DELETE FROM notices WHERE id = %s", {nid}); }

}  // namespace helin::notices_table
