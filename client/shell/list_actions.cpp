#include "client/shell/list_actions.h"

#include "client/actions/soft_delete.h"

namespace helin::client {

void register_list_actions(MainPage& main) { register_soft_delete(main); }

}  // namespace helin::client
