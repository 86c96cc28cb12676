// The syntax check of the dialect, run on a statement's tokens as written
// before any other check: text that SQLite reads with a meaning of its own
// but Oracle refuses fails with the error Oracle gives it, so that a client
// that leans on it here does not break only once it meets Oracle.
//
//   characters Oracle has no use for: | & ~ % ? $ ` [ ] { } \ ! ^   ORA-00911
//   == << >> (an operator where an operand is due), IN () and IN
//   without a list, EXISTS or NOT opening a select item               ORA-00936
//   a condition as a select item (1 = 1, a IS NULL, a IN (...)), a
//   query block without FROM (SELECT 1, EXISTS (SELECT 1))            ORA-00923
//   VALUES as a table: FROM (VALUES ...)                              ORA-00903
//   INSERT ... DEFAULT VALUES                                         ORA-00926
//   @name (SQLite's parameter) where a value is due                   ORA-00936
//   MAX and MIN of several values                                     ORA-00909
//   a string as a select item's alias ('a' 'b')                       ORA-00923
//   UPDATE ... FROM                                                   ORA-00933
//   a JOIN without ON or USING (not CROSS or NATURAL)                 ORA-00905
//   COUNT()                                                           ORA-00909
//   UNION VALUES (...)                                                ORA-00928
//   TRIM(text, characters)                                            ORA-00907
//   VALUES of several rows: VALUES (1), (2)                           ORA-00933
//   a condition as a function argument or in a bracketed value        ORA-00907
//   GLOB, REGEXP, MATCH, ISNULL, NOTNULL as operators                 ORA-00920
//   IS followed by other than [NOT] NULL (IS 1, IS DISTINCT FROM)     ORA-00908
//   LIMIT n, INDEXED BY, NOT INDEXED, COLLATE, FILTER, X'..', ON CONFLICT,
//   DROP ... IF EXISTS, a partial index's WHERE                       ORA-00933
//   INSERT OR ...                                                     ORA-00925
//   UPDATE OR ...                                                     ORA-00971
//   CREATE TEMP | TEMPORARY | VIRTUAL TABLE                           ORA-00901
//   CREATE TABLE IF NOT EXISTS, WITHOUT ROWID, STRICT                 ORA-00922
//   CREATE INDEX IF NOT EXISTS                                        ORA-00969
//   AUTOINCREMENT, ON CONFLICT inside a table's definition            ORA-00907
//   a value as a term of WHERE, HAVING or ON (WHERE 1, AND deptno)    ORA-00920
//     (bare_value_condition)
//   a qualified column of a join's USING list (e.deptno)              ORA-25154
//     (qualified_using_column)
//   a simple CASE comparing a number literal with a text one          ORA-00932
//     (case_comparand_error)
//
// Where Oracle's error depends on where the text stands, the check follows
// the contexts a query gives its parts: a select list, a condition (WHERE,
// HAVING, ON, CHECK, a bracketed condition), a value (a function's
// arguments, a bracketed value, an IN list), or text it does not judge (a
// FROM clause, the definitions of DDL, SET and VALUES). The
// first fault in the text is the one reported, as Oracle's parser stops at
// it. Each level of brackets is read once; the reading recurses once per
// level, which the nesting bound of sqltext.h keeps finite.
#include <string_view>
#include <utility>

#include "error.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// Where a token stands, as far as the check tells places apart.
enum class Place {
  Other,       // not judged: DDL definitions, FROM, SET, VALUES
  SelectList,  // the items of a query block
  Condition,   // WHERE, HAVING, ON, CHECK, START WITH, CONNECT BY, CASE ... END
  Value,       // function arguments, a bracketed value, an IN list
};

bool is_comparison(const Token& t) {
  return t.kind == Tok::Punct &&
         (t.text == "=" || t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=" ||
          t.text == "<>" || t.text == "!=" || t.text == "^=");
}

// Words that make a condition of what stands before them.
bool is_condition_word(const Token& t) {
  return word_in(t, {"IS", "IN", "LIKE", "BETWEEN", "AND", "OR", "NOT", "EXISTS"});
}

