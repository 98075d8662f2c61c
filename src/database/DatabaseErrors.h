// The errors of the database clients below both programs (the service's PostgreSQL store and
// webtk's shared crawl queue). They say what happened to a call, not what it meant to its user:
// each user turns them into its own errors (the link store into ELinkStoreError and
// ELinkStoreUnavailable, the crawl queue into messages and retries).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// Anything a database call can fail with: a result that cannot be read, a client library that
// cannot be loaded, and the kinds below.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The connection is broken or cannot be made (a server that is gone, restarts or refuses the
// login): the statement did not run, or its outcome is unknown to this side, and the same call may
// succeed a moment later on a new connection.
class EDatabaseUnavailable : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

// The server gave up on a statement because it ran out of time (a statement or lock time-out):
// nothing was done and the connection is still usable.
class EDatabaseTimeout : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

// The server refused a statement (a constraint, a deadlock, bad SQL), with its SQLSTATE code.
class EStatementRefused : public EDatabaseError {
public:
  EStatementRefused(const std::string& Message, std::string ASqlState)
      : EDatabaseError(Message), SqlState(std::move(ASqlState)) {}
  // A deadlock or serialization failure: the transaction did nothing and may simply run again.
  bool MayRetry() const { return SqlState == "40P01" || SqlState == "40001"; }
  // Another row holds the same unique value.
  bool IsUniqueViolation() const { return SqlState == "23505"; }
  const std::string SqlState;
};
