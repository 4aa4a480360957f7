// Masking of ID and phone numbers: a viewer, or a request that is not
// online, never sees them plain.
#pragma once

#include <string>
#include <string_view>

#include "api/security/request_user.h"

namespace helin {

// False for a viewer; otherwise the request's online flag.
bool can_see_plain(const RequestUser& user, bool online);
// First 4 and last 4 characters with one * for each hidden one (<8 unchanged).
std::string mask_id_card(const std::string& value, bool plain);
// First 3, "****", last 4 (<7 characters unchanged).
std::string mask_phone(const std::string& value, bool plain);

// Numbers a clerk typed into free text ("身份证 430102198507123456", a
// phone in a remark) reach a caller who may not see plain values masked as
// the columns are: every whole run of digits that reads as an ID number (15
// or 18 digits, or 17 and X) as mask_id_card masks it, every run of exactly
// 11 digits as mask_phone does, unless `plain`. Longer or shorter runs (a
// bank account, a date, a household number) stay as they are.
std::string mask_numbers_in_text(std::string text, bool plain);

// True for a column of free text: every key ending in "remark" or "_info",
// and content, result, reason, death_cause, duty_desc.
bool is_free_text_column(std::string_view key);

// Every string of `row` (an object; anything else is left) under a free-text
// column through mask_numbers_in_text.
void mask_free_text(Json& row, bool plain);

// A change-history row (field_name, old_value, new_value, detail) as its
// field's column is served: ID and phone numbers masked whole, free text and
// the detail by mask_numbers_in_text, unless `plain`.
void mask_change_values(Json& change, bool plain);

}  // namespace helin