// Words that are no operand (a name before "(" is a call only when it is
// none of these).
bool is_reserved(const Token& t) {
  return word_in(t, {"SELECT", "FROM",  "WHERE",  "GROUP",   "BY",     "HAVING", "ORDER",
                     "UNION",  "ALL",   "MINUS",  "EXCEPT",  "AND",    "OR",     "NOT",
                     "IN",     "IS",    "LIKE",   "BETWEEN", "EXISTS", "ANY",    "SOME",
                     "ON",     "USING", "VALUES", "SET",     "CHECK",  "CASE",   "WHEN",
                     "THEN",   "ELSE",  "END",    "AS",      "OVER",   "INTO",   "DISTINCT",
                     "WITH",   "PRIOR", "START",  "CONNECT", "JOIN",   "DEFAULT"});
}

bool is_name(const Token& t) {
  return t.kind == Tok::Word || t.kind == Tok::Quoted;
}

bool ends_operand(const Token& t) {
  switch (t.kind) {
    case Tok::Number:
    case Tok::String:
    case Tok::Quoted:
    case Tok::Placeholder:
      return true;
    case Tok::Word:
      return !is_reserved(t) || word_in(t, {"END", "NULL"});
    case Tok::Punct:
      return t.text == ")";
    default:
      return false;
  }
}

bool starts_operand(const Token& t) {
  return t.kind == Tok::Number || t.kind == Tok::String || t.kind == Tok::Quoted ||
         t.kind == Tok::Placeholder || text_is(t, "(") || text_is(t, "-") || text_is(t, "+") ||
         (t.kind == Tok::Word && (!is_reserved(t) || word_in(t, {"CASE", "NULL"})));
}

// A character Oracle's scanner refuses (ORA-00911).
bool is_invalid_character(const Token& t) {
  static constexpr std::string_view kCharacters = "|&~%?$`[]{}\\!^";
  return t.kind == Tok::Punct && t.text.size() == 1 &&
         kCharacters.find(t.text[0]) != kCharacters.npos;
}

class SyntaxCheck {
 public:
  explicit SyntaxCheck(const Tokens& t) : t_(t), b_(pair_brackets(t, true)) {}

  int run() {
    if (int rc = statement_shape()) return rc;
    read_level(0, b_.at.size(), Place::Other);
    return error_;
  }

  // COMMENT ON ... IS 'text' and GRANT ... ON are no queries: their words
  // start no clause.
  bool reads_clauses() const {
    return !word(0, "COMMENT") && !word(0, "GRANT") && !word(0, "REVOKE");
  }

 private:
  std::size_t size() const { return b_.at.size(); }
  const Token& at(std::size_t p) const { return t_[b_.at[p]]; }
  bool word(std::size_t p, const char* w) const { return p < size() && word_is(at(p), w); }
  bool punct(std::size_t p, const char* s) const { return p < size() && text_is(at(p), s); }
  // Whether the tokens at p and p + 1 touch (no blank or comment between).
  bool adjacent(std::size_t p) const { return p + 1 < size() && b_.at[p + 1] == b_.at[p] + 1; }

  void fail(int code) {
    if (!error_) error_ = code;
  }

  // Statements whose first words Oracle reads otherwise.
  int statement_shape() const {
    if (word(0, "INSERT") && word(1, "OR")) return kOraMissingInto;
    if (word(0, "UPDATE") && word(1, "OR")) return kOraMissingSet;
    if (word(0, "CREATE") && (word(1, "TEMP") || word(1, "TEMPORARY") || word(1, "VIRTUAL")))
      return kOraInvalidCreate;
    std::size_t kind = 1;
    if (word(0, "CREATE") && word(1, "UNIQUE")) kind = 2;
    if (word(0, "DROP") && word(kind + 1, "IF") && word(kind + 2, "EXISTS"))
      return kOraNotProperlyEnded;
    if (word(0, "CREATE") && word(kind + 1, "IF") && word(kind + 2, "NOT")) {
      return word(kind, "INDEX") ? kOraMissingOn : kOraMissingOption;
    }
    if (word(0, "CREATE") && word(kind, "INDEX")) return index_shape();
    if (word(0, "CREATE") && word(1, "TABLE")) return table_shape();
    if (word(0, "UPDATE")) return update_shape();
    return 0;
  }

  // UPDATE ... SET ...: FROM only inside brackets (SQLite's UPDATE FROM).
  int update_shape() const {
    for (std::size_t p = 0; p < size(); ++p) {
      if (b_.partner[p] != kNone && b_.partner[p] > p) {
        p = b_.partner[p];
      } else if (word(p, "FROM")) {
        return kOraNotProperlyEnded;
      }
    }
    return 0;
  }

