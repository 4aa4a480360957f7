// Change history: the two change writers published on the application state
// and the change-history list. (Moves, deaths, visits and attachments of
// this module live beside them as they come.)
#include "api/routes/change_history.h"

#include <filesystem>

#include "api/http/query_params.h"
#include "api/register/change_log.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"

namespace helin::change_history {

namespace {

// diff_and_log writes through this too, so rows from both hooks reach insert_change with the same
// kChangeValueChars.
void write_change(Cursor& cur, const ChangeRow& row) { insert_change(cur, row, kChangeValueChars); }

// Writes one row for each listed field whose text differs, in the order of `fields`; a field left
// out of the list is never compared. With fields name and phone and only the phone changed, one
// row is written.
void diff_and_log(Cursor& cur, std::optional<std::int64_t> user_id, const std::string& entity_type,
                  std::int64_t entity_id, const Json& old_rec, const Json& new_rec,
                  const std::vector<std::string>& fields, const std::string& action) {
  // A record that is no object, or lacks the field, reads as empty text. A null old_rec thus logs
  // each non-empty field as changed from "", and a partial new_rec logs its absent fields as
  // emptied.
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

// The same `plain` goes into the query's filter and into the masking of each row, so both follow
// one decision.
Json list_change_logs(Cursor& cur, const Request& req, bool plain) {
  Paging pg = paging(req, 50, 200);
  ChangeLogFilter f;
  f.entity_type = query_text(req, "entity_type");
  f.entity_id = query_int(req, "entity_id", 0);
  f.action = query_text(req, "action");
  f.q = query_text(req, "q");
  f.plain = plain;
  auto page = change_log_page(cur, f, pg);
  Json items = Json::array();
  for (Json& row : page.rows) {
    std::string field = as_text(row["field_name"]);
    row["field_label"] = field_label(field);
    mask_change_values(row, plain);
    items.push_back(std::move(row));
  }
  return {{"total", page.total}, {"items", std::move(items)}};
}

Reply change_logs_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return list_change_logs(cur, req, plain); });
}

}  // namespace

void register_routes(App& app, Services& services) {
  std::error_code ec;
  // The error_code overload reports a failure through `ec` where the other one would throw out of
  // the registration.
  std::filesystem::create_directories(services.config.upload_dir, ec);  // attachments; a failure is ignored

  // Bound by reference so that the assignments reach the application's own hooks and not a local
  // copy.
  ChangeHooks& hooks = change_hooks(app);
  hooks.write_change = write_change;
  hooks.diff_and_log = diff_and_log;

  app.get("/api/change_logs", route_to(change_logs_route, services));
}

}  // namespace helin::change_history
