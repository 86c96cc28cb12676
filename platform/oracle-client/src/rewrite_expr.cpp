// The expression passes of the dialect; see rewrite.h for what each does
// and the order they run in.
#include <algorithm>
#include <vector>

#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// Packages whose functions the library provides (sqlfunc.h).
constexpr const char* kPackages[] = {"VNHORA7"};

// Significant token at i is "(" (after blanks).
bool opens_at(const Tokens& t, std::size_t i) {
  std::size_t k = next_sig(t, i);
  return k < t.size() && text_is(t[k], "(");
}

// Leading parentheses are skipped: "((SELECT 1))" is a query, while an INSERT ... SELECT is not.
bool is_query(const Tokens& t) {
  std::size_t k = next_sig(t, 0);
  while (k < t.size() && text_is(t[k], "(")) k = next_sig(t, k + 1);
  return k < t.size() && (word_is(t[k], "SELECT") || word_is(t[k], "WITH"));
}

bool is_known_package(const Token& t) {
  for (const char* p : kPackages) {
    if (word_is(t, p)) return true;
  }
  return false;
}

// Words that end an ORDER BY list at its own depth.
bool ends_order_by(const Token& t) {
  // One of these words at the list's depth, or ";", ends the list, so "ORDER BY a DESC LIMIT 5"
  // holds the single item "a DESC".
  static constexpr const char* kWords[] = {"LIMIT",     "OFFSET", "FETCH",  "FOR",
                                           "ROWS",      "RANGE",  "GROUPS", "UNION",
                                           "INTERSECT", "EXCEPT", "MINUS"};
  for (const char* w : kWords) {
    if (word_is(t, w)) return true;
  }
  return text_is(t, ";");
}

// Adds NULLS FIRST/LAST behind the item t[from, to) unless it has one.
void order_item(const Tokens& t, std::size_t from, std::size_t to, TokenEdits* edits) {
  // The last significant token of the item tells its direction; an item with nothing significant
  // in it gets no clause.
  std::size_t last = prev_sig(t, to);
  if (last == kNone || last < from) return;
  // A NULLS already written anywhere in the item is kept as it stands.
  for (std::size_t i = from; i < to; ++i) {
    if (word_is(t[i], "NULLS")) return;
  }
  // Oracle sorts NULLs above every value, so "a DESC" gets "NULLS FIRST" and "b" or "b ASC" gets
  // "NULLS LAST".
  bool descending = word_is(t[last], "DESC");
  Tokens& after = edits->after(last);
  for (Token add : {blank(), word("NULLS"), blank(), word(descending ? "FIRST" : "LAST")}) {
    after.push_back(std::move(add));
  }
}

// The items of the ORDER BY list that starts at `from` (behind BY); returns
// where the list ended.
std::size_t order_list(const Tokens& t, std::size_t from, TokenEdits* edits) {
  // depth counts the parentheses opened since `from`, and commas and end words count only at depth
  // 0, so "ORDER BY f(a, b)" is one item.
  int depth = 0;
  std::size_t item = from;
  std::size_t i = from;
  for (; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (text_is(tok, "(")) ++depth;
    // A ")" without a matching opener inside the list ends it: the ORDER BY sat inside a subquery
    // or an OVER (...).
    if (text_is(tok, ")") && --depth < 0) break;
    if (depth == 0 && ends_order_by(tok)) break;
    if (depth == 0 && text_is(tok, ",")) {
      order_item(t, item, i, edits);
      item = i + 1;
    }
  }
  // Whatever ended the loop, the tokens from the last comma up to i form the final item.
  order_item(t, item, i, edits);
  return i;
}

}  // namespace

