/*
 * Checks a requested file name before joining it to a folder.
 */
#include "api/http/file_names.h"

#include "api/http/app.h"
#include "api/http/request_guards.h"

namespace helin {

const std::string& bare_file_name(const std::string& name) {
  if (!is_bare_file_name(name)) throw HttpError(400, "文件名无效");
  return name;
}

std::filesystem::path file_in_folder(const std::filesystem::path& folder, const std::string& name) {
  // An absolute name would make operator/ discard the folder, so the check comes first.
  return folder / bare_file_name(name);
}

}  // namespace helin
