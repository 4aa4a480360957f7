// Files written whole: private temporary files and crash-safe replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace helin::platform {

// The user's private temporary folder (<temp>/helin-<uid>, mode 0700), made
// on first use. Throws std::runtime_error when the folder exists but is a
// link, belongs to someone else or is open to others: files put there would
// be readable or replaceable by another user.
std::filesystem::path private_temp_dir();

// A new file of mode 0600 in the private temporary folder with an
// unpredictable name ending in `suffix`, holding `contents`. Throws on failure.
std::filesystem::path make_private_temp_file(std::string_view suffix, std::string_view contents = {});

// Replaces `target` with `contents` so that a crash at any moment leaves
// either the old file or the new one, never a part: the bytes go to a
// temporary file in the same folder (mode 0600), are flushed to disk, then
// renamed over the target, and the folder entry is flushed. Throws
// std::system_error (the code errno's, ENOSPC for a full disk) and leaves
// the target as it was, and no temporary file, on any failure.
void replace_file(const std::filesystem::path& target, std::string_view contents);

// Writes `contents` under `target` as replace_file does (a crash leaves no
// part under the name), but never over a file already there: false, with
// nothing written, when `target` exists, even when another process takes
// the name at the same moment. Throws std::runtime_error on any other
// failure.
bool write_new_file(const std::filesystem::path& target, std::string_view contents);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace helin::platform
