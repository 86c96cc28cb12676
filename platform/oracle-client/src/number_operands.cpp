// Equal numbers as one value. A NUMBER column keeps decimal text with the
// collation OCISQLITE_NUMBER; a number literal, COUNT or another numeric
// function gives a SQLite integer or real. SQLite never finds a text and a
// number equal where it applies no affinity: in a set operation, in a
// DISTINCT or GROUP BY over a value that is text on some rows and a number
// on others (NVL(comm, 0)), and in comparisons of such a value. Two kinds
// of expression therefore become text with the number collation, as an
// arithmetic result does (rewrite_operators.cpp), when the typing rule
// gives them a NUMBER:
//  - the select-list items of every block of a set operation (bare columns
//    excepted: they are their column's text already);
//  - NVL, NVL2, COALESCE, DECODE and CASE, which choose among values that
//    may be of both forms.
// The types come from the query's own tables (the probe), so text values
// keep their collations. The pass runs when a statement is compiled.
#include <functional>
#include <string>
#include <vector>

#include "coltype.h"
#include "number_operands.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

bool is_set_operator(const Token& t) {
  return word_in(t, {"UNION", "INTERSECT", "EXCEPT"});
}

// A query level: the statement, or the inside of a parenthesis that holds
// a query. Its blocks are the parts between set operators.
struct Block {
  std::size_t select = kNone;  // position (significant index) of SELECT
  std::size_t from = kNone;    // FROM at the block's level
  std::size_t order = kNone;   // ORDER BY at the block's level (the last block's)
  std::size_t end = 0;         // one past the block's last significant token
};

class NumberOperands {
 public:
  NumberOperands(Tokens* t, const NumberProbe& probe)
      : t_(*t), b_(pair_brackets(*t, true)), edits_(t->size()), probe_(probe) {}

  bool run() {
    if (!b_.balanced) return false;
    read_level(0, b_.at.size());
    if (edits_.empty()) return false;
    edits_.apply(&t_);
    return true;
  }

 private:
  const Token& sig(std::size_t p) const { return t_[b_.at[p]]; }

  // The query level of significant tokens [from, to): its blocks, then
  // the choosing calls at this level, then the levels inside it.
  void read_level(std::size_t from, std::size_t to) {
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
      } else if (word_is(tok, "ORDER") && blocks.back().order == kNone) {
        blocks.back().order = p;
      }
      if (text_is(tok, "(") && b_.partner[p] != kNone) p = b_.partner[p];  // skip inner levels
    }
    blocks.back().end = to;
    for (const Block& block : blocks) {
      if (blocks.size() > 1) wrap_select_items(block);
      read_block_inside(block, from_clause(block));
    }
  }

  std::string text_of(std::size_t first, std::size_t last) const {  // significant positions
    std::string out;
    for (std::size_t i = b_.at[first]; i <= b_.at[last]; ++i) out += t_[i].text;
    return out;
  }

  std::string from_clause(const Block& block) const {
    const std::size_t end = block.order == kNone ? block.end : block.order;
    if (block.from == kNone || block.from >= end) return {};
    return " " + text_of(block.from, end - 1);
  }

  bool is_number(std::size_t first, std::size_t last, const std::string& from) const {
    ColumnInfo c = type_of_expression(text_of(first, last),
                                      [&](std::string_view e, std::string_view inner) {
                                        return probe_(e, inner.empty() ? from : inner);
                                      });
    return c.data_type == SQLT_NUM;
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

  // Each item of the block's select list, its alias left out.
  void wrap_select_items(const Block& block) {
    if (block.select == kNone) return;
    std::size_t p = block.select + 1;
    if (p < block.end && word_in(sig(p), {"DISTINCT", "ALL", "UNIQUE"})) ++p;
    const std::size_t stop = block.from == kNone ? block.end : block.from;
    const std::string from = from_clause(block);
    while (p < stop) {
      std::size_t first = p;
      while (p < stop && !text_is(sig(p), ",")) {
        if ((text_is(sig(p), "(") || word_is(sig(p), "CASE")) && b_.partner[p] != kNone)
          p = b_.partner[p];
        ++p;
      }
      std::size_t last = without_alias(first, p - 1);
      if (last != kNone && !is_bare_column(first, last) && is_number(first, last, from))
        wrap(first, last);
      ++p;  // the comma
    }
  }

  // The last position of the item [first, last] without its alias.
  std::size_t without_alias(std::size_t first, std::size_t last) const {
    if (last == kNone || last < first || text_is(sig(last), "*")) return kNone;
    const Token& tail = sig(last);
    const bool name = (tail.kind == Tok::Word && b_.partner[last] == kNone) ||
                      tail.kind == Tok::Quoted;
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

  // The choosing calls of the block's own level (function arguments
  // included), and the query levels inside it.
  void read_block_inside(const Block& block, const std::string& from) {
    if (block.select != kNone) read_range(block.select, block.end, from);
  }

  void read_range(std::size_t from_pos, std::size_t to, const std::string& from) {
    for (std::size_t p = from_pos; p < to; ++p) {
      const Token& tok = sig(p);
      if (text_is(tok, "(") && b_.partner[p] != kNone) {
        const std::size_t close = b_.partner[p];
        if (p + 1 < close && word_is(sig(p + 1), "SELECT")) {
          read_level(p + 1, close);
          p = close;
        }
        continue;
      }
      const bool choosing_call = word_in(tok, {"NVL", "NVL2", "COALESCE", "DECODE"}) &&
                                 p + 1 < to && text_is(sig(p + 1), "(") &&
                                 b_.partner[p + 1] != kNone;
      if (choosing_call && is_number(p, b_.partner[p + 1], from)) wrap(p, b_.partner[p + 1]);
      if (word_is(tok, "CASE") && b_.partner[p] != kNone && is_number(p, b_.partner[p], from))
        wrap(p, b_.partner[p]);
    }
  }

  Tokens& t_;
  Brackets b_;
  TokenEdits edits_;
  const NumberProbe& probe_;
};

}  // namespace

bool number_operands_sql(const std::string& sqlite_text, const NumberProbe& probe,
                         std::string* out) {
  bool candidate = false;
  for (const char* word : {"UNION", "INTERSECT", "EXCEPT", "NVL", "COALESCE", "DECODE", "CASE"})
    candidate |= sqlite_text.find(word) != std::string::npos;
  if (!candidate) return false;
  Tokens t = tokenize(sqlite_text);
  if (!NumberOperands(&t, probe).run()) return false;
  out->clear();
  for (const Token& tok : t) *out += tok.text;
  return true;
}

}  // namespace vnh::ocisqlite
