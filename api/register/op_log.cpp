#include "api/register/op_log.h"

#include "api/http/validate.h"

namespace helin {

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
