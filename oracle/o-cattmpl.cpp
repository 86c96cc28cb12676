// The catalog query templates; see o-cattmpl.h.
//
// The texts are written in a readable notation and compiled to the
// template byte code (sql/cattmpl.h) while the driver is compiled:
//
//   [n]                     insert argument n           0xFF 0x01 n
//   [IF s: test n]          IF on section s             0xFF 0x02 s test n
//   [ELSE-IF s: test n]     ELSE-IF in section s        0xFF 0x03 s test n
//   [ELSE s]                ELSE in section s           0xFF 0x04 s
//   [END s]                 END of section s            0xFF 0x05 s
//
// with the tests "absent", "present", "wildcard" and "no wildcard". Every
// other character stands for itself, blanks included; the templates have
// no other brackets. A malformed control fails the build. A template may be
// joined from several texts, some of them generated (the codes of
// procedure arguments come from the Oracle type names of db-types.h).
#include "oracle/o-cattmpl.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "oracle/oci/db-types.h"
#include "sql/cattmpl.h"

namespace vnh {

// Never defined: reached while compiling a template, it stops the build
// (a call to a function that is not constexpr ends constant evaluation).
void malformed_template_notation();

namespace {

// ---- The notation compiler --------------------------------------------------

template <std::size_t N>
struct Notation {
  // Holds the characters with their final NUL, so N counts the NUL. Its one member is a public
  // array, which lets a Notation object be a template argument of class type, as compile and join
  // need.
  char text[N]{};
  // Leaves text all zero. join and argument_type_notation fill the characters afterwards, so the
  // last one stays the NUL.
  consteval Notation() = default;
  // From a string literal this constructor lets N be deduced, so compile<R"(...)"> needs no size
  // written out.
  consteval Notation(const char (&s)[N]) {
    // Copies the literal's NUL too; view() leaves it out again.
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  // N - 1 drops only the final NUL; any other character, a control byte included, stays in the
  // view.
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Reads a section or argument number of one byte. For example, "12" gives 1 * 10 + 2 = 12.
constexpr unsigned char number_in(std::string_view s) {
  // An empty number, as in "[]" or "[IF : present 2]", must not be read as 0.
  if (s.empty()) malformed_template_notation();
  unsigned v = 0;
  for (char c : s) {
    // Signs and blanks are rejected like letters, so "[ 2]" fails rather than being read as 2.
    if (c < '0' || c > '9') malformed_template_notation();
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // The byte code keeps each number in one byte, so 256 and above cannot be stored.
  if (v > 255) malformed_template_notation();
  return static_cast<unsigned char>(v);
}

// The word must match exactly, in case and blanks alike; "Absent" or "no  wildcard" stops the
// build.
constexpr unsigned char test_code(std::string_view word) {
  if (word == "absent") return kTestAbsent;
  if (word == "present") return kTestPresent;
  if (word == "wildcard") return kTestWildcard;
  // This is the only two-word test, which is why control_bytes cuts the test at the last blank and
  // not at the first.
  if (word == "no wildcard") return kTestNoWildcard;
  // Any other word ends constant evaluation here. The return below is never reached while
  // compiling; it only gives the function a value on every path.
  malformed_template_notation();
  return 0;
}

// The bytes of one control, given the text between its brackets.
struct ControlBytes {
  // Five bytes is the longest control: the marker, the operation, the section, the test and the
  // argument of an IF or ELSE-IF. ELSE, END and an insert take three bytes each.
  unsigned char bytes[5]{};
  // The number of bytes used; compile_notation copies only these.
  std::size_t size = 0;
};

// For example, "IF 2: wildcard 3" gives the marker, kTmplIf, 2, kTestWildcard, 3, and "4" alone
// gives the marker, kTmplInsert, 4.
constexpr ControlBytes control_bytes(std::string_view inner) {
  ControlBytes out;
  // Appends at out.size; no branch below puts more than five bytes in all.
  auto put = [&out](unsigned char b) { out.bytes[out.size++] = b; };
  // Every control begins with the marker byte, whatever kind it is.
  put(kTmplControl);
  // Parses "s: test n" for IF and ELSE-IF. The section comes before ": ", the test runs from there
  // to the last blank, and the argument follows the last blank.
  auto conditional = [&](std::string_view rest, unsigned char op) {
    // "s: test n"
    std::size_t colon = rest.find(": ");
    // The last blank, not the first one after the colon, so that "no wildcard" stays one test.
    std::size_t last_blank = rest.rfind(' ');
    // For "2: wildcard 3" the colon is at 1 and the last blank at 11. A last blank at colon + 1,
    // as in "2: 3" or "2: present", leaves no test word and fails, and so does a missing ": ".
    if (colon == std::string_view::npos || last_blank <= colon + 1) malformed_template_notation();
    put(op);
    put(number_in(rest.substr(0, colon)));
    // The length is last_blank - colon - 2; in the example that is 11 - 1 - 2 = 8 characters from
    // index 3, which is "wildcard".
    put(test_code(rest.substr(colon + 2, last_blank - colon - 2)));
    put(number_in(rest.substr(last_blank + 1)));
  };
  // Each prefix ends in a blank, so "IF " cannot match "ELSE-IF" and "ELSE " cannot match "ELSE-IF
  // ". The order of these tests therefore does not change the result.
  if (inner.starts_with("IF ")) {
    conditional(inner.substr(3), kTmplIf);
  } else if (inner.starts_with("ELSE-IF ")) {
    conditional(inner.substr(8), kTmplElseIf);
  } else if (inner.starts_with("ELSE ")) {
    put(kTmplElse);
    put(number_in(inner.substr(5)));
  } else if (inner.starts_with("END ")) {
    put(kTmplEnd);
    put(number_in(inner.substr(4)));
  } else {
    put(kTmplInsert);
    put(number_in(inner));
  }
  return out;
}

// Compiles `s` into `out` (when given); returns the size with the final NUL.
constexpr std::size_t compile_notation(std::string_view s, char* out) {
  // n counts output bytes, not input characters. A control of many characters becomes three or
  // five bytes.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Any ']' seen here has no '[' before it, because the control branch below jumps past each
    // matched ']'.
    if (s[i] == ']') malformed_template_notation();
    // Plain characters, blanks and quotes included, are copied one for one. With out null only n
    // grows.
    if (s[i] != '[') {
      if (out) out[n] = s[i];
      ++n;
      continue;
    }
    // The first ']' after the '[' closes the control, so a control cannot hold ']'. A '[' inside
    // it is neither a keyword nor a digit, so control_bytes fails on it.
    std::size_t close = s.find(']', i);
    if (close == std::string_view::npos) malformed_template_notation();
    ControlBytes c = control_bytes(s.substr(i + 1, close - i - 1));
    for (std::size_t k = 0; k < c.size; ++k) {
      if (out) out[n] = static_cast<char>(c.bytes[k]);
      ++n;
    }
    // The loop's ++i then steps past the ']'.
    i = close;
  }
  // The NUL is written but counted only in the return value. For example, "'[2]'" gives a quote,
  // three insert bytes and a quote, so n = 5 and the function returns 6.
  if (out) out[n] = '\0';
  return n + 1;
}

template <Notation S>
consteval auto compile_one() {
  // The first pass, with a null pointer, only measures, so the array is exactly as long as the
  // byte code plus its NUL.
  std::array<char, compile_notation(S.view(), nullptr)> out{};
  // The second pass runs over the same text and writes every byte, so it fills the array that the
  // first pass sized.
  compile_notation(S.view(), out.data());
  return out;
}

// The texts of Parts one after the other.
template <Notation... Parts>
consteval auto join() {
  // The size is the sum of the parts' lengths without their NULs, plus one for the single final
  // NUL that the default constructor leaves zero.
  Notation<(Parts.view().size() + ...) + 1> out;
  // n is where the next part starts. The fold below copies the parts left to right, each one
  // directly after the one before it.
  std::size_t n = 0;
  ((Parts.view().copy(out.text + n, Parts.view().size()), n += Parts.view().size()), ...);
  return out;
}

template <Notation... Parts>
consteval auto compile() {
  // The parts are joined before compiling, so a control may open in one part and close in the
  // next, and the generated kArgumentTypes joins like any literal. In the templates below, nested
  // conditionals take a new section number (1, then 2, then 3), and a number is used again only
  // after its END.
  return compile_one<join<Parts...>()>();
}

// ---- Generated texts ------------------------------------------------------------

// Appends s at out + n (out null: only counts); the new length.
constexpr std::size_t append_text(char* out, std::size_t n, std::string_view s) {
  // With out null the text is only counted. The caller must give room for the counted size; for
  // example, n = 3 and "AB" return 5.
  if (out) s.copy(out + n, s.size());
  return n + s.size();
}

// Writes a non-negative v in decimal. The digits are taken from the low end and then emitted in
// reverse: for 12, digits holds '2', '1', and '1' then '2' are appended, so n grows by 2.
constexpr std::size_t append_number(char* out, std::size_t n, int32_t v) {
  char digits[10]{};
  std::size_t count = 0;
  // A do-while, so that 0 still gives one digit, "0". Ten places hold every digit of the largest
  // int32_t.
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (count > 0) n = append_text(out, n, std::string_view(&digits[--count], 1));
  return n;
}

// The choices of the decode of a procedure argument's type name into its
// code ("'VARCHAR2', 1, 'NVARCHAR2', 1, ..., NULL"): every Oracle type name
// an argument may have; its length.
constexpr std::size_t argument_type_choices(char* out) {
  // A row named X with code 12 adds "'X', 12, ". The closing "NULL" is DECODE's default, so an
  // argument type name not in the list gets a NULL DATA_TYPE.
  std::size_t n = 0;
  for (const DB_OraTypeNameRow& row : kDbOraTypeNames) {
    // Rows whose argument_code is kDbNoType add nothing, so those names fall through to the NULL
    // default.
    if (row.argument_code == kDbNoType) continue;
    n = append_text(out, n, "'");
    n = append_text(out, n, row.name);
    n = append_text(out, n, "', ");
    n = append_number(out, n, row.argument_code);
    n = append_text(out, n, ", ");
  }
  // The returned length counts no NUL; argument_type_notation adds room for it.
  return append_text(out, n, "NULL");
}

// Uses the same two passes as compile_one: count with a null pointer, size the Notation by the
// count plus its NUL, then write the text.
consteval auto argument_type_notation() {
  Notation<argument_type_choices(nullptr) + 1> notation;
  argument_type_choices(notation.text);
  return notation;
}

// Built once while compiling and joined, as a plain part, into each of the three DECODEs of the
// procedure-columns template.
constexpr auto kArgumentTypes = argument_type_notation();

// ---- The templates ------------------------------------------------------------

constexpr auto kColumnPrivilegesText = compile<
    R"( SELECT NULL "TABLE_CAT", T.OWNER "TABLE_SCHEM", T.TABLE_NAME "TABLE_NAME",)"
    R"( T.COLUMN_NAME, T.GRANTOR, T.GRANTEE, T.PRIVILEGE, T.GRANTABLE "IS_GRANTABLE" FROM)"
    R"( ALL_COL_PRIVS_RECD T WHERE [IF 1: present 2] [IF 2: wildcard 2] T.OWNER LIKE '[2]')"
    R"( ESCAPE '\' AND [ELSE 2] T.OWNER = '[2]' AND [END 2] [END 1] [IF 1: present 3])"
    R"( [IF 2: wildcard 3] T.TABLE_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2] T.TABLE_NAME = '[3]')"
    R"( AND [END 2] [END 1] [IF 1: present 4] [IF 2: wildcard 4] T.COLUMN_NAME LIKE '[4]')"
    R"( ESCAPE '\' AND [ELSE 2] T.COLUMN_NAME = '[4]' AND [END 2] [END 1] 1 = 1)"
    R"( [IF 1: present 5] UNION SELECT NULL "TABLE_CAT", S.OWNER "TABLE_SCHEM", S.SYNONYM_NAME)"
    R"( "TABLE_NAME", T.COLUMN_NAME, T.GRANTOR, T.GRANTEE, T.PRIVILEGE, T.GRANTABLE)"
    R"( "IS_GRANTABLE" FROM ALL_COL_PRIVS_RECD T, ALL_SYNONYMS S WHERE [IF 2: present 2])"
    R"( [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] S.OWNER = '[2]' AND)"
    R"( [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.SYNONYM_NAME = '[3]' AND [END 3] [END 2] [IF 2: present 4])"
    R"( [IF 3: wildcard 4] T.COLUMN_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 3] T.COLUMN_NAME =)"
    R"( '[4]' AND [END 3] [END 2] S.DB_LINK IS NULL AND S.TABLE_OWNER = T.OWNER AND)"
    R"( S.TABLE_NAME = T.TABLE_NAME [END 1] ORDER BY 2, 3, 6 )">();

// IS_NULLABLE follows NULLABLE; the NUM_NULLS statistic says nothing of NOT NULL.
constexpr auto kColumnsText = compile<
    R"( SELECT NULL "TABLE_CAT", T1.OWNER "TABLE_SCHEM", T1.TABLE_NAME "TABLE_NAME",)"
    R"( T1.COLUMN_NAME "COLUMN_NAME", 0 "DATA_TYPE", T1.DATA_TYPE "TYPE_NAME", decode)"
    R"( (T1.DATA_TYPE, 'BLOB', 2147483647, 'CLOB', 2147483647, NVL (T1.DATA_PRECISION, 0)))"
    R"( "COLUMN_SIZE", decode (T1.DATA_TYPE, 'BLOB', 2147483647, 'CLOB', 2147483647,)"
    R"( T1.DATA_LENGTH) "BUFFER_LENGTH", T1.DATA_SCALE "DECIMAL_DIGITS", decode([5],)"
    R"( 1,decode(T1.DATA_TYPE,'FLOAT',2, 'NUMBER',10, 'BINARY_FLOAT',10, 'BINARY_DOUBLE',10,)"
    R"( NULL), 10) "NUM_PREC_RADIX", TO_NUMBER (TRANSLATE (T1.NULLABLE, 'NY', '01')))"
    R"( "NULLABLE", [IF 1: present 6] T2.COMMENTS "REMARKS", [ELSE 1] NULL "REMARKS", [END 1])"
    R"( T1.DATA_DEFAULT "COLUMN_DEF", 0 "SQL_DATA_TYPE", 0 "SQL_DATETIME_SUB", decode)"
    R"( (T1.DATA_TYPE, 'CHAR', T1.DATA_LENGTH, 'VARCHAR2', T1.DATA_LENGTH, NULL))"
    R"( "CHAR_OCTET_LENGTH", T1.COLUMN_ID "ORDINAL_POSITION", decode(T1.NULLABLE, 'N', 'NO',)"
    R"( 'YES') "IS_NULLABLE" FROM [IF 1: present 6] ALL_TAB_COLUMNS T1, ALL_COL_COMMENTS T2)"
    R"( [ELSE 1] ALL_TAB_COLUMNS T1 [END 1] WHERE [IF 1: present 2] [IF 2: wildcard 2] T1.OWNER)"
    R"( LIKE '[2]' ESCAPE '\' AND [ELSE 2] T1.OWNER = '[2]' AND [END 2] [END 1])"
    R"( [IF 1: present 3] [IF 2: wildcard 3] T1.TABLE_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2])"
    R"( T1.TABLE_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 4] [IF 2: wildcard 4])"
    R"( T1.COLUMN_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 2] T1.COLUMN_NAME = '[4]' AND [END 2])"
    R"( [END 1] [IF 1: present 6] T2.OWNER = T1.OWNER AND T2.TABLE_NAME = T1.TABLE_NAME AND)"
    R"( T2.COLUMN_NAME = T1.COLUMN_NAME [ELSE 1] 1=1 [END 1] [IF 1: present 7] UNION ALL SELECT)"
    R"( NULL "TABLE_CAT", S.OWNER "TABLE_SCHEM", S.SYNONYM_NAME "TABLE_NAME", T1.COLUMN_NAME)"
    R"( "COLUMN_NAME", 0 "DATA_TYPE", T1.DATA_TYPE "TYPE_NAME", decode (T1.DATA_TYPE, 'BLOB',)"
    R"( 2147483647, 'CLOB', 2147483647, NVL (T1.DATA_PRECISION, 0)) "COLUMN_SIZE", decode)"
    R"( (T1.DATA_TYPE, 'BLOB', 2147483647, 'CLOB', 2147483647, T1.DATA_LENGTH) "BUFFER_LENGTH",)"
    R"( T1.DATA_SCALE "DECIMAL_DIGITS", decode([5], 1,decode(T1.DATA_TYPE,'FLOAT',2,)"
    R"( 'NUMBER',10, 'BINARY_FLOAT',10, 'BINARY_DOUBLE',10, NULL), 10) "NUM_PREC_RADIX",)"
    R"( TO_NUMBER (TRANSLATE (T1.NULLABLE, 'NY', '01')) "NULLABLE", [IF 2: present 6])"
    R"( T2.COMMENTS "REMARKS", [ELSE 2] NULL "REMARKS", [END 2] T1.DATA_DEFAULT "COLUMN_DEF", 0)"
    R"( "SQL_DATA_TYPE", 0 "SQL_DATETIME_SUB", decode (T1.DATA_TYPE, 'CHAR', T1.DATA_LENGTH,)"
    R"( 'VARCHAR2', T1.DATA_LENGTH, NULL) "CHAR_OCTET_LENGTH", T1.COLUMN_ID "ORDINAL_POSITION",)"
    R"( decode(T1.NULLABLE, 'N', 'NO', 'YES') "IS_NULLABLE" FROM [IF 2: present 6])"
    R"( ALL_COL_COMMENTS T2, [END 2] ALL_TAB_COLUMNS T1, ALL_SYNONYMS S WHERE [IF 2: present 2])"
    R"( [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] S.OWNER = '[2]' AND)"
    R"( [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.SYNONYM_NAME = '[3]' AND [END 3] [END 2] [IF 2: present 4])"
    R"( [IF 3: wildcard 4] T1.COLUMN_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 3] T1.COLUMN_NAME =)"
    R"( '[4]' AND [END 3] [END 2] [IF 2: present 6] T2.OWNER = T1.OWNER AND T2.TABLE_NAME =)"
    R"( T1.TABLE_NAME AND T2.COLUMN_NAME = T1.COLUMN_NAME AND [END 2] S.DB_LINK IS NULL AND)"
    R"( T1.OWNER = S.TABLE_OWNER AND T1.TABLE_NAME = S.TABLE_NAME [END 1] ORDER BY 2, 3, 17 )">();

// DELETE_RULE maps SET NULL to 2, and FCL.POSITION = PCL.POSITION pairs the
// columns of a composite key.
constexpr auto kForeignKeysText = compile<
    R"( SELECT NULL "PKTABLE_CAT", PB.OWNER "PKTABLE_SCHEM", PB.TABLE_NAME "PKTABLE_NAME",)"
    R"( PCL.COLUMN_NAME "PKCOLUMN_NAME", NULL "FKTABLE_CAT", FB.OWNER "FKTABLE_SCHEM",)"
    R"( FB.TABLE_NAME "FKTABLE_NAME", FCL.COLUMN_NAME "FKCOLUMN_NAME", FCL.POSITION "KEY_SEQ",)"
    R"( 1 "UPDATE_RULE", DECODE (FB.DELETE_RULE, 'CASCADE', 0, 'SET NULL', 2, 'NO ACTION', 1,)"
    R"( 1) "DELETE_RULE", FB.CONSTRAINT_NAME "FK_NAME", PB.CONSTRAINT_NAME "PK_NAME", 0)"
    R"( "DEFERRABILITY" FROM ALL_CONSTRAINTS PB, ALL_CONS_COLUMNS PCL, ALL_CONSTRAINTS FB,)"
    R"( ALL_CONS_COLUMNS FCL WHERE [IF 1: present 2] PB.OWNER = '[2]' AND [END 1])"
    R"( [IF 1: present 3] PB.TABLE_NAME = '[3]' AND [END 1] [IF 1: present 5] FB.OWNER = '[5]')"
    R"( AND [END 1] [IF 1: present 6] FB.TABLE_NAME = '[6]' AND [END 1] PCL.OWNER = PB.OWNER)"
    R"( AND PCL.TABLE_NAME = PB.TABLE_NAME AND PCL.CONSTRAINT_NAME = PB.CONSTRAINT_NAME AND)"
    R"( FCL.OWNER = FB.OWNER AND FCL.TABLE_NAME = FB.TABLE_NAME AND FCL.CONSTRAINT_NAME =)"
    R"( FB.CONSTRAINT_NAME AND FCL.POSITION = PCL.POSITION AND PB.OWNER = FB.R_OWNER AND)"
    R"( PB.CONSTRAINT_NAME = FB.R_CONSTRAINT_NAME AND PB.CONSTRAINT_TYPE = 'P' AND PB.STATUS =)"
    R"( 'ENABLED' AND FB.CONSTRAINT_TYPE = 'R' AND FB.STATUS = 'ENABLED' [IF 1: present 7])"
    R"( UNION SELECT NULL "PKTABLE_CAT", S.OWNER "PKTABLE_SCHEM", S.SYNONYM_NAME)"
    R"( "PKTABLE_NAME", PCL.COLUMN_NAME "PKCOLUMN_NAME", NULL "FKTABLE_CAT", FB.OWNER)"
    R"( "FKTABLE_SCHEM", FB.TABLE_NAME "FKTABLE_NAME", FCL.COLUMN_NAME "FKCOLUMN_NAME",)"
    R"( FCL.POSITION "KEY_SEQ", 1 "UPDATE_RULE", DECODE (FB.DELETE_RULE, 'CASCADE', 0, 'SET)"
    R"( NULL', 2, 'NO ACTION', 1, 1) "DELETE_RULE", FB.CONSTRAINT_NAME "FK_NAME",)"
    R"( PB.CONSTRAINT_NAME "PK_NAME", 0 "DEFERRABILITY" FROM ALL_CONSTRAINTS PB,)"
    R"( ALL_CONS_COLUMNS PCL, ALL_CONSTRAINTS FB, ALL_CONS_COLUMNS FCL, ALL_SYNONYMS S WHERE)"
    R"( [IF 2: present 2] S.OWNER = '[2]' AND [END 2] [IF 2: present 3] S.SYNONYM_NAME = '[3]')"
    R"( AND [END 2] [IF 2: present 5] FB.OWNER = '[5]' AND [END 2] [IF 2: present 6])"
    R"( FB.TABLE_NAME = '[6]' AND [END 2] S.DB_LINK IS NULL AND PB.OWNER = S.TABLE_OWNER AND)"
    R"( PB.TABLE_NAME = S.TABLE_NAME AND PCL.OWNER = PB.OWNER AND PCL.TABLE_NAME =)"
    R"( PB.TABLE_NAME AND PCL.CONSTRAINT_NAME = PB.CONSTRAINT_NAME AND FCL.OWNER = FB.OWNER AND)"
    R"( FCL.TABLE_NAME = FB.TABLE_NAME AND FCL.CONSTRAINT_NAME = FB.CONSTRAINT_NAME AND)"
    R"( FCL.POSITION = PCL.POSITION AND PB.OWNER = FB.R_OWNER AND PB.CONSTRAINT_NAME =)"
    R"( FB.R_CONSTRAINT_NAME AND PB.CONSTRAINT_TYPE = 'P' AND PB.STATUS = 'ENABLED' AND)"
    R"( FB.CONSTRAINT_TYPE = 'R' AND FB.STATUS = 'ENABLED' UNION SELECT NULL "PKTABLE_CAT",)"
    R"( PB.OWNER "PKTABLE_SCHEM", PB.TABLE_NAME "PKTABLE_NAME", PCL.COLUMN_NAME)"
    R"( "PKCOLUMN_NAME", NULL "FKTABLE_CAT", S2.OWNER "FKTABLE_SCHEM", S2.SYNONYM_NAME)"
    R"( "FKTABLE_NAME", FCL.COLUMN_NAME "FKCOLUMN_NAME", FCL.POSITION "KEY_SEQ", 1)"
    R"( "UPDATE_RULE", DECODE (FB.DELETE_RULE, 'CASCADE', 0, 'SET NULL', 2, 'NO ACTION', 1, 1))"
    R"( "DELETE_RULE", FB.CONSTRAINT_NAME "FK_NAME", PB.CONSTRAINT_NAME "PK_NAME", 0)"
    R"( "DEFERRABILITY" FROM ALL_CONSTRAINTS PB, ALL_CONS_COLUMNS PCL, ALL_CONSTRAINTS FB,)"
    R"( ALL_CONS_COLUMNS FCL, ALL_SYNONYMS S2 WHERE [IF 2: present 2] PB.OWNER = '[2]' AND)"
    R"( [END 2] [IF 2: present 3] PB.TABLE_NAME = '[3]' AND [END 2] [IF 2: present 5] S2.OWNER)"
    R"( = '[5]' AND [END 2] [IF 2: present 6] S2.SYNONYM_NAME = '[6]' AND [END 2] S2.DB_LINK IS)"
    R"( NULL AND FB.OWNER = S2.TABLE_OWNER AND FB.TABLE_NAME = S2.TABLE_NAME AND PCL.OWNER =)"
    R"( PB.OWNER AND PCL.TABLE_NAME = PB.TABLE_NAME AND PCL.CONSTRAINT_NAME =)"
    R"( PB.CONSTRAINT_NAME AND FCL.OWNER = FB.OWNER AND FCL.TABLE_NAME = FB.TABLE_NAME AND)"
    R"( FCL.CONSTRAINT_NAME = FB.CONSTRAINT_NAME AND FCL.POSITION = PCL.POSITION AND PB.OWNER =)"
    R"( FB.R_OWNER AND PB.CONSTRAINT_NAME = FB.R_CONSTRAINT_NAME AND PB.CONSTRAINT_TYPE = 'P')"
    R"( AND PB.STATUS = 'ENABLED' AND FB.CONSTRAINT_TYPE = 'R' AND FB.STATUS = 'ENABLED' UNION)"
    R"( SELECT NULL "PKTABLE_CAT", S.OWNER "PKTABLE_SCHEM", S.SYNONYM_NAME "PKTABLE_NAME",)"
    R"( PCL.COLUMN_NAME "PKCOLUMN_NAME", NULL "FKTABLE_CAT", S2.OWNER "FKTABLE_SCHEM",)"
    R"( S2.SYNONYM_NAME "FKTABLE_NAME", FCL.COLUMN_NAME "FKCOLUMN_NAME", FCL.POSITION)"
    R"( "KEY_SEQ", 1 "UPDATE_RULE", DECODE (FB.DELETE_RULE, 'CASCADE', 0, 'SET NULL', 2, 'NO)"
    R"( ACTION', 1, 1) "DELETE_RULE", FB.CONSTRAINT_NAME "FK_NAME", PB.CONSTRAINT_NAME)"
    R"( "PK_NAME", 0 "DEFERRABILITY" FROM ALL_CONSTRAINTS PB, ALL_CONS_COLUMNS PCL,)"
    R"( ALL_CONSTRAINTS FB, ALL_CONS_COLUMNS FCL, ALL_SYNONYMS S, ALL_SYNONYMS S2 WHERE)"
    R"( [IF 2: present 2] S.OWNER = '[2]' AND [END 2] [IF 2: present 3] S.SYNONYM_NAME = '[3]')"
    R"( AND [END 2] [IF 2: present 5] S2.OWNER = '[5]' AND [END 2] [IF 2: present 6])"
    R"( S2.SYNONYM_NAME = '[6]' AND [END 2] S.DB_LINK IS NULL AND S2.DB_LINK IS NULL AND)"
    R"( PB.OWNER = S.TABLE_OWNER AND PB.TABLE_NAME = S.TABLE_NAME AND FB.OWNER = S2.TABLE_OWNER)"
    R"( AND FB.TABLE_NAME = S2.TABLE_NAME AND PCL.OWNER = PB.OWNER AND PCL.TABLE_NAME =)"
    R"( PB.TABLE_NAME AND PCL.CONSTRAINT_NAME = PB.CONSTRAINT_NAME AND FCL.OWNER = FB.OWNER AND)"
    R"( FCL.TABLE_NAME = FB.TABLE_NAME AND FCL.CONSTRAINT_NAME = FB.CONSTRAINT_NAME AND)"
    R"( FCL.POSITION = PCL.POSITION AND PB.OWNER = FB.R_OWNER AND PB.CONSTRAINT_NAME =)"
    R"( FB.R_CONSTRAINT_NAME AND PB.CONSTRAINT_TYPE = 'P' AND PB.STATUS = 'ENABLED' AND)"
    R"( FB.CONSTRAINT_TYPE = 'R' AND FB.STATUS = 'ENABLED' [END 1] ORDER BY [IF 1: present 3])"
    R"( 5,6,7,9 [ELSE 1] 1,2,3,9 [END 1] )">();

// Reads foreign keys from a view instead of the dictionary. Unlike the dictionary template above,
// each of the four names may be a wildcard pattern, matched by LIKE with backslash as the escape.
// Arguments 2 and 3 filter the primary-key side, 5 and 6 the foreign-key side, and the closing 1=1
// keeps the WHERE valid when every argument is absent. The ORDER BY positions count the view's own
// columns.
constexpr auto kForeignKeysViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_FOREIGN_KEYS WHERE [IF 1: present 2] [IF 2: wildcard 2])"
    R"( PKTABLE_SCHEM LIKE '[2]' ESCAPE '\' AND [ELSE 2] PKTABLE_SCHEM = '[2]' AND [END 2])"
    R"( [END 1] [IF 1: present 3] [IF 2: wildcard 3] PKTABLE_NAME LIKE '[3]' ESCAPE '\' AND)"
    R"( [ELSE 2] PKTABLE_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 5] [IF 2: wildcard 5])"
    R"( FKTABLE_SCHEM LIKE '[5]' ESCAPE '\' AND [ELSE 2] FKTABLE_SCHEM = '[5]' AND [END 2])"
    R"( [END 1] [IF 1: present 6] [IF 2: wildcard 6] FKTABLE_NAME LIKE '[6]' ESCAPE '\' AND)"
    R"( [ELSE 2] FKTABLE_NAME = '[6]' AND [END 2] [END 1] 1=1 ORDER BY [IF 1: present 3])"
    R"( 5,6,7,9 [ELSE 1] 1,2,3,9 [END 1] )">();

// Matches by equality only: argument 2 against the owner and 3 against the table, with no
// wildcards. Each 'P' constraint is joined to its columns on owner, constraint name and table.
// Argument 4 adds the same rows for synonyms without a DB link that name such a table, reported
// under the synonym's owner and name. Rows sort by schema, table and KEY_SEQ.
constexpr auto kPrimaryKeysText = compile<
    R"( SELECT NULL "TABLE_CAT", T1.OWNER "TABLE_SCHEM", T1.TABLE_NAME, T2.COLUMN_NAME,)"
    R"( T2.POSITION "KEY_SEQ", T2.CONSTRAINT_NAME "PK_NAME" FROM ALL_CONSTRAINTS T1,)"
    R"( ALL_CONS_COLUMNS T2 WHERE [IF 1: present 2] T1.OWNER = '[2]' AND [END 1])"
    R"( [IF 1: present 3] T1.TABLE_NAME = '[3]' AND [END 1] T1.CONSTRAINT_TYPE = 'P' AND)"
    R"( T1.OWNER = T2.OWNER AND T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.TABLE_NAME =)"
    R"( T2.TABLE_NAME [IF 1: present 4] UNION SELECT NULL "TABLE_CAT", S.OWNER "TABLE_SCHEM",)"
    R"( S.SYNONYM_NAME "TABLE_NAME", T2.COLUMN_NAME, T2.POSITION "KEY_SEQ", T2.CONSTRAINT_NAME)"
    R"( "PK_NAME" FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2, ALL_SYNONYMS S WHERE)"
    R"( [IF 2: present 2] S.OWNER = '[2]' AND [END 2] [IF 2: present 3] S.SYNONYM_NAME = '[3]')"
    R"( AND [END 2] S.DB_LINK IS NULL AND T1.OWNER = S.TABLE_OWNER AND T1.TABLE_NAME =)"
    R"( S.TABLE_NAME AND T1.CONSTRAINT_TYPE = 'P' AND T1.OWNER = T2.OWNER AND)"
    R"( T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.TABLE_NAME = T2.TABLE_NAME [END 1] ORDER)"
    R"( BY 2,3,5  )">();

// Each present name adds a condition ending in AND, exact or LIKE by its wildcard test, and 1=1
// closes the chain. Any mix of absent arguments therefore still leaves valid SQL.
constexpr auto kPrimaryKeysViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_PRIMARY_KEYS WHERE [IF 1: present 2] [IF 2: wildcard 2])"
    R"( TABLE_SCHEM LIKE '[2]' ESCAPE '\' AND [ELSE 2] TABLE_SCHEM = '[2]' AND [END 2] [END 1])"
    R"( [IF 1: present 3] [IF 2: wildcard 3] TABLE_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2])"
    R"( TABLE_NAME = '[3]' AND [END 2] [END 1] 1=1 ORDER BY 2,3,5 )">();

// Has three branches: standalone functions and procedures, package members named PACKAGE.MEMBER,
// and, with argument 6, objects reached through synonyms. A present argument 5 empties the first
// and third branches with 1 = 0 and filters PACKAGE_NAME, so only package members remain.
// COLUMN_TYPE is 2 for IN/OUT, 5 for OUT at position 0 (named RETURN_VALUE), 4 for other OUT and 1
// otherwise. DATA_LEVEL = 0 keeps only top-level arguments. COLUMN_SIZE falls back to 255 when
// there is no precision. Rows sort by schema, name, COLUMN_TYPE and ORDINAL_POSITION (column 18).
constexpr auto kProcedureColumnsText = compile<
    R"( SELECT DISTINCT NULL "PROCEDURE_CAT", A.OWNER "PROCEDURE_SCHEM", A.OBJECT_NAME)"
    R"( "PROCEDURE_NAME", DECODE (A.POSITION, 0, 'RETURN_VALUE', A.ARGUMENT_NAME))"
    R"( "COLUMN_NAME", DECODE (A.IN_OUT, 'IN/OUT', 2, 'OUT', DECODE (A.POSITION, 0, 5, 4), 1))"
    R"( "COLUMN_TYPE", DECODE (A.DATA_TYPE, )",
    kArgumentTypes,
    R"() "DATA_TYPE", A.DATA_TYPE "TYPE_NAME",)"
    R"( DECODE (A.DATA_PRECISION, NULL, 255, A.DATA_PRECISION) "COLUMN_SIZE", A.DATA_LENGTH)"
    R"( "BUFFER_LENGTH", A.DATA_SCALE "DECIMAL_DIGITS", A.RADIX "NUM_PREC_RADIX", 2 "NULLABLE",)"
    R"( NULL "REMARKS", NULL "COLUMN_DEF", 0 "SQL_DATA_TYPE", 0 "SQL_DATETIME_SUB", DECODE)"
    R"( (A.DATA_TYPE, 'VARCHAR2', A.DATA_LENGTH, 'CHAR', A.DATA_LENGTH, 'NVARCHAR2',)"
    R"( A.DATA_LENGTH, 'NCHAR', A.DATA_LENGTH) "CHAR_OCTET_LENGTH", A.POSITION)"
    R"( "ORDINAL_POSITION", '' "IS_NULLABLE" FROM ALL_OBJECTS O, ALL_ARGUMENTS A WHERE)"
    R"( [IF 1: present 5] 1 = 0 AND [END 1])"
    R"( [IF 1: present 2] [IF 2: wildcard 2] A.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 2] A.OWNER)"
    R"( = '[2]' AND [END 2] [END 1] [IF 1: present 3] [IF 2: wildcard 3] A.OBJECT_NAME LIKE)"
    R"( '[3]' ESCAPE '\' AND [ELSE 2] A.OBJECT_NAME = '[3]' AND [END 2] [END 1])"
    R"( [IF 1: present 4] [IF 2: wildcard 4] A.ARGUMENT_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 2])"
    R"( A.ARGUMENT_NAME = '[4]' AND [END 2] [END 1] O.STATUS = 'VALID' AND A.OWNER = O.OWNER)"
    R"( AND A.OBJECT_ID = O.OBJECT_ID AND A.DATA_LEVEL = 0 AND O.OBJECT_TYPE IN ('FUNCTION',)"
    R"( 'PROCEDURE') UNION SELECT DISTINCT NULL "PROCEDURE_CAT", A.OWNER "PROCEDURE_SCHEM",)"
    R"( A.PACKAGE_NAME || '.' || A.OBJECT_NAME "PROCEDURE_NAME", DECODE (A.POSITION, 0,)"
    R"( 'RETURN_VALUE', A.ARGUMENT_NAME) "COLUMN_NAME", DECODE (A.IN_OUT, 'IN/OUT', 2, 'OUT',)"
    R"( DECODE (A.POSITION, 0, 5, 4), 1) "COLUMN_TYPE", DECODE (A.DATA_TYPE, )",
    kArgumentTypes,
    R"() "DATA_TYPE", A.DATA_TYPE "TYPE_NAME", DECODE (A.DATA_PRECISION, NULL, 255,)"
    R"( A.DATA_PRECISION) "COLUMN_SIZE", A.DATA_LENGTH "BUFFER_LENGTH", A.DATA_SCALE)"
    R"( "DECIMAL_DIGITS", A.RADIX "NUM_PREC_RADIX", 2 "NULLABLE", NULL "REMARKS", NULL)"
    R"( "COLUMN_DEF", 0 "SQL_DATA_TYPE", 0 "SQL_DATETIME_SUB", DECODE (A.DATA_TYPE, 'VARCHAR2',)"
    R"( A.DATA_LENGTH, 'CHAR', A.DATA_LENGTH, 'NVARCHAR2', A.DATA_LENGTH, 'NCHAR',)"
    R"( A.DATA_LENGTH) "CHAR_OCTET_LENGTH", A.POSITION "ORDINAL_POSITION", '' "IS_NULLABLE")"
    R"( FROM ALL_OBJECTS O, ALL_ARGUMENTS A WHERE [IF 1: present 2] [IF 2: wildcard 2] A.OWNER)"
    R"( LIKE '[2]' ESCAPE '\' AND [ELSE 2] A.OWNER = '[2]' AND [END 2] [END 1])"
    R"( [IF 1: present 3] [IF 2: wildcard 3] A.OBJECT_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2])"
    R"( A.OBJECT_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 4] [IF 2: wildcard 4])"
    R"( A.ARGUMENT_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 2] A.ARGUMENT_NAME = '[4]' AND [END 2])"
    R"( [END 1] [IF 1: present 5] [IF 2: wildcard 5] A.PACKAGE_NAME LIKE '[5]' ESCAPE '\' AND)"
    R"( [ELSE 2] A.PACKAGE_NAME = '[5]' AND [END 2] [END 1] O.STATUS = 'VALID' AND A.OWNER =)"
    R"( O.OWNER AND A.OBJECT_ID = O.OBJECT_ID AND A.DATA_LEVEL = 0 AND O.OBJECT_TYPE =)"
    R"( 'PACKAGE' [IF 1: present 6] UNION SELECT DISTINCT NULL "PROCEDURE_CAT", S.OWNER)"
    R"( "PROCEDURE_SCHEM", S.SYNONYM_NAME "PROCEDURE_NAME", DECODE (A.POSITION, 0,)"
    R"( 'RETURN_VALUE', A.ARGUMENT_NAME) "COLUMN_NAME", DECODE (A.IN_OUT, 'IN/OUT', 2, 'OUT',)"
    R"( DECODE (A.POSITION, 0, 5, 4), 1) "COLUMN_TYPE", DECODE (A.DATA_TYPE, )",
    kArgumentTypes,
    R"() "DATA_TYPE", A.DATA_TYPE "TYPE_NAME", DECODE (A.DATA_PRECISION, NULL, 255,)"
    R"( A.DATA_PRECISION) "COLUMN_SIZE", A.DATA_LENGTH "BUFFER_LENGTH", A.DATA_SCALE)"
    R"( "DECIMAL_DIGITS", A.RADIX "NUM_PREC_RADIX", 2 "NULLABLE", NULL "REMARKS", NULL)"
    R"( "COLUMN_DEF", 0 "SQL_DATA_TYPE", 0 "SQL_DATETIME_SUB", DECODE (A.DATA_TYPE, 'VARCHAR2',)"
    R"( A.DATA_LENGTH, 'CHAR', A.DATA_LENGTH, 'NVARCHAR2', A.DATA_LENGTH, 'NCHAR',)"
    R"( A.DATA_LENGTH) "CHAR_OCTET_LENGTH", A.POSITION "ORDINAL_POSITION", '' "IS_NULLABLE")"
    R"( FROM ALL_OBJECTS O, ALL_ARGUMENTS A, ALL_SYNONYMS S WHERE [IF 2: present 5] 1 = 0 AND)"
    R"( [END 2] [IF 2: present 2])"
    R"( [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] S.OWNER = '[2]' AND)"
    R"( [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.SYNONYM_NAME = '[3]' AND [END 3] [END 2] [IF 2: present 4])"
    R"( [IF 3: wildcard 4] A.ARGUMENT_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 3] A.ARGUMENT_NAME =)"
    R"( '[4]' AND [END 3] [END 2] S.DB_LINK IS NULL AND O.OWNER = S.TABLE_OWNER AND)"
    R"( O.OBJECT_NAME = S.TABLE_NAME AND O.STATUS = 'VALID' AND A.OWNER = O.OWNER AND)"
    R"( A.OBJECT_ID = O.OBJECT_ID AND A.DATA_LEVEL = 0 AND O.OBJECT_TYPE IN ('FUNCTION',)"
    R"( 'PROCEDURE') [END 1] ORDER BY 2,3,5,18 )">();

// Matches schema, procedure and column name in the view, each exactly or by LIKE, and sorts by the
// same column positions as the dictionary template above.
constexpr auto kProcedureColumnsViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_PROC_COLUMNS WHERE [IF 1: present 2] [IF 2: wildcard 2])"
    R"( PROCEDURE_SCHEM LIKE '[2]' ESCAPE '\' AND [ELSE 2] PROCEDURE_SCHEM = '[2]' AND [END 2])"
    R"( [END 1] [IF 1: present 3] [IF 2: wildcard 3] PROCEDURE_NAME LIKE '[3]' ESCAPE '\' AND)"
    R"( [ELSE 2] PROCEDURE_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 4])"
    R"( [IF 2: wildcard 4] COLUMN_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 2] COLUMN_NAME = '[4]')"
    R"( AND [END 2] [END 1] 1=1 ORDER BY 2,3,5,18 )">();

// The first branch lists standalone objects, with PROCEDURE_TYPE 1 for a procedure and 2 for a
// function. The second lists package members named PACKAGE.MEMBER with type 0; it takes its column
// names from the first SELECT. The parameter and result-set counts are -1 throughout. A present
// argument 4 empties the standalone and synonym branches with 1 = 0 and matches PACKAGE_NAME, so
// only package members remain. Argument 5 adds the synonym branch.
constexpr auto kProceduresText = compile<
    R"( SELECT NULL "PROCEDURE_CAT", T.OWNER "PROCEDURE_SCHEM", T.OBJECT_NAME "PROCEDURE_NAME",)"
    R"( -1 "NUM_INPUT_PARAMETERS", -1 "NUM_OUTPUT_PARAMETERS", -1 "NUM_RESULT_SETS", NULL)"
    R"( "REMARKS", decode (T.OBJECT_TYPE, 'PROCEDURE', 1, 'FUNCTION', 2, 0) "PROCEDURE_TYPE")"
    R"( FROM ALL_OBJECTS T WHERE [IF 1: present 4] 1 = 0 AND [END 1] [IF 1: present 2])"
    R"( [IF 2: wildcard 2] T.OWNER LIKE '[2]' ESCAPE)"
    R"( '\' AND [ELSE 2] T.OWNER = '[2]' AND [END 2] [END 1] [IF 1: present 3])"
    R"( [IF 2: wildcard 3] T.OBJECT_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2] T.OBJECT_NAME =)"
    R"( '[3]' AND [END 2] [END 1] T.OBJECT_TYPE IN ('PROCEDURE','FUNCTION') UNION SELECT)"
    R"( DISTINCT NULL, A.OWNER, A.PACKAGE_NAME || '.' || A.OBJECT_NAME, -1, -1, -1, NULL, 0)"
    R"( FROM ALL_ARGUMENTS A, ALL_OBJECTS T WHERE [IF 1: present 2] [IF 2: wildcard 2] A.OWNER)"
    R"( LIKE '[2]' ESCAPE '\' AND [ELSE 2] A.OWNER = '[2]' AND [END 2] [END 1])"
    R"( [IF 1: present 3] [IF 2: wildcard 3] A.OBJECT_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2])"
    R"( A.OBJECT_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 4] [IF 2: wildcard 4])"
    R"( A.PACKAGE_NAME LIKE '[4]' ESCAPE '\' AND [ELSE 2] A.PACKAGE_NAME = '[4]' AND [END 2])"
    R"( [END 1] A.OBJECT_ID = T.OBJECT_ID AND T.OBJECT_TYPE = 'PACKAGE' [IF 1: present 5] UNION)"
    R"( SELECT NULL "PROCEDURE_CAT", S.OWNER "PROCEDURE_SCHEM", S.SYNONYM_NAME)"
    R"( "PROCEDURE_NAME", -1 "NUM_INPUT_PARAMETERS", -1 "NUM_OUTPUT_PARAMETERS", -1)"
    R"( "NUM_RESULT_SETS", NULL "REMARKS", decode (T.OBJECT_TYPE, 'PROCEDURE', 1, 'FUNCTION',)"
    R"( 2, 0) "PROCEDURE_TYPE" FROM ALL_OBJECTS T, ALL_SYNONYMS S WHERE [IF 2: present 4] 1 = 0)"
    R"( AND [END 2] [IF 2: present 2])"
    R"( [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] S.OWNER = '[2]' AND)"
    R"( [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.SYNONYM_NAME = '[3]' AND [END 3] [END 2] S.DB_LINK IS NULL AND)"
    R"( T.OWNER = S.TABLE_OWNER AND T.OBJECT_NAME = S.TABLE_NAME AND T.OBJECT_TYPE IN)"
    R"( ('PROCEDURE','FUNCTION') [END 1] ORDER BY 2, 3 )">();

// Filters the view by schema and procedure name, exactly or by LIKE, and sorts by columns 2, 3 and
// 4.
constexpr auto kProceduresViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_PROCEDURES WHERE [IF 1: present 2] [IF 2: wildcard 2])"
    R"( PROCEDURE_SCHEM LIKE '[2]' ESCAPE '\' AND [ELSE 2] PROCEDURE_SCHEM = '[2]' AND [END 2])"
    R"( [END 1] [IF 1: present 3] [IF 2: wildcard 3] PROCEDURE_NAME LIKE '[3]' ESCAPE '\' AND)"
    R"( [ELSE 2] PROCEDURE_NAME = '[3]' AND [END 2] [END 1] 1=1 ORDER BY 2,3,4 )">();

