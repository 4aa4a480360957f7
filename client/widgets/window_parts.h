// Small parts shared by the record windows (dossier, resident card, record
// forms): trimmed record texts and the section headings, text lines and
// button size these windows stack into their bodies. UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/widget_kit.h"  // stack_layout, BarSize

class QLabel;
class QVBoxLayout;
class QWidget;

namespace helin::client {

// The ideographic space (U+3000) the windows put between a line's parts.
inline constexpr const char* IDEO_SPACE = "\u3000";

// The record's value under `key` as trimmed text ("" when absent or null).
std::string record_text(const Record& r, const char* key);
// `s`, or `dash` when it is empty.
std::string or_dash(const std::string& s, const char* dash = "-");
// The record's whole-number value under `key` (a number or digits); 0 otherwise.
std::int64_t record_id(const Record& r, const char* key = "id");
// The parts joined by `sep`, empty parts kept.
std::string join_text(const std::vector<std::string>& parts, const char* sep);

// A section heading (size 14 bold, `accent`) appended to `parent`.
void add_section(QWidget* parent, const QString& text);
// A left-aligned line (size 12, `ink`) wrapping at `wrap` pixels, appended to `parent`.
QLabel* add_line(QWidget* parent, const std::string& text, int wrap = 700);
// The windows' button size for bar_button: `w` x `h`, wider where its
// caption needs it, in UI font 12 with its kind's own corners.
constexpr BarSize window_button_size(int w, int h) { return BarSize(w, h).text(12).kind_corners(); }

}  // namespace helin::client
