#include "client/app/platform_util.h"

#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <system_error>

#include "common/platform/folders.h"

namespace helin::client {

bool is_win7_build() { return is_win7_build(platform::program_dir()); }

bool is_win7_build(const std::filesystem::path& dir) {
  const QString flag = qEnvironmentVariable("HELIN_WIN7").trimmed().toLower();
  if (flag == "1" || flag == "true" || flag == "yes" || flag == "win7") return true;
  // The Windows package also looks in the folder it unpacks itself into; a
  // build installed as plain files has only these two.
  for (const auto& marker : {dir / "win7.mode", dir / "_internal" / "win7.mode"}) {
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return true;
  }
  return false;
}

bool is_windows7_or_older() { return false; }

bool is_win7_client() { return is_win7_build() || is_windows7_or_older(); }

bool yibao_enabled() { return !is_win7_client(); }

}  // namespace helin::client
