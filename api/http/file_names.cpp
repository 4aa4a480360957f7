#include "api/http/file_names.h"

#include "api/http/app.h"

namespace helin {

const std::string& bare_file_name(const std::string& name) {
  // "\" counts as a separator too: a name stored here may be served to, or
  // copied onto, a Windows machine.
  if (name.empty() || name == "." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos)
    throw HttpError(400, "文件名无效");
  return name;
}

std::filesystem::path file_in_folder(const std::filesystem::path& folder, const std::string& name) {
  return folder / bare_file_name(name);
}

}  // namespace helin
