// The "删除" of the residents and households lists: moves the selected
// records to the recycle bin (the server stamps them deleted; a household
// takes its residents with it), one request per record.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace helin::client {

class ListView;
class MainPage;

// Registers `soft_delete_selected` as the main page's list action.
void register_soft_delete(MainPage& main);

// soft_delete_selected: for the residents and households pages (any other
// kind does nothing). Asks "确认软删除" with the count of the selected record
// rows (gap rows left out), then sends DELETE /api/{kind}/{id} for each, one
// after the other on a worker; a failure does not stop the others. Shows
// "部分失败" with the first 8 failure lines, or "完成", and reloads the list.
// While one delete of the kind is on its way, a second is not started.
void soft_delete_selected(MainPage& main, ListView& page);

// The lines of the "部分失败" box: the first 8 of "#{id} {error text}".
QString soft_delete_failure_text(const std::vector<QString>& failures);

}  // namespace helin::client
