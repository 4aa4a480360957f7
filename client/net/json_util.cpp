/*
 * Reads JSON values as a truth value or as text whatever their type, so callers need no type check
 * first.
 */
#include "client/net/json_util.h"

namespace helin::client {

bool truthy(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null: return false;
    case Record::value_t::boolean: return value.get<bool>();
    case Record::value_t::number_integer:
    case Record::value_t::number_unsigned:
    // Read as a double, so 0.5 counts as true instead of being cut to 0.
    case Record::value_t::number_float: return value.get<double>() != 0.0;
    case Record::value_t::string: return !value.get_ref<const std::string&>().empty();
    default: return !value.empty();
  }
}

std::string text_of(const Record& value) {
  // dump() would put quotes round a string, so strings are returned before it.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

std::string text_at(const Record& record, const std::string& key) {
  if (!record.is_object()) return "";
  const auto it = record.find(key);
  return it == record.end() ? "" : text_of(*it);
}

}  // namespace helin::client
