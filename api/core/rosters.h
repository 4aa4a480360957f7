// The generic special-roster operations over the registry (special_registry.h): one
// list, create, update and delete serve every roster kind, the civil-relief
// kinds included. Each opens its own connection block; callers attach the
// operation-log row after it returned (register_special_routes does).
#pragma once

#include <cstdint>
#include <string>

#include "api/http/query_params.h"
#include "api/register/special_registry.h"
#include "api/security/request_user.h"

namespace helin::core {

struct SpecialPage {
  std::string q;
  bool online = true;
  Paging paging;
  std::string service_status;  // veterans only: "退役军人" / "现役军人" filter
};

// {total, items, online}: rows whose search columns contain q, newest id
// first, serialised with the kind's mask flag.
Json list_special(const Services& s, const SpecialKind& kind, const SpecialPage& page, const RequestUser& user);

// Inserts a row from a validated body (kind.model) and returns its id.
// The person's or household's own fields are taken from the register.
// Refuses with 400 (no or unknown resident/household, already listed) and
// the kind's own refusals. `detail` receives the create log's detail.
std::int64_t create_special(const Services& s, const SpecialKind& kind, const Json& body, std::string& detail);

// Overwrites the stored fields of row `rid` (civil-relief kinds keep their
// link). 404 "<label>不存在" for a missing row.
void update_special(const Services& s, const SpecialKind& kind, std::int64_t rid, const Json& body);

// Ends the row's current benefit records of the kind's types and deletes
// the row. 404 "<label>不存在" for a missing row.
void delete_special(const Services& s, const SpecialKind& kind, std::int64_t rid);

// GET/POST /api/{kind}, PUT/DELETE /api/{kind}/{rid:int} for one kind.
void register_special_routes(App& app, const Services& s, const SpecialKind& kind);

}  // namespace helin::core
