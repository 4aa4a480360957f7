// Small helpers for the client's JSON settings files and reply records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace helin::client {

// Replies and settings keep their key order as the server or the file gave it.
using Record = nlohmann::ordered_json;

// Truth of a stored value as the settings files mean it: null, false, 0, "",
// empty lists and empty objects are false; everything else is true.
bool truthy(const Record& value);
// The text form of a value: a string as it is, null as "", anything else as
// its JSON text (1, true, [..]).
std::string text_of(const Record& value);
// `value` under `key` as text; "" when `record` is no object or lacks the key.
std::string text_at(const Record& record, const std::string& key);
// A file's whole content; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Replaces `path` whole: writes a sibling temporary file and renames it over,
// so a crash or full disk leaves the old file or the new one, never half of
// one. Throws std::runtime_error on failure.
void write_file_atomic(const std::filesystem::path& path, const std::string& content);

}  // namespace helin::client