// Applies the same filters and order as the template above to a second view.
constexpr auto kProcsNoCountViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_PROCS_NOCOUNT WHERE [IF 1: present 2] [IF 2: wildcard 2])"
    R"( PROCEDURE_SCHEM LIKE '[2]' ESCAPE '\' AND [ELSE 2] PROCEDURE_SCHEM = '[2]' AND [END 2])"
    R"( [END 1] [IF 1: present 3] [IF 2: wildcard 3] PROCEDURE_NAME LIKE '[3]' ESCAPE '\' AND)"
    R"( [ELSE 2] PROCEDURE_NAME = '[3]' AND [END 2] [END 1] 1=1 ORDER BY 2,3,4 )">();

// Special columns asked without NULLs (argument 6): an index with a column
// that allows NULL identifies no row. Written once for the two branches of
// the dictionary template (a text literal, so that it joins theirs).
#define VNH_NO_NULLABLE_INDEX_COLUMN                                                       \
  R"( AND NOT EXISTS (SELECT 1 FROM ALL_IND_COLUMNS nc, ALL_TAB_COLUMNS n WHERE)"          \
  R"( nc.INDEX_NAME = i.INDEX_NAME AND nc.TABLE_NAME = i.TABLE_NAME AND nc.TABLE_OWNER =)" \
  R"( i.TABLE_OWNER AND n.OWNER = nc.TABLE_OWNER AND n.TABLE_NAME = nc.TABLE_NAME AND)"    \
  R"( n.COLUMN_NAME = nc.COLUMN_NAME AND n.NULLABLE = 'Y'))"

