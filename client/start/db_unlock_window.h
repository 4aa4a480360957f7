// The small start-up window that asks for the database password after the
// in-process start reported "DB_LOCKED".
#pragma once

namespace helin::client {

// Shows the window and waits. True once unlock_database succeeded; false
// when the window was closed without unlocking.
bool _prompt_db_unlock();

}  // namespace helin::client
