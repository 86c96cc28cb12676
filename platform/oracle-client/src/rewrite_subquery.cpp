// The single-row pass of the dialect: a subquery that stands for one value
// (in a select list, a comparison, SET a = (...), VALUES, a call's
// arguments) fails with ORA-01427 when it returns more than one row, as in
// Oracle; SQLite would take its first row. Such a subquery
//
//   (SELECT x FROM t WHERE ...)
//
// becomes
//
//   (WITH OCISQLITE_Q(V) AS (SELECT x FROM t WHERE ...)
//    SELECT V FROM (SELECT V, COUNT(*) OVER () AS OCISQLITE_N
//                   FROM (SELECT V FROM OCISQLITE_Q LIMIT 2))
//    WHERE OCISQLITE_SINGLE_ROW(OCISQLITE_N))
//
// which reads at most two rows, fails when there are two, and keeps the
// value's affinity and collation (V is a column, not a function's result),
// so comparisons with it stay as they were. A subquery that aggregates
// without GROUP BY (SELECT MAX(x) ...) has one row and stays as it is, and
// so do subqueries after IN, EXISTS, ANY, FROM and JOIN, and those of
// set operations and of INSERT ... SELECT.
//
// How it reads: once, left to right, with a stack of the open parentheses
// and what each opened (a call, a list, a table source, an expression);
// each subquery's own level is read once more to see whether it
// aggregates. Linear in the statement.
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// What a "(" opened.
enum class Opened { Statement, Expression, Call, Values, Source, Other };

struct Frame {
  Opened opened = Opened::Statement;
  bool in_from = false;  // the level is in a FROM clause (a "," separates table sources)
};

// Words before "(" after which the parenthesis holds an expression.
bool precedes_expression(const Token& t) {
  return word_in(
      t, {"SELECT",    "WHERE",    "AND",   "OR",      "NOT",    "THEN",    "ELSE", "WHEN",
          "HAVING",    "ON",       "BY",    "BETWEEN", "LIKE",   "IS",      "CASE", "RETURN",
          "RETURNING", "DISTINCT", "PRIOR", "SET",     "ESCAPE", "DEFAULT", "CHECK"});
}

// Words after which a "(" is no call (and so opens no argument list).
bool is_clause_word(const Token& t) {
  return precedes_expression(t) ||
         word_in(t,
                 {"FROM", "JOIN", "IN", "EXISTS", "AS", "ANY", "SOME", "ALL", "UNION", "INTERSECT",
                  "MINUS", "EXCEPT", "INTO", "TABLE", "VALUES", "USING", "OVER", "WITH", "END"});
}

class SubqueryPass {
 public:
  explicit SubqueryPass(Tokens* t)
      : t_(*t), edits_(t->size()), brackets_(pair_brackets(*t, false)) {}

  void run() {
    if (!brackets_.balanced) return;  // SQLite reports it
    std::vector<Frame> frames(1);
    for (std::size_t p = 0; p < brackets_.at.size(); ++p) {
      const Token& tok = at(p);
      Frame& frame = frames.back();
      if (word_in(tok, {"FROM", "JOIN"})) frame.in_from = true;
      if (word_in(tok, {"WHERE", "SELECT", "ON", "GROUP", "HAVING", "ORDER", "SET", "CONNECT",
                        "START", "UNION", "INTERSECT", "MINUS", "EXCEPT"})) {
        frame.in_from = false;
      }
      if (text_is(tok, ")")) {
        if (frames.size() > 1) frames.pop_back();
        continue;
      }
      if (!text_is(tok, "(")) continue;
      bool subquery = p + 1 < brackets_.at.size() &&
                      (word_is(at(p + 1), "SELECT") || word_is(at(p + 1), "WITH"));
      Opened opened = opened_by(p, frame);
      if (subquery && stands_for_a_value(p, frame) && !single_row_by_shape(p)) wrap(p);
      frames.push_back({subquery ? Opened::Other : opened, false});
    }
    edits_.apply(&t_);
  }

 private:
  const Token& at(std::size_t p) const { return t_[brackets_.at[p]]; }
  std::size_t partner(std::size_t p) const { return brackets_.partner[p]; }

