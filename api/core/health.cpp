// GET /api/health: the start-up poll's one question, answered without login.
#include "api/core/core_routes.h"

namespace helin::core {

namespace {

Reply health_route(const App& app, const Services& services, const Request&) {
  try {
    with_db(services.db, [](Cursor& cur) { cur.execute("SELECT 1 AS ok").fetchone(); });
    return Json{{"ok", true}, {"app", APP_NAME}};
  } catch (const std::exception& e) {
    // Anyone may ask, so the store's own words (file paths, host names,
    // the database account) go to the error log, not into the reply.
    app.log_error(std::string("health: ") + e.what());
    return Json{{"ok", false}, {"error", "数据库不可用"}};
  }
}

}  // namespace

void register_health_routes(App& app, Services& services) {
  app.get("/api/health", route_to(health_route, app, services));
}

}  // namespace helin::core
