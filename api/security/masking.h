// Masking of ID and phone numbers: a viewer, or a request that is not
// online, never sees them plain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http/app.h"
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
// the columns are, unless `plain`: each whole run of digits that reads as an
// ID number (15 or 18 digits, or 17 and X) keeps its first and last four
// characters, each run of exactly 11 digits its first three and last four,
// the rest one "*" per digit. Digits may be full-width (１３８…), and a number
// may be typed in the groups people write it in, one blank or hyphen
// between them (U+3000 and "－" count as well): a phone as 3, 4 and 4 digits
// ("138 1234 5678", "138-1234-5678"), an ID number as 6, 8 and 4
// ("430102 19850712 3456"); "+86" fused to a phone ("+8613812345678")
// leaves the 11 digits after it masked. Separators and the other characters
// stay where they were; runs of other lengths (a bank account, a date, a
// household number) stay as they are. Linear in the text's length.
std::string mask_numbers_in_text(std::string text, bool plain);

// mask_numbers_in_text(`text`, false), or nullopt when nothing in it is to
// be masked (the text needs no copy).
std::optional<std::string> masked_numbers(std::string_view text);

// The filter of every reply to a viewer (set by current_user): every text
// of its JSON body (each string at any depth; object keys, and the `token`
// and `unlock_token` a reply hands the caller, left as they are) and every
// text cell of its workbook through mask_numbers_in_text. A column the
// route masked already (mask_id_card, mask_phone) holds no run this masks
// again, so it reaches the viewer exactly as the route made it.
void mask_viewer_reply(Reply& reply);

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
