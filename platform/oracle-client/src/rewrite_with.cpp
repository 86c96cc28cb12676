// The check of WITH clauses, run on a statement's tokens as written: a
// clause SQLite runs but Oracle refuses fails with Oracle's error.
//
//   WITH RECURSIVE r (...) AS (...): Oracle reads RECURSIVE as the name of
//   the query, and the name after it where AS is due                 ORA-00905
//   a query that reads itself (recursive WITH) without a column list  ORA-32039
//   ... whose members are not joined by UNION ALL alone               ORA-32040
//
// A query reads itself when its name stands where a table goes in its own
// text (after FROM or JOIN, or after a comma of a FROM clause). Each
// query's text is read once, so the check is linear in the statement.
#include "error.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

class WithCheck {
 public:
  explicit WithCheck(const Tokens& t) : s_(t) {}

  int run() const {
    if (!s_.balanced()) return 0;  // SQLite refuses the text anyway
    for (std::size_t p = 0; p < s_.size(); ++p) {
      if (!s_.word(p, "WITH") || (p > 0 && s_.word(p - 1, "START"))) continue;
      if (int rc = clause_error(p)) return rc;
    }
    return 0;
  }

 private:
  // One query of a WITH clause: name [(columns)] AS (body).
  struct Query {
    std::size_t name = kNone;
    bool columns = false;
    std::size_t open = kNone, close = kNone;  // the body's parentheses
  };

  bool is_name(std::size_t p) const {
    return p < s_.size() && (s_[p].kind == Tok::Word || s_[p].kind == Tok::Quoted);
  }

  // The query whose name is at p, or one without a name when the text
  // there is no query of a WITH clause.
  Query query_at(std::size_t p) const {
    Query q;
    if (!is_name(p)) return q;
    std::size_t k = p + 1;
    if (s_.punct(k, "(") && s_.partner(k) != kNone) {
      q.columns = true;
      k = s_.partner(k) + 1;
    }
    if (!s_.word(k, "AS") || !s_.punct(k + 1, "(") || s_.partner(k + 1) == kNone) return q;
    q.name = p;
    q.open = k + 1;
    q.close = s_.partner(k + 1);
    return q;
  }

  // The error of the WITH clause opened at p, or 0.
  int clause_error(std::size_t p) const {
    if (s_.word(p + 1, "RECURSIVE") && is_name(p + 2) && !s_.word(p + 2, "AS") &&
        query_at(p + 2).name != kNone)
      return kOraMissingKeyword;
    for (Query q = query_at(p + 1); q.name != kNone;) {
      if (reads_itself(q) && !q.columns) return kOraRecursiveWithColumns;
      if (reads_itself(q) && !members_joined_by_union_all(q)) return kOraRecursiveWithUnionAll;
      if (!s_.punct(q.close + 1, ",")) break;
      q = query_at(q.close + 2);
    }
    return 0;
  }

  // Whether the query's name stands where a table goes in its body.
  bool reads_itself(const Query& q) const {
    const std::string name = identifier(s_[q.name]);
    std::vector<bool> in_from{false};  // per level of parentheses
    for (std::size_t k = q.open + 1; k < q.close; ++k) {
      if (s_.punct(k, "(")) {
        in_from.push_back(false);
      } else if (s_.punct(k, ")")) {
        in_from.pop_back();
      } else if (s_.word(k, "FROM")) {
        in_from.back() = true;
      } else if (ends_table_list(s_[k])) {
        in_from.back() = false;
      } else if (identifier(s_[k]) == name && !s_.punct(k + 1, ".") && !s_.punct(k + 1, "(") &&
                 (s_.word(k - 1, "FROM") || s_.word(k - 1, "JOIN") ||
                  (s_.punct(k - 1, ",") && in_from.back()))) {
        return true;
      }
    }
    return false;
  }

  static bool ends_table_list(const Token& t) {
    return word_in(t, {"SELECT", "WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "MINUS",
                       "EXCEPT", "CONNECT", "START", "ON", "USING"});
  }

  // Whether the body's members are joined by UNION ALL, and only by it.
  bool members_joined_by_union_all(const Query& q) const {
    bool union_all = false;
    for (std::size_t k = q.open + 1; k < q.close; ++k) {
      if (s_.punct(k, "(")) {
        k = s_.partner(k);
      } else if (s_.word(k, "UNION") && s_.word(k + 1, "ALL")) {
        union_all = true;
      } else if (word_in(s_[k], {"UNION", "INTERSECT", "MINUS", "EXCEPT"})) {
        return false;
      }
    }
    return union_all;
  }

  SignificantTokens s_;
};

}  // namespace

int with_clause_error(const Tokens& t) {
  return WithCheck(t).run();
}

}  // namespace vnh::ocisqlite
