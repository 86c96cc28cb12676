// Reading PL/SQL text into the model of plsql.h.
//
// Groups, in order: the token cursor, types, arguments and headings,
// statements, declarations and blocks, units, entry points.
// The reader works on the significant tokens of the scanner (sqltext.h);
// expressions and SQL statements are kept as the text they were written
// in, to be evaluated when they run.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "plsql.h"

namespace vnh::ocisqlite {
namespace {

// Parses the text of standalone procedures and functions, package declarations and bodies,
// anonymous blocks and CALL statements into PlUnit and PlBlock values, reporting the first problem
// as a PLS-style ErrorRecord. Reader turns the scanned tokens into one cursor over significant
// tokens with byte offset, line and column. Every reading function advances that shared cursor
// and, on failure, stores the error in Reader::error and returns false, so callers only pass false
// upward. TypeReader maps type names through type_from_name or to REF CURSOR names declared so
// far, and StatementReader reads statement lists, recursing through IF. Each entry point builds
// its own Reader, so no state outlives a call.
constexpr int kPlsSyntax = 103;       // Encountered the symbol ...
constexpr int kPlsRestriction = 999;  // implementation restriction
constexpr int kMaxNesting = 64;       // IF statements inside each other
// Upper bound for a declared VARCHAR2, CHAR or RAW length; check_constraints tests only nonzero
// lengths against it.
constexpr int kMaxVarcharLength = 32767;
constexpr std::size_t kMaxIdentifier = 128;  // bytes of a name

// ---- The token cursor --------------------------------------------------------------

struct SigToken {
  // Points into Reader::tokens_, so it is valid only while that vector is left unchanged.
  const Token* token;
  std::size_t offset;  // byte offset in the text
  // Line and column are 1-based; the column counts bytes, not characters.
  int line;
  int column;
};

// Only the token text is upper-cased, so `upper_word` must already be written in upper case.
bool same_word(const Token& t, const char* upper_word) {
  return t.kind == Tok::Word && upper(t.text) == upper_word;
}

// Words that never name a variable or a program.
bool is_reserved(std::string_view upper_word) {
  // Linear scan; the argument must already be upper-cased.
  static constexpr const char* kWords[] = {
      "BEGIN",  "END",  "IF",   "THEN",  "ELSE",      "ELSIF", "RETURN", "DECLARE", "IS",
      "AS",     "NULL", "OPEN", "FOR",   "LOOP",      "WHILE", "SELECT", "INSERT",  "UPDATE",
      "DELETE", "INTO", "FROM", "WHERE", "EXCEPTION", "WHEN",  "AND",    "OR",      "NOT"};
  for (const char* w : kWords) {
    if (upper_word == w) return true;
  }
  return false;
}

// The one cursor shared by every reading function; errors are recorded in `error` at the cursor's
// position.
class Reader {
 public:
  // Walks every token, spaces and comments included, so offsets, lines and columns match the
  // source; text() relies on the token texts laid end to end reproducing `text`. `text_` is a
  // view, so the source must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text), tokens_(tokenize(text)) {
    std::size_t offset = 0;
    int line = 1, column = 1;
    for (const Token& t : tokens_) {
      if (t.kind != Tok::Space && t.kind != Tok::Comment)
        sig_.push_back({&t, offset, line, column});
      for (char c : t.text) {
        if (c == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      offset += t.text.size();
    }
  }

  // Holds the latest failure; each fail() overwrites it.
  ErrorRecord error;

  bool at_end() const { return pos_ >= sig_.size(); }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  void next() { ++pos_; }
  // Yields nullptr past the last significant token, so callers test the pointer before using it.
  const Token* at(std::size_t ahead = 0) const {
    return pos_ + ahead < sig_.size() ? sig_[pos_ + ahead].token : nullptr;
  }
  bool word(const char* w, std::size_t ahead = 0) const {
    const Token* t = at(ahead);
    return t && same_word(*t, w);
  }
  bool punct(const char* p, std::size_t ahead = 0) const {
    const Token* t = at(ahead);
    return t && t->kind == Tok::Punct && t->text == p;
  }
  // Tests an absolute index rather than one relative to the cursor.
  bool punct_at(std::size_t k, const char* p) const {
    return k < sig_.size() && sig_[k].token->kind == Tok::Punct && sig_[k].token->text == p;
  }
  bool take_word(const char* w) {
    if (!word(w)) return false;
    next();
    return true;
  }
  bool take_punct(const char* p) {
    if (!punct(p)) return false;
    next();
    return true;
  }
  // ":=" at the cursor (two tokens).
  bool at_assign(std::size_t ahead = 0) const { return punct(":", ahead) && punct("=", ahead + 1); }
  // Consumes both the ":" and the "=" tokens.
  bool take_assign() {
    if (!at_assign()) return false;
    pos_ += 2;
    return true;
  }
  // Past the end, errors are placed on the last token's line at column 1.
  int line() const { return at_end() ? last_line() : sig_[pos_].line; }
  int column() const { return at_end() ? 1 : sig_[pos_].column; }

  // ---- Errors ----

  bool fail(int pls, std::string_view text) {
    error = pls_error(line(), column(), pls, text);
    return false;
  }
  bool fail_symbol() {
    // The offending token is quoted as written, or "end-of-file" when the cursor is past the end.
    std::string what = at_end() ? "end-of-file" : "\"" + at()->text + "\"";
    return fail(kPlsSyntax, "Encountered the symbol " + what);
  }
  bool restrict(std::string_view what) {
    return fail(kPlsRestriction,
                "implementation restriction (may be temporary) " + std::string(what));
  }
  // Consumes the word, or records a syntax error naming the current token.
  bool expect_word(const char* w) { return take_word(w) || fail_symbol(); }
  bool expect_punct(const char* p) { return take_punct(p) || fail_symbol(); }

  // ---- Names ----

  // A name: a word (upper-cased, not reserved) or a quoted name.
  bool identifier(std::string* out) {
    // A quoted name keeps its case and loses its quotes ("My Name" becomes My Name); a word is
    // upper-cased (foo becomes FOO); a reserved word such as BEGIN fails. Size > 2 rules out an
    // empty pair of quotes. The cursor moves only on success.
    const Token* t = at();
    if (t && t->kind == Tok::Quoted && t->text.size() > 2) {
      *out = t->text.substr(1, t->text.size() - 2);
    } else if (t && t->kind == Tok::Word && !is_reserved(upper(t->text))) {
      *out = upper(t->text);
    } else {
      return fail_symbol();
    }
    // The limit applies after quotes are stripped; the message quotes at most the first 30 bytes.
    if (out->size() > kMaxIdentifier)
      return fail(114, "identifier '" + out->substr(0, 30) + "' too long");
    next();
    return true;
  }
  bool at_name() const {
    // Same test as identifier() without consuming and without the length check.
    const Token* t = at();
    return t && ((t->kind == Tok::Word && !is_reserved(upper(t->text))) ||
                 (t->kind == Tok::Quoted && t->text.size() > 2));
  }
  // "a[.b[.c]]"
  bool dotted_name(std::vector<std::string>* parts) {
    // A trailing dot, as in "a.", fails because identifier() then finds no name.
    do {
      std::string part;
      if (!identifier(&part)) return false;
      parts->push_back(part);
    } while (take_punct("."));
    return true;
  }

  // ---- Text ----

  // The text of the significant tokens [from, to) as written.
  std::string text(std::size_t from, std::size_t to) const {
    // Spans from the first byte of sig_[from] to the last byte of sig_[to-1], keeping any spaces
    // and comments between them; `to` is clamped to the token count. Example: for "a + b", text(0,
    // 3) is "a + b".
    if (from >= to || from >= sig_.size()) return {};
    std::size_t begin = sig_[from].offset;
    const SigToken& last = sig_[std::min(to, sig_.size()) - 1];
    std::size_t end = last.offset + last.token->text.size();
    return std::string(text_.substr(begin, end - begin));
  }
  std::string_view rest() const {
    // Starts at the cursor's token, so whitespace before it is dropped but everything after it is
    // kept.
    return at_end() ? std::string_view() : text_.substr(sig_[pos_].offset);
  }

  // The first token at or after the cursor, at parenthesis depth 0, that
  // `stop` accepts; CASE ... END pairs are skipped when `skip_case`.
  template <class Stop>
  std::size_t find(Stop stop, bool skip_case = false) const {
    // Stops are tested only at depth 0 and only while no CASE is open. A ")" is tested before the
    // depth drops, which is how list readers find the parenthesis closing their own list. Example:
    // in "f(a, b), c" with stop ",", the comma at depth 1 is skipped and the index of the one
    // after ")" is returned; sig_.size() means no match.
    int depth = 0, cases = 0;
    for (std::size_t k = pos_; k < sig_.size(); ++k) {
      const Token& t = *sig_[k].token;
      if (depth == 0) {
        if (skip_case && same_word(t, "CASE")) {
          ++cases;
        } else if (cases == 0 && stop(t)) {
          return k;
        } else if (skip_case && cases > 0 && same_word(t, "END")) {
          --cases;
        }
      }
      if (t.kind == Tok::Punct && t.text == "(") ++depth;
      if (t.kind == Tok::Punct && t.text == ")") --depth;
    }
    return sig_.size();
  }
  std::size_t find_semicolon() const {
    return find([](const Token& t) { return t.kind == Tok::Punct && t.text == ";"; });
  }

  // The text up to the next ";" at depth 0, which is consumed; false when
  // the text is empty or has no ";".
  bool text_to_semicolon(std::string* out) {
    // On failure the cursor moves to the stop so the error names it: ";" when the text is empty,
    // end-of-file when no ";" follows. On success the cursor ends just past the ";".
    std::size_t end = find_semicolon();
    if (end == pos_ || end >= sig_.size()) {
      if (end != pos_) seek(end);
      return fail_symbol();
    }
    *out = text(pos_, end);
    seek(end + 1);
    return true;
  }

 private:
  int last_line() const { return sig_.empty() ? 1 : sig_.back().line; }

  std::string_view text_;
  // Owns the tokens that sig_ points into; a copied Reader would keep pointers into the original's
  // vector.
  std::vector<Token> tokens_;
  // Filled once in the constructor and never changed afterwards.
  std::vector<SigToken> sig_;
  std::size_t pos_ = 0;
};

// ---- Types ---------------------------------------------------------------------------

bool one_of(std::string_view w, std::initializer_list<const char*> list) {
  // Exact comparison, so `w` must already be upper-cased.
  for (const char* x : list) {
    if (w == x) return true;
  }
  return false;
}

// Reads "(n[, m] [CHAR|BYTE])".
bool type_arguments(Reader& r, std::vector<int>* args, bool* char_length) {
  // Called with the cursor on "(". Each argument is an optional minus and a Number; strtol reads
  // only leading decimal digits, so 10.5 yields 10, and values beyond INT_MAX are clamped.
  // Example: "(10 CHAR)" gives {10} with char_length set, "(8,-2)" gives {8, -2}, "()" gives no
  // arguments.
  r.next();  // "("
  while (!r.punct(")")) {
    const bool negative = r.take_punct("-");
    const Token* t = r.at();
    if (!t || t->kind != Tok::Number) return r.fail_symbol();
    long v = std::strtol(t->text.c_str(), nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    args->push_back(static_cast<int>(negative ? -v : v));
    r.next();
    if (r.take_word("CHAR")) *char_length = true;
    // BYTE is accepted and has no effect, byte semantics being what is left when CHAR is absent.
    r.take_word("BYTE");
    if (!r.take_punct(",") && !r.punct(")")) return r.fail_symbol();
  }
  r.next();
  return true;
}

// Holds a reference to the REF CURSOR names known so far; that vector must outlive the TypeReader.
class TypeReader {
 public:
  TypeReader(Reader& r, const std::vector<std::string>& cursor_types)
      : r_(r), cursor_types_(cursor_types) {}

  // A type; constraints ("(n)") only when `constrained`.
  bool read(bool constrained, PlType* out) {
    // The position is taken before reading, so both the type and any error point at the type's
    // first word.
    const int line = r_.line(), column = r_.column();
    if (!read_type(constrained, line, column, out)) return false;
    out->line = line;
    out->column = column;
    return true;
  }

 private:
  bool read_type(bool constrained, int line, int column, PlType* out) {
    // Gathers at most two words: DOUBLE PRECISION, LONG RAW, or a dotted PKG.T. Example:
    // "VARCHAR2(20)" gives {VARCHAR2} and {20} and goes through type_from_name; "pkg.cur_t" is
    // dotted and goes straight to resolve_named as PKG.CUR_T.
    std::vector<std::string> words;
    std::string first;
    if (!r_.identifier(&first)) return false;
    words.push_back(first);
    if (first == "DOUBLE" && r_.take_word("PRECISION")) words.push_back("PRECISION");
    if (first == "LONG" && r_.take_word("RAW")) words.push_back("RAW");
    if (r_.punct(".")) {
      r_.next();
      std::string second;
      if (!r_.identifier(&second)) return false;
      words.push_back(second);
    }
    if (r_.punct("%")) return r_.restrict("%TYPE and %ROWTYPE");
    std::vector<int> args;
    bool char_length = false;
    if (r_.punct("(")) {
      // Parameters and return types are read unconstrained, so "(n)" there is a syntax error.
      if (!constrained) return r_.fail_symbol();
      if (!type_arguments(r_, &args, &char_length)) return false;
    }
    const bool dotted = words.size() == 2 && words[1] != "PRECISION" && words[1] != "RAW";
    if (!dotted && type_from_name(words, args, char_length, out)) {
      return check_constraints(*out, line, column);
    }
    return resolve_named(words, line, column, out);
  }

  bool check_constraints(const PlType& t, int line, int column) {
    // Zero is taken to mean no length was written. Example: VARCHAR2(40000) fails with PLS-215,
    // NUMBER(39) with PLS-216.
    bool sized = t.kind == PlKind::Text || t.kind == PlKind::Char || t.kind == PlKind::Raw;
    if (sized && t.length != 0 && (t.length < 1 || t.length > kMaxVarcharLength)) {
      r_.error =
          pls_error(line, column, 215, "String length constraints must be in range (1 .. 32767)");
      return false;
    }
    if (t.kind == PlKind::Number && (t.precision < 0 || t.precision > 38)) {
      r_.error =
          pls_error(line, column, 216, "NUMBER precision constraint must be in range (1 .. 38)");
      return false;
    }
    return true;
  }

  // A REF CURSOR type: of this unit ("T"), or left to be looked up when the
  // unit is stored or run ("T" of a package declaration, "PKG.T"). LOB
  // types are refused.
  bool resolve_named(const std::vector<std::string>& words, int line, int column, PlType* out) {
    // Two-word names are joined with "." when dotted and with a space otherwise, e.g. "PKG.T" or
    // "LONG RAW". Names declared by TYPE win first; every other name not in the refused list
    // becomes an unresolved cursor type, so a misspelt type is reported only by whatever later
    // resolves it.
    const bool dotted = words.size() == 2 && words[1] != "PRECISION" && words[1] != "RAW";
    std::string name = words[0];
    if (words.size() == 2) name += (dotted ? "." : " ") + words[1];
    for (const std::string& c : cursor_types_) {
      if (c == name) {
        *out = cursor_type(name);
        return true;
      }
    }
    if (one_of(name, {"CLOB", "BLOB", "NCLOB", "BFILE", "LONG", "LONG RAW", "ROWID", "UROWID",
                      "BINARY_FLOAT", "BINARY_DOUBLE", "XMLTYPE", "INTERVAL", "DOUBLE"})) {
      r_.error = pls_error(line, column, kPlsRestriction,
                           "implementation restriction (may be temporary) type " + name);
      return false;
    }
    *out = cursor_type(name);
    out->unresolved = true;
    return true;
  }

  Reader& r_;
  // Refers to the caller's list, so TYPE declarations added to it later are seen by this reader.
  const std::vector<std::string>& cursor_types_;
};

// ---- Arguments and headings ------------------------------------------------------------------

// The text of one expression ending before "," or ")" at depth 0.
bool expression_in_list(Reader& r, std::string* out) {
  // The stopping ",", ")" or ";" is left unconsumed for the caller; empty text fails.
  std::size_t end = r.find([](const Token& t) {
    return t.kind == Tok::Punct && (t.text == "," || t.text == ")" || t.text == ";");
  });
  if (end == r.pos()) return r.fail_symbol();
  *out = r.text(r.pos(), end);
  r.seek(end);
  return true;
}

bool read_mode(Reader& r, PlMode* mode) {
  // Without a mode word *mode keeps whatever value it had. NOCOPY is accepted and has no effect.
  if (r.take_word("IN")) {
    *mode = r.take_word("OUT") ? PlMode::InOut : PlMode::In;
  } else if (r.take_word("OUT")) {
    *mode = PlMode::Out;
  }
  r.take_word("NOCOPY");
  return true;
}

bool read_argument(Reader& r, TypeReader& types, PlArg* arg) {
  // The type is read unconstrained, so "p VARCHAR2(10)" fails here.
  if (!r.identifier(&arg->name) || !read_mode(r, &arg->mode) || !types.read(false, &arg->type)) {
    return false;
  }
  if (r.take_assign() || r.take_word("DEFAULT")) {
    // A default is allowed only when the mode is PlMode::In, whether written or left as the
    // PlArg's initial value.
    if (arg->mode != PlMode::In) {
      return r.fail(230, "OUT and IN OUT formal parameters may not have default expressions");
    }
    return expression_in_list(r, &arg->default_expr);
  }
  return true;
}

bool read_arguments(Reader& r, TypeReader& types, std::vector<PlArg>* out) {
  // No "(" means the subprogram takes no arguments; "()" fails because a name is expected.
  if (!r.take_punct("(")) return true;
  do {
    PlArg arg;
    if (!read_argument(r, types, &arg)) return false;
    // Names compare after identifier(), so A and a collide but "a" in quotes differs from A.
    for (const PlArg& seen : *out) {
      if (seen.name == arg.name) {
        return r.fail(410, "duplicate fields in RECORD,TABLE or argument list are not permitted");
      }
    }
    out->push_back(std::move(arg));
  } while (r.take_punct(","));
  return r.expect_punct(")");
}

// "[schema.]name" of a unit.
bool read_unit_name(Reader& r, PlUnit* unit) {
  std::vector<std::string> parts;
  if (!r.dotted_name(&parts)) return false;
  // Three parts, as in a.b.c, are refused; with two, the first becomes the owner.
  if (parts.size() > 2) return r.fail_symbol();
  unit->name = parts.back();
  if (parts.size() == 2) unit->owner = parts[0];
  return true;
}

// PROCEDURE name [(args)] | FUNCTION name [(args)] RETURN type; with a
// `unit`, the name may be "schema.name" and names the unit too.
bool read_heading(Reader& r, TypeReader& types, PlSubprogram* sp, PlUnit* unit = nullptr) {
  // Whichever keyword the cursor is on is consumed; only FUNCTION sets is_function.
  sp->is_function = r.word("FUNCTION");
  r.next();
  if (unit) {
    if (!read_unit_name(r, unit)) return false;
    sp->name = unit->name;
  } else if (!r.identifier(&sp->name)) {
    return false;
  }
  if (!read_arguments(r, types, &sp->args)) return false;
  if (!sp->is_function) return true;
  // The return type is read unconstrained, like parameter types.
  return r.expect_word("RETURN") && types.read(false, &sp->return_type);
}

// ---- Statements --------------------------------------------------------------------------------

bool read_call_arguments(Reader& r, std::vector<std::string>* out);

// One reader serves a whole statement list; nesting_ counts IF statements open across its
// recursion.
class StatementReader {
 public:
  explicit StatementReader(Reader& r) : r_(r) {}

  // Statements up to END, ELSIF or ELSE; at least one.
  bool read_list(std::vector<PlStmt>* out) {
    // END, ELSIF and ELSE are left for the caller. Reaching the end of input leaves the caller's
    // expect_word("END") to report it.
    while (!r_.at_end() && !r_.word("END") && !r_.word("ELSIF") && !r_.word("ELSE")) {
      if (r_.word("EXCEPTION")) return r_.restrict("exception handlers");
      PlStmt s;
      if (!read(&s)) return false;
      out->push_back(std::move(s));
    }
    // An empty list fails at the token that ended it.
    return !out->empty() || r_.fail_symbol();
  }

 private:
  bool read(PlStmt* s) {
    s->line = r_.line();
    s->column = r_.column();
    const Token* t = r_.at();
    // read_list has checked that the cursor is not at the end, so `t` is non-null.
    std::string w = t->kind == Tok::Word ? upper(t->text) : std::string();
    // Only "NULL;" is a null statement; NULL followed by anything else falls through and fails as
    // a reserved word.
    if (w == "NULL" && r_.punct(";", 1)) {
      r_.seek(r_.pos() + 2);
      s->kind = PlStmt::Kind::Null;
      return true;
    }
    if (w == "IF") return read_if(s);
    if (w == "RETURN") return read_return(s);
    if (w == "OPEN") return read_open(s);
    if (w == "SELECT" || w == "WITH") return read_select_into(s);
    if (one_of(w, {"INSERT", "UPDATE", "DELETE", "MERGE", "COMMIT", "ROLLBACK", "SAVEPOINT"})) {
      return read_sql(s);
    }
    if (one_of(w, {"LOOP", "WHILE", "FOR", "FORALL", "EXIT", "CONTINUE", "GOTO", "CASE", "BEGIN",
                   "DECLARE", "EXECUTE", "RAISE", "CLOSE", "FETCH", "PIPE", "LOCK"})) {
      return r_.restrict(w + " statements");
    }
    // ":b := 1;" gives target ":B" and text "1"; the placeholder's first character is replaced by
    // ":" and the rest upper-cased.
    if (t->kind == Tok::Placeholder && r_.at_assign(1)) {
      s->target = ":" + upper(t->text.substr(1));
      r_.seek(r_.pos() + 3);
      s->kind = PlStmt::Kind::Assign;
      return r_.text_to_semicolon(&s->text);
    }
    if (!r_.at_name()) return r_.fail_symbol();
    return read_assign_or_call(s);
  }

  bool read_assign_or_call(PlStmt* s);

  bool read_if(PlStmt* s) {
    // The count rises before the test, so the 65th nested IF fails; on any error inside, the count
    // is not restored, but the whole parse stops anyway.
    if (++nesting_ > kMaxNesting) return r_.restrict("IF statements nested deeper than 64");
    s->kind = PlStmt::Kind::If;
    r_.next();
    // Example: "IF a THEN x; ELSIF b THEN y; ELSE z; END IF;" yields three branches, the last one
    // without condition text.
    do {
      PlBranch b;
      if (!read_condition(&b.condition) || !read_list(&b.body)) return false;
      s->branches.push_back(std::move(b));
    } while (r_.take_word("ELSIF"));
    if (r_.take_word("ELSE")) {
      PlBranch otherwise;
      if (!read_list(&otherwise.body)) return false;
      s->branches.push_back(std::move(otherwise));
    }
    // Lowered before END IF is checked, since the branches are already complete.
    --nesting_;
    return r_.expect_word("END") && r_.expect_word("IF") && r_.expect_punct(";");
  }

  // "cond THEN"
  bool read_condition(std::string* out) {
    // CASE ... END pairs are skipped so the THEN of a CASE WHEN inside the condition is not taken;
    // a ";" before THEN means THEN is missing, and the error is placed at whichever comes first.
    std::size_t then = r_.find([](const Token& t) { return same_word(t, "THEN"); }, true);
    std::size_t semicolon = r_.find_semicolon();
    if (then == r_.pos() || semicolon < then) {
      r_.seek(std::min(then, semicolon));
      return r_.fail_symbol();
    }
    *out = r_.text(r_.pos(), then);
    r_.seek(then + 1);
    return true;
  }

  bool read_return(PlStmt* s) {
    s->kind = PlStmt::Kind::Return;
    r_.next();
    // A bare "RETURN;" keeps no text; otherwise the returned expression is kept.
    if (r_.take_punct(";")) return true;
    return r_.text_to_semicolon(&s->text);
  }

  bool read_open(PlStmt* s) {
    s->kind = PlStmt::Kind::Open;
    r_.next();
    if (r_.at() && r_.at()->kind == Tok::Placeholder) {
      s->target = ":" + upper(r_.at()->text.substr(1));
      r_.next();
    } else if (!r_.identifier(&s->target)) {
      return false;
    }
    if (!r_.expect_word("FOR")) return false;
    // Only a query written in place is accepted; the stored text runs from SELECT or WITH up to
    // the ";".
    if (!r_.word("SELECT") && !r_.word("WITH")) return r_.restrict("OPEN FOR of a text");
    return r_.text_to_semicolon(&s->text);
  }

  bool read_sql(PlStmt* s) {
    s->kind = PlStmt::Kind::Sql;
    std::size_t start = r_.pos();
    // The first of RETURNING, RETURN or ";" at depth 0 decides; anything but ";" is refused.
    // Example: "UPDATE t SET a = 1 RETURNING a INTO :x;" is refused.
    std::size_t returning = r_.find([](const Token& t) {
      return same_word(t, "RETURNING") || same_word(t, "RETURN") ||
             (t.kind == Tok::Punct && t.text == ";");
    });
    r_.seek(returning);
    if (!r_.punct(";") && !r_.at_end()) return r_.restrict("RETURNING ... INTO");
    // The cursor goes back to the statement's first word, so the stored text includes INSERT,
    // UPDATE and so on.
    r_.seek(start);
    return r_.text_to_semicolon(&s->text);
  }

  // SELECT list INTO targets FROM ...
  bool read_select_into(PlStmt* s) {
    s->kind = PlStmt::Kind::SelectInto;
    std::size_t start = r_.pos();
    // INTO inside parentheses is skipped by depth; an INTO found after the ";" counts as missing.
    std::size_t end = r_.find_semicolon();
    std::size_t into = r_.find([](const Token& t) { return same_word(t, "INTO"); });
    if (into >= end) return r_.fail(428, "an INTO clause is expected in this SELECT statement");
    r_.seek(into + 1);
    do {
      // Each target is a placeholder or a single name; a dotted target fails because FROM is
      // expected after it.
      if (r_.at() && r_.at()->kind == Tok::Placeholder) {
        s->into.push_back(":" + upper(r_.at()->text.substr(1)));
        r_.next();
        continue;
      }
      std::string target;
      if (!r_.identifier(&target)) return false;
      s->into.push_back(target);
    } while (r_.take_punct(","));
    if (!r_.word("FROM")) return r_.fail_symbol();
    // The INTO clause is cut out. Example: "SELECT a, b INTO x, :y FROM t WHERE c = 1;" gives into
    // {X, :Y} and text "SELECT a, b FROM t WHERE c = 1".
    s->text = r_.text(start, into) + " " + r_.text(r_.pos(), end);
    r_.seek(end);
    return r_.expect_punct(";");
  }

  Reader& r_;
  int nesting_ = 0;
};

// "(arg, ...)" of a call, the cursor on "(": positional argument texts.
bool read_call_arguments(Reader& r, std::vector<std::string>* out) {
  // Called with the cursor on "("; "()" gives no arguments, and an empty argument as in "f(,)"
  // fails.
  r.next();  // "("
  if (r.take_punct(")")) return true;
  do {
    std::size_t end = r.find([](const Token& t) {
      return t.kind == Tok::Punct && (t.text == "," || t.text == ")" || t.text == ";");
    });
    if (end == r.pos()) return r.fail_symbol();
    // The scan covers every token of the argument whatever its depth, so "f(g(x => 1))" is refused
    // as well.
    for (std::size_t k = r.pos(); k + 1 < end; ++k) {
      if (r.punct_at(k, "=") && r.punct_at(k + 1, ">")) return r.restrict("named notation");
    }
    // Each argument text is trimmed to its first and last significant tokens.
    out->push_back(r.text(r.pos(), end));
    r.seek(end);
  } while (r.take_punct(","));
  return r.expect_punct(")");
}

// Example: "pkg.proc(1, 'a');" becomes a Call with name {PKG, PROC} and args {"1", "'a'"}; "p;" is
// a Call without arguments; "x := y + 1;" an Assign with target X.
bool StatementReader::read_assign_or_call(PlStmt* s) {
  std::vector<std::string> name;
  if (!r_.dotted_name(&name)) return false;
  if (r_.take_assign()) {
    if (name.size() != 1) return r_.restrict("records and qualified assignment targets");
    s->kind = PlStmt::Kind::Assign;
    s->target = name[0];
    return r_.text_to_semicolon(&s->text);
  }
  s->kind = PlStmt::Kind::Call;
  s->name = std::move(name);
  if (r_.punct("(") && !read_call_arguments(r_, &s->args)) return false;
  return r_.expect_punct(";");
}

// ---- Declarations and blocks ------------------------------------------------------------------

// TYPE name IS REF CURSOR [RETURN ...];
bool read_cursor_type(Reader& r, std::vector<std::string>* cursor_types) {
  // Called with the cursor on TYPE. A RETURN clause is skipped unread up to the ";"; without a ";"
  // the cursor goes to the end and expect_punct fails there.
  r.next();  // TYPE
  std::string name;
  if (!r.identifier(&name) || !r.expect_word("IS")) return false;
  if (!r.word("REF") || !r.word("CURSOR", 1)) return r.restrict("types other than REF CURSOR");
  r.seek(r.pos() + 2);
  if (r.take_word("RETURN")) {
    std::size_t end = r.find_semicolon();
    r.seek(end);
  }
  // Appended so that declarations after this one can use the name.
  cursor_types->push_back(name);
  return r.expect_punct(";");
}

// name [CONSTANT] type [NOT NULL] [:= | DEFAULT expr];
bool read_variable(Reader& r, TypeReader& types, PlDecl* d) {
  // The declaration's position is that of its name.
  d->line = r.line();
  d->column = r.column();
  if (!r.identifier(&d->name)) return false;
  d->constant = r.take_word("CONSTANT");
  // EXCEPTION is tested after an optional CONSTANT, before any type is read.
  if (r.word("EXCEPTION")) return r.restrict("user-defined exceptions");
  if (!types.read(true, &d->type)) return false;
  if (r.take_word("NOT")) {
    if (!r.expect_word("NULL")) return false;
    d->not_null = true;
  }
  if (r.take_assign() || r.take_word("DEFAULT")) return r.text_to_semicolon(&d->init);
  // A CONSTANT or NOT NULL declaration without an initializer fails with PLS-218.
  if (d->constant || d->not_null)
    return r.fail(218, "a variable declared NOT NULL must have an initialization assignment");
  return r.expect_punct(";");
}

// Declarations up to BEGIN.
bool read_declarations(Reader& r, std::vector<std::string>* cursor_types, PlBlock* block) {
  // Stops at BEGIN without consuming it, or at the end of input.
  while (!r.at_end() && !r.word("BEGIN")) {
    if (r.word("TYPE")) {
      if (!read_cursor_type(r, cursor_types)) return false;
      continue;
    }
    for (const char* w : {"CURSOR", "PROCEDURE", "FUNCTION", "PRAGMA", "SUBTYPE"}) {
      if (r.word(w)) return r.restrict(std::string("local ") + w + " declarations");
    }
    // Built per declaration so it sees every TYPE read before it.
    TypeReader types(r, *cursor_types);
    PlDecl d;
    if (!read_variable(r, types, &d)) return false;
    block->decls.push_back(std::move(d));
  }
  return true;
}

// "[name]" after END: it must name the unit or subprogram.
bool read_end_name(Reader& r, const std::string& name) {
  // The name is optional; when present it must equal the heading's name after identifier(), so
  // "END proc" matches a heading "Proc".
  if (!r.at_name()) return true;
  std::string end_name;
  if (!r.identifier(&end_name)) return false;
  if (end_name != name) {
    return r.fail(113, "END identifier '" + end_name + "' must match '" + name + "'");
  }
  return true;
}

// declarations BEGIN statements END [name] ;
bool read_block_body(Reader& r, std::vector<std::string> cursor_types, const std::string& name,
                     PlBlock* block) {
  // `cursor_types` is a copy, so TYPE declarations local to this block do not reach the unit's
  // list.
  if (!read_declarations(r, &cursor_types, block) || !r.expect_word("BEGIN")) return false;
  StatementReader statements(r);
  if (!statements.read_list(&block->body) || !r.expect_word("END")) return false;
  return read_end_name(r, name) && r.expect_punct(";");
}

// ---- Units
// ---------------------------------------------------------------------------------------

bool read_standalone_unit(Reader& r, PlUnit* unit) {
  // The unit's cursor list is still empty here, so named types in the heading become unresolved
  // cursor types.
  TypeReader types(r, unit->cursor_types);
  PlSubprogram sp;
  if (!read_heading(r, types, &sp, unit)) return false;
  // IS is tried first; if absent, AS is required and the error names the current token.
  if (!r.take_word("IS") && !r.expect_word("AS")) return false;
  if (r.word("LANGUAGE") || r.word("EXTERNAL")) return r.restrict("external programs");
  sp.has_body = true;
  if (!read_block_body(r, unit->cursor_types, sp.name, &sp.body)) return false;
  unit->subprograms.push_back(std::move(sp));
  return true;
}

bool add_subprogram(Reader& r, PlUnit* unit, PlSubprogram sp) {
  // Names are unique within a unit; a repeated name is refused as overloading.
  for (const PlSubprogram& seen : unit->subprograms) {
    if (seen.name == sp.name) return r.restrict("overloading of " + sp.name);
  }
  unit->subprograms.push_back(std::move(sp));
  return true;
}

// The items of a package declaration or body up to END.
bool read_package_items(Reader& r, PlUnit* unit) {
  // In a package declaration each heading ends at ";"; in a body each needs IS or AS and a block,
  // and a lone ";" is refused as a forward declaration.
  const bool body = unit->kind == PlUnitKind::PackageBody;
  while (!r.at_end() && !r.word("END")) {
    if (r.word("TYPE")) {
      if (!read_cursor_type(r, &unit->cursor_types)) return false;
      continue;
    }
    if (r.word("BEGIN")) return r.restrict("package initialization");
    if (!r.word("PROCEDURE") && !r.word("FUNCTION")) {
      // A name here starts a variable or other declaration, which is refused; anything else is a
      // syntax error.
      if (r.at_name()) return r.restrict("package variables and declarations");
      return r.fail_symbol();
    }
    TypeReader types(r, unit->cursor_types);
    PlSubprogram sp;
    if (!read_heading(r, types, &sp)) return false;
    if (!body) {
      if (!r.expect_punct(";") || !add_subprogram(r, unit, std::move(sp))) return false;
      continue;
    }
    if (r.punct(";")) return r.restrict("forward declarations");
    if (!r.take_word("IS") && !r.expect_word("AS")) return false;
    sp.has_body = true;
    if (!read_block_body(r, unit->cursor_types, sp.name, &sp.body) ||
        !add_subprogram(r, unit, std::move(sp))) {
      return false;
    }
  }
  return r.expect_word("END") && read_end_name(r, unit->name) && r.expect_punct(";");
}

bool read_package(Reader& r, PlUnit* unit) {
  // Called with the cursor just past PACKAGE; an optional BODY decides the kind.
  unit->kind = r.take_word("BODY") ? PlUnitKind::PackageBody : PlUnitKind::Package;
  if (!read_unit_name(r, unit)) return false;
  if (!r.take_word("IS") && !r.expect_word("AS")) return false;
  return read_package_items(r, unit);
}

// CALL name[(args)] [INTO :target] [;]: a block of one call.
bool read_call_statement(Reader& r, PlBlock* block) {
  // Example: "CALL f(1) INTO :r" becomes an Assign with target ":R" and text "f(1)"; "CALL p(2)"
  // becomes a Call. The position recorded is that of the name after CALL.
  r.next();  // CALL
  PlStmt s;
  s.line = r.line();
  s.column = r.column();
  const std::size_t start = r.pos();
  if (!r.dotted_name(&s.name)) return false;
  if (r.punct("(") && !read_call_arguments(r, &s.args)) return false;
  // Recorded before INTO so the assigned text covers only the call.
  const std::size_t end = r.pos();
  if (r.take_word("INTO")) {
    if (!r.at() || r.at()->kind != Tok::Placeholder) return r.fail_symbol();
    s.kind = PlStmt::Kind::Assign;
    s.target = ":" + upper(r.at()->text.substr(1));
    s.text = r.text(start, end);
    s.name.clear();
    s.args.clear();
    r.next();
  } else {
    s.kind = PlStmt::Kind::Call;
  }
  // The ";" is optional.
  r.take_punct(";");
  block->body.push_back(std::move(s));
  return true;
}

}  // namespace

// ---- Entry points ------------------------------------------------------------------------------

ErrorRecord pls_error(int line, int column, int pls, std::string_view text) {
  // The head is "line L, column C:\nPLS-NNNNN: " with the code padded to five digits, so 103
  // becomes PLS-00103; 64 bytes fit any pair of ints.
  char head[64];
  std::snprintf(head, sizeof head, "line %d, column %d:\nPLS-%05d: ", line, column, pls);
  return {kOraPlsqlError, ora_message(kOraPlsqlError, std::string(head) + std::string(text))};
}

PlType cursor_type(std::string pls_name) {
  // The declared name is kept in pls_name while name is always "REF CURSOR"; `unresolved` is left
  // as PlType's initial value.
  PlType t;
  t.kind = PlKind::Cursor;
  t.name = "REF CURSOR";
  t.pls_name = std::move(pls_name);
  t.oci_type = SQLT_CUR;
  return t;
}

// Only words[0] is consulted, so DOUBLE PRECISION matches the DOUBLE row. An unknown word returns
// false and leaves *out untouched.
bool type_from_name(const std::vector<std::string>& words, const std::vector<int>& args,
                    bool char_length, PlType* out) {
  struct Row {
    const char* word;
    PlKind kind;
    const char* name;
    ub2 oci_type;
    bool national;
  };
  static constexpr Row kRows[] = {
      {"VARCHAR2", PlKind::Text, "VARCHAR2", SQLT_CHR, false},
      {"VARCHAR", PlKind::Text, "VARCHAR2", SQLT_CHR, false},
      {"STRING", PlKind::Text, "VARCHAR2", SQLT_CHR, false},
      {"NVARCHAR2", PlKind::Text, "NVARCHAR2", SQLT_CHR, true},
      {"CHAR", PlKind::Char, "CHAR", SQLT_AFC, false},
      {"CHARACTER", PlKind::Char, "CHAR", SQLT_AFC, false},
      {"NCHAR", PlKind::Char, "NCHAR", SQLT_AFC, true},
      {"NUMBER", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"NUMERIC", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"DECIMAL", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"DEC", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"INTEGER", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"INT", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"SMALLINT", PlKind::Number, "NUMBER", SQLT_NUM, false},
      {"FLOAT", PlKind::Number, "FLOAT", SQLT_NUM, false},
      {"REAL", PlKind::Number, "FLOAT", SQLT_NUM, false},
      {"DOUBLE", PlKind::Number, "FLOAT", SQLT_NUM, false},
      {"PLS_INTEGER", PlKind::Integer, "BINARY_INTEGER", SQLT_INT, false},
      {"BINARY_INTEGER", PlKind::Integer, "BINARY_INTEGER", SQLT_INT, false},
      {"NATURAL", PlKind::Integer, "BINARY_INTEGER", SQLT_INT, false},
      {"POSITIVE", PlKind::Integer, "BINARY_INTEGER", SQLT_INT, false},
      {"SIMPLE_INTEGER", PlKind::Integer, "BINARY_INTEGER", SQLT_INT, false},
      {"DATE", PlKind::Date, "DATE", SQLT_DAT, false},
      {"TIMESTAMP", PlKind::Timestamp, "TIMESTAMP", SQLT_TIMESTAMP, false},
      {"RAW", PlKind::Raw, "RAW", SQLT_BIN, false},
      {"BOOLEAN", PlKind::Boolean, "PL/SQL BOOLEAN", 252, false},
  };
  if (words.empty()) return false;
  const std::string& w = words[0];
  if (w == "SYS_REFCURSOR") {
    *out = cursor_type(w);
    return true;
  }
  for (const Row& row : kRows) {
    if (w != row.word) continue;
    PlType t;
    t.kind = row.kind;
    t.name = row.name;
    t.pls_name = w == "DOUBLE" ? "DOUBLE PRECISION" : w;
    t.oci_type = row.oci_type;
    t.national = row.national;
    // National types always count length in characters.
    t.char_length = char_length || row.national;
    const bool sized = t.kind == PlKind::Text || t.kind == PlKind::Char || t.kind == PlKind::Raw;
    // Example: NUMBER(10,2) gives precision 10, scale 2; NUMBER(5) gives scale 0; FLOAT(10)
    // ignores its argument because the row's name is FLOAT.
    if (sized && !args.empty()) t.length = args[0];
    // Reached only when 0 was written, so CHAR(0) becomes CHAR(1) and passes check_constraints.
    if (t.kind == PlKind::Char && t.length == 0 && !args.empty()) t.length = 1;
    if (t.kind == PlKind::Number && (w == "INTEGER" || w == "INT" || w == "SMALLINT")) {
      // INTEGER, INT and SMALLINT get precision 38 with has_scale set and scale left as
      // initialized.
      t.precision = 38;
      t.has_scale = true;
    } else if (t.kind == PlKind::Number && t.name == "NUMBER" && !args.empty()) {
      t.precision = args[0];
      t.scale = args.size() > 1 ? args[1] : 0;
      t.has_scale = true;
    }
    *out = t;
    return true;
  }
  return false;
}

bool parse_unit_source(std::string_view source, PlUnit* out, ErrorRecord* err) {
  // *out is reset and then filled while reading, so on failure it may be partly filled; *err is
  // written only on failure.
  Reader r(source);
  *out = PlUnit{};
  out->source = std::string(source);
  bool ok;
  if (r.word("PROCEDURE") || r.word("FUNCTION")) {
    // Tested before read_heading consumes the keyword.
    out->kind = r.word("FUNCTION") ? PlUnitKind::Function : PlUnitKind::Procedure;
    ok = read_standalone_unit(r, out);
  } else if (r.take_word("PACKAGE")) {
    ok = read_package(r, out);
  } else {
    ok = r.fail_symbol();
  }
  // Any token after the unit's final ";" is an error.
  if (ok && !r.at_end()) ok = r.fail_symbol();
  if (!ok) *err = r.error;
  return ok;
}

bool parse_create_unit(std::string_view text, PlUnit* out, bool* replace, ErrorRecord* err) {
  // The remainder after the prefix is read by a fresh Reader, so error lines and columns count
  // from the first word after CREATE's prefix, not from CREATE.
  Reader r(text);
  *replace = false;
  if (!r.take_word("CREATE")) {
    *err = pls_error(1, 1, kPlsSyntax,
                     "Encountered the symbol \"" + std::string(text.substr(0, 16)) + "\"");
    return false;
  }
  if (r.take_word("OR")) {
    if (!r.expect_word("REPLACE")) {
      *err = r.error;
      return false;
    }
    *replace = true;
  }
  // At most one of EDITIONABLE and NONEDITIONABLE is skipped.
  if (!r.take_word("EDITIONABLE")) r.take_word("NONEDITIONABLE");
  return parse_unit_source(r.rest(), out, err);
}

bool parse_anonymous_block(std::string_view text, PlBlock* out, ErrorRecord* err) {
  // The form is CALL ..., or [DECLARE declarations] BEGIN statements END with an optional ";"; a
  // name after END is rejected as trailing input.
  Reader r(text);
  *out = PlBlock{};
  bool ok;
  if (r.word("CALL")) {
    ok = read_call_statement(r, out);
  } else {
    std::vector<std::string> cursor_types;
    ok = (!r.take_word("DECLARE") || read_declarations(r, &cursor_types, out)) &&
         r.expect_word("BEGIN");
    StatementReader statements(r);
    // The && chain keeps statements from being read once declarations or BEGIN have failed.
    ok = ok && statements.read_list(&out->body) && r.expect_word("END");
    if (ok) r.take_punct(";");
  }
  if (ok && !r.at_end()) ok = r.fail_symbol();
  if (!ok) *err = r.error;
  return ok;
}

// True only when the whole text is name[.name...] with optional "(args)". Example: "pkg.f(a, b)"
// gives {PKG, F} and {"a", "b"}; "x + 1" gives false. Errors stay in the local Reader, and parts
// or args may be partly filled on false.
bool split_call(std::string_view expr, std::vector<std::string>* parts,
                std::vector<std::string>* args) {
  Reader r(expr);
  if (!r.at_name()) return false;
  if (!r.dotted_name(parts)) return false;
  if (r.punct("(") && !read_call_arguments(r, args)) return false;
  return r.at_end();
}

// Fails with PLS-49 at the first placeholder anywhere in the text, naming it without its first
// character.
bool check_no_binds(std::string_view source, ErrorRecord* err) {
  Reader r(source);
  for (; !r.at_end(); r.next()) {
    if (r.at()->kind == Tok::Placeholder) {
      *err =
          pls_error(r.line(), r.column(), 49, "bad bind variable '" + r.at()->text.substr(1) + "'");
      return false;
    }
  }
  return true;
}

// Five significant tokens are enough for the longest prefix, CREATE OR REPLACE EDITIONABLE
// PROCEDURE.
bool is_program_statement(const std::vector<Token>& tokens) {
  std::vector<const Token*> w;
  for (const Token& t : tokens) {
    if (t.kind != Tok::Space && t.kind != Tok::Comment) w.push_back(&t);
    if (w.size() == 5) break;
  }
  auto is = [&](std::size_t k, const char* word) { return k < w.size() && same_word(*w[k], word); };
  std::size_t k = 1;
  if (is(0, "DROP")) return is(1, "PROCEDURE") || is(1, "FUNCTION") || is(1, "PACKAGE");
  if (!is(0, "CREATE")) return false;
  if (is(k, "OR") && is(k + 1, "REPLACE")) k += 2;
  if (is(k, "EDITIONABLE") || is(k, "NONEDITIONABLE")) ++k;
  return is(k, "PROCEDURE") || is(k, "FUNCTION") || is(k, "PACKAGE");
}

std::vector<std::string> plsql_placeholders(const std::vector<Token>& tokens) {
  // Distinct names, upper-cased and without their first character, in order of first appearance.
  // Example: ":a, :B, :A" gives {A, B}.
  std::vector<std::string> out;
  for (const Token& t : tokens) {
    if (t.kind != Tok::Placeholder) continue;
    std::string name = upper(t.text.substr(1));
    bool seen = false;
    for (const std::string& n : out) seen |= n == name;
    if (!seen) out.push_back(name);
  }
  return out;
}

}  // namespace vnh::ocisqlite
