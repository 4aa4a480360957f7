// File names that come from a request.
//
// A route that turns a path parameter or a body field into a file name
// takes it through bare_file_name(), and builds the path with
// file_in_folder(): the name then names one file directly in the route's
// own fixed folder, never a path that climbs out of it.
#pragma once

#include <filesystem>
#include <string>

namespace helin {

// `name` when it is a bare file name: not empty, not "." and holding no
// "/", "\", ".." or NUL (the name as decoded, once, from the request).
// Anything else: HttpError 400 "文件名无效".
const std::string& bare_file_name(const std::string& name);

// `folder` / `name` after bare_file_name(name).
std::filesystem::path file_in_folder(const std::filesystem::path& folder, const std::string& name);

}  // namespace helin