// Lists each column of each unique index of table argument 3, matched exactly, with argument 2 as
// an optional owner; the table must be a TABLE in ALL_TAB_COMMENTS. When argument 4 is absent,
// every branch gets 1 = 0 and yields no rows. Argument 6 drops indexes that have a nullable
// column, and argument 5 adds synonyms of that name. The last branch uses MIN to make a one-group
// query on DUAL, and HAVING keeps its ROWID row only if the table, or such a synonym, exists.
// Index rows carry INT_ID 1 and the ROWID row 2, so the ORDER BY puts the ROWID row last and each
// index's columns together in position order.
constexpr auto kSpecialColumnsText = compile<
    R"( SELECT 2 "SCOPE", c.COLUMN_NAME "COLUMN_NAME", decode(c.DATA_TYPE, 'CHAR', 1, 'DATE',)"
    R"( 11, 'FLOAT', 6, 'LONG', -1, 'LONG RAW', -4, 'MLSLABEL', 1, 'NUMBER', 2, 'RAW', -3,)"
    R"( 'ROWID', 1, 'VARCHAR', 12, 'VARCHAR2', 12 ) "DATA_TYPE", c.DATA_TYPE "TYPE_NAME",)"
    R"( c.DATA_PRECISION "COLUMN_SIZE", c.DATA_LENGTH "BUFFER_LENGTH", c.DATA_SCALE)"
    R"( "DECIMAL_DIGITS", 1 "PSEUDO_COLUMN", 1 "INT_ID", 1 "INT_COLS", ic.COLUMN_POSITION)"
    R"( "INT_POS", c.OWNER "TABLE_SCHEM", c.TABLE_NAME "TABLE_NAME", i.INDEX_NAME "INDEX_NAME")"
    R"( FROM ALL_TABLES t, ALL_TAB_COMMENTS tc, ALL_INDEXES i, ALL_IND_COLUMNS ic,)"
    R"( ALL_TAB_COLUMNS c WHERE tc.TABLE_TYPE = 'TABLE' AND tc.TABLE_NAME = t.TABLE_NAME AND)"
    R"( tc.OWNER = t.OWNER AND i.UNIQUENESS = 'UNIQUE' AND i.TABLE_NAME = t.TABLE_NAME AND)"
    R"( i.TABLE_OWNER = t.OWNER AND ic.INDEX_NAME = i.INDEX_NAME AND ic.TABLE_NAME =)"
    R"( i.TABLE_NAME AND ic.TABLE_OWNER = i.TABLE_OWNER AND c.COLUMN_NAME = ic.COLUMN_NAME AND)"
    R"( c.TABLE_NAME = ic.TABLE_NAME AND c.OWNER = ic.TABLE_OWNER AND [IF 1: absent 4] 1 = 0)"
    R"( [ELSE 1] t.TABLE_NAME = '[3]' [IF 2: present 2] AND t.OWNER = '[2]' [END 2] [END 1])"
    R"( [IF 1: present 6])" VNH_NO_NULLABLE_INDEX_COLUMN R"( [END 1])"
    R"( [IF 1: present 5] UNION SELECT 2 "SCOPE", c.COLUMN_NAME "COLUMN_NAME",)"
    R"( decode(c.DATA_TYPE, 'CHAR', 1, 'DATE', 11, 'FLOAT', 6, 'LONG', -1, 'LONG RAW', -4,)"
    R"( 'MLSLABEL', 1, 'NUMBER', 2, 'RAW', -3, 'ROWID', 1, 'VARCHAR', 12, 'VARCHAR2', 12 ))"
    R"( "DATA_TYPE", c.DATA_TYPE "TYPE_NAME", c.DATA_PRECISION "COLUMN_SIZE", c.DATA_LENGTH)"
    R"( "BUFFER_LENGTH", c.DATA_SCALE "DECIMAL_DIGITS", 1 "PSEUDO_COLUMN", 1 "INT_ID", 1)"
    R"( "INT_COLS", ic.COLUMN_POSITION "INT_POS", c.OWNER "TABLE_SCHEM", c.TABLE_NAME)"
    R"( "TABLE_NAME", i.INDEX_NAME "INDEX_NAME" FROM ALL_TABLES t, ALL_TAB_COMMENTS tc,)"
    R"( ALL_INDEXES i, ALL_IND_COLUMNS ic, ALL_TAB_COLUMNS c, ALL_SYNONYMS s WHERE)"
    R"( tc.TABLE_TYPE = 'TABLE' AND tc.TABLE_NAME = t.TABLE_NAME AND tc.OWNER = t.OWNER AND)"
    R"( i.UNIQUENESS = 'UNIQUE' AND i.TABLE_NAME = t.TABLE_NAME AND i.TABLE_OWNER = t.OWNER AND)"
    R"( ic.INDEX_NAME = i.INDEX_NAME AND ic.TABLE_NAME = i.TABLE_NAME AND ic.TABLE_OWNER =)"
    R"( i.TABLE_OWNER AND c.COLUMN_NAME = ic.COLUMN_NAME AND c.TABLE_NAME = ic.TABLE_NAME AND)"
    R"( c.OWNER = ic.TABLE_OWNER AND [IF 2: absent 4] 1 = 0 [ELSE 2] s.DB_LINK IS NULL AND)"
    R"( s.TABLE_NAME = t.TABLE_NAME AND s.TABLE_OWNER = t.OWNER AND s.SYNONYM_NAME = '[3]')"
    R"( [IF 3: present 2] AND s.OWNER = '[2]' [END 3] [END 2] [IF 2: present 6])" VNH_NO_NULLABLE_INDEX_COLUMN
    R"( [END 2] [END 1] UNION SELECT 1,)"
    R"( MIN('ROWID'), 1, 'CHAR', 18, 18, 0, 2, 2, 1, 1, ' ', ' ', ' ' FROM DUAL HAVING)"
    R"( [IF 1: absent 4] 1 = 0 [ELSE 1] 1 = ANY (SELECT 1 FROM ALL_TABLES WHERE TABLE_NAME =)"
    R"( '[3]' [IF 2: present 2] AND OWNER = '[2]' [END 2] [IF 2: present 5] UNION SELECT 1 FROM)"
    R"( ALL_SYNONYMS s, ALL_TABLES t WHERE s.DB_LINK IS NULL AND s.SYNONYM_NAME = '[3]' AND)"
    R"( s.TABLE_NAME = t.TABLE_NAME AND s.TABLE_OWNER = t.OWNER [IF 3: present 2] AND s.OWNER =)"
    R"( '[2]' [END 3] [END 2] ) [END 1] ORDER BY INT_ID, INT_COLS, INDEX_NAME, INT_POS  )">();

