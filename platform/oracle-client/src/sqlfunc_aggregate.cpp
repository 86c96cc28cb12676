// The aggregate functions SUM and AVG, also as window functions, computed
// exactly over decimals as Oracle sums NUMBER values (SQLite's own would
// overflow at 64 bits or round through doubles).
//
// A sum runs on a 128-bit integer of a fixed number of decimal places while
// its values fit (most do: whole numbers and money), and on Decimal from
// the first value that does not. NULLs are skipped; no value gives NULL.
#include <sqlite3.h>

#include <new>

#include "error.h"
#include "sqlfunc.h"
#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

using Wide = __int128;

constexpr int kMaxFastScale = 18;   // decimal places the 128-bit sum keeps
constexpr int kMaxFastDigits = 36;  // digits of a value or the sum in the 128-bit form
constexpr Wide power_of_ten(int n) {
  Wide v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

constexpr Wide kFastLimit = power_of_ten(kMaxFastDigits);

// units * 10^places, when it stays below 10^kMaxFastDigits.
bool rescale(Wide units, int places, Wide* out) {
  const Wide limit = power_of_ten(kMaxFastDigits - places);
  if (units >= limit || units <= -limit) return false;
  *out = units * power_of_ten(places);
  return true;
}

// One value as units of 10^-scale, when it fits the fast form.
struct Scaled {
  Wide units = 0;
  int scale = 0;
};

bool to_scaled(const Decimal& d, Scaled* out) {
  const int size = static_cast<int>(d.digits.size());
  const int scale = size > d.point ? size - d.point : 0;
  if (scale > kMaxFastScale || d.point > kMaxFastDigits - kMaxFastScale || size > kMaxFastDigits) {
    return false;
  }
  Wide units = 0;
  for (char c : d.digits) units = units * 10 + (c - '0');
  for (int i = size; i < d.point; ++i) units *= 10;  // trailing zeros of a whole number
  out->units = d.negative ? -units : units;
  out->scale = scale;
  return true;
}

Decimal from_scaled(const Scaled& s) {
  Wide magnitude = s.units < 0 ? -s.units : s.units;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  Decimal d;
  // (void): digits and a small exponent always read.
  (void)parse_decimal((s.units < 0 ? "-" : "") + digits + "e-" + std::to_string(s.scale), &d);
  return d;
}

// The running state of one SUM or AVG, in SQLite's aggregate context.
struct Sum {
  bool fast = true;  // `scaled` holds the sum; else `exact` does
  Scaled scaled;
  Decimal exact;
  std::int64_t count = 0;  // values summed (AVG divides by it)

  void leave_fast() {
    exact = from_scaled(scaled);
    fast = false;
  }

  // Adds `d` (or subtracts it, for a row leaving a window frame).
  void add(const Decimal& d, bool subtract) {
    count += subtract ? -1 : 1;
    Scaled v;
    if (fast && to_scaled(d, &v)) {
      if (subtract) v.units = -v.units;
      const int scale = std::max(scaled.scale, v.scale);
      Wide a = 0, b = 0;
      if (rescale(scaled.units, scale - scaled.scale, &a) &&
          rescale(v.units, scale - v.scale, &b) && a + b < kFastLimit && a + b > -kFastLimit) {
        scaled = {a + b, scale};
        return;
      }
    }
    if (fast) leave_fast();
    exact = subtract ? subtract_decimal(exact, d) : add_decimal(exact, d);
  }

  Decimal total() const { return fast ? from_scaled(scaled) : exact; }
};

// The state of this call's aggregate, which SQLite's aggregate context
// points to (that memory is not aligned for 128-bit integers); null when
// no row was added, or out of memory, which `create` reports.
Sum* state(sqlite3_context* ctx, bool create) {
  auto** slot = static_cast<Sum**>(sqlite3_aggregate_context(ctx, create ? sizeof(Sum*) : 0));
  if (slot && !*slot && create) *slot = new (std::nothrow) Sum();
  if (create && (!slot || !*slot)) sqlite3_result_error_nomem(ctx);
  return slot ? *slot : nullptr;
}

// Adds (or takes away) one row's value; NULL counts for nothing.
void step(sqlite3_context* ctx, sqlite3_value* v, bool subtract) {
  if (is_null_value(v)) return;
  Decimal d;
  if (!value_decimal(v, &d)) {
    DateParts date;
    result_error(ctx, value_date(v, &date) ? kOraInconsistentTypes : kOraInvalidNumber,
                 value_date(v, &date) ? "expected NUMBER got DATE" : "");
    return;
  }
  if (!round_to_number(&d)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  if (Sum* s = state(ctx, true)) s->add(d, subtract);
}

void fn_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  step(ctx, argv[0], false);
}

void fn_inverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
  step(ctx, argv[0], true);
}

void result_sum(sqlite3_context* ctx, const Sum* s) {
  if (!s || s->count == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  Decimal total = s->total();
  if (!round_to_number(&total)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  result_decimal(ctx, total);
}

// AVG's quotient is rounded to 40 digits, then to the 15 a double holds.
void result_average(sqlite3_context* ctx, const Sum* s) {
  constexpr int kAverageDigits = 15;
  if (!s || s->count == 0) {
    sqlite3_result_null(ctx);
    return;
  }
  Decimal average;
  if (!divide_to_number(s->total(), decimal_from_int64(s->count), &average)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  result_decimal(ctx, round_decimal(average, kAverageDigits - average.point));
}

void finish(sqlite3_context* ctx, void (*result)(sqlite3_context*, const Sum*)) {
  auto** slot = static_cast<Sum**>(sqlite3_aggregate_context(ctx, 0));
  Sum* s = slot ? *slot : nullptr;
  result(ctx, s);
  delete s;
  if (slot) *slot = nullptr;
}

void fn_sum_value(sqlite3_context* ctx) {
  result_sum(ctx, state(ctx, false));
}
void fn_sum_final(sqlite3_context* ctx) {
  finish(ctx, result_sum);
}
void fn_avg_value(sqlite3_context* ctx) {
  result_average(ctx, state(ctx, false));
}
void fn_avg_final(sqlite3_context* ctx) {
  finish(ctx, result_average);
}

// The aggregates, each also a window function.
struct AggregateDef {
  const char* name;
  void (*final)(sqlite3_context*);
  void (*value)(sqlite3_context*);
};
constexpr AggregateDef kAggregates[] = {
    {"SUM", fn_sum_final, fn_sum_value},
    {"AVG", fn_avg_final, fn_avg_value},
};

}  // namespace

int install_aggregates(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const AggregateDef& a : kAggregates) {
    int rc = sqlite3_create_window_function(db, a.name, 1, flags, nullptr, fn_step, a.final,
                                            a.value, fn_inverse, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

bool is_aggregate_function(std::string_view name) {
  for (const AggregateDef& a : kAggregates) {
    if (upper(name) == a.name) return true;
  }
  return false;
}

}  // namespace vnh::ocisqlite
