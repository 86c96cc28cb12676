// What a client holds of the room its sessions share with the process.
//
// Sessions begun with the same OCI_ATTR_CLIENT_IDENTIFIER are one client
// and share one ClientBudget; a session without one is a client of its
// own. Two kinds of disk room are counted per client and for the process:
// the spill files of rows read ahead (readahead.h) and SQLite's temporary
// files (temp_files.h); and one kind of memory: the values LOB locators
// hold (lob.h). Each kind has a per-client bound and a process
// total T; past 3/4 of T only a client holding less than T/64 of that kind
// may take more, so no client takes the room a small query of another
// needs.
#ifndef OCISQLITE_CLIENT_BUDGET_H
#define OCISQLITE_CLIENT_BUDGET_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vnh::ocisqlite {

struct Connection;

struct ClientBudget {
  std::atomic<std::uint64_t> spilled{0};     // reserved in its sessions' spill files
  std::atomic<std::uint64_t> temp_bytes{0};  // held in SQLite's temporary files
  std::atomic<std::uint64_t> lob_bytes{0};   // held by LOB locators' values
};

// The budget of the sessions with client_identifier: a new one of its own
// for an empty identifier. Lives while a session, store or file holds it.
std::shared_ptr<ClientBudget> client_budget(const std::string& client_identifier);

// The budget of conn's client, made at first use. Caller holds conn's call_mutex.
const std::shared_ptr<ClientBudget>& client_budget_of(Connection* conn);

// Makes conn's session one of the client `client_identifier` from now on
// (the identifier set after the session began): what it takes next counts
// for that client; what it holds (temporary files, rows its cursors read
// ahead) stays counted where it was. Takes conn's call_mutex.
void rename_client(Connection* conn, const std::string& client_identifier);

// Whether the process may hold `after` bytes of a kind bounded by `total`
// while the client taking them holds `client_after` (the sharing rule above).
[[nodiscard]] bool within_shared_total(std::uint64_t after, std::uint64_t client_after,
                                       std::uint64_t total);

}  // namespace vnh::ocisqlite

#endif