#undef VNH_NO_NULLABLE_INDEX_COLUMN

// Filters the view by TABLE_NAME and TABLE_OWNER. The nullable-column test refers to the view's
// rows by the view's name. There is no synonym branch, and an absent argument 4 again gives no
// rows.
constexpr auto kSpecialColumnsViewText = compile<
    R"( SELECT * FROM VARNHOLT$SQL_SPEC_COLUMNS WHERE [IF 1: absent 4] 1 = 0 [ELSE 1])"
    R"( TABLE_NAME = '[3]' [IF 2: present 2] AND TABLE_OWNER = '[2]' [END 2] [IF 2: present 6])"
    R"( AND NOT EXISTS (SELECT 1 FROM ALL_IND_COLUMNS nc, ALL_TAB_COLUMNS n WHERE)"
    R"( nc.INDEX_NAME = VARNHOLT$SQL_SPEC_COLUMNS.INDEX_NAME AND nc.TABLE_NAME =)"
    R"( VARNHOLT$SQL_SPEC_COLUMNS.TABLE_NAME AND nc.TABLE_OWNER =)"
    R"( VARNHOLT$SQL_SPEC_COLUMNS.TABLE_OWNER AND n.OWNER = nc.TABLE_OWNER AND n.TABLE_NAME =)"
    R"( nc.TABLE_NAME AND n.COLUMN_NAME = nc.COLUMN_NAME AND n.NULLABLE = 'Y') [END 2] [END 1])"
    R"( ORDER BY INT_ID, INT_COLS, INDEX_NAME, INT_POS )">();

