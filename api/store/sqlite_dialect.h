// The SQLite dialect: MySQL-dialect statements, as the handlers write them,
// rewritten for SQLite.
#pragma once

#include <string>
#include <string_view>

namespace helin {

// Rewrites one MySQL-dialect statement into SQLite's dialect, in eight steps
// applied in order: column listing (final when it applies), upsert, FIELD(),
// INSERT IGNORE, CHAR_LENGTH, CAST AS UNSIGNED, GROUP_CONCAT and the %s marks.
// Anything it does not know passes through unchanged.
std::string adapt_sql(std::string_view sql);

}  // namespace helin
