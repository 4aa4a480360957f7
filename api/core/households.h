// Households: the list operation, shared by GET /api/households and the
// Excel export, and the household tags other routes show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/http/query_params.h"
#include "api/security/services.h"

namespace helin::core {

struct HouseholdFilter {
  std::string q, building, special, flag, group_id;
  Paging paging{1, 20};
};

// {total, items}: live households matching the filter, ordered by group and
// household number, each with its house, group, live-and-alive member_count,
// special_tags, flag_tags and land_area as a number.
Json list_households(const Services& s, const HouseholdFilter& filter);

// "低保户" and/or "特困户" joined with "、" (empty text when neither).
std::string household_tags(Cursor& cur, std::int64_t household_id);

// 400 "户号已存在：#<id> <head name>" (HttpError) when a live household other
// than `exclude_id` carries the trimmed `household_no` (a blank number
// never). The create and update routes and the recycle bin's restore refuse
// with it, under the register lock.
void refuse_household_no_dupe(Cursor& cur, const std::string& household_no, std::optional<std::int64_t> exclude_id);

}  // namespace helin::core
