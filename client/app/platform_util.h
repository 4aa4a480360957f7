// Which kind of client this is: the Windows 7 build (no medical-insurance
// check; the update check prefers the Windows 7 packages) or the ordinary
// one. Every call looks again; nothing is cached.
#pragma once

#include <filesystem>

namespace helin::client {

// True when HELIN_WIN7, trimmed and lower-cased, is "1", "true", "yes" or
// "win7"; otherwise when a file named win7.mode lies in the program's folder
// or its _internal subfolder (a failing file test counts as absent).
bool is_win7_build();
// The same with the program's folder given.
bool is_win7_build(const std::filesystem::path& program_dir);
// Windows 6.1 or older. Always false on this platform.
bool is_windows7_or_older();
// is_win7_build() or is_windows7_or_older().
bool is_win7_client();
// The medical-insurance check exists: not is_win7_client().
bool yibao_enabled();

}  // namespace helin::client
