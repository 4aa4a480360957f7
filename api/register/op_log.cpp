#include "api/register/op_log.h"

#include "api/http/validate.h"

namespace helin {

CountedPage log_page(Cursor& cur, const std::string& q, const std::string& action, const Paging& pg) {
  std::string where = " WHERE 1=1";
  Args args;
  if (!action.empty()) {
    where += " AND l.action = %s";
    args.push_back(action);
  }
  // The actor's names through subqueries: neither the count nor the filter
  // joins every log row to users.
  std::string any = text_search(
      q,
      {"l.detail", "l.target_type",
       SearchColumn::condition("l.user_id IN (SELECT id FROM users WHERE " + like("username") + ")"),
       SearchColumn::condition("l.user_id IN (SELECT id FROM users WHERE " + like("display_name") + ")")},
      true, args);
  if (!any.empty()) where += " AND " + any;
  return count_and_page(cur,
                        "l.id, l.user_id, l.action, l.target_type, l.target_id, l.detail, l.created_at,"
                        " (SELECT u.username FROM users u WHERE u.id = l.user_id) AS username,"
                        " (SELECT u.display_name FROM users u WHERE u.id = l.user_id) AS display_name",
                        "op_logs l", where, std::move(args), "l.id DESC", pg);
}

void write_log(const Services& services, const LogEntry& e) {
  try {
    with_db(services.db, [&](Cursor& cur) {
      cur.execute(
          "INSERT INTO op_logs (user_id, action, target_type, target_id, detail) VALUES (%s, %s, %s, %s, %s)",
          {e.user_id ? Json(*e.user_id) : Json(), e.action, e.target_type, e.target_id, utf8_prefix(e.detail, 500)});
    });
  } catch (...) {
    // The log row is lost; the request it belongs to has succeeded.
  }
}

}  // namespace helin
