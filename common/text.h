// Plain-text helpers shared by the server and the client: trimming. Four
// sets of white space, each kept where it is meant:
//   trim_copy / trim_ascii_view   ASCII blanks and line ends (C's isspace)
//   trim_line_blanks              space, tab, CR and LF (no form feed or
//                                 vertical tab)
//   trim_spaces_tabs              space and tab: HTTP's optional white space
//                                 around a header or a setting's list item
//   trim_unicode / _view          ASCII white space and the no-break,
//                                 ideographic and other Unicode spaces that
//                                 pasted text brings along (workbook cells,
//                                 names typed in the client)
#pragma once

#include <string>
#include <string_view>

namespace helin {

// `s` without space, tab, CR, LF, form feed and vertical tab at its ends.
std::string trim_copy(const std::string& s);
// trim_copy() without the copy: the part of `s` it keeps.
std::string_view trim_ascii_view(std::string_view s);

// `s` without space, tab, CR and LF at its ends (form feed and vertical
// tab stay).
std::string trim_line_blanks(std::string_view s);

// `s` without space and tab at its ends.
std::string trim_spaces_tabs(std::string_view s);

// `text` without the white space at its ends: ASCII blanks and line ends,
// the separators 0x1C-0x1F, and the no-break, ideographic and other Unicode
// spaces that pasted text brings along (U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim_unicode(std::string_view text);
// trim_unicode() without the copy: the part of `text` it keeps. An import
// checks a cell against its column before it copies it: a cell may be
// 32,767 characters that the file holds once, as a shared string.
std::string_view trim_unicode_view(std::string_view text);

}  // namespace helin