  // CREATE INDEX name ON table (columns): nothing may follow the columns.
  int index_shape() const {
    for (std::size_t p = 0; p < size(); ++p) {
      if (!punct(p, "(") || b_.partner[p] == kNone) continue;
      const std::size_t after = b_.partner[p] + 1;
      return after < size() && !punct(after, ";") ? kOraNotProperlyEnded : 0;
    }
    return 0;
  }

  // CREATE TABLE name (definitions) [options]: WITHOUT ROWID and STRICT
  // after the definitions.
  int table_shape() const {
    for (std::size_t p = 0; p < size(); ++p) {
      if (word(p, "AS")) return 0;
      if (!punct(p, "(") || b_.partner[p] == kNone) continue;
      for (std::size_t q = b_.partner[p] + 1; q < size(); ++q) {
        if (word(q, "WITHOUT") || word(q, "STRICT")) return kOraMissingOption;
        if (word(q, "AS")) return 0;
      }
      return 0;
    }
    return 0;
  }

  // The place inside the bracket opened at `open`, which stands in `place`.
  Place inner_place(std::size_t open, Place place) const {
    const std::size_t before = open > 0 ? open - 1 : kNone;
    if (word(open + 1, "SELECT") || word(open + 1, "WITH")) return Place::Other;
    if (before == kNone) return place;
    const Token& b = at(before);
    if (word_in(b, {"CHECK", "ON"})) return Place::Condition;
    if (word_in(b, {"IN", "ANY", "SOME", "ALL"})) return Place::Value;
    if (word_in(b, {"OVER", "USING", "VALUES", "EXISTS"})) return Place::Other;
    const bool call = (b.kind == Tok::Word && !is_reserved(b)) || b.kind == Tok::Quoted;
    if (place == Place::Other) return place;
    if (call) return word_is(b, "LNNVL") ? Place::Condition : Place::Value;
    return place == Place::SelectList ? Place::Value : place;
  }

  // The place a clause word at p starts, or `place` when it starts none.
  Place clause_at(std::size_t p, Place place) const {
    const Token& t = at(p);
    if (word_is(t, "SELECT")) return Place::SelectList;
    if (word_in(t, {"WHERE", "HAVING", "ON"})) return Place::Condition;
    if ((word_is(t, "START") && word(p + 1, "WITH")) ||
        (word_is(t, "CONNECT") && word(p + 1, "BY")))
      return Place::Condition;
    if (word_in(t, {"FROM", "GROUP", "ORDER", "UNION", "INTERSECT", "MINUS", "EXCEPT", "SET",
                    "VALUES", "INTO", "USING"}))
      return Place::Other;
    return place;
  }

  // Reads the level [from, to) standing in `place`.
  void read_level(std::size_t from, std::size_t to, Place place) {
    const bool clauses = place != Place::Value && reads_clauses();  // clauses switch places
    for (std::size_t p = from; p < to && !error_; ++p) {
      const Token& tok = at(p);
      if (clauses && tok.kind == Tok::Word) place = clause_at(p, place);
      check_token(p, place);
      if (error_) return;
      if ((text_is(tok, "(") || word_is(tok, "CASE")) && b_.partner[p] != kNone) {
        const std::size_t close = b_.partner[p];
        const Place inner = word_is(tok, "CASE") ? Place::Condition : inner_place(p, place);
        read_level(p + 1, close, inner);
        p = close;
      }
    }
  }

  // Whether the token at p opens an item of a select list.
  bool opens_item(std::size_t p) const {
    return p > 0 &&
           (word_in(at(p - 1), {"SELECT", "DISTINCT", "UNIQUE", "ALL"}) || punct(p - 1, ","));
  }

  void check_token(std::size_t p, Place place) {
    if (is_invalid_character(at(p))) return fail(kOraInvalidCharacter);
    if (place == Place::SelectList && names_by_string(p)) return fail(kOraFromNotFound);
    check_arguments(p);
    check_conditions(p, place);
    const bool after_operand = p > 0 && ends_operand(at(p - 1));
    if (after_operand) check_operator_words(p, place);
    check_clauses(p, place, after_operand);
  }