// Only a query's first FOR UPDATE outside any parenthesis is handled. It is erased together with
// everything after it up to ";" or the end (OF columns, NOWAIT and the like), and the lock it
// asked for is recorded in *lock instead.
void remove_for_update(Tokens* t, LockRequest* lock) {
  if (!is_query(*t)) return;
  int depth = 0;
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (text_is(tok, "(")) ++depth;
    if (text_is(tok, ")")) --depth;
    if (depth != 0 || !word_is(tok, "FOR")) continue;
    std::size_t update = next_sig(*t, i + 1);
    // A FOR that is not followed by UPDATE stays, and the scan goes on.
    if (update >= t->size() || !word_is((*t)[update], "UPDATE")) continue;
    lock->for_update = true;
    std::size_t end = update + 1;
    // NOWAIT anywhere in the erased tail sets the flag; the ";" itself is kept.
    for (; end < t->size() && !text_is((*t)[end], ";"); ++end) {
      if (word_is((*t)[end], "NOWAIT")) lock->nowait = true;
    }
    t->erase(t->begin() + static_cast<std::ptrdiff_t>(i),
             t->begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
}

void empty_literals_to_null(Tokens* t) {
  for (Token& tok : *t) {
    if (tok.kind != Tok::String) continue;
    // An empty text literal becomes the word NULL, so '' and N'' compare as NULL; a literal
    // holding a blank, such as ' ', is not empty and stays.
    if (tok.text == "''" || tok.text == "N''" || tok.text == "n''") tok = word("NULL");
  }
}

namespace {

// The function a bare pseudo-column calls, or nullptr. SQLite has its own
// CURRENT_DATE (a date without its time, in UTC) and CURRENT_TIMESTAMP:
// here the session's clock is the system's, as SYSDATE's.
const char* pseudo_column_function(const Token& t) {
  if (word_in(t, {"SYSDATE", "CURRENT_DATE"})) return "SYSDATE";
  if (word_in(t, {"SYSTIMESTAMP", "CURRENT_TIMESTAMP", "LOCALTIMESTAMP"})) return "SYSTIMESTAMP";
  return word_is(t, "USER") ? "USER" : nullptr;
}

}  // namespace

// A bare pseudo-column becomes a call with empty parentheses, e.g. "SELECT SYSDATE FROM DUAL"
// gives "SELECT SYSDATE() FROM DUAL". A word already followed by "(" is left alone, so running the
// pass twice adds no second pair.
void pseudo_columns_to_calls(Tokens* t) {
  TokenEdits edits(t->size());
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    const char* call = pseudo_column_function(tok);
    if (!call) continue;
    std::size_t before = prev_sig(*t, i);
    if (before != kNone && text_is((*t)[before], ".")) continue;  // a column T.USER
    if (opens_at(*t, i + 1)) continue;
    std::size_t after = next_sig(*t, i + 1);
    if (after < t->size() && text_is((*t)[after], ".")) continue;  // a schema USER.T
    edits.replace(i, {word(call), punct("("), punct(")")});
  }
  // Edits are collected by index while scanning and written at once, so positions found by the
  // scan stay those of the unedited tokens.
  edits.apply(t);
}

// PACKAGE.FUNCTION( and SCHEMA.PACKAGE.FUNCTION( for a listed package become the single
// upper-cased word PACKAGE$FUNCTION, and any schema is dropped: with PKG listed, "s.pkg.f(x)"
// gives "PKG$F(x)".
void package_calls(Tokens* t) {
  TokenEdits edits(t->size());
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!is_known_package((*t)[i])) continue;
    std::size_t dot = next_sig(*t, i + 1);
    std::size_t name =
        dot < t->size() && text_is((*t)[dot], ".") ? next_sig(*t, dot + 1) : t->size();
    // Only a word name directly followed by "(" is a call; a package name used any other way is
    // left.
    if (name >= t->size() || (*t)[name].kind != Tok::Word || !opens_at(*t, name + 1)) continue;
    std::size_t from = i;
    std::size_t schema_dot = prev_sig(*t, i);  // SCHEMA.PACKAGE.FUNCTION(
    if (schema_dot != kNone && text_is((*t)[schema_dot], ".")) {
      std::size_t schema = prev_sig(*t, schema_dot);
      if (schema != kNone && (*t)[schema].kind == Tok::Word) from = schema;
    }
    std::string joined = upper((*t)[i].text) + "$" + upper((*t)[name].text);
    edits.replace(from, {word(joined)});
    // Everything after the replaced first token up to and including the function name goes, along
    // with the dots and blanks between them.
    edits.remove(from + 1, name + 1);
    i = name;
  }
  edits.apply(t);
}