// Gives one TYPE 0 row per table, only when NUM_ROWS is above 0 (a NULL counts as 0), and one row
// per index column. TRANSLATE on the first letter of UNIQUENESS maps 'U' to 0 and 'N' or a blank
// to 1, so UNIQUE gives NON_UNIQUE 0 and NONUNIQUE gives 1. The first letter of TABLE_TYPE maps T
// to 3, C to 1 and H to 2. Argument 4 keeps only unique indexes. Argument 5 repeats both kinds of
// row for synonyms, taking an index owned by the table's owner or by the synonym's owner. Rows
// sort by NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION.
constexpr auto kStatisticsText = compile<
    R"( SELECT NULL "TABLE_CAT", T1.OWNER "TABLE_SCHEM", T1.TABLE_NAME "TABLE_NAME",)"
    R"( TO_NUMBER(NULL) "NON_UNIQUE", NULL "INDEX_QUALIFIER", NULL "INDEX_NAME", 0 "TYPE",)"
    R"( TO_NUMBER(NULL) "ORDINAL_POSITION", NULL "COLUMN_NAME", NULL "ASC_OR_DESC", T1.NUM_ROWS)"
    R"( "CARDINALITY", T1.BLOCKS "PAGES", NULL "FILTER_CONDITION" FROM ALL_TABLES T1 WHERE)"
    R"( [IF 1: present 2] T1.OWNER = '[2]' AND [END 1] [IF 1: present 3] T1.TABLE_NAME = '[3]')"
    R"( AND [END 1] NVL(T1.NUM_ROWS, 0) > 0 UNION SELECT NULL "TABLE_CAT", T1.TABLE_OWNER)"
    R"( "TABLE_SCHEM", T1.TABLE_NAME, TO_NUMBER(TRANSLATE(SUBSTR(T1.UNIQUENESS,1,1),')"
    R"( NU','110')) "NON_UNIQUE", T2.INDEX_OWNER "INDEX_QUALIFIER", T2.INDEX_NAME,)"
    R"( TO_NUMBER(TRANSLATE(SUBSTR(T1.TABLE_TYPE,1,1),'TCH','312')) "TYPE", T2.COLUMN_POSITION)"
    R"( "ORDINAL_POSITION", T2.COLUMN_NAME, 'A' "ASC_OR_DESC", T1.DISTINCT_KEYS "CARDINALITY",)"
    R"( T1.LEAF_BLOCKS "PAGES", NULL "FILTER_CONDITION" FROM ALL_INDEXES T1, ALL_IND_COLUMNS T2)"
    R"( WHERE [IF 1: present 2] T1.TABLE_OWNER = '[2]' AND [END 1] [IF 1: present 3])"
    R"( T1.TABLE_NAME = '[3]' AND [END 1] [IF 1: present 4] T1.UNIQUENESS = 'UNIQUE' AND)"
    R"( [END 1] T1.TABLE_OWNER = T2.INDEX_OWNER AND T1.INDEX_NAME = T2.INDEX_NAME AND)"
    R"( T1.TABLE_OWNER = T2.TABLE_OWNER AND T1.TABLE_NAME = T2.TABLE_NAME [IF 1: present 5])"
    R"( UNION SELECT NULL "TABLE_CAT", S.OWNER "TABLE_SCHEM", S.SYNONYM_NAME "TABLE_NAME",)"
    R"( TO_NUMBER(NULL) "NON_UNIQUE", NULL "INDEX_QUALIFIER", NULL "INDEX_NAME", 0 "TYPE",)"
    R"( TO_NUMBER(NULL) "ORDINAL_POSITION", NULL "COLUMN_NAME", NULL "ASC_OR_DESC", T1.NUM_ROWS)"
    R"( "CARDINALITY", T1.BLOCKS "PAGES", NULL "FILTER_CONDITION" FROM ALL_TABLES T1,)"
    R"( ALL_SYNONYMS S WHERE [IF 2: present 2] S.OWNER = '[2]' AND [END 2] [IF 2: present 3])"
    R"( S.SYNONYM_NAME = '[3]' AND [END 2] S.DB_LINK IS NULL AND T1.OWNER = S.TABLE_OWNER AND)"
    R"( T1.TABLE_NAME = S.TABLE_NAME AND NVL(T1.NUM_ROWS, 0) > 0 UNION SELECT NULL "TABLE_CAT",)"
    R"( S.OWNER "TABLE_SCHEM", S.SYNONYM_NAME "TABLE_NAME",)"
    R"( TO_NUMBER(TRANSLATE(SUBSTR(T1.UNIQUENESS,1,1),' NU','110')) "NON_UNIQUE",)"
    R"( T2.INDEX_OWNER "INDEX_QUALIFIER", T2.INDEX_NAME,)"
    R"( TO_NUMBER(TRANSLATE(SUBSTR(T1.TABLE_TYPE,1,1),'TCH','312')) "TYPE", T2.COLUMN_POSITION)"
    R"( "ORDINAL_POSITION", T2.COLUMN_NAME, 'A' "ASC_OR_DESC", T1.DISTINCT_KEYS "CARDINALITY",)"
    R"( T1.LEAF_BLOCKS "PAGES", NULL "FILTER_CONDITION" FROM ALL_INDEXES T1, ALL_IND_COLUMNS)"
    R"( T2, ALL_SYNONYMS S WHERE [IF 2: present 2] S.OWNER = '[2]' AND [END 2])"
    R"( [IF 2: present 3] S.SYNONYM_NAME = '[3]' AND [END 2] [IF 2: present 4] T1.UNIQUENESS =)"
    R"( 'UNIQUE' AND [END 2] S.DB_LINK IS NULL AND T1.TABLE_OWNER = S.TABLE_OWNER AND)"
    R"( T1.TABLE_NAME = S.TABLE_NAME AND (T1.TABLE_OWNER = T2.INDEX_OWNER OR S.OWNER =)"
    R"( T2.INDEX_OWNER) AND T1.INDEX_NAME = T2.INDEX_NAME AND T1.TABLE_OWNER = T2.TABLE_OWNER)"
    R"( AND T1.TABLE_NAME = T2.TABLE_NAME [END 1] ORDER BY 4,7,5,6,8 )">();

