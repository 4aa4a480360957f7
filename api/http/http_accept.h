// The transport's accept loop and the limits of its connection table
// (http_server.h): connections per address, within a share of the table,
// and in all within the descriptors the process may open. A connection
// beyond them is refused before a byte of it is read, with a fixed 503 and
// an abortive close, so that refusing costs nothing: a refused connection
// neither lingers nor holds a descriptor once refused.
#pragma once

#include <cstddef>
#include <string>

#include "api/http/http_message.h"

namespace helin {

struct ServerCore;

// Starts taking connections on core.acceptor (the I/O thread).
void accept_connections(ServerCore& core);
// Stops taking them and closes every open one (the I/O thread).
void stop_serving_connections(ServerCore& core);

// Loopback and this machine's own addresses: the peers the per-address
// limit leaves uncounted unless the app says otherwise.
bool default_address_exemption(const std::string& address);
// Open connections the process's descriptors leave room for.
std::size_t descriptor_room();
// The connections one address may hold in a table of `room`.
std::size_t address_cap(std::size_t room);
// The bytes of the fixed 503 a refused connection gets.
std::string busy_refusal_bytes(const HeaderMap& headers);
// A program this process starts (the desktop client restarting itself in a
// new theme) must not inherit `fd`: holding the listening socket, the new
// program could not listen on the same port itself.
void keep_from_children(int fd);

}  // namespace helin
