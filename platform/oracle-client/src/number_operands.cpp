// Equal numbers as one value. A NUMBER column keeps decimal text with the
// collation OCISQLITE_NUMBER; a number literal, COUNT or another numeric
// function gives a SQLite integer or real. SQLite never finds a text and a
// number equal where it applies no affinity: in a set operation, in a
// DISTINCT or GROUP BY over a value that is text on some rows and a number
// on others (NVL(comm, 0)), and in comparisons of such a value. Three
// kinds of expression therefore become text with the number collation, as
// an arithmetic result does (rewrite_operators.cpp), when the typing rule
// gives them a NUMBER:
//  - the select-list items of every block of a set operation, of the
//    queries of a WITH clause and of a subquery in FROM (bare columns
//    excepted: they are their column's text already), so that the columns
//    of those tables compare as a NUMBER column does (a recursive counter
//    whose first row were an integer would find its next rows, decimal
//    text, larger than any number);
//  - NVL, NVL2, COALESCE, DECODE and CASE, which choose among values that
//    may be of both forms;
//  - the numeric functions and MIN, MAX, GREATEST, LEAST, whose value is
//    an integer, a real or decimal text (more than 15 digits, or a NUMBER
//    column's own text), none of which SQLite compares with another form
//    by value (MAX(sal) > 2900). A call that is a whole argument of a
//    numeric function is left alone: that one reads it as a number;
//  - a subquery compared as one value ((SELECT MAX(sal) ...) > 2900).
//  - the value on the left of IN (a list or a subquery), NULLIF's
//    arguments beside a number, and DECODE's key and search values (in a
//    NUMBER's stored form), which SQLite compares without affinity.
// A text literal compared with a DATE or TIMESTAMP column of the block's
// tables is typed the same way and read as a date, so that text naming no
// date fails as in Oracle rather than matching nothing. A DATE read as text
// (an argument of || and the character functions, the column before LIKE)
// becomes TO_CHAR of it, the default format Oracle converts it by, not the
// library's stored text. A CHAR or VARCHAR2 column compared with a number
// literal becomes TO_NUMBER of it, as Oracle reads it. A CHAR column
// compared with a VARCHAR2 value gets COLLATE BINARY (Oracle pads only
// between CHAR values and literals), and an IN list of text whose items
// pad differently becomes one comparison per item.
// The types come from the query's own tables (the probe), those its WITH
// clauses name included, so text values keep their collations. The pass
// runs when a statement is compiled. Typing an expression reads all of
// it, and choosing expressions nest: one holding more than kMaxTypedDepth
// levels of brackets is not typed (it stays as written), so that the pass
// costs at most that many readings of the statement; a statement types at
// most kMaxTypings expressions,
// each compiling its names over the FROM clause of its query block (the
// declared type of a name is read once per block).
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coltype.h"
#include "number_operands.h"
#include "rewrite.h"
#include "store_rules.h"

namespace vnh::ocisqlite {
namespace {

constexpr int kMaxTypedDepth = 32;
constexpr int kMaxTypings = 256;
constexpr int kMaxFractionDigits = 9;

bool is_set_operator(const Token& t) {
  return word_in(t, {"UNION", "INTERSECT", "EXCEPT"});
}

// The FROM clause names are typed over, the WITH clauses that name its
// tables (or ""), and which block it is.
struct Scope {
  std::string from;
  std::size_t id;
  std::string with;
};

// A query level: the statement, or the inside of a parenthesis that holds
// a query. Its blocks are the parts between set operators.
struct Block {
  std::size_t select = kNone;  // position (significant index) of SELECT
  std::size_t from = kNone;    // FROM at the block's level
  std::size_t tail = kNone;    // WHERE, GROUP BY, ... after FROM at the block's level
  std::size_t end = 0;         // one past the block's last significant token
};

class NumberOperands {
 public:
  NumberOperands(Tokens* t, const NumberProbe& probe)
      : t_(*t), b_(pair_brackets(*t, true)), edits_(t->size()), probe_(probe) {
    measure_depths();
  }

  // Oracle's error for the first text compared with a date that names
  // none, or 0.
  int conversion_error() const { return conversion_error_; }

  bool run() {
    if (!b_.balanced) return false;
    read_level(0, b_.at.size(), false, "");
    if (edits_.empty()) return false;
    edits_.apply(&t_);
    return true;
  }

 private:
  const Token& sig(std::size_t p) const { return t_[b_.at[p]]; }

  // inner_[p]: the levels of brackets inside the bracket opened at p.
  void measure_depths() {
    inner_.assign(b_.at.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t p = 0; p < b_.at.size(); ++p) {
      if (b_.partner[p] == kNone) continue;
      if (b_.partner[p] > p) {
        open.push_back(p);
        continue;
      }
      const std::size_t o = open.back();  // balanced: the partner is the innermost open one
      open.pop_back();
      if (!open.empty()) inner_[open.back()] = std::max(inner_[open.back()], inner_[o] + 1);
    }
  }

  bool typable(std::size_t open) const { return inner_[open] <= kMaxTypedDepth; }

  bool all_typable(std::size_t first, std::size_t last) const {
    for (std::size_t p = first; p <= last; ++p) {
      if (b_.partner[p] != kNone && b_.partner[p] > p && !typable(p)) return false;
    }
    return true;
  }