  // Comparisons and condition words where a value is due, operators where
  // an operand is due, IN without a list, IS without NULL.
  void check_conditions(std::size_t p, Place place) {
    const Token& tok = at(p);
    if (is_comparison(tok) || is_condition_word(tok)) {
      if (place == Place::SelectList) {
        const bool opening = word_in(tok, {"EXISTS", "NOT"}) && opens_item(p);
        return fail(opening ? kOraMissingExpression : kOraFromNotFound);
      }
      if (place == Place::Value) return fail(kOraMissingRightParenthesis);
    }
    if (is_comparison(tok) && adjacent(p) && is_comparison(at(p + 1)))
      return fail(kOraMissingExpression);  // == << >>
    if (place == Place::Other) return;
    if (word_is(tok, "IN") && (!punct(p + 1, "(") || punct(p + 2, ")")))
      return fail(kOraMissingExpression);
    if (word_is(tok, "IS")) check_is(p);
  }

  // SQLite's operators that are words, and its clauses after an operand.
  void check_operator_words(std::size_t p, Place place) {
    const Token& tok = at(p);
    if (word_in(tok, {"GLOB", "REGEXP", "MATCH"}) && p + 1 < size() && starts_operand(at(p + 1)))
      return fail(place == Place::SelectList ? kOraFromNotFound : kOraBadRelationalOperator);
    if (word_in(tok, {"ISNULL", "NOTNULL"}) && place != Place::SelectList)
      return fail(kOraBadRelationalOperator);
    check_tail_word(p, place);
  }

  // SQLite's clauses of queries and tables, and its blob literals.
  void check_clauses(std::size_t p, Place place, bool after_operand) {
    const Token& tok = at(p);
    if (word_is(tok, "LIMIT") && after_operand && p + 1 < size() && starts_operand(at(p + 1)))
      return fail(kOraNotProperlyEnded);
    if ((word_is(tok, "INDEXED") && word(p + 1, "BY")) ||
        (word_is(tok, "NOT") && word(p + 1, "INDEXED")))
      return fail(kOraNotProperlyEnded);
    if (word_is(tok, "ON") && word(p + 1, "CONFLICT"))
      return fail(inside_brackets(p) ? kOraMissingRightParenthesis : kOraNotProperlyEnded);
    if (word_is(tok, "AUTOINCREMENT")) return fail(kOraMissingRightParenthesis);
    if (word_is(tok, "X") && adjacent(p) && at(p + 1).kind == Tok::String)
      return fail(place == Place::SelectList ? kOraFromNotFound : kOraNotProperlyEnded);
    if (text_is(tok, "@") && !(p > 0 && adjacent(p - 1) && is_name(at(p - 1))))
      return fail(kOraMissingExpression);  // SQLite's parameter @a; Oracle's t@link
    if (word_is(tok, "VALUES") && punct(p + 1, "(") && b_.partner[p + 1] != kNone &&
        punct(b_.partner[p + 1] + 1, ","))
      return fail(kOraNotProperlyEnded);  // VALUES (1), (2)
    if (word_is(tok, "DEFAULT") && word(p + 1, "VALUES")) return fail(kOraMissingValues);
    if (word_in(tok, {"UNION", "INTERSECT", "MINUS", "EXCEPT"}) &&
        word(word(p + 1, "ALL") ? p + 2 : p + 1, "VALUES"))
      return fail(kOraMissingSelect);
    if (text_is(tok, "(") && word(p + 1, "VALUES"))
      return fail(place == Place::Other ? kOraInvalidTableName : kOraMissingExpression);
    if (word_is(tok, "SELECT") && reads_clauses() && !block_has_from(p))
      return fail(kOraFromNotFound);
    if (word_is(tok, "FROM") && reads_clauses()) check_from_clause(p);
  }

  // Whether the string literal at p follows an operand: SQLite's alias
  // ('a' 'b', sal 'pay'), no literal of a type (DATE '...', ESCAPE '\').
  bool names_by_string(std::size_t p) const {
    if (at(p).kind != Tok::String || p == 0 || !ends_operand(at(p - 1))) return false;
    return !word_in(at(p - 1), {"DATE", "TIMESTAMP", "INTERVAL", "ESCAPE"});
  }