// EXTRACT(field FROM x) becomes OCISQLITE_EXTRACT('FIELD', x), e.g. "EXTRACT(year FROM d)" gives
// "OCISQLITE_EXTRACT('YEAR', d)". Each edit swaps one token for one, so it is done in place
// without shifting indexes.
void extract_calls(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!word_is((*t)[i], "EXTRACT") || !opens_at(*t, i + 1)) continue;
    std::size_t open = next_sig(*t, i + 1);
    std::size_t field = next_sig(*t, open + 1);
    std::size_t from = field < t->size() ? next_sig(*t, field + 1) : t->size();
    // The field must be a word followed directly by FROM; any other form stays as written.
    if (from >= t->size() || (*t)[field].kind != Tok::Word || !word_is((*t)[from], "FROM"))
      continue;
    (*t)[from] = punct(",");
    (*t)[field] = string_literal(upper((*t)[field].text));
    (*t)[i] = word("OCISQLITE_EXTRACT");
  }
}

// "= ANY (" and "= SOME (" become "IN (", and "!= ALL (", "<> ALL (" and "^= ALL (" become "NOT IN
// (". The inserted blanks keep the word apart from its operands, e.g. "x=ANY(1,2)" gives "x IN
// (1,2)". Other quantified comparisons, such as "< ANY", stay.
void quantified_comparisons(Tokens* t) {
  TokenEdits edits(t->size());
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& op = (*t)[i];
    bool equal = text_is(op, "=");
    bool unequal = text_is(op, "!=") || text_is(op, "<>") || text_is(op, "^=");
    if (!equal && !unequal) continue;
    std::size_t q = next_sig(*t, i + 1);
    if (q >= t->size() || !opens_at(*t, q + 1)) continue;
    const Token& quantifier = (*t)[q];
    if (equal && (word_is(quantifier, "ANY") || word_is(quantifier, "SOME"))) {
      edits.replace(i, {blank(), word("IN"), blank()});
    } else if (unequal && word_is(quantifier, "ALL")) {
      edits.replace(i, {blank(), word("NOT"), blank(), word("IN"), blank()});
    } else {
      continue;
    }
    // Drops the quantifier and any blanks between it and the operator.
    edits.remove(i + 1, q + 1);
    i = q;
  }
  edits.apply(t);
}

// Each MINUS word becomes EXCEPT, with no check of where it stands.
void minus_to_except(Tokens* t) {
  for (Token& tok : *t) {
    if (word_is(tok, "MINUS")) tok = word("EXCEPT");
  }
}

namespace {

bool is_comparison_operator(const Token& t) {
  static constexpr const char* kComparisons[] = {"=", "!=", "<>", "^=", "<", ">", "<=", ">="};
  bool comparison = false;
  for (const char* op : kComparisons) comparison |= text_is(t, op);
  return comparison;
}

// Whether the literal at i is a whole operand: no operator left by the
// earlier passes, and no COLLATE, joins it to a neighbour.
bool whole_literal(const Tokens& t, std::size_t i) {
  // A neighbouring operator or COLLATE means the literal is part of a larger expression, so "'5'
  // || x = 5" is not touched.
  auto joins = [&](std::size_t k) {
    if (k == kNone || k >= t.size()) return false;
    const Token& n = t[k];
    return word_is(n, "COLLATE") || text_is(n, "||") || text_is(n, "+") || text_is(n, "-") ||
           text_is(n, "*") || text_is(n, "/");
  };
  return !joins(prev_sig(t, i)) && !joins(next_sig(t, i + 1));
}

// Of a number literal and a text literal compared (at a and b), the text
// one, which Oracle reads as a number; kNone for any other pair.
std::size_t text_beside_number(const Tokens& t, std::size_t a, std::size_t b) {
  if (a == kNone || b >= t.size()) return kNone;
  const bool number_text = t[a].kind == Tok::Number && t[b].kind == Tok::String;
  const bool text_number = t[a].kind == Tok::String && t[b].kind == Tok::Number;
  if (!(number_text || text_number) || !whole_literal(t, a) || !whole_literal(t, b)) return kNone;
  // For "5 = '5'" this gives the position of '5', the text side.
  return number_text ? b : a;
}

}  // namespace

