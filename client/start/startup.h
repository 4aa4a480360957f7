// The desktop client's entry: from the first instruction until the main
// window has closed and the in-process server is stopped.
#pragma once

namespace helin::client {

// The whole program. Exit codes: the browser host's own code when started
// with --yibao-webview-host; 1 when the database stayed locked or the
// in-process server could not start (after the "启动失败" box); 0 when the
// window closed or SIGTERM/SIGINT ended the program.
int client_main(int argc, char** argv);

}  // namespace helin::client