  // SQLite's forms of Oracle's calls: MAX and MIN of several values (its
  // scalar functions), TRIM(text, characters).
  void check_arguments(std::size_t p) {
    if (!punct(p + 1, "(") || b_.partner[p + 1] == kNone || (p > 0 && punct(p - 1, "."))) return;
    if (word(p, "COUNT") && punct(p + 2, ")")) return fail(kOraArgumentCount);  // COUNT()
    const bool scalar_extreme = word(p, "MAX") || word(p, "MIN");
    if (!scalar_extreme && !word(p, "TRIM")) return;
    if (!lists_values(p + 1)) return;
    fail(scalar_extreme ? kOraArgumentCount : kOraMissingRightParenthesis);
  }

  // Whether the brackets opened at `open` hold a "," at their level.
  bool lists_values(std::size_t open) const {
    for (std::size_t q = open + 1; q < b_.partner[open]; ++q) {
      if (b_.partner[q] != kNone && b_.partner[q] > q) {
        q = b_.partner[q];
      } else if (punct(q, ",")) {
        return true;
      }
    }
    return false;
  }

  // The FROM clause at p, at its level: each JOIN but CROSS and NATURAL
  // ones with ON or USING, which SQLite takes for a product without.
  void check_from_clause(std::size_t p) {
    bool condition_due = false;
    for (std::size_t q = p + 1; q < size() && !ends_from_clause(q); ++q) {
      if (b_.partner[q] != kNone && b_.partner[q] > q) {
        q = b_.partner[q];
      } else if (word(q, "JOIN") || punct(q, ",")) {
        if (condition_due) return fail(kOraMissingKeyword);
        condition_due = word(q, "JOIN") && !word(q - 1, "CROSS") && !joins_naturally(q);
      } else if (word(q, "ON") || word(q, "USING")) {
        condition_due = false;
      }
    }
    if (condition_due) fail(kOraMissingKeyword);
  }

  bool ends_from_clause(std::size_t q) const {
    return punct(q, ")") || punct(q, ";") ||
           word_in(at(q), {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "MINUS",
                           "EXCEPT", "CONNECT", "START", "FOR", "WINDOW", "RETURNING", "SET",
                           "MODEL", "PIVOT", "UNPIVOT"});
  }

  // NATURAL [INNER | LEFT | RIGHT | FULL] [OUTER] JOIN at q.
  bool joins_naturally(std::size_t q) const {
    std::size_t k = q - 1;
    if (word(k, "OUTER")) --k;
    if (word(k, "INNER") || word(k, "LEFT") || word(k, "RIGHT") || word(k, "FULL")) --k;
    return word(k, "NATURAL");
  }

  // Whether the query block whose SELECT is at p reads FROM at its level.
  bool block_has_from(std::size_t p) const {
    for (std::size_t q = p + 1; q < size(); ++q) {
      if (b_.partner[q] != kNone && b_.partner[q] > q) {
        q = b_.partner[q];
        continue;
      }
      if (word(q, "FROM")) return true;
      if (punct(q, ")") || word_in(at(q), {"UNION", "INTERSECT", "MINUS", "EXCEPT"})) break;
    }
    return false;
  }

  // COLLATE and FILTER after an operand: SQLite's clauses, Oracle's alias
  // or the end of the command.
  void check_tail_word(std::size_t p, Place place) {
    const Token& tok = at(p);
    const bool collate = word_is(tok, "COLLATE");
    const bool filter = word_is(tok, "FILTER") && punct(p + 1, "(") && word(p + 2, "WHERE");
    if (!collate && !filter) return;
    if (place == Place::SelectList) return fail(kOraFromNotFound);
    fail(inside_brackets(p) ? kOraMissingRightParenthesis : kOraNotProperlyEnded);
  }

  // IS [NOT] NULL, NAN or INFINITE; else ORA-00908.
  void check_is(std::size_t p) {
    const std::size_t what = word(p + 1, "NOT") ? p + 2 : p + 1;
    if (!word(what, "NULL") && !word(what, "NAN") && !word(what, "INFINITE"))
      fail(kOraMissingNullKeyword);
  }

  bool inside_brackets(std::size_t p) const {
    int depth = 0;
    for (std::size_t q = 0; q < p; ++q) {
      if (punct(q, "(")) ++depth;
      if (punct(q, ")")) --depth;
    }
    return depth > 0;
  }

  const Tokens& t_;
  Brackets b_;
  int error_ = 0;
};

}  // namespace

int sqlite_only_syntax(const Tokens& t) {
  return SyntaxCheck(t).run();
}

