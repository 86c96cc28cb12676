// Failover of a session whose server is lost; see failover.h.
#include "failover.h"

#include "config.h"
#include "records.h"
#include "statement.h"

namespace vnh::ocisqlite {
namespace {

// A callback answering OCI_FO_RETRY for ever still ends.
constexpr int kMaxAttempts = 100000;

// The handles a failover callback hears about.
struct Parties {
  SessionHandle* session = nullptr;
  ServerHandle* server = nullptr;
  Handle* svcctx = nullptr;
};

Parties parties_of(const Connection* conn) {
  Parties p;
  p.session = find_as<SessionHandle>(conn->session, OCI_HTYPE_SESSION);
  if (!p.session) return p;
  p.server = find_as<ServerHandle>(p.session->server, OCI_HTYPE_SERVER);
  p.svcctx = find_handle(p.session->svcctx, {OCI_HTYPE_SVCCTX});
  return p;
}

sb4 notify(const Parties& p, ub4 type, ub4 event) {
  if (!p.server || !p.server->failover.callback_function) return 0;
  const OCIFocbkStruct cb = p.server->failover;
  return cb.callback_function(p.svcctx, p.server->env, cb.fo_ctx, type, event);
}

// The session keeps its connection, which has no server any more.
sword lose_server(Connection* conn, ErrorHandle* err) {
  conn->server_gone = true;
  close_connection(conn);
  return set_error(err, kOraEndOfChannel);
}

// Reconnection attempts as the loss allows and the callback asks.
bool reconnect(const Connection* old, const Parties& p, const ServerLoss& loss,
               std::shared_ptr<Connection>* fresh) {
  if (!loss.recoverable) {
    notify(p, loss.failover_type, OCI_FO_ABORT);
    return false;
  }
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (!next_attempt_fails(old->db_path) &&
        open_connection(old->db_path, old->db_string, old->user, fresh) == 0) {
      return true;
    }
    if (notify(p, loss.failover_type, OCI_FO_ERROR) != OCI_FO_RETRY) return false;
  }
  return false;
}

// Moves the lost connection's statements and settings to `fresh`; true
// when a transaction was open on it (its changes are gone).
bool take_over(Connection* old, const std::shared_ptr<Connection>& fresh, bool keep_rows) {
  reset_async(old);
  bool had_transaction = false;
  {
    std::lock_guard lock(old->call_mutex);
    had_transaction = !old->closed && in_transaction(old);
    std::vector<Statement*> moving = old->statements;
    for (Statement* s : moving) move_statement(s, fresh, keep_rows);
    old->statements.clear();
    for (Statement* s : old->cache) destroy_parked_statement(s);
    old->cache.clear();
    fresh->cache_size = old->cache_size;
  }
  return had_transaction;
}

// What the call that met the loss does now.
sword outcome(RoundTrip trip, bool had_transaction, ErrorHandle* err) {
  if (trip == RoundTrip::Rollback) return OCI_SUCCESS;
  if (had_transaction) return set_error(err, kOraTransactionMustRollBack);
  if (trip == RoundTrip::Change) return set_error(err, kOraCannotReplay);
  return OCI_SUCCESS;
}

// The connection the session has now, when `old` was replaced.
std::shared_ptr<Connection> current_connection(const Connection* old) {
  auto* ses = find_as<SessionHandle>(old->session, OCI_HTYPE_SESSION);
  if (!ses) return nullptr;
  std::lock_guard lock(ses->connection_mutex);
  return ses->connection;
}

sword fail_over(std::shared_ptr<Connection>* connp, ErrorHandle* err, RoundTrip trip) {
  std::shared_ptr<Connection> old = *connp;
  std::lock_guard guard(old->failover_mutex);
  if (old->replaced) {  // another call failed over meanwhile
    *connp = current_connection(old.get());
    return *connp ? OCI_SUCCESS : set_error(err, kOraNotConnected);
  }
  if (old->server_gone) return set_error(err, kOraNotConnected);
  const Parties p = parties_of(old.get());
  const ServerLoss loss = current_loss(old->db_path);
  if (loss.failover_type == OCI_FO_NONE || !p.session) return lose_server(old.get(), err);
  notify(p, loss.failover_type, OCI_FO_BEGIN);
  std::shared_ptr<Connection> fresh;
  if (!reconnect(old.get(), p, loss, &fresh)) return lose_server(old.get(), err);
  notify(p, loss.failover_type, OCI_FO_REAUTH);
  const bool had_transaction = take_over(old.get(), fresh, loss.failover_type != OCI_FO_SESSION);
  replace_connection(p.session, fresh);
  old->replaced = true;
  close_connection(old.get());
  notify(p, loss.failover_type, OCI_FO_END);
  *connp = fresh;
  return outcome(trip, had_transaction, err);
}

}  // namespace

sword reach_server(std::shared_ptr<Connection>* conn, ErrorHandle* err, RoundTrip trip) {
  Connection* c = conn->get();
  count_round_trip(c->db_string, c->db_path);
  if (c->server_gone) return set_error(err, kOraNotConnected);
  if (!c->replaced && c->server_epoch >= server_epoch(c->db_path)) return OCI_SUCCESS;
  return fail_over(conn, err, trip);
}

}  // namespace vnh::ocisqlite
