// GET /api/health: the start-up poll's one question, answered without login.
#include "api/core/core_routes.h"

namespace helin::core {

void register_health_routes(App& app, Services& services) {
  app.get("/api/health", [&services](Request&) -> Reply {
    try {
      with_db(services.db, [](Cursor& cur) { cur.execute("SELECT 1 AS ok").fetchone(); });
      return Json{{"ok", true}, {"app", APP_NAME}};
    } catch (const std::exception& e) {
      return Json{{"ok", false}, {"error", e.what()}};
    }
  });
}

}  // namespace helin::core