  // What the "(" at p opens, by what stands before it.
  Opened opened_by(std::size_t p, const Frame& frame) const {
    if (p == 0) return Opened::Other;
    const Token& before = at(p - 1);
    if (word_in(before, {"FROM", "JOIN"}) || (text_is(before, ",") && frame.in_from)) {
      return Opened::Source;
    }
    if (word_is(before, "VALUES")) return Opened::Values;
    if (before.kind == Tok::Punct) {
      if (text_is(before, ")")) return Opened::Other;
      if (text_is(before, "("))
        return frame.opened == Opened::Source ? Opened::Source : Opened::Expression;
      return Opened::Expression;
    }
    if (precedes_expression(before)) return Opened::Expression;
    if ((before.kind == Tok::Word || before.kind == Tok::Quoted) && !is_clause_word(before)) {
      return Opened::Call;  // or a table's column list: no subquery stands there
    }
    return Opened::Other;
  }

  // Whether the subquery opened at p stands for one value.
  bool stands_for_a_value(std::size_t p, const Frame& frame) const {
    if (p == 0) return false;
    const Token& before = at(p - 1);
    if (before.kind == Tok::Punct) {
      if (text_is(before, ")")) return false;
      // "(a, b) = (SELECT x, y ...)" compares rows, not one value.
      if (p >= 2 && text_is(at(p - 2), ")") && !text_is(before, ",")) return false;
      if (text_is(before, ",")) return !frame.in_from && frame.opened != Opened::Source;
      if (text_is(before, "(")) {
        return frame.opened == Opened::Expression || frame.opened == Opened::Call ||
               frame.opened == Opened::Values;
      }
      return true;  // an operator
    }
    return precedes_expression(before);
  }

  // A subquery that aggregates at its own level without GROUP BY or a set
  // operator: one row whatever the data.
  bool single_row_by_shape(std::size_t open) const {
    std::size_t close = partner(open);
    if (!word_is(at(open + 1), "SELECT")) return false;
    bool aggregate = false, in_list = true;
    for (std::size_t p = open + 2; p < close; ++p) {
      const Token& tok = at(p);
      if (text_is(tok, "(")) {
        p = partner(p);
        continue;
      }
      if (word_in(tok, {"GROUP", "UNION", "INTERSECT", "MINUS", "EXCEPT"})) return false;
      if (word_is(tok, "FROM")) in_list = false;
      bool call = p + 1 < close && text_is(at(p + 1), "(");
      if (in_list && call && is_aggregate_name(tok)) {
        std::size_t end = partner(p + 1);
        aggregate |= !(end + 1 < close && word_is(at(end + 1), "OVER"));
      }
    }
    return aggregate;
  }

  void wrap(std::size_t open) {
    const std::size_t close = partner(open);
    edits_.after(brackets_.at[open]) = {
        word("WITH"), blank(), word("OCISQLITE_Q"), punct("("), word("V"),
        punct(")"),   blank(), word("AS"),          blank(),    punct("(")};
    Tokens& after = edits_.after(brackets_.at[close]);
    for (const char* w :
         {"SELECT",      "V",           "FROM", "(", "SELECT", "V",     ",",
          "COUNT",       "(",           "*",    ")", "OVER",   "(",     ")",
          "AS",          "OCISQLITE_N", "FROM", "(", "SELECT", "V",     "FROM",
          "OCISQLITE_Q", "LIMIT",       "2",    ")", ")",      "WHERE", "OCISQLITE_SINGLE_ROW",
          "(",           "OCISQLITE_N", ")",    ")"}) {
      char c = w[0];
      if (c >= '0' && c <= '9') {
        after.push_back(blank());
        after.push_back({Tok::Number, w});
      } else if ((c >= 'A' && c <= 'Z') || c == '_') {
        after.push_back(blank());
        after.push_back(word(w));
      } else {
        after.push_back(punct(w));
      }
    }
  }

  Tokens& t_;
  TokenEdits edits_;
  Brackets brackets_;  // positions below are those of the significant tokens
};

}  // namespace

void single_row_subqueries(Tokens* t) {
  SubqueryPass(t).run();
}

}  // namespace vnh::ocisqlite
