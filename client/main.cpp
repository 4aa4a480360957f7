// 禾邻系统 desktop client.
#include "client/startup.h"

int main(int argc, char** argv) { return helin::client::client_main(argc, argv); }
