// The operator pass of the dialect: Oracle's || + - * / and unary minus,
// read with Oracle's precedence (signs first, then * and /, then + - and ||
// from left to right), become calls of the library's functions, so that
// concatenation skips NULLs, numbers compute exactly, dates move by days
// and text that is no number fails (sqlfunc_operator.cpp):
//
//   a || b || c     OCISQLITE_CONCAT(a, b, c)
//   a + b * c - d   CAST(OCISQLITE_ARITH(a, '+', OCISQLITE_ARITH(b, '*', c), '-', d)
//                        AS TEXT) COLLATE OCISQLITE_NUMBER
//   -x              CAST(OCISQLITE_NEG(x) AS TEXT) COLLATE OCISQLITE_NUMBER
//
// OCISQLITE_ARITH takes one level of precedence, its operands and
// operators in turn, and computes from left to right: a chain nests one
// call per level, not one per operator (SQLite's parser takes about 30
// nested calls); a chain longer than a call takes continues in an outer
// call whose first operand is the inner one. The outermost arithmetic call
// is cast to text with the number collation: its value then compares,
// sorts and groups by value against a literal, a column or another
// expression, as the decimal text of a NUMBER column does. Number literals
// that a double does not hold exactly become text operands, and so does,
// cast as a result is, a literal outside arithmetic of more digits than a
// double keeps (which SQLite would read as a double). A sign on a number
// literal stays SQLite's.
//
// How it reads: every level of the statement (the top, the inside of each
// parenthesis and of each CASE ... END) is read once, left to right, as
// operands and what separates them; a parenthesis or CASE inside an operand
// is skipped in one step to its partner. An operand is a literal, a marker,
// a dotted name, a call (with OVER (...) behind it), a parenthesis or
// CASE ... END, with signs in front and COLLATE clauses behind. Every change
// is an insertion before or after a token or the replacement of one token,
// gathered first and written in one pass at the end: the pass is linear in
// the length of the statement and recurses nowhere.
#include <algorithm>
#include <string_view>

#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// SQLite passes at most 127 arguments to a function.
constexpr std::size_t kMaxArguments = 127;

bool is_binary_op(const Token& t) {
  return t.kind == Tok::Punct &&
         (t.text == "||" || t.text == "+" || t.text == "-" || t.text == "*" || t.text == "/");
}

bool is_multiplicative(const Token& t) {
  return text_is(t, "*") || text_is(t, "/");
}

// Words that are never an operand: a sign after one of them is unary, and
// a parenthesis after one of them is no call.
bool is_keyword(const Token& t) {
  static constexpr std::string_view kWords[] = {
      "ALL",      "AND",    "ANY",     "AS",         "ASC",       "BETWEEN",   "BY",
      "CASE",     "CHECK",  "CONNECT", "CONSTRAINT", "CROSS",     "CURRENT",   "DATE",
      "DEFAULT",  "DELETE", "DESC",    "DISTINCT",   "ELSE",      "END",       "ESCAPE",
      "EXCEPT",   "EXISTS", "FETCH",   "FIRST",      "FOLLOWING", "FOR",       "FROM",
      "FULL",     "GROUP",  "HAVING",  "IN",         "INNER",     "INSERT",    "INTERSECT",
      "INTERVAL", "INTO",   "IS",      "JOIN",       "KEEP",      "LAST",      "LEFT",
      "LIKE",     "LIMIT",  "MINUS",   "NATURAL",    "NOT",       "NULLS",     "OFFSET",
      "ON",       "OR",     "ORDER",   "OUTER",      "OVER",      "PARTITION", "PRECEDING",
      "PRIOR",    "RANGE",  "RETURN",  "RETURNING",  "RIGHT",     "ROWS",      "SELECT",
      "SET",      "SOME",   "START",   "THEN",       "TIMESTAMP", "UNBOUNDED", "UNION",
      "UNIQUE",   "UPDATE", "USING",   "VALUES",     "WHEN",      "WHERE",     "WITH",
      "WITHIN",
  };
  static_assert(std::ranges::is_sorted(kWords), "kWords is searched by halves");
  return t.kind == Tok::Word && std::ranges::binary_search(kWords, upper(t.text));
}

bool is_name(const Token& t) {
  return (t.kind == Tok::Word && !is_keyword(t)) || t.kind == Tok::Quoted;
}

bool is_sign(const Token& t) {
  return text_is(t, "-") || text_is(t, "+");
}

// A number literal SQLite reads exactly: a whole number of at most 18 digits.
bool is_exact_integer_literal(const Token& t) {
  if (t.kind != Tok::Number || t.text.size() > 18) return false;
  for (char c : t.text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number literal whose value SQLite's double keeps: an exact integer, or
// at most 15 significant digits.
bool double_carries(const Token& t) {
  constexpr int kDoubleDigits = 15;
  if (is_exact_integer_literal(t)) return true;
  int digits = 0, zeros = 0;  // significant digits so far, and zeros not yet counted
  for (char c : t.text) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c == '0') {
      zeros += digits > 0 ? 1 : 0;
    } else {
      digits += zeros + 1;
      zeros = 0;
    }
  }
  return digits <= kDoubleDigits;
}

