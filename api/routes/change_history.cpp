// Change history: the two change writers published on the application state
// and the change-history list. (Moves, deaths, visits and attachments of
// this module live beside them as they come.)
#include "api/routes/change_history.h"

#include <filesystem>

#include "api/register/change_log.h"
#include "api/http/query_params.h"

namespace helin::change_history {

namespace {

void write_change(Cursor& cur, const ChangeRow& row) { insert_change(cur, row, kChangeValueChars); }

void diff_and_log(Cursor& cur, std::optional<std::int64_t> user_id, const std::string& entity_type,
                  std::int64_t entity_id, const Json& old_rec, const Json& new_rec,
                  const std::vector<std::string>& fields, const std::string& action) {
  auto text_of = [](const Json& rec, const std::string& field) {
    return rec.is_object() && rec.contains(field) ? as_text(rec[field]) : std::string();
  };
  for (const std::string& field : fields) {
    std::string before = text_of(old_rec, field), after = text_of(new_rec, field);
    if (before == after) continue;  // 5 and "5", null and "", count as equal
    write_change(cur, {user_id, entity_type, entity_id, action.empty() ? "update" : action, field, before, after,
                       field_label(field) + "变更"});
  }
}

// Values of these fields are ID and phone numbers: masked for callers who
// may not see them plain, and never searched for them.
bool is_masked_field(const std::string& field) { return field == "id_card" || field == "phone"; }

Json list_change_logs(Cursor& cur, const Request& req, bool plain) {
  Paging pg = paging(req, 50, 200);
  std::string where = " WHERE 1=1";
  Args args;
  if (std::string v = query_text(req, "entity_type"); !v.empty()) {
    where += " AND c.entity_type = %s";
    args.push_back(v);
  }
  if (std::int64_t id = query_int(req, "entity_id", 0); id != 0) {
    where += " AND c.entity_id = %s";
    args.push_back(id);
  }
  if (std::string v = query_text(req, "action"); !v.empty()) {
    where += " AND c.action = %s";
    args.push_back(v);
  }
  if (std::string q = query_text(req, "q"); !q.empty()) {
    // The acting user's name is matched through a subquery, so neither the
    // count nor the filter joins every row to users.
    std::string by_user = "c.user_id IN (SELECT id FROM users WHERE username LIKE %s)";
    if (plain) {
      where += " AND (c.detail LIKE %s OR c.old_value LIKE %s OR c.new_value LIKE %s OR " + by_user + ")";
    } else {
      // A search must not reveal a masked number digit by digit.
      where += " AND (c.detail LIKE %s OR (COALESCE(c.field_name, '') NOT IN ('id_card', 'phone')"
               " AND (c.old_value LIKE %s OR c.new_value LIKE %s)) OR " + by_user + ")";
    }
    args.insert(args.end(), 4, contains_pattern(q));
  }
  auto total = cur.execute("SELECT COUNT(*) AS n FROM change_logs c" + where, args).fetchone();
  Args page_args = args;
  page_args.push_back(pg.page_size);
  page_args.push_back(pg.offset());
  Json items = Json::array();
  for (Json& row : cur.execute("SELECT c.*, u.username AS username, u.display_name AS display_name"
                               " FROM change_logs c LEFT JOIN users u ON u.id = c.user_id" +
                                   where + " ORDER BY c.id DESC LIMIT %s OFFSET %s",
                               page_args)
                       .fetchall()) {
    std::string field = as_text(row["field_name"]);
    row["field_label"] = field_label(field);
    if (is_masked_field(field)) {
      auto mask = field == "id_card" ? Services::mask_id_card : Services::mask_phone;
      for (const char* col : {"old_value", "new_value"})
        if (row[col].is_string()) row[col] = mask(row[col].get<std::string>(), plain);
    }
    items.push_back(std::move(row));
  }
  return {{"total", as_int((*total)["n"])}, {"items", std::move(items)}};
}

}  // namespace

void register_routes(App& app, Services& services) {
  std::error_code ec;
  std::filesystem::create_directories(services.config.upload_dir, ec);  // attachments; a failure is ignored

  app.state().write_change = write_change;
  app.state().diff_and_log = diff_and_log;

  app.get("/api/change_logs", [&services](Request& req) -> Reply {
    RequestUser user = services.current_user(req);
    bool plain = Services::can_see_plain(user, online_flag(req));
    return with_db(services.db, [&](Cursor& cur) { return list_change_logs(cur, req, plain); });
  });
}

}  // namespace helin::change_history
