/*
 * Builds the two opposite deleted_at conditions as SQL text; alias "r" gives "r.deleted_at IS
 * NULL".
 */
#include "api/register/live_rows.h"

namespace helin {

std::string live_condition(const std::string& alias) {
  return (alias.empty() ? std::string() : alias + ".") + "deleted_at IS NULL";
}

std::string binned_condition(const std::string& alias) {
  return (alias.empty() ? std::string() : alias + ".") + "deleted_at IS NOT NULL";
}

}  // namespace helin
