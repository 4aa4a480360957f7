// The built-in slogans of the login page and the workbench's slogan bar.
// No state, no files, no network.
#pragma once

#include <QDate>

#include <string>
#include <vector>

namespace helin::client {

// The 274 distinct slogans (6 to 24 characters each), in their fixed order.
const std::vector<std::string>& SLOGANS();
std::size_t slogan_count();
// A slogan drawn uniformly; never `avoid` when that is a non-empty slogan.
std::string random_slogan(const std::string& avoid = "");
// The slogan of day `d` (today when invalid): the same all day on every PC.
std::string daily_slogan(QDate d = QDate());

}  // namespace helin::client
