// The user's folders, in their Linux form (XDG base directories).
#pragma once

#include <filesystem>

namespace helin::platform {

// The per-user local application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_appdata_dir();
// The per-user roaming settings folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path roaming_dir();
// The data folder 禾邻系统/data under the local application-data folder,
// made with its parents on first use, owner-only (0700) like 禾邻系统.
std::filesystem::path data_dir();
// The same folder's path, without making it.
std::filesystem::path data_dir_path();
// The folder of the running program.
std::filesystem::path program_dir();

}  // namespace helin::platform
