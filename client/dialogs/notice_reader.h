// The reading dialog of one notice, opened by the workbench and by the
// notices page, and the body layout of the notices' dialogs. UI thread only.
#pragma once

#include "client/net/json_util.h"

class QDialog;
class QVBoxLayout;
class QWidget;

namespace helin::client {

// The two looks of the reading dialog: the workbench's (520×420, a text box
// 280 high, "（无正文）" for an empty content) and the notices page's
// (520×400, 260 high, an empty box).
enum class NoticeReader { workbench, page };
// Opens the reading dialog of `notice` over `owner` (shown, not waited for).
QDialog* show_notice_reader(QWidget* owner, const Record& notice, NoticeReader look);

// The vertical layout of a notice dialog's body (made, without margins, when
// the body has none yet).
QVBoxLayout* notice_stack(QWidget* body);

}  // namespace helin::client
