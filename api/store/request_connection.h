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
// transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/store/store.h"

namespace helin {

// Marks the calling thread's current request. While one lives, factories
// made by shared_in_request() hand its blocks one connection, opened by the
// first block and closed when the scope ends (unless the factory keeps it). Scopes nest: an inner one on
// the same thread adds nothing. Not to be moved between threads.
class RequestConnection {
 public:
  RequestConnection();
  ~RequestConnection();
  RequestConnection(const RequestConnection&) = delete;
  RequestConnection& operator=(const RequestConnection&) = delete;

 private:
  bool outermost_;
};

// A factory that opens with `open` outside any scope, and inside a scope
// lends the scope's connection to one block at a time. `key` names the
// database `open` would reach now (the SQLite file, taken anew on every
// call): a kept connection on another database is closed, never lent. A
// lent connection given back without commit() or rollback() is rolled back,
// as a closed one would be.
//
// `keep`: the scope's connection stays with the thread when the outermost
// scope ends, idle (rolled back, so it holds no transaction and no lock),
// and the thread's next scope on the same database is lent it rather than
// opening another. For SQLite: a new connection reads and parses the whole
// schema, prepares every statement again and maps the file's pages anew,
// each first touch of a page a fault; on a large register that was most of
// a list request's time. The blocks keep their semantics: each commits or
// rolls back at its end, and every transaction sees what others committed
// before it. Not for MySQL, whose server ends idle sessions.
ConnectionFactory shared_in_request(ConnectionFactory open, std::function<std::string()> key, bool keep = false);

}  // namespace helin
