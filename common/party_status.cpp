/*
 * Translates between stored spellings and party statuses through one fixed table, read forwards to
 * normalize a value and backwards to list the spellings of a status.
 */
#include "common/party_status.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace helin {

namespace {

const std::vector<std::pair<std::string, std::string>>& aliases() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"", "正式党员"},          {"正式", "正式党员"},         {"正式党员", "正式党员"},
      {"预备", "预备党员"},      {"预备党员", "预备党员"},     {"积极分子", "入党积极分子"},
      {"入党积极分子", "入党积极分子"}, {"极积分子", "入党积极分子"}, {"发展对象", "入党积极分子"},
  };
  return table;
}

}  // namespace

std::string normalize_party_status(const nlohmann::json& stored) {
  // A number or a flag never spells a status: it means the first, as an
  // unknown text does.
  const std::string v = stored.is_string() ? trim_copy(stored.get<std::string>()) : "";
  // The match is exact, so 发展对象 gives 入党积极分子, while a value that is not text arrives as the empty
  // spelling and takes the first row.
  for (const auto& [spelling, status] : aliases())
    if (spelling == v) return status;
  return PARTY_STATUSES[0];
}

std::vector<std::string> party_status_spellings(const std::string& status, bool with_empty) {
  std::vector<std::string> out;
  // Table order is kept: 预备党员 gives 预备, then 预备党员. An unknown status gives an empty list.
  for (const auto& [spelling, s] : aliases())
    if (s == status && (with_empty || !spelling.empty())) out.push_back(spelling);
  return out;
}

}  // namespace helin