  // The query level of significant tokens [from, to): the bodies of its
  // WITH clause, its blocks, then the choosing calls at this level, then
  // the levels inside it. A level whose rows are a table's (a body of a
  // WITH clause, a subquery in FROM) `gives_columns`: its items typed a
  // NUMBER become text compared by value, as a set operation's do, so that
  // its columns compare, sort and group as a NUMBER column does.
  // `with` is the WITH clause of the levels around it (or "").
  void read_level(std::size_t from, std::size_t to, bool gives_columns, const std::string& with) {
    const std::string names = read_with_clause(with_clause_at(from, to), to, with);
    std::vector<Block> blocks(1);
    for (std::size_t p = from; p < to; ++p) {
      const Token& tok = sig(p);
      if (is_set_operator(tok)) {
        blocks.back().end = p;
        blocks.emplace_back();
      } else if (word_is(tok, "SELECT") && blocks.back().select == kNone) {
        blocks.back().select = p;
      } else if (word_is(tok, "FROM") && blocks.back().from == kNone &&
                 blocks.back().select != kNone) {
        blocks.back().from = p;
      } else if (word_in(tok, {"WHERE", "GROUP", "HAVING", "ORDER", "WINDOW"}) &&
                 blocks.back().from != kNone && blocks.back().tail == kNone) {
        blocks.back().tail = p;
      }
      if (text_is(tok, "(") && b_.partner[p] != kNone) p = b_.partner[p];  // skip inner levels
    }
    blocks.back().end = to;
    std::vector<Scope> scopes;
    for (const Block& block : blocks) scopes.push_back({from_clause(block), next_scope_++, names});
    if (blocks.size() > 1 || gives_columns) wrap_set_items(blocks, scopes);
    for (const Block& block : blocks) mark_derived_tables(block);
    if (from == 0 && blocks.size() == 1 && blocks[0].select == kNone) read_changing_statement(to);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].select != kNone) read_range(blocks[i].select, blocks[i].end, scopes[i]);
    }
  }

  // Whether the parenthesis opened at `open` holds a query.
  bool holds_query(std::size_t open) const {
    const std::size_t close = b_.partner[open];
    return close != kNone && open + 1 < close && word_in(sig(open + 1), {"SELECT", "WITH"});
  }

  // Where the WITH clause of the level [from, to) opens: at its start, or
  // after the target of a statement whose query follows one (INSERT INTO t
  // WITH ..., CREATE TABLE t AS WITH ...), before the query's first SELECT;
  // `from` when it has none.
  std::size_t with_clause_at(std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p < to && !word_is(sig(p), "SELECT"); ++p) {
      if (word_is(sig(p), "WITH")) return p;
      if (text_is(sig(p), "(") && b_.partner[p] != kNone) p = b_.partner[p];
    }
    return from;
  }

  // The bodies of the WITH clause that opens the level at `from` (column
  // lists left alone), each read as a level that gives columns; gives
  // `outer` joined with that clause, which names the level's tables.
  std::string read_with_clause(std::size_t from, std::size_t to, const std::string& outer) {
    if (from >= to || !word_is(sig(from), "WITH")) return outer;
    std::size_t last = from;
    for (std::size_t p = from + 1; p < to && !word_is(sig(p), "SELECT"); ++p) {
      if (!text_is(sig(p), "(") || b_.partner[p] == kNone) continue;
      if (holds_query(p)) read_level(p + 1, b_.partner[p], true, outer);
      p = last = b_.partner[p];
    }
    if (last == from) return outer;
    return outer.empty() ? text_of(from, last) + " " : outer + ", " + text_of(from + 1, last) + " ";
  }

  // Marks the queries of the block's FROM clause, right after FROM, a
  // comma or JOIN, as levels that give columns.
  void mark_derived_tables(const Block& block) {
    if (block.from == kNone) return;
    const std::size_t end = block.tail == kNone ? block.end : block.tail;
    for (std::size_t p = block.from + 1; p < end; ++p) {
      if (!text_is(sig(p), "(") || b_.partner[p] == kNone) continue;
      const Token& before = sig(p - 1);
      if (text_is(before, ",") || word_in(before, {"FROM", "JOIN"})) derived_table_[p] = true;
      p = b_.partner[p];
    }
  }

  // The clauses of an UPDATE or DELETE (SET and WHERE), typed over its
  // table.
  void read_changing_statement(std::size_t to) {
    std::size_t table = kNone;
    const char* clause = nullptr;
    if (to > 1 && word_is(sig(0), "UPDATE")) {
      table = 1;
      clause = "SET";
    } else if (to > 2 && word_is(sig(0), "DELETE") && word_is(sig(1), "FROM")) {
      table = 2;
      clause = "WHERE";
    }
    if (table == kNone) return;
    std::size_t end = table;
    while (end < to && !word_is(sig(end), clause)) ++end;
    if (end == table || end == to) return;
    const Scope scope{" FROM " + text_of(table, end - 1), next_scope_++, ""};
    read_range(end, to, scope);
  }

  std::string text_of(std::size_t first, std::size_t last) const {  // significant positions
    std::string out;
    for (std::size_t i = b_.at[first]; i <= b_.at[last]; ++i) out += t_[i].text;
    return out;
  }

  std::string from_clause(const Block& block) const {
    const std::size_t end = block.tail == kNone ? block.end : block.tail;
    if (block.from == kNone || block.from >= end) return {};
    return " " + text_of(block.from, end - 1);
  }

  bool is_number(std::size_t first, std::size_t last, const Scope& scope) {
    return type_of(first, last, scope).data_type == SQLT_NUM;
  }

  // The type of [first, last] by the typing rule; VARCHAR2(0), as NULL,
  // past kMaxTypings.
  ColumnInfo type_of(std::size_t first, std::size_t last, const Scope& scope) {
    if (typings_ == kMaxTypings) return type_from_decl("VARCHAR2(0)");
    ++typings_;
    return type_of_expression(
        text_of(first, last), [&](std::string_view e, std::string_view inner) -> std::string {
          return inner.empty() ? declared(e, scope) : probe_(scope.with, e, inner);
        });
  }

  // The declared type of a name in the block's tables, read once.
  const std::string& declared(std::string_view name, const Scope& scope) {
    std::string key = std::to_string(scope.id) + ":" + std::string(name);
    auto known = decls_.find(key);
    if (known == decls_.end())
      known = decls_.emplace(key, probe_(scope.with, name, scope.from)).first;
    return known->second;
  }

  void wrap(std::size_t first, std::size_t last) {
    if (first > 0 && word_is(sig(first - 1), "DEFAULT")) return;
    if (last >= 2 && word_is(sig(last), "OCISQLITE_NUMBER") && word_is(sig(last - 1), "COLLATE"))
      return;  // an arithmetic result already is
    Tokens& opens = edits_.before(b_.at[first]);
    opens.insert(opens.begin(), {word("CAST"), punct("(")});
    for (Token t : {blank(), word("AS"), blank(), word("TEXT"), punct(")"), blank(),
                    word("COLLATE"), blank(), word("OCISQLITE_NUMBER")}) {
      edits_.after(b_.at[last]).push_back(std::move(t));
    }
  }

  using Span = std::pair<std::size_t, std::size_t>;  // first and last significant position

  // The items of a set operation's blocks typed a NUMBER, bare columns
  // excepted, and its bound values in a column where another block's item
  // is typed a NUMBER (a bind has no type of its own).
  void wrap_set_items(const std::vector<Block>& blocks, const std::vector<Scope>& scopes) {
    std::vector<std::vector<Span>> items;
    for (const Block& block : blocks) items.push_back(select_items(block));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::size_t k = 0; k < items[b].size(); ++k) {
        const auto [first, last] = items[b][k];
        if (last == kNone) continue;
        const bool wanted = is_bind(first, last) ? column_is_number(items, scopes, k)
                                                 : !is_bare_column(first, last) &&
                                                       is_typed_number(items[b][k], scopes[b]);
        if (wanted) wrap(first, last);
      }
    }
  }

  // "?n", a placeholder as SQLite reads it.
  bool is_bind(std::size_t first, std::size_t last) const {
    return last == first + 1 && text_is(sig(first), "?") && sig(last).kind == Tok::Number;
  }

  bool is_typed_number(const Span& item, const Scope& scope) {
    return is_typed(item, scope, SQLT_NUM);
  }

  // Whether the item's type is `data_type`: a bare column's declared type,
  // else the typing rule's.
  bool is_typed(const Span& item, const Scope& scope, ub2 data_type) {
    if (is_bare_column(item.first, item.second)) {
      const std::string& decl = declared(text_of(item.first, item.second), scope);
      return !decl.empty() && type_from_decl(decl).data_type == data_type;
    }
    return all_typable(item.first, item.second) &&
           type_of(item.first, item.second, scope).data_type == data_type;
  }

  // Whether the item at `column` of some block, not a bind, is typed a NUMBER.
  bool column_is_number(const std::vector<std::vector<Span>>& items,
                        const std::vector<Scope>& scopes, std::size_t column) {
    for (std::size_t b = 0; b < items.size(); ++b) {
      if (column >= items[b].size()) continue;
      const Span& item = items[b][column];
      if (item.second != kNone && !is_bind(item.first, item.second) &&
          is_typed_number(item, scopes[b]))
        return true;
    }
    return false;
  }

  // Each item of the block's select list, its alias left out (last kNone:
  // none to type, as "*").
  std::vector<Span> select_items(const Block& block) const {
    std::vector<Span> items;
    if (block.select == kNone) return items;
    std::size_t p = block.select + 1;
    if (p < block.end && word_in(sig(p), {"DISTINCT", "ALL", "UNIQUE"})) ++p;
    const std::size_t stop = block.from == kNone ? block.end : block.from;
    while (p < stop) {
      std::size_t first = p;
      while (p < stop && !text_is(sig(p), ",")) {
        if ((text_is(sig(p), "(") || word_is(sig(p), "CASE")) && b_.partner[p] != kNone)
          p = b_.partner[p];
        ++p;
      }
      items.emplace_back(first, without_alias(first, p - 1));
      ++p;  // the comma
    }
    return items;
  }

  // The last position of the item [first, last] without its alias.
  std::size_t without_alias(std::size_t first, std::size_t last) const {
    if (last == kNone || last < first || text_is(sig(last), "*")) return kNone;
    const Token& tail = sig(last);
    const bool name =
        (tail.kind == Tok::Word && b_.partner[last] == kNone) || tail.kind == Tok::Quoted;
    if (!name || last == first) return last;
    const Token& before = sig(last - 1);
    if (word_is(before, "AS")) return last >= first + 2 ? last - 2 : kNone;
    if (text_is(before, ".")) return last;  // T.COL
    const bool operand_end = text_is(before, ")") || before.kind == Tok::Number ||
                             before.kind == Tok::String || before.kind == Tok::Quoted ||
                             before.kind == Tok::Placeholder ||
                             (before.kind == Tok::Word && !word_in(before, {"DISTINCT", "ALL"}));
    return operand_end ? last - 1 : last;
  }

  bool is_bare_column(std::size_t first, std::size_t last) const {
    for (std::size_t p = first; p <= last; ++p) {
      const bool name_slot = (p - first) % 2 == 0;
      const Token& tok = sig(p);
      if (name_slot ? !(tok.kind == Tok::Word || tok.kind == Tok::Quoted) : !text_is(tok, "."))
        return false;
    }
    return (last - first) % 2 == 0;
  }

  // The choosing calls of a block's own level (function arguments
  // included), and the query levels inside it.
  void read_range(std::size_t from_pos, std::size_t to, const Scope& scope) {
    for (std::size_t p = from_pos; p < to; ++p) {
      const Token& tok = sig(p);
      if (tok.kind == Tok::String) {
        read_compared_text(p, scope);
        continue;
      }
      if (is_comparison(tok)) read_char_comparison(p, scope);
      const bool after_in =
          text_is(tok, "(") && p >= 2 && word_is(sig(p - 1), "IN") && b_.partner[p] != kNone;
      if (after_in && !holds_query(p)) {
        read_in_list(p, scope);
        read_in_operand(p, scope);
        continue;
      }
      if (after_in) read_in_operand(p, scope);  // x IN (SELECT ...)
      if (text_is(tok, "(") && b_.partner[p] != kNone) {
        const std::size_t close = b_.partner[p];
        if (holds_query(p)) {
          if (is_compared(p, close) && has_one_item(p) && typable(p) && is_number(p, close, scope))
            wrap(p, close);
          read_level(p + 1, close, derived_table_[p], scope.with);
          p = close;
        }
        continue;
      }
      if (is_text_call(p, to)) read_text_arguments(p + 1, scope);
      if (word_is(tok, "LIKE")) read_like_operand(p, scope);
      const bool choosing_call = word_in(tok, {"NVL", "NVL2", "COALESCE", "DECODE"}) &&
                                 p + 1 < to && text_is(sig(p + 1), "(") &&
                                 b_.partner[p + 1] != kNone;
      const bool is_case = word_is(tok, "CASE") && b_.partner[p] != kNone;
      if (is_number_call(p, to)) {
        read_number_call(p, scope);
        continue;
      }
      if (!choosing_call && !is_case) continue;
      if (word_is(tok, "DECODE")) read_decode_keys(p + 1, scope);
      const std::size_t open = choosing_call ? p + 1 : p;
      const std::size_t last = b_.partner[open];
      if (flows_out(p, last)) {
        mark_results(p, open);
      } else if (typable(open) && is_number(p, last, scope)) {
        wrap(p, last);
        mark_results(p, open);
      }
    }
  }

  // ---- A date where text is wanted ----

  // A call of a function that reads its arguments as text (|| included).
  bool is_text_call(std::size_t p, std::size_t to) const {
    const Token& tok = sig(p);
    if (tok.kind != Tok::Word || p + 1 >= to || !text_is(sig(p + 1), "(") ||
        b_.partner[p + 1] == kNone || (p > 0 && text_is(sig(p - 1), ".")))
      return false;
    return word_in(tok, {"OCISQLITE_CONCAT",
                         "CONCAT",
                         "SUBSTR",
                         "INSTR",
                         "LENGTH",
                         "LENGTHB",
                         "UPPER",
                         "LOWER",
                         "NLS_UPPER",
                         "NLS_LOWER",
                         "INITCAP",
                         "REPLACE",
                         "TRANSLATE",
                         "LTRIM",
                         "RTRIM",
                         "TRIM",
                         "LPAD",
                         "RPAD",
                         "SOUNDEX",
                         "ASCII"});
  }

  // The arguments of the call whose parenthesis opens at `open`.
  void read_text_arguments(std::size_t open, const Scope& scope) {
    const std::size_t close = b_.partner[open];
    std::size_t first = open + 1;
    for (std::size_t k = first; k <= close; ++k) {
      if (k < close && b_.partner[k] != kNone && b_.partner[k] > k) {
        k = b_.partner[k];
      } else if (k == close || text_is(sig(k), ",")) {
        if (k > first) read_text_operand(first, k - 1, scope);
        first = k + 1;
      }
    }
  }

  // The column before LIKE (or NOT LIKE) at p.
  void read_like_operand(std::size_t p, const Scope& scope) {
    if (p < 2) return;
    std::size_t last = word_is(sig(p - 1), "NOT") ? p - 2 : p - 1;
    std::size_t first = last;
    while (first >= 2 && text_is(sig(first - 1), ".")) first -= 2;
    if (is_bare_column(first, last)) read_text_operand(first, last, scope);
  }

  // A DATE read as text reads as Oracle converts it, in the default format
  // (TO_CHAR without a mask: 17-NOV-81), not as the text the library keeps.
  void read_text_operand(std::size_t first, std::size_t last, const Scope& scope) {
    const Token& tok = sig(first);
    if (first == last && tok.kind != Tok::Word && tok.kind != Tok::Quoted) return;  // a literal
    if (!is_typed({first, last}, scope, SQLT_DAT)) return;
    Tokens& opens = edits_.before(b_.at[first]);
    opens.insert(opens.begin(), {word("TO_CHAR"), punct("(")});
    edits_.after(b_.at[last]).push_back(punct(")"));
  }

  // ---- Text compared with a date column ----

  static bool is_comparison(const Token& t) {
    return t.kind == Tok::Punct &&
           (t.text == "=" || t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=" ||
            t.text == "<>" || t.text == "!=" || t.text == "==");
  }

  // The first position of the dotted name ending at `last`, or kNone.
  std::size_t name_ending_at(std::size_t last) const {
    std::size_t first = last;
    if (!is_name_token(sig(first))) return kNone;
    while (first >= 2 && text_is(sig(first - 1), ".") && is_name_token(sig(first - 2))) first -= 2;
    return first;
  }

  // The last position of the dotted name starting at `first` that is no
  // call, or kNone.
  std::size_t name_starting_at(std::size_t first) const {
    std::size_t last = first;
    if (first >= b_.at.size() || !is_name_token(sig(first))) return kNone;
    while (last + 2 < b_.at.size() && text_is(sig(last + 1), ".") && is_name_token(sig(last + 2)))
      last += 2;
    if (last + 1 < b_.at.size() && text_is(sig(last + 1), "(")) return kNone;
    return last;
  }

  bool is_name_token(const Token& t) const {
    return (t.kind == Tok::Word && !word_in(t, {"AND", "OR", "NOT", "END", "NULL"})) ||
           t.kind == Tok::Quoted;
  }

  // The rule kind of a DATE ('D') or TIMESTAMP ('T') column named at
  // [first, last], else 0.
  char date_kind(std::size_t first, std::size_t last, const Scope& scope) {
    if (first == kNone || last == kNone) return 0;
    const std::string& decl = declared(text_of(first, last), scope);
    if (decl.empty()) return 0;
    const ub2 type = type_from_decl(decl).data_type;
    return type == SQLT_DAT ? 'D' : type == SQLT_TIMESTAMP ? 'T' : 0;
  }

  // A text literal compared with a date column (`hiredate = '17-DEC-80'`,
  // `'x' < hiredate`, `hiredate BETWEEN 'a' AND 'b'`) is read as a date
  // in the default format, as Oracle converts it: a text that is none
  // fails the statement with Oracle's conversion error instead of
  // matching nothing.
  void read_compared_text(std::size_t p, const Scope& scope) {
    char kind = 0;
    if (p >= 2 && (is_comparison(sig(p - 1)) || word_is(sig(p - 1), "BETWEEN")))
      kind = date_kind(name_ending_at(p - 2), p - 2, scope);
    if (!kind && p + 2 < b_.at.size() && is_comparison(sig(p + 1)))
      kind = date_kind(p + 2, name_starting_at(p + 2), scope);
    if (!kind && p >= 4 && word_is(sig(p - 1), "AND") && sig(p - 2).kind == Tok::String &&
        word_is(sig(p - 3), "BETWEEN"))
      kind = date_kind(name_ending_at(p - 4), p - 4, scope);
    if (kind) read_as_date(p, kind);
  }

  // The lone text literals of `name IN ('a', 'b')` where name is a date
  // column.
  void read_in_list(std::size_t open, const Scope& scope) {
    const char kind = date_kind(name_ending_at(open - 2), open - 2, scope);
    if (!kind) return;
    for (std::size_t p = open + 1; p < b_.partner[open]; ++p) {
      const bool lone = sig(p).kind == Tok::String && (p - 1 == open || text_is(sig(p - 1), ",")) &&
                        (text_is(sig(p + 1), ",") || text_is(sig(p + 1), ")"));
      if (lone) read_as_date(p, kind);
    }
  }

  // DECODE compares its expression with each search value as text when
  // both are text: where the expression is a number, each goes through the
  // store rule of a NUMBER, whose text is one per value (a double made
  // text reads "0.5", a NUMBER column keeps ".5").
  void read_decode_keys(std::size_t open, const Scope& scope) {
    const std::vector<Span> args = items_in(open);
    if (args.size() < 3 || !all_typable(args[0].first, args[0].second) ||
        !is_number(args[0].first, args[0].second, scope))
      return;
    for (std::size_t k = 0; k + 1 < args.size(); k += k == 0 ? 1 : 2) {
      Tokens& opens = edits_.before(b_.at[args[k].first]);
      opens.insert(opens.begin(), {word("OCISQLITE_STORE"), punct("(")});
      for (Token t : {punct(","), string_literal("N"), punct(","), Token{Tok::Number, "0"},
                      punct(","), Token{Tok::Number, "0"}, punct(")")})
        edits_.after(b_.at[args[k].second]).push_back(std::move(t));
    }
  }

  // ---- CHAR compared with VARCHAR2 ----

  // A CHAR column compares through its collation, blank-padded; Oracle
  // pads only where both sides are CHAR (or text literals). Against a
  // VARCHAR2 value the column compares as it is: COLLATE BINARY follows it.
  // A text column compared with a number literal is read as a number, as
  // Oracle converts it (SQLite would compare the number's text):
  // TO_NUMBER of it, which fails with ORA-01722 on text that is no number.
  void read_char_comparison(std::size_t op, const Scope& scope) {
    const Span left = operand_before(op);
    const Span right = operand_after(op + 1);
    if (left.second == kNone || right.second == kNone) return;
    if (is_number_literal(right) && is_text_column(left, scope)) {
      read_as_number(left);
    } else if (is_number_literal(left) && is_text_column(right, scope)) {
      read_as_number(right);
    } else if (is_char_column(left, scope) && is_varchar(right, scope)) {
      add_collation(left.second, "BINARY");
    } else if (is_char_column(right, scope) && is_varchar(left, scope)) {
      add_collation(right.second, "BINARY");
    }
  }

  // `x IN (a, b)` of text: SQLite compares every item in x's collation,
  // Oracle pads each comparison where both sides are CHAR or literals. A
  // list whose items all compare one way gets that collation on x; one
  // that mixes them becomes a comparison per item: (x = a OR x = b).
  void read_text_in(std::size_t open, const Span& left, const Scope& scope) {
    const bool char_left = is_char_column(left, scope);
    if (!char_left && !is_text_literal(left)) return;  // VARCHAR2: unpadded, as SQLite
    const std::vector<Span> items = items_in(open);
    std::vector<bool> padded;
    for (const Span& item : items) {
      const bool pads = is_char_column(item, scope) || is_text_literal(item);
      if (!pads && !is_varchar(item, scope)) return;  // a bind or another type: as it is
      padded.push_back(pads);
    }
    const auto all = [&](bool v) { return std::ranges::count(padded, v) == std::ssize(padded); };
    if (items.empty()) return;
    if (all(true) && !char_left) add_collation(left.second, "OCISQLITE_CHAR");
    if (all(false) && char_left) add_collation(left.second, "BINARY");
    if (!all(true) && !all(false)) compare_each(open, left, items, padded);
  }

  // x [NOT] IN (a, b) -> [NOT] (x = a COLLATE .. OR x = b COLLATE ..); the
  // items' own tokens stay where they are.
  void compare_each(std::size_t open, const Span& left, const std::vector<Span>& items,
                    const std::vector<bool>& padded) {
    const std::size_t in = open - 1;
    const bool negated = word_is(sig(in - 1), "NOT");
    Tokens opening;
    if (negated) {
      edits_.replace(b_.at[in - 1], {});
      opening = {word("NOT"), blank()};
    }
    opening.push_back(punct("("));
    Tokens& before = edits_.before(b_.at[left.first]);
    before.insert(before.begin(), opening.begin(), opening.end());
    edits_.replace(b_.at[in], {blank(), punct("="), blank()});
    edits_.replace(b_.at[open], {});
    Tokens x;
    for (std::size_t i = b_.at[left.first]; i <= b_.at[left.second]; ++i) x.push_back(t_[i]);
    for (std::size_t k = 0; k < items.size(); ++k) {
      Tokens tail = collation(padded[k] ? "OCISQLITE_CHAR" : "BINARY");
      if (k + 1 < items.size()) {
        for (Token t : {blank(), word("OR"), blank()}) tail.push_back(std::move(t));
        tail.insert(tail.end(), x.begin(), x.end());
        for (Token t : {blank(), punct("="), blank()}) tail.push_back(std::move(t));
      } else {
        tail.push_back(punct(")"));
      }
      edits_.replace(b_.at[items[k].second + 1], std::move(tail));  // its "," or the ")"
    }
  }

  static Tokens collation(const char* name) {
    return {blank(), word("COLLATE"), blank(), word(name)};
  }

  void add_collation(std::size_t last, const char* name) {
    for (Token& t : collation(name)) edits_.after(b_.at[last]).push_back(std::move(t));
  }

  bool is_text_literal(const Span& s) const {
    return s.first == s.second && sig(s.first).kind == Tok::String;
  }

  bool is_number_literal(const Span& s) const {
    return s.first == s.second && sig(s.first).kind == Tok::Number &&
           (s.first == 0 || !text_is(sig(s.first - 1), "?"));
  }

  // A column declared CHAR or VARCHAR2 (or their national forms).
  bool is_text_column(const Span& s, const Scope& scope) {
    if (!is_bare_column(s.first, s.second)) return false;
    const std::string& decl = declared(text_of(s.first, s.second), scope);
    if (decl.empty()) return false;
    const ub2 type = type_from_decl(decl).data_type;
    return type == SQLT_CHR || type == SQLT_AFC;
  }

  void read_as_number(const Span& s) {
    Tokens& opens = edits_.before(b_.at[s.first]);
    opens.insert(opens.begin(), {word("TO_NUMBER"), punct("(")});
    edits_.after(b_.at[s.second]).push_back(punct(")"));
  }

  bool is_char_column(const Span& s, const Scope& scope) {
    if (!is_bare_column(s.first, s.second) || explicitly_collated(s)) return false;
    const std::string& decl = declared(text_of(s.first, s.second), scope);
    return !decl.empty() && type_from_decl(decl).data_type == SQLT_AFC;
  }

  // A value of VARCHAR2 type: a column so declared, or an expression the
  // typing rule gives VARCHAR2 (text literals are CHAR; binds and names of
  // no known type are not judged).
  bool is_varchar(const Span& s, const Scope& scope) {
    if (explicitly_collated(s) || is_bind(s.first, s.second)) return false;
    if (is_bare_column(s.first, s.second)) {
      const std::string& decl = declared(text_of(s.first, s.second), scope);
      return !decl.empty() && type_from_decl(decl).data_type == SQLT_CHR;
    }
    if (!all_typable(s.first, s.second)) return false;
    const ColumnInfo c = type_of(s.first, s.second, scope);
    return c.data_type == SQLT_CHR && c.data_size > 0;
  }

  // Whether a COLLATE clause stands beside the operand: it decides.
  bool explicitly_collated(const Span& s) const {
    return (s.first > 0 && word_is(sig(s.first - 1), "COLLATE")) ||
           (s.second + 1 < b_.at.size() && word_is(sig(s.second + 1), "COLLATE"));
  }

  // The operand that starts at `first` (a literal with its sign, a bind, a
  // bracket, CASE ... END, a name or a call), or {0, kNone}.
  Span operand_after(std::size_t first) const {
    if (first >= b_.at.size()) return {0, kNone};
    const Token& head = sig(first);
    std::size_t last = first;
    if ((text_is(head, "(") || word_is(head, "CASE")) && b_.partner[first] != kNone) {
      last = b_.partner[first];
    } else if ((text_is(head, "?") || text_is(head, "-")) && first + 1 < b_.at.size() &&
               sig(first + 1).kind == Tok::Number) {
      last = first + 1;
    } else if (head.kind == Tok::Word || head.kind == Tok::Quoted) {
      while (last + 2 < b_.at.size() && text_is(sig(last + 1), ".") && is_name_token(sig(last + 2)))
        last += 2;
      if (last + 1 < b_.at.size() && text_is(sig(last + 1), "(") && b_.partner[last + 1] != kNone)
        last = b_.partner[last + 1];
    } else if (head.kind != Tok::String && head.kind != Tok::Number) {
      return {0, kNone};
    }
    return {first, last};
  }

  // ---- The value on the left of IN ----

  // SQLite compares `x IN (list)` and `x IN (SELECT ...)` in x's affinity
  // and collation: a number that is no column (40 IN (c), a bind, a
  // subquery, whose collation stays inside it) has none, and never equals
  // the decimal text of a NUMBER column nor the integer or real of a
  // literal of another form ('.5' and 0.5). Made text compared by value, it
  // gives its affinity to the list (or the subquery's values) and compares
  // each item by value.
  void read_in_operand(std::size_t open, const Scope& scope) {
    const Span left = operand_before(word_is(sig(open - 2), "NOT") ? open - 2 : open - 1);
    if (left.second == kNone) return;
    const bool list = !holds_query(open);
    if (is_bare_column(left.first, left.second) || is_text_literal(left)) {
      if (list) read_text_in(open, left, scope);
      return;
    }
    const bool wanted =
        is_bind(left.first, left.second)
            ? list && list_has_number(open, scope)
            : all_typable(left.first, left.second) && is_number(left.first, left.second, scope);
    if (wanted) wrap(left.first, left.second);
  }

  // The operand that ends just before position `end` (a literal, a number
  // with its sign, a bind, a bracket, a name or a call), or {0, kNone}.
  Span operand_before(std::size_t end) const {
    if (end == 0) return {0, kNone};
    std::size_t last = end - 1, first = last;
    const Token& tail = sig(last);
    if (text_is(tail, ")") && b_.partner[last] != kNone) {
      first = b_.partner[last];
      if (first > 0 && sig(first - 1).kind == Tok::Word && ends_operand(sig(first - 1)))
        --first;  // a call
    } else if (tail.kind == Tok::Number && last > 0 && text_is(sig(last - 1), "?")) {
      first = last - 1;
    } else if (tail.kind == Tok::Number && last > 0 && text_is(sig(last - 1), "-")) {
      if (last == 1 || !ends_operand(sig(last - 2))) first = last - 1;  // a sign
    } else if (tail.kind != Tok::Number && tail.kind != Tok::Word && tail.kind != Tok::Quoted &&
               tail.kind != Tok::String) {
      return {0, kNone};
    }
    if (tail.kind == Tok::Word || tail.kind == Tok::Quoted) first = name_ending_at(last);
    if (first == kNone) return {0, kNone};
    return {first, last};
  }

  // Whether the token ends an operand (a "-" after it subtracts).
  bool ends_operand(const Token& t) const {
    if (t.kind == Tok::Word) {
      return is_name_token(t) &&
             !word_in(t, {"WHERE", "WHEN", "THEN", "ELSE", "SELECT", "BY", "HAVING", "ON", "IN",
                          "IS", "BETWEEN", "LIKE", "CASE", "SET", "VALUES", "RETURN"});
    }
    return text_is(t, ")") || t.kind == Tok::Number || t.kind == Tok::String ||
           t.kind == Tok::Quoted;
  }

  // Whether an item of the IN list opened at `open` is typed a NUMBER.
  bool list_has_number(std::size_t open, const Scope& scope) {
    for (const Span& item : items_in(open)) {
      if (is_typed_number(item, scope)) return true;
    }
    return false;
  }

  // The comma-separated items inside the bracket opened at `open`.
  std::vector<Span> items_in(std::size_t open) const {
    std::vector<Span> items;
    std::size_t first = open + 1;
    for (std::size_t p = open + 1; p <= b_.partner[open]; ++p) {
      if (p == b_.partner[open] || text_is(sig(p), ",")) {
        if (p > first) items.emplace_back(first, p - 1);
        first = p + 1;
      } else if (b_.partner[p] != kNone && b_.partner[p] > p) {
        p = b_.partner[p];
      }
    }
    return items;
  }

  // NULLIF compares its arguments as SQLite's = does, with no affinity:
  // where one is a number, each that is no column is made text compared by
  // value, so that NULLIF(c, 40) is NULL where c holds 40.
  void read_nullif_arguments(std::size_t open, const Scope& scope) {
    const std::vector<Span> args = items_in(open);
    bool number = false;
    for (const Span& a : args)
      number = number || (!is_bind(a.first, a.second) && is_typed_number(a, scope));
    if (!number) return;
    for (const Span& a : args) {
      if (!is_bare_column(a.first, a.second)) wrap(a.first, a.second);
    }
  }

  // The literal at p becomes the library's text of the date it names (all
  // fraction digits kept); one that names none is kept through
  // OCISQLITE_STORE, which fails where it is evaluated, and its error is
  // the statement's.
  void read_as_date(std::size_t p, char kind) {
    std::string form;
    const int rc = stored_text(StoreRule{kind, kMaxFractionDigits, 0}, literal_text(sig(p)), &form);
    if (rc == 0) edits_.replace(b_.at[p], {string_literal(form)});
    if (rc <= 0) return;
    if (!conversion_error_) conversion_error_ = rc;
    Tokens& opens = edits_.before(b_.at[p]);
    opens.insert(opens.begin(), {word("OCISQLITE_STORE"), punct("(")});
    for (Token t : {punct(","), string_literal(std::string(1, kind)), punct(","),
                    Token{Tok::Number, std::to_string(kMaxFractionDigits)}, punct(","),
                    Token{Tok::Number, "0"}, punct(")")}) {
      edits_.after(b_.at[p]).push_back(std::move(t));
    }
  }

  // Whether the expression [first, last] is an operand of a comparison
  // operator or BETWEEN, also inside parentheses of its own alone
  // (`((SELECT MAX(n) ...)) > 7`).
  bool is_compared(std::size_t first, std::size_t last) const {
    while (first > 0 && last + 1 < b_.at.size() && text_is(sig(first - 1), "(") &&
           b_.partner[first - 1] == last + 1) {
      --first;
      ++last;
    }
    return (first > 0 && (is_comparison(sig(first - 1)) || word_is(sig(first - 1), "BETWEEN"))) ||
           (last + 1 < b_.at.size() &&
            (is_comparison(sig(last + 1)) || word_is(sig(last + 1), "BETWEEN")));
  }

  // Whether the subquery opened at `open` selects one item (not a row of
  // several, as `SET (a, b) = (SELECT ...)` assigns).
  bool has_one_item(std::size_t open) const {
    for (std::size_t p = open + 2; p < b_.partner[open]; ++p) {
      if (word_is(sig(p), "FROM")) return true;
      if (text_is(sig(p), ",")) return false;
      if (b_.partner[p] != kNone && b_.partner[p] > p) p = b_.partner[p];
    }
    return true;
  }

  // A call of a function that gives a number from its arguments, or of one
  // that gives one of them (MIN, MAX, GREATEST, LEAST).
  bool is_number_call(std::size_t p, std::size_t to) const {
    const Token& tok = sig(p);
    if (tok.kind != Tok::Word || p + 1 >= to || !text_is(sig(p + 1), "(") ||
        b_.partner[p + 1] == kNone || (p > 0 && text_is(sig(p - 1), ".")))
      return false;
    return is_numeric_function(upper(tok.text)) ||
           word_in(tok, {"MIN", "MAX", "GREATEST", "LEAST", "NULLIF"});
  }

  // The call at `first` made text when typed a NUMBER, OVER (...) included;
  // the arguments of a numeric function are read as numbers, so whole ones
  // need no cast of their own.
  void read_number_call(std::size_t first, const Scope& scope) {
    const std::size_t open = first + 1;
    const std::size_t close = b_.partner[open];
    std::size_t last = close;
    if (last + 2 < b_.at.size() && word_is(sig(last + 1), "OVER") && text_is(sig(last + 2), "(") &&
        b_.partner[last + 2] != kNone)
      last = b_.partner[last + 2];
    if (!flows_out(first, last) && typable(open) && is_number(first, close, scope))
      wrap(first, last);
    if (is_numeric_function(upper(sig(first).text))) mark_arguments(open);
    if (word_is(sig(first), "NULLIF")) read_nullif_arguments(open, scope);
  }

  // Marks where each argument of the call opened at `open` begins.
  void mark_arguments(std::size_t open) {
    result_start_[open + 1] = true;
    for (std::size_t p = open + 1; p < b_.partner[open]; ++p) {
      if (text_is(sig(p), ",")) result_start_[p + 1] = true;
      if (b_.partner[p] != kNone && b_.partner[p] > p) p = b_.partner[p];
    }
  }

  // An expression that is a whole result of a number one already made
  // text, or a whole argument of a numeric function: its value goes out
  // through that one, and a second cast would only deepen the statement.
  bool flows_out(std::size_t first, std::size_t last) const {
    if (!result_start_[first] || last + 1 >= b_.at.size()) return false;
    const Token& next = sig(last + 1);
    return text_is(next, ",") || text_is(next, ")") || word_in(next, {"WHEN", "ELSE", "END"});
  }

  // Marks where the results of the choosing expression at `first` begin:
  // every argument of NVL and COALESCE, all but the first of NVL2, what
  // follows THEN and ELSE of a CASE (DECODE's are left alone).
  void mark_results(std::size_t first, std::size_t open) {
    const Token& head = sig(first);
    if (word_is(head, "DECODE")) return;
    const bool is_case = word_is(head, "CASE");
    for (std::size_t p = open + 1; p < b_.partner[open]; ++p) {
      const Token& tok = sig(p);
      if (is_case ? word_in(tok, {"THEN", "ELSE"}) : text_is(tok, ",")) result_start_[p + 1] = true;
      if (!is_case && p == open + 1 && !word_is(head, "NVL2")) result_start_[p] = true;
      if (b_.partner[p] != kNone && b_.partner[p] > p) p = b_.partner[p];
    }
  }

  Tokens& t_;
  Brackets b_;
  TokenEdits edits_;
  const NumberProbe& probe_;
  std::vector<int> inner_;
  std::vector<bool> result_start_ = std::vector<bool>(b_.at.size(), false);
  std::vector<bool> derived_table_ = std::vector<bool>(b_.at.size(), false);
  std::size_t next_scope_ = 0;
  int typings_ = 0;
  std::unordered_map<std::string, std::string> decls_;  // "scope:name" -> declared type
  int conversion_error_ = 0;
};

}  // namespace

