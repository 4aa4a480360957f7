#include "common/platform/firewall.h"

namespace helin::platform {

std::string open_firewall_port(int /*port*/) { return {}; }

}  // namespace helin::platform
