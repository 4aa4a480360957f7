// Operations on a household as a whole. The flags: a household registered
// here whose people live elsewhere (vacant) and one whose people live away
// from the registered address (separated), with the address they live at.
// Change rows go through the household-operation writer (values up to 200
// characters).
#include "api/routes/household_ops.h"

#include <string>

#include "api/http/validate.h"
#include "api/register/change_log.h"

namespace helin::household_ops {

namespace {

const Schema HouseholdFlagsIn = {
    boolean("is_vacant").defaults_to(false),
    boolean("is_separated").defaults_to(false),
    text("actual_address").max_chars(255),
};

std::string flags_text(std::int64_t vacant, std::int64_t separated) {
  return "vacant=" + std::to_string(vacant) + " sep=" + std::to_string(separated);
}

// Sets the flags and the address of household `hid` (soft-deleted or not)
// and writes the one change row, also when nothing changed.
void set_household_flags(Cursor& cur, std::optional<std::int64_t> user, std::int64_t hid, bool vacant,
                         bool separated, const std::string& address) {
  auto row = cur.execute("SELECT id, is_vacant, is_separated FROM households WHERE id = %s", {hid}).fetchone();
  if (!row) throw HttpError(404, "户籍户不存在");
  const std::string before = flags_text(as_int((*row)["is_vacant"]), as_int((*row)["is_separated"]));
  cur.execute("UPDATE households SET is_vacant = %s, is_separated = %s, actual_address = %s WHERE id = %s",
              {vacant ? 1 : 0, separated ? 1 : 0, address, hid});
  insert_change(cur, {user, "household", hid, "update", "flags", before, flags_text(vacant, separated), address},
                kHouseholdOpValueChars);
}

Reply household_flags_route(const Services& s, Request& req) {
  auto user = s.require_write(req);
  std::int64_t hid = req.int_param("hid");
  Json in = validate(req.json(), HouseholdFlagsIn);
  with_db(s.db, [&](Cursor& cur) {
    set_household_flags(cur, user.id, hid, in["is_vacant"].get<bool>(), in["is_separated"].get<bool>(),
                        as_text(in["actual_address"]));
  });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "household", hid, "flags"});
}

}  // namespace

void register_routes(App& app, Services& services) {
  app.put("/api/households/{hid:int}/flags", route_to(household_flags_route, static_cast<const Services&>(services)));
}

}  // namespace helin::household_ops
