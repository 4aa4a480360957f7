// One store connection for all the blocks of one request.
//
// A request ran at least two blocks (the sign-in check, then the handler's
// own, often the operation-log row too), and each opened a connection of its
// own: on SQLite each new connection reads and parses the whole schema at its
// first statement, on MySQL each is a network handshake. Inside a
// RequestConnection scope the blocks of the calling thread take turns on one
// connection instead. A block's semantics stay those of with_db: it still
// commits or rolls back at its end (one transaction on either store), so a
// block never sees an earlier block's unfinished work.
//
// A block opened while another block of the same thread holds the shared
// connection (a block inside a block) gets a connection of its own, as
// without a scope, so the inner block's commit never ends the outer one's
// transaction (the pool never makes it wait for its own thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/store/connection_pool.h"
#include "api/store/store.h"

namespace helin {

// Marks the calling thread's current request. While one lives, factories
// made by shared_in_request() hand its blocks one connection, lent by the
// first block and given back to its pool when the scope ends. Scopes nest:
// an inner one on the same thread adds nothing. Not to be moved between
// threads.
class RequestConnection {
 public:
  RequestConnection();
  ~RequestConnection();
  RequestConnection(const RequestConnection&) = delete;
  RequestConnection& operator=(const RequestConnection&) = delete;

 private:
  bool outermost_;
};

// A factory lending connections of `pool`: outside any scope, each call
// lends one for one block; inside a scope, the scope's connection, lent by
// the pool at the first block and given back when the outermost scope ends,
// goes to one block at a time. A block given it back without commit() or
// rollback() is rolled back, as a closed connection would be. Between
// requests the pool keeps the connection open (connection_pool.h): for
// SQLite a new connection reads and parses the whole schema, prepares every
// statement again and maps the file's pages anew, each first touch of a
// page a fault, which on a large register was most of a list request's
// time; for MySQL it is a network handshake. The blocks keep their
// semantics: each commits or rolls back at its end, and every transaction
// sees what others committed before it.
ConnectionFactory shared_in_request(std::shared_ptr<ConnectionPool> pool);

}  // namespace helin
