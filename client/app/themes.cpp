/*
 * Keeps the colour themes as constant tables and the user's choice among them as a JSON file. The
 * tables are turned once into theme records, and lookups by id hand out references into that one
 * list. A stored id is checked against the list when it is read and when it is written, so an
 * unknown one ends as the default theme. Settings changes go through a read, merge and rewrite of
 * the whole file, which keeps keys that belong to other code.
 */
#include "client/app/themes.h"

#include "client/net/json_util.h"
#include "common/platform/temp_files.h"
#include "common/platform/folders.h"

namespace helin::client {

// The position of a role here is its row number in kColors; nothing else ties the two together.
// Adding, removing or moving a role means doing the same to the row there, and to the size 23 in
// both places and in the header.
const std::array<const char*, 23> ROLES = {
    "bg",          "panel",     "ink",       "ink2",      "muted",          "line",
    "accent",      "accent_hover", "accent_soft", "accent_glow", "sidebar",  "sidebar2",
    "side_text",   "side_muted", "danger",   "stat",      "hero_band",      "topbar",
    "card_member", "card_head", "card_head_line", "card_deceased", "login_stripe"};

namespace {

// Every Row must list this many values: a shorter one still compiles and leaves null pointers at
// its end, which build_themes would then turn into strings.
constexpr std::size_t kThemes = 9;
using Row = std::array<const char*, kThemes>;

// Column k of every row belongs to the k-th theme of kIds, so the tables read
// as one row per role, exactly as the colour chart is laid out.
constexpr std::array<const char*, kThemes> kIds = {"yinxin", "haiyan",  "qingshi", "daoxiang", "qingci",
                                                  "zhuying", "chayan", "yuebai",  "shihong"};
constexpr Row kNames = {"政务朱红", "政务海蓝", "青石政务", "金穗公文", "青瓷公文",
                        "松柏政务", "茶褐公文", "素灰公文", "柿红公文"};
constexpr Row kDescs = {"正红金饰 · 公文庄重（默认）", "深蓝白底 · 门户清朗", "青绿稳重 · 村务清新",
                        "暖金正色 · 秋收稳重",         "青瓷蓝灰 · 清爽端正", "深绿端庄 · 松竹书卷",
                        "茶褐沉稳 · 山野政务",         "冷灰克制 · 极简公文", "暖橙正色 · 乡土政务"};
// The first two rows repeat the sidebar and accent rows of kColors. Nothing links them, so a
// change to either colour has to be made in both tables for the preview to match the theme.
constexpr std::array<Row, 4> kSwatch = {{
    {"#7A1212", "#0B2C5A", "#0A3D36", "#4A3808", "#1A3C48", "#14301C", "#2A2418", "#1E293B", "#5C2810"},
    {"#C8102E", "#1B6BDB", "#0D8F82", "#C8922A", "#2A8A9A", "#1E7A45", "#6B5A3A", "#334155", "#C65A2E"},
    {"#FFF1F0", "#E8F1FC", "#E6F4F1", "#FBF5E8", "#E8F4F4", "#E8F2EC", "#F2EDE4", "#EEF2F6", "#FFF4EC"},
    {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
}};
// In ROLES order.
constexpr std::array<Row, 23> kColors = {{
    {"#F5F0EB", "#E8EEF5", "#E6F0ED", "#F5EFE0", "#E8F0F0", "#E8EFEA", "#F0EBE3", "#EEF2F6", "#F5EBE4"},  // bg
    {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"},  // panel
    {"#1A1212", "#0A1E36", "#0A2420", "#2A2008", "#0E2A2E", "#0C1610", "#1A1810", "#0F172A", "#1F120C"},  // ink
    {"#5C1A1A", "#1A3A6A", "#1A4A42", "#6A4E14", "#1E4A50", "#1E4A2C", "#4A4030", "#334155", "#6A3A20"},  // ink2
    {"#8A5A55", "#5A7A9A", "#5A7A74", "#8A7040", "#5A7A7E", "#5A7A60", "#7A6A55", "#64748B", "#9A7058"},  // muted
    {"#E8C8C4", "#B8D0E8", "#B8D8D0", "#E0D0A0", "#B0D0D4", "#B0D0B8", "#D0C4B0", "#CBD5E1", "#E0C8B0"},  // line
    {"#C8102E", "#1B6BDB", "#0D8F82", "#C8922A", "#2A8A9A", "#1E7A45", "#6B5A3A", "#334155", "#C65A2E"},  // accent
    {"#A50E26", "#1557B8", "#0A7368", "#A87820", "#217080", "#186338", "#55482E", "#1E293B", "#A84820"},  // accent_hover
    {"#FFE0E0", "#D6E8FF", "#D4F0EA", "#F5E6C0", "#D4ECF0", "#D4EAD8", "#E8DED0", "#E2E8F0", "#F5DCC8"},  // accent_soft
    {"#E8B84A", "#C9A227", "#C9A227", "#E8C56A", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#E8B84A"},  // accent_glow
    {"#7A1212", "#0B2C5A", "#0A3D36", "#4A3808", "#1A3C48", "#14301C", "#2A2418", "#1E293B", "#5C2810"},  // sidebar
    {"#9B1B1B", "#143A6E", "#0F5248", "#6A5018", "#254E5C", "#1E4530", "#3E3628", "#334155", "#7A3820"},  // sidebar2
    {"#FFF5F0", "#F0F6FF", "#E8FFF8", "#FFF8E8", "#E8F8F8", "#E8F8EC", "#F5F0E8", "#F1F5F9", "#FFF4EC"},  // side_text
    {"#F0C8A8", "#A8C8E8", "#A0D4C8", "#E0C888", "#A0C8D0", "#A0C8A8", "#C8B898", "#94A3B8", "#E0B898"},  // side_muted
    {"#8B0000", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E"},  // danger
    {"#FFF5F2", "#F0F6FC", "#F0F8F6", "#FAF6EC", "#F0F6F6", "#F0F6F2", "#F6F2EC", "#F8FAFC", "#FFF6F0"},  // stat
    {"#C8102E", "#1B6BDB", "#0D8F82", "#C8922A", "#2A8A9A", "#1E7A45", "#6B5A3A", "#334155", "#C65A2E"},  // hero_band
    {"#FFF8F6", "#F5F8FC", "#F4FAF8", "#FAF6EC", "#F4F8F8", "#F4F8F5", "#F6F2EC", "#F8FAFC", "#FFF8F4"},  // topbar
    {"#FFE8E4", "#DCE8F8", "#D8EEE8", "#F0E6C8", "#D8E8E8", "#D8E8DC", "#E8E0D4", "#E2E8F0", "#F0DCC8"},  // card_member
    {"#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0"},  // card_head
    {"#C9A227", "#C9A227", "#C9A227", "#A87820", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#C9A227"},  // card_head_line
    {"#EEEAE8", "#E8EAED", "#E8ECEB", "#EEEBE6", "#E8ECEB", "#EBEEED", "#E9ECE9", "#E8EAEC", "#EEEAE6"},  // card_deceased
    {"#5C0E0E", "#082040", "#062824", "#3A2C08", "#122830", "#0E2014", "#1E1A12", "#0F172A", "#3A1A0C"},  // login_stripe
}};

// Turns the tables by a quarter: one column across all of them becomes one Theme. For k = 1 that
// gives "haiyan" with the swatch #0B2C5A, #1B6BDB, #E8F1FC, #FFFFFF and colors["bg"] = "#E8EEF5".
std::vector<Theme> build_themes() {
  std::vector<Theme> out;
  for (std::size_t k = 0; k < kThemes; ++k) {
    Theme t{kIds[k], kNames[k], kDescs[k], {}, {}};
    for (std::size_t s = 0; s < 4; ++s) t.swatch[s] = kSwatch[s][k];
    for (std::size_t r = 0; r < ROLES.size(); ++r) t.colors[ROLES[r]] = kColors[r][k];
    out.push_back(std::move(t));
  }
  return out;
}

// Exact, case-sensitive match; null when no theme has the id, which includes the empty id. The
// pointer leads into the static list of THEMES(), so it stays valid while the program runs.
const Theme* find_theme(const std::string& id) {
  for (const auto& t : THEMES())
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace

// Built on the first call, with the language guarding against two threads building it at once, and
// constant afterwards. find_theme and get_theme rely on this when they hand out pointers and
// references to its elements.
const std::vector<Theme>& THEMES() {
  static const std::vector<Theme> themes = build_themes();
  return themes;
}

// The error_code overload keeps a failed folder creation from throwing, so reading settings can
// still go on to its empty result.
std::filesystem::path settings_path() {
  auto dir = platform::roaming_dir() / "禾邻系统";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / "client_settings.json";
}

nlohmann::ordered_json load_settings() {
  const auto text = platform::read_file(settings_path());
  if (!text) return nlohmann::ordered_json::object();
  // With exceptions off, broken JSON yields a discarded value, which is not an object; the one
  // check below therefore covers both bad syntax and a valid file holding, say, a list.
  auto data = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return data.is_object() ? data : nlohmann::ordered_json::object();
}

// The merge is by top-level key: a nested object in `data` replaces the stored one whole. Existing
// keys keep their place and new ones go to the end.
void save_settings(const nlohmann::ordered_json& data) {
  auto current = load_settings();
  for (const auto& [key, value] : data.items()) current[key] = value;
  platform::replace_file(settings_path(), current.dump(2));
}

std::string get_theme_id() {
  const auto settings = load_settings();
  // value() throws on anything but an object; load_settings returns an object in every case, so a
  // missing file simply reads as a missing flag.
  if (!truthy(settings.value("theme_gov_v12", Record()))) {
    try {
      // The flag goes into the same write as the default id, so once this succeeds later calls
      // skip the reset and read the stored choice.
      save_settings({{"theme_id", DEFAULT_THEME_ID}, {"theme_gov_v12", 1}});
    } catch (const std::exception&) {
      // The client needs a theme before any window exists: run on the
      // default without saving; the reset is tried again next start.
    }
    return DEFAULT_THEME_ID;
  }
  const std::string id = text_at(settings, "theme_id");
  return find_theme(id) ? id : DEFAULT_THEME_ID;
}

// Writes the reset flag along with the id. Without it the next get_theme_id would take the reset
// branch and overwrite the choice just made. A failed write throws out of here, so a returned id
// has been stored.
std::string set_theme_id(const std::string& theme_id) {
  const std::string id = find_theme(theme_id) ? theme_id : DEFAULT_THEME_ID;
  save_settings({{"theme_id", id}, {"theme_gov_v12", 1}});
  return id;
}

const Theme& get_theme(const std::string& theme_id) {
  // An empty id reads the settings file on each call, and may write it too when the reset is still
  // due.
  const std::string id = theme_id.empty() ? get_theme_id() : theme_id;
  if (const Theme* t = find_theme(id)) return *t;
  // Reached for an unknown id passed by the caller. The first theme has to stay DEFAULT_THEME_ID
  // for this to agree with the fallbacks above.
  return THEMES().front();
}

// Each theme carries all the roles, so applying one over another leaves none of the earlier
// theme's colours behind. The returned id is the one applied, which can differ from the one asked
// for: "abc" gives "yinxin".
std::string apply_theme_to(Palette& colors, const std::string& theme_id) {
  const Theme& t = get_theme(theme_id);
  for (const auto& [role, value] : t.colors) colors[role] = value;
  return t.id;
}

nlohmann::ordered_json list_themes() {
  // Starts as an explicit array, so each braced list of pairs pushed below becomes one object in
  // it; the swatch becomes a nested array of four strings.
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : THEMES())
    out.push_back({{"id", t.id}, {"name", t.name}, {"desc", t.desc}, {"swatch", t.swatch}});
  return out;
}

}  // namespace helin::client
