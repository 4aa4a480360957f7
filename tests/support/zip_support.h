// ZIP archives made and read with libzip, as another program would: older
// plain backups, archives of several members, and reading a backup back.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace helin::test {

using Members = std::vector<std::pair<std::string, std::string>>;

// An archive of `members` (name, content), each deflated, in order.
std::string zip_archive(const Members& members);

// Every member of `archive` with its content, in order; fails the test when
// libzip cannot read it. `methods` receives each member's compression method.
Members unzip(const std::string& archive, std::vector<int>* methods = nullptr);

}  // namespace helin::test
