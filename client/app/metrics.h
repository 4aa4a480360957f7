// The sizes the client's windows are laid out in, each written once: the
// bars' and the fields' heights, the margins of a dialog and of its fields,
// a page's margins and the font sizes. Where a window differs on purpose
// (a finance page's lower bar, the list page's filter bar) the difference
// has a name here too.
#pragma once

#include <QMargins>

namespace helin::client {

// --- heights ---

// A page's bar: its buttons and its search entry.
inline constexpr int kBarHeight = 36;
// The finance pages' and the dashboard's bars, a little lower.
inline constexpr int kLowBarHeight = 34;
// The list page's filter bar: its choice boxes and buttons.
inline constexpr int kFilterBarHeight = 32;
// A dialog's entry or choice box.
inline constexpr int kFieldHeight = 34;
// A dialog's entry or choice box when no width is asked for.
inline constexpr int kFieldWidth = 420;
// A dialog's main button, and the footer that holds it (40 + 2 * 12).
inline constexpr int kPrimaryButtonHeight = 40;
inline constexpr int kFooterHeight = 64;

// --- margins ---

// Around a dialog's card, inside its window.
inline constexpr int kDialogMargin = 14;
// A field's caption (and a text line or a row of its own between the
// fields), and the row of the field below a caption.
inline constexpr QMargins kCaptionMargins{10, 8, 10, 0};
inline constexpr QMargins kFieldRowMargins{10, 4, 10, 0};
// A note line between a dialog's fields.
inline constexpr QMargins kNoteMargins{10, 4, 10, 4};
// A row of buttons at the foot of a dialog or a record window.
inline constexpr QMargins kButtonRowMargins{18, 14, 18, 14};
// A page's content inside the main page.
inline constexpr QMargins kPageMargins{16, 14, 16, 16};

// --- font sizes (points, for _font) ---

inline constexpr int kTextSize = 12;        // body text, captions, notes
inline constexpr int kButtonTextSize = 13;  // a dialog's main button
inline constexpr int kSectionSize = 14;     // a section heading
inline constexpr int kTitleSize = 16;       // a dialog's title line

}  // namespace helin::client