bool number_operands_sql(const std::string& sqlite_text, const NumberProbe& probe, std::string* out,
                         int* conversion_error) {
  if (conversion_error) *conversion_error = 0;
  if (sqlite_text.find('(') == std::string::npos && sqlite_text.find('\'') == std::string::npos &&
      sqlite_text.find('=') == std::string::npos && sqlite_text.find('<') == std::string::npos &&
      sqlite_text.find('>') == std::string::npos &&
      sqlite_text.find("UNION") == std::string::npos &&
      sqlite_text.find("INTERSECT") == std::string::npos &&
      sqlite_text.find("EXCEPT") == std::string::npos &&
      sqlite_text.find("CASE") == std::string::npos)
    return false;
  Tokens t = tokenize(sqlite_text);
  NumberOperands pass(&t, probe);
  const bool changed = pass.run();
  if (conversion_error) *conversion_error = pass.conversion_error();
  if (!changed) return false;
  out->clear();
  for (const Token& tok : t) *out += tok.text;
  return true;
}

std::string declared_type(sqlite3* db, std::string_view with_clause, std::string_view from_clause,
                          std::string_view expr) {
  if (from_clause.empty()) return {};
  std::string sql =
      std::string(with_clause) + "SELECT " + std::string(expr) + std::string(from_clause);
  sqlite3_stmt* vm = nullptr;
  std::string decl;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &vm, nullptr) == SQLITE_OK && vm &&
      sqlite3_column_count(vm) > 0 && sqlite3_column_decltype(vm, 0)) {
    decl = sqlite3_column_decltype(vm, 0);
  }
  sqlite3_finalize(vm);
  return decl;
}

bool number_operands_on(sqlite3* db, const std::string& sqlite_text, std::string* out,
                        int* conversion_error) {
  return number_operands_sql(
      sqlite_text,
      [db](std::string_view with, std::string_view e, std::string_view from) {
        return declared_type(db, with, from, e);
      },
      out, conversion_error);
}

}  // namespace vnh::ocisqlite
