// The per-resident rosters (veterans, party members, disabled persons) kept in
// step with the resident form, the party-branch resolution, and the grade-1/2
// disability rule with the subsidy records it drives. Every function works on
// the caller's cursor, inside the caller's transaction, so a refusal anywhere
// in a save undoes all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/security/services.h"
#include "api/store/store.h"

namespace helin::roster_sync {

// "现役军人" for the trimmed "现役"/"现役军人", else "退役军人".
std::string normalize_veteran_status(const std::string& value);
// (The party status normaliser is normalize_party_status of common/party_status.h.)

// True when a free-text disability level names grade 1 or 2 ("一级", "视力二级",
// "肢体2", "Ⅱ", "II", "12级"); false for "三级", "21", "I级" and empty text.
bool is_grade_12_disability(const std::string& level);

// The first row of `table` (a roster table name from the code) with this
// resident: deleted when !enabled; otherwise updated with `fields`, or
// inserted with resident_id and `fields` when there is none.
void upsert_by_resident(Cursor& cur, const std::string& table, std::int64_t resident_id, bool enabled,
                        const Json& fields);

// Party columns with the status normalised and the branch resolved: by
// `party_branch_id` (400 "党支部不存在" when unknown), else by the exact
// trimmed `party_branch` name (inserted when missing), else 400 "请选择所属党支部".
Json prepare_party_member_data(Cursor& cur, Json data);

// Brings the current "disabled_nursing" / "disabled_living" records of a
// person in line with the grade-1/2 rule: a severe level updates or opens
// them, any other level ends them today. Records are found by resident id,
// else by ID number; with neither nothing happens.
void sync_disabled_subsidy_benefits(Cursor& cur, std::optional<std::int64_t> resident_id, const std::string& name,
                                    const std::string& id_card, std::optional<std::int64_t> household_id,
                                    const std::string& disability_level, double nursing_amount,
                                    double living_amount, const std::string& source_ref);

// The three rosters and the subsidies of resident `rid` from a validated
// resident body (flags and roster fields as the resident form sends them).
void sync_resident_specials(Cursor& cur, std::int64_t rid, const Json& body);

}  // namespace helin::roster_sync
