/*
 * Finds a field's width by scanning a compile-time list of names and character counts, falling
 * back to the non-text allowance.
 */
#include "api/register/column_widths.h"

#include <utility>

namespace helin::column_widths {

namespace {

// Field, characters: the text columns of houses, households, residents, the
// special rosters, farm subsidies, bank cards, villager groups and party
// branches.
constexpr std::pair<std::string_view, std::size_t> kTextColumns[] = {
    {"building", 64},        {"unit", 32},             {"room_no", 32},          {"address", 255},
    {"remark", 500},         {"household_no", 64},     {"head_name", 64},        {"actual_address", 255},
    {"group_name", 64},      {"name", 64},             {"id_card", 32},          {"phone", 64},
    {"gender", 8},           {"relation", 32},         {"ethnicity", 32},        {"education", 32},
    {"identity_info", 255},  {"work_info", 255},       {"life_status", 16},      {"death_cause", 255},
    {"service_status", 32},  {"military_type", 64},    {"rank_title", 64},       {"disability_level", 64},
    {"merit_info", 500},     {"party_branch", 100},    {"party_status", 32},     {"duty", 64},
    {"introducer", 128},     {"disability_type", 64},  {"certificate_no", 64},   {"category", 64},
    {"support_type", 64},    {"village", 64},          {"household_name", 64},   {"planter_name", 64},
    {"card_no", 64},         {"bank_account", 64},     {"bank_name", 128},       {"status", 32},
};

}  // namespace

// The name is matched exactly and without its table, so a name that several tables share has a
// single width here: gender gives 8 and life_status 16 wherever they occur.
std::size_t field_chars(std::string_view field) {
  for (const auto& [name, chars] : kTextColumns)
    if (name == field) return chars;
  // A text column missing from the list also lands here with 64: a wider column would have good
  // cells refused, and a narrower one would let through cells it cannot hold.
  return kNonTextChars;
}

}  // namespace helin::column_widths