// Filters ALL_TAB_PRIVS by schema and table, exactly or by LIKE. Argument 4 adds grants on tables
// reached through synonyms without a DB link, reported under the synonym's owner and name. Rows
// sort by schema, table and PRIVILEGE.
constexpr auto kTablePrivilegesText = compile<
    R"( SELECT NULL "TABLE_CAT", T.TABLE_SCHEMA "TABLE_SCHEM", T.TABLE_NAME "TABLE_NAME",)"
    R"( T.GRANTOR, T.GRANTEE, T.PRIVILEGE, T.GRANTABLE "IS_GRANTABLE" FROM ALL_TAB_PRIVS T)"
    R"( WHERE [IF 1: present 2] [IF 2: wildcard 2] T.TABLE_SCHEMA LIKE '[2]' ESCAPE '\' AND)"
    R"( [ELSE 2] T.TABLE_SCHEMA = '[2]' AND [END 2] [END 1] [IF 1: present 3])"
    R"( [IF 2: wildcard 3] T.TABLE_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2] T.TABLE_NAME = '[3]')"
    R"( AND [END 2] [END 1] 1 = 1 [IF 1: present 4] UNION SELECT NULL "TABLE_CAT", S.OWNER)"
    R"( "TABLE_SCHEM", S.SYNONYM_NAME "TABLE_NAME", T.GRANTOR, T.GRANTEE, T.PRIVILEGE,)"
    R"( T.GRANTABLE "IS_GRANTABLE" FROM ALL_TAB_PRIVS T, ALL_SYNONYMS S WHERE [IF 2: present 2])"
    R"( [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] S.OWNER = '[2]' AND)"
    R"( [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.SYNONYM_NAME = '[3]' AND [END 3] [END 2] S.DB_LINK IS NULL AND)"
    R"( S.TABLE_OWNER = T.TABLE_SCHEMA AND S.TABLE_NAME = T.TABLE_NAME [END 1] ORDER BY 2, 3, 6)"
    R"( )">();

