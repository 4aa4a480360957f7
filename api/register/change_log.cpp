/*
 * Inserts change_logs rows and reads them back in two ways: a household's history together with
 * its members', and a filtered page of the whole log. The page query grows its WHERE text and its
 * argument list side by side, then hands both to count_and_page, so the total and the rows follow
 * the same filter. Both reads take descending id as newest first.
 */
#include "api/register/change_log.h"

#include <unordered_map>

#include "api/http/validate.h"

namespace helin {

std::string field_label(const std::string& field) {
  static const std::unordered_map<std::string, std::string> labels = {
      {"name", "姓名"},         {"id_card", "身份证号"},   {"phone", "手机号"},   {"gender", "性别"},
      {"relation", "与户主关系"}, {"household_id", "户籍户"}, {"remark", "备注"},    {"household_no", "户号"},
      {"head_name", "户主"},     {"house_id", "房屋"},      {"building", "楼栋"}, {"unit", "单元"},
      {"room_no", "门牌"},       {"address", "地址"},
  };
  auto it = labels.find(field);
  return it == labels.end() ? field : it->second;
}

// A row without a user passes null for user_id. Both reads keep such a row: household_history
// through its LEFT JOIN, change_log_page through subqueries that give null names.
void insert_change(Cursor& cur, const ChangeRow& row, size_t value_chars) {
  cur.execute(
      "INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, user_id) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
      {row.entity_type, row.entity_id, row.action, row.field_name, utf8_prefix(row.old_value, value_chars),
       utf8_prefix(row.new_value, value_chars), utf8_prefix(row.detail, kChangeDetailChars),
       row.user_id ? Json(*row.user_id) : Json()});
}

std::vector<Json> household_history(Cursor& cur, std::int64_t hid, std::int64_t limit) {
  // A resident counts through either the current or the last household, and one who matches both
  // still yields each log row once, since IN only tests membership. `hid` is therefore bound three
  // times. Residents are not limited to live ones, which keeps the history of deleted members.
  return cur
      .execute("SELECT c.*, u.display_name, u.username FROM change_logs c LEFT JOIN users u ON u.id = c.user_id "
               "WHERE (c.entity_type = 'household' AND c.entity_id = %s) OR (c.entity_type = 'resident' AND "
               "c.entity_id IN (SELECT id FROM residents WHERE household_id = %s UNION "
               "SELECT id FROM residents WHERE last_household_id = %s)) ORDER BY c.id DESC LIMIT " +
                   std::to_string(limit),
               {hid, hid, hid})
      .fetchall();
}

CountedPage change_log_page(Cursor& cur, const ChangeLogFilter& f, const Paging& pg) {
  // The always-true condition lets each filter append its own AND clause without knowing whether
  // it is the first.
  std::string where = " WHERE 1=1";
  // Values are matched to placeholders by position, so each push must stay in the order its clause
  // is added to `where`.
  Args args;
  if (!f.entity_type.empty()) {
    where += " AND c.entity_type = %s";
    args.push_back(f.entity_type);
  }
  if (f.entity_id != 0) {
    where += " AND c.entity_id = %s";
    args.push_back(f.entity_id);
  }
  if (!f.action.empty()) {
    where += " AND c.action = %s";
    args.push_back(f.action);
  }
  // The acting user's name is matched through a subquery, so neither the
  // count nor the filter joins every row to users. Old and new values of ID
  // and phone fields are searched only for callers who see them plain.
  const std::string plain_values = "COALESCE(c.field_name, '') NOT IN ('id_card', 'phone')";
  // The COALESCE in `plain_values` matters for rows without a field name: NULL NOT IN (...) is
  // NULL rather than true, which would leave their values out of a masked caller's search. The
  // search clause comes last, so `args` already holds the values of the filters before it.
  std::string any = text_search(
      f.q,
      {"c.detail", SearchColumn("c.old_value").masked_unless(plain_values),
       SearchColumn("c.new_value").masked_unless(plain_values),
       SearchColumn::condition("c.user_id IN (SELECT id FROM users WHERE " + like("username") + ")")},
      f.plain, args);
  if (!any.empty()) where += " AND " + any;
  // The user's names are read for the page's rows only; the count reads change_logs alone.
  return count_and_page(cur,
                        "c.*, (SELECT u.username FROM users u WHERE u.id = c.user_id) AS username,"
                        " (SELECT u.display_name FROM users u WHERE u.id = c.user_id) AS display_name",
                        "change_logs c", where, std::move(args), "c.id DESC", pg);
}

}  // namespace helin
