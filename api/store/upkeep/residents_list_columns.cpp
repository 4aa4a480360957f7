#include "api/store/upkeep/residents_list_columns.h"

#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/residents_birth_day.h"

namespace helin::residents_list_columns {

std::string mysql_status(const std::string& a) {
  // index_keys names a column "<alias>.<column>": "r." is alias "r".
  return index_keys::resident_list_status(a.empty() ? a : a.substr(0, a.size() - 1));
}

std::string mysql_birth_day(const std::string& a) { return residents_birth_day::mysql_list_number(a); }

}  // namespace helin::residents_list_columns