// One operand, in positions of the significant tokens.
struct Operand {
  std::size_t start = 0;    // first token (a sign, or the primary)
  std::size_t primary = 0;  // first token of the primary
  std::size_t end = 0;      // one past the last token
  int minus_signs = 0;
};

class OperatorPass {
 public:
  explicit OperatorPass(Tokens* t)
      : t_(*t), edits_(t->size()), brackets_(pair_brackets(*t, true)) {}

  void run() {
    if (!brackets_.balanced) return;  // SQLite reports it
    const std::vector<std::size_t>& partner = brackets_.partner;
    read_level(0, partner.size());
    for (std::size_t p = 0; p < partner.size(); ++p) {
      if (partner[p] != kNone && partner[p] > p) read_level(p + 1, partner[p]);
    }
    edits_.apply(&t_);
  }

 private:
  const Token& at(std::size_t p) const { return t_[brackets_.at[p]]; }
  std::size_t partner(std::size_t p) const { return brackets_.partner[p]; }

  // The operand that starts at p, before `to`; false when none does.
  bool read_operand(std::size_t p, std::size_t to, Operand* out) {
    out->start = p;
    out->minus_signs = 0;
    while (p < to && is_sign(at(p))) {
      out->minus_signs += text_is(at(p), "-") ? 1 : 0;
      ++p;
    }
    if (p >= to) return false;
    out->primary = p;
    const Token& first = at(p);
    std::size_t end = kNone;
    if (text_is(first, "(") || word_is(first, "CASE")) {
      end = partner(p) == kNone ? kNone : partner(p) + 1;
    } else if (is_name(first)) {
      end = p + 1;
      while (end + 1 < to && text_is(at(end), ".") &&
             (at(end + 1).kind == Tok::Word || at(end + 1).kind == Tok::Quoted)) {
        end += 2;
      }
      if (end < to && text_is(at(end), "(")) {
        end = partner(end) + 1;
        if (end + 1 < to && word_is(at(end), "OVER") && text_is(at(end + 1), "(")) {
          end = partner(end + 1) + 1;
        }
      }
    } else if (first.kind == Tok::String || first.kind == Tok::Number ||
               first.kind == Tok::Placeholder) {
      end = p + 1;
    }
    if (end == kNone || end > to) return false;
    while (end + 1 < to && word_is(at(end), "COLLATE")) end += 2;
    out->end = end;
    return true;
  }

  // The operands and operators of one level, positions [from, to).
  void read_level(std::size_t from, std::size_t to) {
    std::size_t p = from;
    std::vector<Operand> operands;
    std::vector<std::size_t> ops;
    while (p < to) {
      Operand first;
      if (!read_operand(p, to, &first)) {
        ++p;
        continue;
      }
      operands.assign(1, first);
      ops.clear();
      p = first.end;
      Operand next;
      while (p < to && is_binary_op(at(p)) && read_operand(p + 1, to, &next)) {
        ops.push_back(p);
        operands.push_back(next);
        p = next.end;
      }
      rewrite_chain(operands, ops);
    }
  }

  // The edits of the significant token p.
  Tokens& before(std::size_t p) { return edits_.before(brackets_.at[p]); }
  Tokens& after(std::size_t p) { return edits_.after(brackets_.at[p]); }
  void replace(std::size_t p, Tokens with) { edits_.replace(brackets_.at[p], std::move(with)); }

  // Signs before a primary that is no number literal become OCISQLITE_NEG
  // calls (a plus sign goes).
  void rewrite_signs(const Operand& o) {
    if (o.start == o.primary || at(o.primary).kind == Tok::Number) return;
    for (std::size_t p = o.start; p < o.primary; ++p) {
      if (text_is(at(p), "-")) {
        replace(p, {word("OCISQLITE_NEG"), punct("(")});
        after(o.end - 1).push_back(punct(")"));
      } else {
        replace(p, {});
      }
    }
  }

  // A number literal operand of arithmetic that a double would round
  // becomes text with its sign: '-1.25' instead of - 1.25.
  void exact_literal(const Operand& o) {
    const Token& literal = at(o.primary);
    if (literal.kind != Tok::Number || o.primary + 1 != o.end || is_exact_integer_literal(literal))
      return;
    for (std::size_t p = o.start; p < o.primary; ++p) replace(p, {});
    std::string text = (o.minus_signs % 2 ? "-" : "") + literal.text;
    replace(o.primary, {string_literal(text)});
  }

  // A DEFAULT value is only stored: it needs no cast, and the collation
  // would read as the column's own.
  void wrap_as_number(std::size_t first, std::size_t last) {
    if (first > 0 && word_is(at(first - 1), "DEFAULT")) return;
    Tokens& opens = before(first);
    opens.insert(opens.begin(), {word("CAST"), punct("(")});
    for (Token t : {blank(), word("AS"), blank(), word("TEXT"), punct(")"), blank(),
                    word("COLLATE"), blank(), word("OCISQLITE_NUMBER")}) {
      after(last).push_back(std::move(t));
    }
  }