// Text literals compared with number literals become TO_NUMBER calls, e.g. "1 = '1'" gives "1 =
// TO_NUMBER('1')". For BETWEEN, the tested value is paired with each bound: in "5 BETWEEN '1' AND
// 10" only '1' is wrapped.
void text_literals_beside_numbers(Tokens* t) {
  std::vector<std::size_t> texts;
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (is_comparison_operator(tok)) {
      texts.push_back(text_beside_number(*t, prev_sig(*t, i), next_sig(*t, i + 1)));
    } else if (word_is(tok, "BETWEEN")) {  // x [NOT] BETWEEN low AND high
      std::size_t x = prev_sig(*t, i);
      if (x != kNone && word_is((*t)[x], "NOT")) x = prev_sig(*t, x);
      const std::size_t low = next_sig(*t, i + 1), and_word = next_sig(*t, low + 1);
      if (and_word >= t->size() || !word_is((*t)[and_word], "AND")) continue;
      texts.push_back(text_beside_number(*t, x, low));
      texts.push_back(text_beside_number(*t, x, next_sig(*t, and_word + 1)));
    }
  }
  // A literal can be found from two comparisons, as the shared operand of BETWEEN is, so positions
  // are made unique before wrapping; the kNone entries collapse into one and are skipped.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  TokenEdits edits(t->size());
  for (std::size_t i : texts) {
    if (i != kNone) edits.replace(i, {word("TO_NUMBER"), punct("("), (*t)[i], punct(")")});
  }
  edits.apply(t);
}

// When both sides of a comparison are text literals, the right one gets COLLATE OCISQLITE_CHAR. If
// || or COLLATE follows it, the right operand is longer than the literal and it is left.
void blank_padded_literals(Tokens* t) {
  TokenEdits edits(t->size());
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!is_comparison_operator((*t)[i])) continue;
    std::size_t left = prev_sig(*t, i), right = next_sig(*t, i + 1);
    if (left == kNone || right >= t->size() || (*t)[left].kind != Tok::String ||
        (*t)[right].kind != Tok::String) {
      continue;
    }
    std::size_t after = next_sig(*t, right + 1);
    if (after < t->size() && (text_is((*t)[after], "||") || word_is((*t)[after], "COLLATE"))) {
      continue;  // the right operand goes on
    }
    edits.after(right) = {blank(), word("COLLATE"), blank(), word("OCISQLITE_CHAR")};
  }
  edits.apply(t);
}