namespace {

// The conditions of WHERE, HAVING and a join's ON, each term (between AND
// and OR) a relation: a bare value there (WHERE 1, AND deptno) SQLite
// takes for its truth, Oracle refuses with ORA-00920.
class ConditionCheck {
 public:
  explicit ConditionCheck(const Tokens& t) : s_(t, true) {}

  int run() const {
    if (!s_.balanced()) return 0;  // SQLite refuses the text anyway
    for (std::size_t p = 0; p < s_.size(); ++p) {
      const bool opens =
          s_.word(p, "WHERE") || s_.word(p, "HAVING") || (s_.word(p, "ON") && after_join(p));
      if (opens && !relations_only(p + 1, condition_end(p + 1))) return kOraBadRelationalOperator;
    }
    return 0;
  }

 private:
  // Whether the ON at p follows JOIN table [alias] (not CREATE INDEX ... ON,
  // GRANT ... ON, ON DELETE).
  bool after_join(std::size_t p) const {
    for (std::size_t k = p; k > 0 && p - k < 5; --k) {
      if (s_.word(k - 1, "JOIN")) return true;
      if (text_is(s_[k - 1], ")") || text_is(s_[k - 1], "(")) return false;
    }
    return false;
  }

  // One past the condition that starts at p, at its level.
  std::size_t condition_end(std::size_t p) const {
    for (; p < s_.size(); ++p) {
      if (s_.opens(p)) {
        p = s_.partner(p);
        continue;
      }
      const Token& tok = s_[p];
      if (text_is(tok, ")") || text_is(tok, ";") || text_is(tok, ",") ||
          word_in(tok, {"GROUP",   "ORDER", "HAVING", "UNION", "INTERSECT", "MINUS",  "EXCEPT",
                        "CONNECT", "START", "WINDOW", "FOR",   "RETURNING", "WHERE",  "JOIN",
                        "INNER",   "LEFT",  "RIGHT",  "FULL",  "CROSS",     "NATURAL"}))
        break;
    }
    return p;
  }

  // Whether each term of the condition [from, to) is a relation.
  bool relations_only(std::size_t from, std::size_t to) const {
    std::size_t term = from;
    bool between = false;
    for (std::size_t p = from; p <= to; ++p) {
      if (p < to && s_.opens(p)) {
        p = s_.partner(p);
        continue;
      }
      if (p < to && s_.word(p, "BETWEEN")) between = true;
      const bool joins = p < to && (s_.word(p, "OR") || (s_.word(p, "AND") && !between));
      if (p < to && s_.word(p, "AND") && between) between = false;
      if (!joins && p < to) continue;
      if (!is_relation(term, p)) return false;
      term = p + 1;
    }
    return true;
  }

  // Whether the term [from, to) compares, tests or is a bracketed condition.
  bool is_relation(std::size_t from, std::size_t to) const {
    while (from < to && s_.word(from, "NOT")) ++from;
    if (from >= to) return true;  // nothing to judge: the parser's error
    if (text_is(s_[from], "(") && s_.partner(from) == to - 1) {
      if (s_.word(from + 1, "SELECT") || s_.word(from + 1, "WITH")) return true;
      return relations_only(from + 1, to - 1);
    }
    for (std::size_t p = from; p < to; ++p) {
      const Token& tok = s_[p];
      if (is_comparison(tok) ||
          word_in(tok, {"IS", "IN", "LIKE", "LIKEC", "LIKE2", "LIKE4", "BETWEEN", "EXISTS", "LNNVL",
                        "REGEXP_LIKE", "CURRENT"}))
        return true;
      if (s_.opens(p)) p = s_.partner(p);
    }
    return false;
  }

  SignificantTokens s_;
};

}  // namespace

int bare_value_condition(const Tokens& t) {
  return ConditionCheck(t).run();
}

namespace {

// A column of a join's USING list is one column of the joined tables: its
// block names it without a qualifier (ORA-25154); SQLite reads either
// table's copy.
class UsingCheck {
 public:
  explicit UsingCheck(const Tokens& t) : s_(t) {}

  int run() const {
    if (!s_.balanced()) return 0;  // SQLite reports it
    for (std::size_t p = 0; p + 1 < s_.size(); ++p) {
      if (!s_.word(p, "USING") || !s_.opens(p + 1)) continue;
      const std::vector<std::string> columns = using_columns(p + 1);
      if (!columns.empty() && qualifies_in_block(p, columns)) return kOraQualifiedUsingColumn;
    }
    return 0;
  }

