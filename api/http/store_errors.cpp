#include "api/http/store_errors.h"

#include <cctype>
#include <string>

namespace helin {

namespace {

// The column a MySQL message names after "for column ", quoted with '…' or
// as `db`.`table`.`column`; empty when there is none.
std::string named_column(std::string_view msg) {
  constexpr std::string_view kMarker = "for column ";
  size_t at = msg.find(kMarker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = msg.substr(at + kMarker.size());
  if (rest.empty() || (rest[0] != '\'' && rest[0] != '`')) return "";
  std::string last;
  // Walk the quoted parts joined by dots; the last one is the column.
  while (!rest.empty() && (rest[0] == '\'' || rest[0] == '`')) {
    char quote = rest[0];
    size_t end = rest.find(quote, 1);
    if (end == std::string_view::npos) return "";
    last = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
    if (rest.empty() || rest[0] != '.') break;
    rest.remove_prefix(1);
  }
  for (char c : last)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return "";
  return last;
}

}  // namespace

nlohmann::json refused_value_detail(std::string_view store_message) {
  std::string column = named_column(store_message);
  nlohmann::json loc = column.empty() ? nlohmann::json::array({"body"}) : nlohmann::json::array({"body", column});
  return nlohmann::json::array(
      {{{"loc", std::move(loc)}, {"msg", "值超出该项允许的长度或范围"}, {"type", "value_error.store"}}});
}

}  // namespace helin
