// Small helpers for the client's JSON settings files and reply records.
#pragma once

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

}  // namespace helin::client