// Argument 4 goes in bare as the list inside IN (...), so it must already be quoted literals;
// without it only TABLE and VIEW are listed. Under owner SYS, TABLE and VIEW become SYSTEM TABLE
// and SYSTEM VIEW in both TABLE_TYPE and that filter. Argument 5 splits the objects into the
// user's own, with an extra column 0, and the others, with 1, and ORDER BY 6 lists the user's
// first. The synonym branch, added by argument 6, also carries the 1 so that the column counts
// match. With a type list, it needs 'SYNONYM' in that list.
constexpr auto kTablesText = compile<
    R"( SELECT NULL TABLE_CAT, OWNER TABLE_SCHEM, OBJECT_NAME TABLE_NAME, decode(OWNER, 'SYS',)"
    R"( decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM VIEW', OBJECT_TYPE),)"
    R"( OBJECT_TYPE) TABLE_TYPE, NULL REMARKS [IF 1: present 5] ,0 [END 1] FROM ALL_OBJECTS)"
    R"( WHERE [IF 1: present 5] OWNER = USER AND [END 1] [IF 1: present 2] [IF 2: wildcard 2])"
    R"( OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 2] OWNER = '[2]' AND [END 2] [END 1])"
    R"( [IF 1: present 3] [IF 2: wildcard 3] OBJECT_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 2])"
    R"( OBJECT_NAME = '[3]' AND [END 2] [END 1] [IF 1: present 4] decode(OWNER,)"
    R"( 'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM)"
    R"( VIEW',OBJECT_TYPE),OBJECT_TYPE) in ([4]) AND [ELSE 1] OBJECT_TYPE IN ('TABLE','VIEW'))"
    R"( AND [END 1] OBJECT_TYPE NOT IN ('SYNONYM') [IF 1: present 5] UNION SELECT NULL)"
    R"( TABLE_CAT, OWNER TABLE_SCHEM, OBJECT_NAME TABLE_NAME, decode(OWNER, 'SYS',)"
    R"( decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM VIEW', OBJECT_TYPE),)"
    R"( OBJECT_TYPE) TABLE_TYPE, NULL REMARKS, 1 FROM ALL_OBJECTS WHERE OWNER != USER AND)"
    R"( [IF 2: present 2] [IF 3: wildcard 2] OWNER LIKE '[2]' ESCAPE '\' AND [ELSE 3] OWNER =)"
    R"( '[2]' AND [END 3] [END 2] [IF 2: present 3] [IF 3: wildcard 3] OBJECT_NAME LIKE '[3]')"
    R"( ESCAPE '\' AND [ELSE 3] OBJECT_NAME = '[3]' AND [END 3] [END 2] [IF 2: present 4])"
    R"( decode(OWNER, 'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM)"
    R"( VIEW',OBJECT_TYPE),OBJECT_TYPE) in ([4]) AND [ELSE 2] OBJECT_TYPE IN ('TABLE','VIEW'))"
    R"( AND [END 2] OBJECT_TYPE NOT IN ('SYNONYM') [END 1] [IF 1: present 6] UNION SELECT NULL)"
    R"( TABLE_CAT, S.OWNER TABLE_SCHEM, S.SYNONYM_NAME TABLE_NAME, 'SYNONYM' TABLE_TYPE, NULL)"
    R"( REMARKS [IF 2: present 5] ,1 [END 2] FROM ALL_SYNONYMS S, ALL_OBJECTS O WHERE)"
    R"( [IF 2: present 4] 'SYNONYM' IN ([4]) AND [END 2] O.OBJECT_TYPE IN ('TABLE','VIEW') AND)"
    R"( S.DB_LINK IS NULL AND [IF 2: present 2] [IF 3: wildcard 2] S.OWNER LIKE '[2]' ESCAPE)"
    R"( '\' AND [ELSE 3] S.OWNER = '[2]' AND [END 3] [END 2] [IF 2: present 3])"
    R"( [IF 3: wildcard 3] S.SYNONYM_NAME LIKE '[3]' ESCAPE '\' AND [ELSE 3] S.SYNONYM_NAME =)"
    R"( '[3]' AND [END 3] [END 2] O.OWNER = S.TABLE_OWNER AND O.OBJECT_NAME = S.TABLE_NAME)"
    R"( [END 1] [IF 1: present 5] ORDER BY 6, 1, 2, 3 [ELSE 1] ORDER BY 1, 2, 3 [END 1] )">();

