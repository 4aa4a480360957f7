// 禾邻系统 desktop client.
#include "client/start/startup.h"

int main(int argc, char** argv) { return helin::client::client_main(argc, argv); }
