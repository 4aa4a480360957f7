// The query string of a list request: split and URL-decoded as the
// transport does (parse_query), then read through the typed parameter
// helpers that every list route uses. Refusals are 422 HttpErrors only; what
// is accepted lies within its bounds, and the row offset never overflows.
// The same bytes as a path: decoding never lengthens it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/http/app.h"
#include "api/http/http_message.h"
#include "api/http/query_params.h"
#include "api/store/sql_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <typename F>
void refused_only_by_422(F&& read) {
  try {
    read();
  } catch (const helin::HttpError& e) {
    check(e.status == 422 && e.detail.is_array() && e.detail.size() == 1);
    (void)e.detail.dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(helin::decode_path(text).size() <= text.size());
  helin::RawRequest raw;
  raw.method = "GET";
  raw.params = helin::parse_query("/api/residents?" + text);
  check(raw.params.size() <= helin::kMaxQueryParams);
  for (const auto& [name, value] : raw.params) check(!name.empty());
  helin::Request req(raw);

  refused_only_by_422([&] {
    helin::Paging pg = helin::paging(req, 50, 200);
    check(pg.page >= 1 && pg.page_size >= 1 && pg.page_size <= 200);
    check(pg.offset() >= 0);
  });
  refused_only_by_422([&] {
    std::int64_t year = helin::query_int(req, "year", 2024, 1900, 2100);
    check(year >= 1900 && year <= 2100);
  });
  refused_only_by_422([&] { (void)helin::query_int(req, "id", -1); });
  std::string q = helin::query_text(req, "q");
  check(q.empty() || (q.front() != ' ' && q.back() != ' '));
  (void)helin::contains_pattern(q);
  return 0;
}