// Lists the distinct owners of tables and views. Argument 1 adds the owners of synonyms without a
// DB link that name a table or view. Rows sort by TABLE_SCHEM.
constexpr auto kSchemaListText = compile<
    R"( SELECT DISTINCT NULL TABLE_CAT, OWNER TABLE_SCHEM, NULL TABLE_NAME, NULL TABLE_TYPE,)"
    R"( NULL REMARKS FROM ALL_OBJECTS WHERE OBJECT_TYPE IN ('TABLE','VIEW') [IF 1: present 1])"
    R"( UNION SELECT DISTINCT NULL TABLE_CAT, S.OWNER TABLE_SCHEM, NULL TABLE_NAME, NULL)"
    R"( TABLE_TYPE, NULL REMARKS FROM ALL_SYNONYMS S, ALL_OBJECTS O WHERE O.OBJECT_TYPE IN)"
    R"( ('TABLE','VIEW') AND S.DB_LINK IS NULL AND O.OWNER = S.TABLE_OWNER AND O.OBJECT_NAME =)"
    R"( S.TABLE_NAME [END 1] ORDER BY 2 )">();

// Lists the distinct type names with the same SYS renaming as the tables template. Argument 1 adds
// SYNONYM objects. Rows sort by TABLE_TYPE.
constexpr auto kTableTypeListText = compile<
    R"( SELECT DISTINCT NULL TABLE_CAT, NULL TABLE_SCHEM, NULL TABLE_NAME,)"
    R"( decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM)"
    R"( VIEW',OBJECT_TYPE),OBJECT_TYPE) TABLE_TYPE, NULL REMARKS FROM ALL_OBJECTS WHERE)"
    R"( [IF 1: present 1] OBJECT_TYPE IN ('TABLE', 'VIEW', 'SYNONYM') [ELSE 1] OBJECT_TYPE IN)"
    R"( ('TABLE', 'VIEW') [END 1] ORDER BY 4 )">();

}  // namespace

// Each pointer addresses the first byte of a NUL-terminated byte code array at namespace scope, so
// it stays valid for the whole run. The texts hold control bytes, so they need expanding before
// they can be prepared as SQL.
const char* const kCatColumnPrivileges = kColumnPrivilegesText.data();
const char* const kCatColumns = kColumnsText.data();
const char* const kCatForeignKeys = kForeignKeysText.data();
const char* const kCatForeignKeysView = kForeignKeysViewText.data();
const char* const kCatPrimaryKeys = kPrimaryKeysText.data();
const char* const kCatPrimaryKeysView = kPrimaryKeysViewText.data();
const char* const kCatProcedureColumns = kProcedureColumnsText.data();
const char* const kCatProcedureColumnsView = kProcedureColumnsViewText.data();
const char* const kCatProcedures = kProceduresText.data();
const char* const kCatProceduresView = kProceduresViewText.data();
const char* const kCatProcsNoCountView = kProcsNoCountViewText.data();
const char* const kCatSpecialColumns = kSpecialColumnsText.data();
const char* const kCatSpecialColumnsView = kSpecialColumnsViewText.data();
const char* const kCatStatistics = kStatisticsText.data();
const char* const kCatTablePrivileges = kTablePrivilegesText.data();
const char* const kCatTables = kTablesText.data();
const char* const kCatSchemaList = kSchemaListText.data();
const char* const kCatTableTypeList = kTableTypeListText.data();

}  // namespace vnh
