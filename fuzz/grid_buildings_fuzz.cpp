// The `buildings` field of a grid body: the raw bytes parsed as JSON, then
// normalize_buildings() on the whole value and on a body's field. The only
// refusal allowed is the 422 HttpError; an accepted list must keep the
// promises of grid_buildings.h (no empty or untrimmed name, caps held, and
// the ","-joined copy splits back into the same names when no name holds a
// comma).
//
// Until the fuzz harness builds it, it compiles on its own:
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I. fuzz/grid_buildings_fuzz.cpp \
//     api/register/grid_buildings.cpp api/http/validate.cpp api/http/app.cpp api/store/store.cpp \
//     common/text.cpp common/url_text.cpp common/platform/folders.cpp $(pkg-config --cflags --libs cpp-httplib)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/http/app.h"
#include "api/http/validate.h"
#include "api/register/grid_buildings.h"

namespace {

using helin::Json;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_trimmed(const std::string& s) {
  const std::string ws = " \t\r\n\f\v";
  return !s.empty() && ws.find(s.front()) == std::string::npos && ws.find(s.back()) == std::string::npos;
}

void run(const Json& value) {
  try {
    auto names = helin::normalize_buildings(value);
    check(names.size() <= helin::kMaxGridBuildings);
    bool commas = false;
    for (const std::string& n : names) {
      check(is_trimmed(n));
      check(helin::utf8_length(n) <= helin::kMaxBuildingChars);
      commas = commas || n.find(',') != std::string::npos || n.find("，") != std::string::npos;
    }
    std::string joined = helin::join_buildings(names, ",");
    check(joined.size() <= helin::kMaxBuildingTextBytes);
    if (!commas) check(helin::split_building_text(joined) == names);
  } catch (const helin::HttpError& e) {
    check(e.status == 422 && e.detail.is_array() && !e.detail.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    run(parsed);
    if (parsed.is_object() && parsed.contains("buildings")) run(parsed["buildings"]);
  }
  // The same bytes as one typed text.
  run(Json(text));
  return 0;
}
