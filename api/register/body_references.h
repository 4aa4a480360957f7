// References a request body makes to records of the register (a resident's
// household, a dispute's resident, an attachment's record ...): each one
// that is set must name a record that is there, or the body is refused with
// 422 naming its field, in the shape of the body validation's errors. A
// reference to nothing filed the record under a household, resident or grid
// that no list, dossier or figure could find again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::body_references {

// What a reference names: households and residents while live (not in the
// recycle bin), any row of the others.
enum class Target { household, resident, house, village_group, grid, user, visit, party_member };

struct Reference {
  std::string field;  // the body's key
  Target target;
  bool zero_is_none = false;  // 0 stands for "no record" (a visit's household and resident)
};

// Refuses with HttpError(422, [{loc: ["body", field], msg, type:
// "value_error.reference"}, ...]) every reference of `refs` whose value in
// `body` (validated: a whole number or null) is a number that names no such
// record; null and absent values pass, and so does a value equal to the
// same field of `stored` (the row an update rewrites, null for a new one):
// an update that keeps a record's link as it was files nothing anew. Runs
// on the caller's cursor, inside the block that writes, so the record
// checked is the one written against.
void refuse_missing(Cursor& cur, const Json& body, const std::vector<Reference>& refs, const Json& stored = nullptr);

// The fields of `refs` as row `id` of `table` (a fixed name of the code)
// holds them, for refuse_missing's `stored`; null when there is no such row.
Json stored_references(Cursor& cur, const std::string& table, std::int64_t id, const std::vector<Reference>& refs);

// The target an attachment's entity_type names ("resident", "household",
// "house", "visit"), or nullopt for any other word.
std::optional<Target> attachment_target(const std::string& entity_type);

}  // namespace helin::body_references
