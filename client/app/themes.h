// The nine colour themes, the palette type and the user's theme choice kept in
// client_settings.json (roaming settings folder). No user interface here.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace helin::client {

// Role name -> "#RRGGBB". Always holds the 23 roles of ROLES once themed.
using Palette = std::map<std::string, std::string>;

// The 23 colour roles, in their documented order.
extern const std::array<const char*, 23> ROLES;

struct Theme {
  std::string id, name, desc;
  std::array<std::string, 4> swatch;  // darkest first, ending in white
  Palette colors;                     // one value per role
};

// The themes in display order; DEFAULT_THEME_ID is the first.
const std::vector<Theme>& THEMES();
inline constexpr const char* DEFAULT_THEME_ID = "yinxin";

// <roaming>/禾邻系统/client_settings.json; creates the folder (errors ignored).
std::filesystem::path settings_path();
// The settings object; empty when the file is missing, unreadable, not JSON
// or not an object. Key order of the file is kept.
nlohmann::ordered_json load_settings();
// Lays `data`'s keys over the current settings and rewrites the whole file
// (atomically: a crash leaves the old file or the new one). Throws on a
// write failure.
void save_settings(const nlohmann::ordered_json& data);
// The theme to use. Runs the one-time reset to the default theme (writes the
// file once; a write failure still answers the default). Unknown stored ids
// give the default and are not written back.
std::string get_theme_id();
// Stores `theme_id` when it names a theme, else the default; returns the id stored.
std::string set_theme_id(const std::string& theme_id);
// The theme record; empty id: the stored choice; unknown id: the default.
const Theme& get_theme(const std::string& theme_id = "");
// Copies the theme's 23 colours into `colors` (other entries stay); returns its id.
std::string apply_theme_to(Palette& colors, const std::string& theme_id = "");
// id, name, desc, swatch of every theme, in display order.
nlohmann::ordered_json list_themes();

}  // namespace helin::client
