// libFuzzer target: the update manifest as the update site sends it, the
// package choice made from it, the version numbers it carries and the name
// a package is saved under. Stand-alone:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/update_manifest_fuzz.cpp \
//     client/update/check_update.cpp client/update/setup_download.cpp client/net/json_util.cpp \
//     common/platform/temp_files.cpp common/platform/private_files.cpp \
//     $(pkg-config --cflags --libs cpp-httplib) -lssl -lcrypto -o update_manifest_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/update/check_update.h"
#include "client/update/setup_download.h"

namespace {

using helin::client::Record;
namespace cu = helin::client::check_update;

void check_choice(const Record& manifest, bool win7) {
  const Record choice = cu::pick_download(manifest, win7);
  if (choice.is_null()) return;
  // A choice is one of the manifest's own packages, with an address.
  if (!choice.is_object() || helin::client::text_at(choice, "url").empty()) std::abort();
  bool found = false;
  for (const Record& item : manifest["items"]) found = found || item == choice;
  if (!found) std::abort();
  const std::string name = helin::client::setup_download::setup_file_name(helin::client::text_at(choice, "url"));
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (cu::MAX_MANIFEST_BYTES + 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const cu::Version v = cu::parse_version(text);
  if (v.size() < 3 || v.size() > 4) std::abort();
  const std::string_view half = text.substr(0, size / 2), rest = text.substr(size / 2);
  if (cu::is_newer(half, rest) && cu::is_newer(rest, half)) std::abort();

  Record manifest;
  try {
    manifest = cu::read_manifest(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!manifest.is_object()) std::abort();
  if (const auto it = manifest.find("items"); it != manifest.end() && it->is_array() && it->size() > cu::MAX_ITEMS)
    std::abort();
  check_choice(manifest, false);
  check_choice(manifest, true);
  try {
    const Record r = cu::check_result(manifest, "1.5.55", false);
    if (helin::client::text_at(r, "remote").empty()) std::abort();
    if (r["newer"].get<bool>() && r["same"].get<bool>()) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
