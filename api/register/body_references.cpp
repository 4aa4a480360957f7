/*
 * Checks the record ids a request body carries against their tables and gathers an error entry for
 * each id that finds no row, so one 422 reports them together. A rule per target supplies the
 * table, the live condition and the message, for both the lookup and the error text. An update
 * first reads the old row's links with stored_references and passes them to refuse_missing, which
 * lets an unchanged link through without a query.
 */
#include "api/register/body_references.h"

#include "api/http/app.h"
#include "api/register/live_rows.h"

namespace helin::body_references {

namespace {

struct TargetRule {
  const char* table;
  bool soft_deleted;  // a row is named only while live
  const char* missing;
};

TargetRule rule_of(Target t) {
  switch (t) {
    case Target::household:
      return {"households", true, "户籍户不存在或已删除"};
    case Target::resident:
      return {"residents", true, "居民不存在或已删除"};
    case Target::house:
      return {"houses", false, "房屋不存在"};
    case Target::village_group:
      return {"village_groups", false, "村民小组不存在"};
    case Target::grid:
      return {"grids", false, "网格不存在"};
    case Target::user:
      return {"users", false, "用户不存在"};
    case Target::visit:
      return {"visit_records", false, "走访记录不存在"};
    case Target::party_member:
      return {"party_members", false, "党员档案不存在"};
  }
  return {"", false, ""};
}

bool record_is_there(Cursor& cur, Target target, std::int64_t id) {
  const TargetRule r = rule_of(target);
  // The table name is joined into the text because a placeholder can stand only for a value; it
  // comes from rule_of, not from the request.
  std::string sql = std::string("SELECT 1 AS found FROM ") + r.table + " WHERE id = %s";
  if (r.soft_deleted) sql += " AND " + live_condition("");
  return cur.execute(sql, {id}).fetchone().has_value();
}

}  // namespace

void refuse_missing(Cursor& cur, const Json& body, const std::vector<Reference>& refs, const Json& stored) {
  Json errors = Json::array();
  for (const Reference& ref : refs) {
    auto it = body.find(ref.field);
    if (it == body.end() || !it->is_number_integer()) continue;
    const std::int64_t id = it->get<std::int64_t>();
    if (ref.zero_is_none && id == 0) continue;
    // A stored household_id of 7 sent again as 7 passes even if household 7 has since gone to the
    // recycle bin; changing it to 8 is looked up.
    if (stored.is_object() && stored.contains(ref.field) && !stored[ref.field].is_null() &&
        as_int(stored[ref.field]) == id)
      continue;
    if (record_is_there(cur, ref.target, id)) continue;
    errors.push_back({{"loc", {"body", ref.field}}, {"msg", rule_of(ref.target).missing}, {"type", "value_error.reference"}});
  }
  if (!errors.empty()) throw HttpError(422, std::move(errors));
}

Json stored_references(Cursor& cur, const std::string& table, std::int64_t id, const std::vector<Reference>& refs) {
  std::string columns;
  // `refs` must not be empty, or the select list would be empty and the statement invalid.
  for (const Reference& ref : refs) columns += (columns.empty() ? "" : ", ") + ref.field;
  auto row = cur.execute("SELECT " + columns + " FROM " + table + " WHERE id = %s", {id}).fetchone();
  // A null Json fails refuse_missing's is_object() test, so without a stored row each id is looked
  // up.
  return row ? std::move(*row) : Json();
}

std::optional<Target> attachment_target(const std::string& entity_type) {
  if (entity_type == "resident") return Target::resident;
  if (entity_type == "household") return Target::household;
  if (entity_type == "house") return Target::house;
  if (entity_type == "visit") return Target::visit;
  return std::nullopt;
}

}  // namespace helin::body_references
