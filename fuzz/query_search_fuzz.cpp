// Query parameters and the list search: the typed readers must refuse
// (HttpError 422) or return values in their bounds, and a search pattern
// must match its text literally: every % _ and ! of the text escaped, and
// one pattern argument for each LIKE of the condition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/http/query_params.h"
#include "api/store/sql_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  helin::RawRequest raw;
  for (const char* name : {"page", "online", "group_id"}) raw.params.emplace(name, value);
  helin::Request req(raw);
  try {
    std::int64_t page = helin::query_int(req, "page", 1, 1, 500);
    check(page >= 1 && page <= 500);
  } catch (const helin::HttpError& e) {
    check(e.status == 422);
  }
  try {
    helin::online_flag(req);
  } catch (const helin::HttpError& e) {
    check(e.status == 422);
  }
  try {
    if (auto id = helin::digits_filter("group_id", value)) check(*id >= 0);
  } catch (const helin::HttpError& e) {
    check(e.status == 422);
  }

  // Every mark of the text comes back escaped, between the two wildcards.
  std::string pattern = helin::contains_pattern(value);
  check(pattern.size() >= 2 && pattern.front() == '%' && pattern.back() == '%');
  std::string inner = pattern.substr(1, pattern.size() - 2), unescaped;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '!') {
      check(i + 1 < inner.size() && (inner[i + 1] == '!' || inner[i + 1] == '%' || inner[i + 1] == '_'));
      c = inner[++i];
    } else {
      check(c != '%' && c != '_');
    }
    unescaped += c;
  }
  check(unescaped == value);

  // The condition's text never depends on the searched text (it travels as
  // arguments, one per mark), only on whether the caller sees plain values.
  const bool blank = value.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  for (bool plain : {true, false}) {
    helin::Args args;
    std::string sql = helin::text_search(
        value, {"name", helin::SearchColumn("id_card").masked(), helin::SearchColumn("phone").masked_unless("1 = 1")},
        plain, args);
    const char* want = blank   ? ""
                       : plain ? "(name LIKE %s ESCAPE '!' OR id_card LIKE %s ESCAPE '!' OR phone LIKE %s ESCAPE '!')"
                               : "(name LIKE %s ESCAPE '!' OR (1 = 1 AND phone LIKE %s ESCAPE '!'))";
    check(sql == want);
    check(count(sql, "%s") == args.size());
  }
  return 0;
}