// GROUP BY items written as one parenthesized list lose their parentheses, e.g. "GROUP BY (a, b),
// c" gives "GROUP BY  a, b , c". Positions p index the significant tokens through b.at.
void composite_group_keys(Tokens* t) {
  const Brackets b = pair_brackets(*t, false);
  if (!b.balanced) return;  // SQLite reports it
  auto sig = [&](std::size_t p, const char* text) {
    return p < b.at.size() && text_is((*t)[b.at[p]], text);
  };
  for (std::size_t p = 0; p + 2 < b.at.size(); ++p) {
    if (!word_is((*t)[b.at[p]], "GROUP") || !word_is((*t)[b.at[p + 1]], "BY")) continue;
    // Each item of the list that is a parenthesis of its own.
    for (std::size_t item = p + 2; sig(item, "(");) {
      const std::size_t close = b.partner[item];
      // A parenthesis opening with SELECT or WITH is a subquery and keeps its parentheses.
      bool composite = !word_in((*t)[b.at[item + 1]], {"SELECT", "WITH"});
      bool listed = false;
      for (std::size_t k = item + 1; k < close; ++k) {
        listed |= sig(k, ",");
        // Nested parentheses are skipped whole, so only commas at the item's own level count as a
        // list.
        if (b.partner[k] != kNone && b.partner[k] > k) k = b.partner[k];
      }
      // The parenthesis must be the whole item, so "(a, b) + 1" is kept.
      const bool whole_item = close + 1 >= b.at.size() || sig(close + 1, ",") ||
                              (*t)[b.at[close + 1]].kind == Tok::Word || sig(close + 1, ")");
      if (composite && listed && whole_item) {
        (*t)[b.at[item]] = blank();
        (*t)[b.at[close]] = blank();
      }
      // The list ends at the first item not followed by a comma, and also at any item that does
      // not open with "(".
      if (!sig(close + 1, ",")) break;
      item = close + 2;
    }
  }
}

// A GROUP BY item made of one number literal (optionally with signs or parentheses) becomes a text
// literal of the same digits: "GROUP BY 1" gives "GROUP BY '1'". SQLite would read a bare integer
// there as a column position.
void constant_group_keys(Tokens* t) {
  int depth = 0;
  bool in_group_by = false;
  int group_depth = 0;
  // A number adds 1 and anything else adds 2, so the count is 1 exactly when the item is a single
  // number.
  std::size_t item = 0;  // significant tokens of the current item so far
  std::size_t number = kNone;
  auto end_item = [&] {
    if (item == 1 && number != kNone) (*t)[number] = string_literal((*t)[number].text);
    item = 0;
    number = kNone;
  };
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (!is_significant(tok)) continue;
    if (word_is(tok, "GROUP") && next_sig(*t, i + 1) < t->size() &&
        word_is((*t)[next_sig(*t, i + 1)], "BY")) {
      in_group_by = true;
      group_depth = depth;
      i = next_sig(*t, i + 1);
      continue;
    }
    if (text_is(tok, "(")) ++depth;
    if (text_is(tok, ")")) --depth;
    if (!in_group_by) continue;
    const bool ends =
        depth < group_depth ||
        (depth == group_depth &&
         (text_is(tok, ",") || text_is(tok, ";") ||
          word_in(tok, {"HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "MINUS", "WINDOW"})));
    if (ends) {
      end_item();
      // Only a comma at the GROUP BY's own depth keeps the list going; HAVING, ORDER, a set
      // operator, ";" or a closing parenthesis ends it.
      in_group_by = text_is(tok, ",") && depth == group_depth;
      continue;
    }
    // A second number in the same item takes the other branch and spoils it, e.g. "1 2".
    if (tok.kind == Tok::Number && number == kNone) {
      number = i;
      ++item;
    } else if (!text_is(tok, "(") && !text_is(tok, ")") && !text_is(tok, "-") &&
               !text_is(tok, "+")) {
      item += 2;  // more than a number
    }
  }
  // Closes a GROUP BY list that runs to the end of the statement.
  if (in_group_by) end_item();
}

// Every ORDER BY list gets Oracle's default NULL placement. Scanning resumes where order_list
// stopped the list.
void null_ordering(Tokens* t) {
  TokenEdits edits(t->size());
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!word_is((*t)[i], "ORDER")) continue;
    std::size_t by = next_sig(*t, i + 1);
    if (by >= t->size() || !word_is((*t)[by], "BY")) continue;
    i = order_list(*t, by + 1, &edits);
  }
  edits.apply(t);
}

}  // namespace vnh::ocisqlite
