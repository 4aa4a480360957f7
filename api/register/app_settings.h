// Village-wide settings of the `app_settings` table (key and value text),
// and the village record built from them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/store/store.h"

namespace helin {

// The stored value of `key`; `fallback` when the key is absent or its value
// is empty or null.
std::string get_setting(Cursor& cur, const std::string& key, const std::string& fallback = "");

// The (key, value) pairs stored under any of `keys`, in the store's order;
// a null value reads "".
std::vector<std::pair<std::string, std::string>> settings_of(Cursor& cur, const std::vector<std::string>& keys);

// Stores `value` under `key` (one upsert statement on both stores).
void set_setting(Cursor& cur, const std::string& key, const std::string& value);

// `backup_interval_hours` as stored: a whole number (0, 1, 2 ...), read the
// same way by the security status and the automatic backup (which counts 0
// as 1 hour); 24 when the key is absent, empty or holds anything else.
std::int64_t backup_interval_hours(Cursor& cur);

// The village record (OrgRecord): village_name, village_code, village_intro,
// display_title, subtitle, office_lat, office_lng, office_label. The office
// position is served only when both stored values read as numbers within
// -90..90 and -180..180; otherwise both are null.
Json org_record(Cursor& cur);

}  // namespace helin
