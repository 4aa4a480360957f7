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
  // Whether the caller sees plain values: else numbers typed into a
  // household's remark are masked (mask_free_text).
  bool plain = true;
};

// {total, items}: live households matching the filter, ordered by group and
// household number, each with its house, group, live-and-alive member_count,
// special_tags, flag_tags and land_area as a number.
Json list_households(const Services& s, const HouseholdFilter& filter);

// "低保户" and/or "特困户" joined with "、" (empty text when neither).
std::string household_tags(Cursor& cur, std::int64_t household_id);

}  // namespace helin::core