 private:
  // The names of the list "(a, b)" at open; none when it is no list of
  // names (MERGE ... USING (query)).
  std::vector<std::string> using_columns(std::size_t open) const {
    std::vector<std::string> out;
    for (std::size_t p = open + 1; p < s_.partner(open); ++p) {
      if (s_.punct(p, ",")) continue;
      if (identifier(s_[p]).empty()) return {};
      out.push_back(identifier(s_[p]));
    }
    return out;
  }

  bool is_set_operator(std::size_t p) const {
    return word_in(s_[p], {"UNION", "INTERSECT", "MINUS", "EXCEPT"});
  }

  // The first and one past the last token of the query block around p:
  // its level, up to the set operators there.
  std::pair<std::size_t, std::size_t> block_of(std::size_t p) const {
    std::size_t from = 0, to = s_.size();
    for (std::size_t q = p; q-- > 0;) {
      if (s_.opens(q) && s_.partner(q) > p) {
        from = q + 1;
        to = s_.partner(q);
        break;
      }
    }
    for (std::size_t q = from; q < to; ++q) {
      if (s_.opens(q)) q = s_.partner(q);
      if (!is_set_operator(q)) continue;
      if (q < p) from = q + 1;
      if (q > p) return {from, q};
    }
    return {from, to};
  }

  // Whether the query block of the USING at p qualifies one of `columns`
  // (outside its subqueries).
  bool qualifies_in_block(std::size_t p, const std::vector<std::string>& columns) const {
    const auto [from, to] = block_of(p);
    for (std::size_t q = from; q < to; ++q) {
      if (s_.opens(q)) {
        const bool subquery = s_.word(q + 1, "SELECT") || s_.word(q + 1, "WITH");
        if (subquery || q == p + 1) q = s_.partner(q);
        continue;
      }
      if (!s_.punct(q, ".") || q + 1 >= to || s_.punct(q + 2, "(")) continue;
      const std::string name = identifier(s_[q + 1]);
      for (const std::string& c : columns) {
        if (!name.empty() && name == c) return true;
      }
    }
    return false;
  }

  SignificantTokens s_;
};

}  // namespace

int qualified_using_column(const Tokens& t) {
  return UsingCheck(t).run();
}

namespace {

// The comparands of a simple CASE are of one type family: a number literal
// against a text literal (CASE 1 WHEN '1') is ORA-00932, where SQLite finds
// no match. Only literals are judged: the type of any other operand is
// known when the statement is compiled.
class CaseCheck {
 public:
  explicit CaseCheck(const Tokens& t) : s_(t, true) {}

  int run(std::string* what) const {
    if (!s_.balanced()) return 0;  // SQLite reports it
    for (std::size_t p = 0; p + 1 < s_.size(); ++p) {
      if (!s_.word(p, "CASE") || s_.word(p + 1, "WHEN") || !s_.opens(p)) continue;
      const char* const expected = literal_family(p + 1, "WHEN");
      if (!expected) continue;
      for (std::size_t q = p + 1; q < s_.partner(p); ++q) {
        if (s_.opens(q)) {
          q = s_.partner(q);
          continue;
        }
        if (!s_.word(q, "WHEN")) continue;
        const char* const got = literal_family(q + 1, "THEN");
        if (!got || got == expected) continue;
        *what = std::string("expected ") + expected + " got " + got;
        return kOraInconsistentTypes;
      }
    }
    return 0;
  }

 private:
  // "NUMBER" or "CHAR" when the operand at p, up to the word `end`, is one
  // literal (a number may have a sign); nullptr for any other operand.
  const char* literal_family(std::size_t p, const char* end) const {
    const bool sign = s_.punct(p, "-") || s_.punct(p, "+");
    const std::size_t literal = sign ? p + 1 : p;
    if (!s_.word(literal + 1, end)) return nullptr;
    const Token& tok = s_[literal];
    if (tok.kind == Tok::Number) return "NUMBER";
    if (tok.kind == Tok::String && !sign && !literal_text(tok).empty()) return "CHAR";
    return nullptr;
  }

  SignificantTokens s_;
};

}  // namespace

int case_comparand_error(const Tokens& t, std::string* what) {
  return CaseCheck(t).run(what);
}

}  // namespace vnh::ocisqlite