  // One call of `function` over the items of one level, their first and
  // last tokens in `starts` and `ends`, the operator before item k at
  // ops[k - 1]: with `op_arguments` each operator becomes an argument
  // ", '*'," and else a comma. Past SQLite's argument limit the calls nest,
  // the outer one taking the inner one's value as its first operand. The
  // call opens before what is already opened at the first token: it is
  // the outer one.
  void call_over(const char* function, bool op_arguments, const std::vector<std::size_t>& starts,
                 const std::vector<std::size_t>& ends, const std::vector<std::size_t>& ops) {
    const std::size_t items = starts.size();
    const std::size_t step = (kMaxArguments - 1) / (op_arguments ? 2 : 1);  // items a call adds
    std::vector<std::size_t> call_ends;  // the last item of each call, innermost first
    for (std::size_t last = std::min(items - 1, step);; last = std::min(items - 1, last + step)) {
      call_ends.push_back(last);
      if (last + 1 >= items) break;
    }
    Tokens opens;
    for (std::size_t c = 0; c < call_ends.size(); ++c) {
      opens.push_back(word(function));
      opens.push_back(punct("("));
    }
    Tokens& first = before(starts.front());
    first.insert(first.begin(), opens.begin(), opens.end());
    for (std::size_t k = 1; k < items; ++k) {
      Tokens with = {punct(",")};
      if (op_arguments) {
        with.push_back(string_literal(at(ops[k - 1]).text));
        with.push_back(punct(","));
      }
      replace(ops[k - 1], std::move(with));
    }
    for (std::size_t e : call_ends) after(ends[e]).push_back(punct(")"));
  }

  // Operands [first, last] joined by * and /: one arithmetic call.
  void rewrite_term(const std::vector<Operand>& operands, const std::vector<std::size_t>& ops,
                    std::size_t first, std::size_t last) {
    if (first == last) return;
    std::vector<std::size_t> starts, ends, term_ops;
    for (std::size_t i = first; i <= last; ++i) {
      starts.push_back(operands[i].start);
      ends.push_back(operands[i].end - 1);
      if (i < last) term_ops.push_back(ops[i]);
      exact_literal(operands[i]);
    }
    call_over("OCISQLITE_ARITH", true, starts, ends, term_ops);
  }

  // A chain of operands: inner calls first (signs, then the terms of
  // * and /), then the call of the additive level around them, then the
  // cast around everything when the value is a number.
  void rewrite_chain(const std::vector<Operand>& operands, const std::vector<std::size_t>& ops) {
    for (const Operand& o : operands) rewrite_signs(o);
    const Operand& head = operands.front();
    if (ops.empty()) {
      const Token& primary = at(head.primary);
      const bool long_literal =
          primary.kind == Tok::Number && head.primary + 1 == head.end && !double_carries(primary);
      if (long_literal) exact_literal(head);
      if ((head.minus_signs > 0 && primary.kind != Tok::Number) || long_literal)
        wrap_as_number(head.start, head.end - 1);
      return;
    }
    std::vector<std::size_t> term_starts, term_ends, additive_ops;
    std::vector<std::size_t> term_first;  // the first operand of each term
    bool concatenation_only = true;
    std::size_t first = 0;
    for (std::size_t i = 0; i < operands.size(); ++i) {
      if (i < ops.size() && is_multiplicative(at(ops[i]))) continue;
      rewrite_term(operands, ops, first, i);
      term_first.push_back(first);
      term_starts.push_back(operands[first].start);
      term_ends.push_back(operands[i].end - 1);
      if (i < ops.size()) {
        additive_ops.push_back(ops[i]);
        concatenation_only &= text_is(at(ops[i]), "||");
      }
      first = i + 1;
    }
    if (term_starts.size() > 1) {
      call_over(concatenation_only ? "OCISQLITE_CONCAT" : "OCISQLITE_ARITH", !concatenation_only,
                term_starts, term_ends, additive_ops);
    }
    // Lone operands of + and - (not beside a ||) pass exactly.
    for (std::size_t k = 0; k < term_first.size() && !concatenation_only; ++k) {
      bool before_concat = k > 0 && text_is(at(additive_ops[k - 1]), "||");
      bool after_concat = k < additive_ops.size() && text_is(at(additive_ops[k]), "||");
      if (!before_concat && !after_concat) exact_literal(operands[term_first[k]]);
    }
    bool numeric = additive_ops.empty() || !text_is(at(additive_ops.back()), "||");
    if (numeric) wrap_as_number(term_starts.front(), term_ends.back());
  }

  Tokens& t_;
  TokenEdits edits_;
  Brackets brackets_;  // positions below are those of the significant tokens
};

}  // namespace

void operators(Tokens* t) {
  OperatorPass(t).run();
}

}  // namespace vnh::ocisqlite
