// The clients' shares of the process's disk room; see client_budget.h.
#include "client_budget.h"

#include <map>
#include <mutex>

#include "connection.h"

namespace vnh::ocisqlite {
namespace {

std::mutex budgets_mutex;
// The budgets of named clients; an entry whose budget has gone is dropped
// when the next budget is made.
std::map<std::string, std::weak_ptr<ClientBudget>>& named_budgets() {
  static auto* budgets = new std::map<std::string, std::weak_ptr<ClientBudget>>;
  return *budgets;
}

}  // namespace

std::shared_ptr<ClientBudget> client_budget(const std::string& client_identifier) {
  if (client_identifier.empty()) return std::make_shared<ClientBudget>();
  std::lock_guard lock(budgets_mutex);
  auto& budgets = named_budgets();
  std::shared_ptr<ClientBudget> budget = budgets[client_identifier].lock();
  if (budget) return budget;
  std::erase_if(budgets, [](const auto& entry) { return entry.second.expired(); });
  budget = std::make_shared<ClientBudget>();
  budgets[client_identifier] = budget;
  return budget;
}

const std::shared_ptr<ClientBudget>& client_budget_of(Connection* conn) {
  if (!conn->client) conn->client = client_budget(conn->client_identifier);
  return conn->client;
}

void rename_client(Connection* conn, const std::string& client_identifier) {
  std::lock_guard lock(conn->call_mutex);
  conn->client_identifier = client_identifier;
  // Both are made again, for the new client, at their next use; cursors
  // with rows read ahead keep the store they read from.
  conn->client.reset();
  conn->read_ahead.reset();
}

bool within_shared_total(std::uint64_t after, std::uint64_t client_after, std::uint64_t total) {
  return after <= total && (after <= total - total / 4 || client_after <= total / 64);
}

}  // namespace vnh::ocisqlite
