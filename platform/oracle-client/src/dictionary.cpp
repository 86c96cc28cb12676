// The dictionary views and their helper functions; see dictionary.h.
//
// Groups, in order: the catalog's tables, the views, declared constraint
// names, the helper functions, installation.
#include "dictionary.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "coltype.h"
#include "number_operands.h"
#include "rewrite.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

// ---- The catalog's tables -----------------------------------------------------

constexpr const char* kTablesSql =
    "CREATE TABLE IF NOT EXISTS OCISQLITE_COMMENTS (OWNER TEXT NOT NULL, TABLE_NAME TEXT NOT NULL,"
    " COLUMN_NAME TEXT NOT NULL, COMMENTS TEXT, PRIMARY KEY (OWNER, TABLE_NAME, COLUMN_NAME));"
    "CREATE TABLE IF NOT EXISTS OCISQLITE_SYNONYMS (OWNER TEXT NOT NULL, SYNONYM_NAME TEXT NOT "
    "NULL,"
    " TABLE_OWNER TEXT, TABLE_NAME TEXT NOT NULL, DB_LINK TEXT, PRIMARY KEY (OWNER, SYNONYM_NAME));"
    "CREATE TABLE IF NOT EXISTS OCISQLITE_GRANTS (GRANTOR TEXT NOT NULL, GRANTEE TEXT NOT NULL,"
    " TABLE_SCHEMA TEXT NOT NULL, TABLE_NAME TEXT NOT NULL, COLUMN_NAME TEXT NOT NULL,"
    " PRIVILEGE TEXT NOT NULL, GRANTABLE TEXT NOT NULL,"
    " PRIMARY KEY (GRANTEE, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, PRIVILEGE));"
    "CREATE TABLE IF NOT EXISTS OCISQLITE_VIEWS (OWNER TEXT NOT NULL, VIEW_NAME TEXT NOT NULL"
    " PRIMARY KEY, COLUMN_LIST TEXT, TEXT TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS OCISQLITE_SOURCE (OWNER TEXT NOT NULL, NAME TEXT NOT NULL,"
    " TYPE TEXT NOT NULL, TEXT TEXT NOT NULL, PRIMARY KEY (OWNER, NAME, TYPE));"
    "CREATE TABLE IF NOT EXISTS OCISQLITE_ARGUMENTS (OWNER TEXT NOT NULL,"
    " PACKAGE_NAME TEXT NOT NULL, OBJECT_NAME TEXT NOT NULL, ARGUMENT_NAME TEXT,"
    " POSITION INTEGER NOT NULL, SEQUENCE INTEGER NOT NULL, DATA_TYPE TEXT, IN_OUT TEXT NOT NULL,"
    " DATA_LENGTH INTEGER, DATA_PRECISION INTEGER, DATA_SCALE INTEGER, RADIX INTEGER,"
    " PLS_TYPE TEXT, DEFAULTED TEXT NOT NULL,"
    " PRIMARY KEY (OWNER, PACKAGE_NAME, OBJECT_NAME, SEQUENCE));";

// ---- The views -----------------------------------------------------------------

// Every table and view of the user schemas, and the stored views over the
// dictionary (DB: the schema the pragma functions read them from).
constexpr const char* kObjects =
    "CREATE TEMP VIEW OCISQLITE_OBJECTS (OWNER, NAME, TYPE, DB) AS"
    " SELECT schema, name, upper(type), schema FROM pragma_table_list"
    "  WHERE schema NOT IN ('temp', 'SYS') AND type IN ('table', 'view')"
    "    AND name NOT LIKE 'sqlite!_%' ESCAPE '!' AND name NOT LIKE 'OCISQLITE!_%' ESCAPE '!'"
    " UNION ALL SELECT OWNER, VIEW_NAME, 'VIEW', 'temp' FROM SYS.OCISQLITE_VIEWS";

// Whether the session's user may see OWNER.NAME in the ALL_* views: its own
// objects, those it holds a grant on (or PUBLIC does), and every object for
// SYSTEM, the administrator.
#define MAY_SEE(owner, name)                                                     \
  "(" owner                                                                      \
  " = USER() OR USER() = 'SYSTEM' OR EXISTS (SELECT 1 FROM SYS.OCISQLITE_GRANTS" \
  " G WHERE G.TABLE_SCHEMA = " owner " AND G.TABLE_NAME = " name                 \
  " AND G.GRANTEE IN (USER(), 'PUBLIC')))"

// The objects of OCISQLITE_OBJECTS the session's user may see.
constexpr const char* kVisibleObjects =
    "CREATE TEMP VIEW OCISQLITE_VISIBLE_OBJECTS AS"
    " SELECT * FROM OCISQLITE_OBJECTS O WHERE " MAY_SEE("O.OWNER", "O.NAME");

// A synonym (columns of OCISQLITE_SYNONYMS, after the alias prefix `s`) the
// session's user may see: a public one, its own, or one for an object it may
// see.
#define SYNONYM_SEEN(s)                                                             \
  "(" s "OWNER = 'PUBLIC' OR " MAY_SEE(s "OWNER", s "SYNONYM_NAME") " OR " MAY_SEE( \
      s "TABLE_OWNER", s "TABLE_NAME") ")"

// Names of constraints, by kind and columns.
#define PK_NAME "OCISQLITE_CONSTRAINT_NAME(O.OWNER, O.NAME, 'P', NULL)"
#define UK_NAME                                     \
  "OCISQLITE_CONSTRAINT_NAME(O.OWNER, O.NAME, 'U'," \
  " (SELECT group_concat(name) FROM pragma_index_info(I.name, O.DB)))"
#define FK_COLUMNS(column)                                       \
  "(SELECT group_concat(" column                                 \
  ") FROM pragma_foreign_key_list(O.NAME, O.DB) G WHERE G.id = " \
  "F.id)"
// A default as written: the dialect made SYSDATE a call (rewrite.h).
#define DEFAULT_TEXT                                                                      \
  "replace(replace(replace(C.dflt_value, 'SYSTIMESTAMP()', 'SYSTIMESTAMP'), 'SYSDATE()'," \
  " 'SYSDATE'), 'USER()', 'USER')"
// True when any column has pk > 0; a table without a primary key gets no 'P' row in
// ALL_CONSTRAINTS or ALL_INDEXES.
#define HAS_PK "EXISTS (SELECT 1 FROM pragma_table_info(O.NAME, O.DB) WHERE pk > 0)"

// install_dictionary_views runs these in array order, so each view must follow the views it
// selects from (OCISQLITE_OBJECTS, then OCISQLITE_VISIBLE_OBJECTS, then the ALL_* views).
// is_library_view reads each name right after "CREATE TEMP VIEW ", so every entry must start with
// that text.
constexpr const char* kViews[] = {
    "CREATE TEMP VIEW DUAL (DUMMY) AS SELECT 'X'",

    kObjects,
    kVisibleObjects,

    // Every object, for the library's own look-ups; ALL_OBJECTS shows those
    // the session's user may see.
    "CREATE TEMP VIEW OCISQLITE_ALL_OBJECTS AS"
    " SELECT OWNER, NAME AS OBJECT_NAME, NULL AS SUBOBJECT_NAME,"
    "  OCISQLITE_OBJECT_ID(OWNER, NAME) AS OBJECT_ID,"
    "  OCISQLITE_OBJECT_ID(OWNER, NAME) AS DATA_OBJECT_ID,"
    "  TYPE AS OBJECT_TYPE, NULL AS CREATED, NULL AS LAST_DDL_TIME, NULL AS TIMESTAMP,"
    "  'VALID' AS STATUS, 'N' AS \"TEMPORARY\", 'N' AS \"GENERATED\", 'N' AS SECONDARY"
    " FROM OCISQLITE_OBJECTS"
    " UNION ALL SELECT OWNER, SYNONYM_NAME, NULL, OCISQLITE_OBJECT_ID(OWNER, SYNONYM_NAME), NULL,"
    "  'SYNONYM', NULL, NULL, NULL, 'VALID', 'N', 'N', 'N' FROM SYS.OCISQLITE_SYNONYMS"
    " UNION ALL SELECT 'SYS', 'VNHORA7', NULL, OCISQLITE_OBJECT_ID('SYS', 'VNHORA7'), NULL,"
    "  'PACKAGE', NULL, NULL, NULL, 'VALID', 'N', 'N', 'N'"
    " UNION ALL SELECT OWNER, NAME, NULL, OCISQLITE_OBJECT_ID(OWNER,"
    "  CASE TYPE WHEN 'PACKAGE BODY' THEN NAME || ' BODY' ELSE NAME END), NULL, TYPE, NULL,"
    "  NULL, NULL, 'VALID', 'N', 'N', 'N' FROM SYS.OCISQLITE_SOURCE",

    "CREATE TEMP VIEW ALL_OBJECTS AS SELECT * FROM OCISQLITE_ALL_OBJECTS X WHERE CASE"
    " WHEN OBJECT_TYPE = 'SYNONYM' THEN EXISTS (SELECT 1 FROM SYS.OCISQLITE_SYNONYMS S"
    "  WHERE S.OWNER = X.OWNER AND S.SYNONYM_NAME = X.OBJECT_NAME AND " SYNONYM_SEEN("S.") ")"
    " ELSE " MAY_SEE("X.OWNER", "X.OBJECT_NAME") " OR X.OWNER = 'SYS' AND X.OBJECT_NAME = 'VNHORA7'"
    " END",

    "CREATE TEMP VIEW ALL_TABLES AS"
    " SELECT OWNER, NAME AS TABLE_NAME, 'USERS' AS TABLESPACE_NAME, NULL AS CLUSTER_NAME,"
    "  NULL AS IOT_NAME, 'VALID' AS STATUS, NULL AS NUM_ROWS, NULL AS BLOCKS, NULL AS EMPTY_BLOCKS,"
    "  NULL AS AVG_ROW_LEN, NULL AS LAST_ANALYZED, 'N' AS \"TEMPORARY\", 'NO' AS NESTED"
    " FROM OCISQLITE_VISIBLE_OBJECTS WHERE TYPE = 'TABLE'",

    "CREATE TEMP VIEW ALL_TAB_COLUMNS AS"
    " SELECT O.OWNER, O.NAME AS TABLE_NAME, C.name AS COLUMN_NAME,"
    "  OCISQLITE_DECL(C.type, 'DATA_TYPE') AS DATA_TYPE, NULL AS DATA_TYPE_MOD,"
    "  NULL AS DATA_TYPE_OWNER, OCISQLITE_DECL(C.type, 'DATA_LENGTH') AS DATA_LENGTH,"
    "  OCISQLITE_DECL(C.type, 'DATA_PRECISION') AS DATA_PRECISION,"
    "  OCISQLITE_DECL(C.type, 'DATA_SCALE') AS DATA_SCALE,"
    "  CASE WHEN C.\"notnull\" OR C.pk > 0 THEN 'N' ELSE 'Y' END AS NULLABLE,"
    "  C.cid + 1 AS COLUMN_ID, length(" DEFAULT_TEXT ") AS DEFAULT_LENGTH,"
    "  " DEFAULT_TEXT " AS DATA_DEFAULT,"
    "  NULL AS NUM_DISTINCT, NULL AS LOW_VALUE, NULL AS HIGH_VALUE, NULL AS DENSITY,"
    "  NULL AS NUM_NULLS, NULL AS NUM_BUCKETS, NULL AS LAST_ANALYZED, NULL AS SAMPLE_SIZE,"
    "  OCISQLITE_DECL(C.type, 'CHARACTER_SET_NAME') AS CHARACTER_SET_NAME,"
    "  OCISQLITE_DECL(C.type, 'CHAR_LENGTH') AS CHAR_COL_DECL_LENGTH, NULL AS AVG_COL_LEN,"
    "  OCISQLITE_DECL(C.type, 'CHAR_LENGTH') AS CHAR_LENGTH,"
    "  OCISQLITE_DECL(C.type, 'CHAR_USED') AS CHAR_USED"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_table_info(O.NAME, O.DB) C",

    "CREATE TEMP VIEW ALL_TAB_COMMENTS AS"
    " SELECT O.OWNER, O.NAME AS TABLE_NAME, O.TYPE AS TABLE_TYPE, M.COMMENTS"
    " FROM OCISQLITE_VISIBLE_OBJECTS O LEFT JOIN SYS.OCISQLITE_COMMENTS M"
    "  ON M.OWNER = O.OWNER AND M.TABLE_NAME = O.NAME AND M.COLUMN_NAME = ''",

    "CREATE TEMP VIEW ALL_COL_COMMENTS AS"
    " SELECT O.OWNER, O.NAME AS TABLE_NAME, C.name AS COLUMN_NAME, M.COMMENTS"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_table_info(O.NAME, O.DB) C"
    "  LEFT JOIN SYS.OCISQLITE_COMMENTS M"
    "  ON M.OWNER = O.OWNER AND M.TABLE_NAME = O.NAME AND M.COLUMN_NAME = C.name",

    "CREATE TEMP VIEW ALL_CONSTRAINTS AS"
    " SELECT O.OWNER, " PK_NAME " AS CONSTRAINT_NAME, 'P' AS CONSTRAINT_TYPE, O.NAME AS TABLE_NAME,"
    "  NULL AS SEARCH_CONDITION, NULL AS R_OWNER, NULL AS R_CONSTRAINT_NAME, NULL AS DELETE_RULE,"
    "  'ENABLED' AS STATUS, 'NOT DEFERRABLE' AS \"DEFERRABLE\", 'IMMEDIATE' AS \"DEFERRED\","
    "  'VALIDATED' AS VALIDATED, O.OWNER AS INDEX_OWNER, " PK_NAME " AS INDEX_NAME"
    " FROM OCISQLITE_VISIBLE_OBJECTS O WHERE O.TYPE = 'TABLE' AND " HAS_PK
    " UNION ALL SELECT O.OWNER, " UK_NAME ", 'U', O.NAME, NULL, NULL, NULL, NULL, 'ENABLED',"
    "  'NOT DEFERRABLE', 'IMMEDIATE', 'VALIDATED', O.OWNER, " UK_NAME
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_index_list(O.NAME, O.DB) I"
    " WHERE O.TYPE = 'TABLE' AND I.origin = 'u'"
    " UNION ALL SELECT O.OWNER,"
    "  OCISQLITE_CONSTRAINT_NAME(O.OWNER, O.NAME, 'R', " FK_COLUMNS("\"from\"") "), 'R', O.NAME,"
    "  NULL, O.OWNER,"
    "  OCISQLITE_CONSTRAINT_NAME(O.OWNER, F.\"table\", 'KEY', " FK_COLUMNS("\"to\"") "),"
    "  CASE F.on_delete WHEN 'CASCADE' THEN 'CASCADE' WHEN 'SET NULL' THEN 'SET NULL'"
    "   ELSE 'NO ACTION' END, 'ENABLED', 'NOT DEFERRABLE', 'IMMEDIATE', 'VALIDATED', NULL, NULL"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_foreign_key_list(O.NAME, O.DB) F"
    " WHERE O.TYPE = 'TABLE' AND F.seq = 0",

    "CREATE TEMP VIEW ALL_CONS_COLUMNS AS"
    " SELECT O.OWNER, " PK_NAME " AS CONSTRAINT_NAME, O.NAME AS TABLE_NAME, C.name AS COLUMN_NAME,"
    "  C.pk AS POSITION"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_table_info(O.NAME, O.DB) C"
    " WHERE O.TYPE = 'TABLE' AND C.pk > 0"
    " UNION ALL SELECT O.OWNER, " UK_NAME ", O.NAME, X.name, X.seqno + 1"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_index_list(O.NAME, O.DB) I"
    "  CROSS JOIN pragma_index_info(I.name, O.DB) X WHERE O.TYPE = 'TABLE' AND I.origin = 'u'"
    " UNION ALL SELECT O.OWNER,"
    "  OCISQLITE_CONSTRAINT_NAME(O.OWNER, O.NAME, 'R', " FK_COLUMNS("\"from\"") "), O.NAME,"
    "  F.\"from\", F.seq + 1"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_foreign_key_list(O.NAME, O.DB) F"
    " WHERE O.TYPE = 'TABLE'",

    "CREATE TEMP VIEW ALL_INDEXES AS"
    " SELECT O.OWNER, " PK_NAME " AS INDEX_NAME, 'NORMAL' AS INDEX_TYPE, O.OWNER AS TABLE_OWNER,"
    "  O.NAME AS TABLE_NAME, 'TABLE' AS TABLE_TYPE, 'UNIQUE' AS UNIQUENESS,"
    "  'USERS' AS TABLESPACE_NAME, NULL AS BLEVEL, NULL AS LEAF_BLOCKS, NULL AS DISTINCT_KEYS,"
    "  NULL AS CLUSTERING_FACTOR, 'VALID' AS STATUS, NULL AS NUM_ROWS, NULL AS LAST_ANALYZED"
    " FROM OCISQLITE_VISIBLE_OBJECTS O WHERE O.TYPE = 'TABLE' AND " HAS_PK
    " UNION ALL SELECT O.OWNER, CASE WHEN I.origin = 'u' THEN " UK_NAME " ELSE I.name END,"
    "  'NORMAL', O.OWNER, O.NAME, 'TABLE',"
    "  CASE WHEN I.\"unique\" THEN 'UNIQUE' ELSE 'NONUNIQUE' END,"
    "  'USERS', NULL, NULL, NULL, NULL, 'VALID', NULL, NULL"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_index_list(O.NAME, O.DB) I"
    " WHERE O.TYPE = 'TABLE' AND I.origin <> 'pk'",

    "CREATE TEMP VIEW ALL_IND_COLUMNS AS"
    " SELECT O.OWNER AS INDEX_OWNER, " PK_NAME " AS INDEX_NAME, O.OWNER AS TABLE_OWNER,"
    "  O.NAME AS TABLE_NAME, C.name AS COLUMN_NAME, C.pk AS COLUMN_POSITION,"
    "  OCISQLITE_DECL(C.type, 'DATA_LENGTH') AS COLUMN_LENGTH,"
    "  OCISQLITE_DECL(C.type, 'CHAR_LENGTH') AS CHAR_LENGTH, 'ASC' AS DESCEND"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_table_info(O.NAME, O.DB) C"
    " WHERE O.TYPE = 'TABLE' AND C.pk > 0"
    " UNION ALL SELECT O.OWNER, CASE WHEN I.origin = 'u' THEN " UK_NAME " ELSE I.name END,"
    "  O.OWNER, O.NAME, X.name, X.seqno + 1, NULL, NULL,"
    "  CASE WHEN X.\"desc\" THEN 'DESC' ELSE 'ASC' END"
    " FROM OCISQLITE_VISIBLE_OBJECTS O CROSS JOIN pragma_index_list(O.NAME, O.DB) I"
    "  CROSS JOIN pragma_index_xinfo(I.name, O.DB) X"
    " WHERE O.TYPE = 'TABLE' AND I.origin <> 'pk' AND X.key = 1 AND X.cid >= 0",

    "CREATE TEMP VIEW ALL_SYNONYMS AS"
    " SELECT OWNER, SYNONYM_NAME, TABLE_OWNER, TABLE_NAME, DB_LINK FROM SYS.OCISQLITE_SYNONYMS"
    " WHERE " SYNONYM_SEEN(""),

    "CREATE TEMP VIEW ALL_TAB_PRIVS AS"
    " SELECT GRANTOR, GRANTEE, TABLE_SCHEMA, TABLE_NAME, PRIVILEGE, GRANTABLE, 'NO' AS HIERARCHY"
    " FROM SYS.OCISQLITE_GRANTS WHERE COLUMN_NAME = ''"
    "  AND (GRANTEE IN (USER(), 'PUBLIC') OR GRANTOR = USER() OR TABLE_SCHEMA = USER())",

    "CREATE TEMP VIEW ALL_COL_PRIVS_RECD AS"
    " SELECT GRANTEE, TABLE_SCHEMA AS OWNER, TABLE_NAME, COLUMN_NAME, GRANTOR, PRIVILEGE, GRANTABLE"
    " FROM SYS.OCISQLITE_GRANTS WHERE COLUMN_NAME <> '' AND GRANTEE IN (USER(), 'PUBLIC')",

    // The functions of VNHORA7 (sqlfunc.h): position 0 is the result.
    "CREATE TEMP VIEW ALL_ARGUMENTS AS"
    " SELECT 'SYS' AS OWNER, column1 AS OBJECT_NAME, 'VNHORA7' AS PACKAGE_NAME,"
    "  OCISQLITE_OBJECT_ID('SYS', 'VNHORA7') AS OBJECT_ID, NULL AS OVERLOAD,"
    "  column2 AS ARGUMENT_NAME, column3 AS POSITION, column3 + 1 AS SEQUENCE, 0 AS DATA_LEVEL,"
    "  column4 AS DATA_TYPE, NULL AS DEFAULT_VALUE, NULL AS DEFAULT_LENGTH, column5 AS IN_OUT,"
    "  CASE column4 WHEN 'NUMBER' THEN 22 WHEN 'DATE' THEN 7 END AS DATA_LENGTH,"
    "  NULL AS DATA_PRECISION, NULL AS DATA_SCALE,"
    "  CASE column4 WHEN 'NUMBER' THEN 10 END AS RADIX, NULL AS CHARACTER_SET_NAME,"
    "  NULL AS TYPE_OWNER, NULL AS TYPE_NAME, NULL AS TYPE_SUBNAME, NULL AS TYPE_LINK,"
    "  column4 AS PLS_TYPE, 0 AS CHAR_LENGTH, NULL AS CHAR_USED FROM (VALUES"
    "  ('COT', NULL, 0, 'NUMBER', 'OUT'), ('COT', 'X', 1, 'NUMBER', 'IN'),"
    "  ('DEGREES', NULL, 0, 'NUMBER', 'OUT'), ('DEGREES', 'X', 1, 'NUMBER', 'IN'),"
    "  ('INSERT_STRING', NULL, 0, 'VARCHAR2', 'OUT'), ('INSERT_STRING', 'S', 1, 'VARCHAR2', 'IN'),"
    "  ('INSERT_STRING', 'START_POS', 2, 'NUMBER', 'IN'),"
    "  ('INSERT_STRING', 'LEN', 3, 'NUMBER', 'IN'),"
    "  ('INSERT_STRING', 'INS', 4, 'VARCHAR2', 'IN'),"
    "  ('LEFT', NULL, 0, 'VARCHAR2', 'OUT'), ('LEFT', 'S', 1, 'VARCHAR2', 'IN'),"
    "  ('LEFT', 'N', 2, 'NUMBER', 'IN'),"
    "  ('LOCATE', NULL, 0, 'NUMBER', 'OUT'), ('LOCATE', 'SUB', 1, 'VARCHAR2', 'IN'),"
    "  ('LOCATE', 'S', 2, 'VARCHAR2', 'IN'), ('LOCATE', 'START_POS', 3, 'NUMBER', 'IN'),"
    "  ('RADIANS', NULL, 0, 'NUMBER', 'OUT'), ('RADIANS', 'X', 1, 'NUMBER', 'IN'),"
    "  ('REPEAT', NULL, 0, 'VARCHAR2', 'OUT'), ('REPEAT', 'S', 1, 'VARCHAR2', 'IN'),"
    "  ('REPEAT', 'N', 2, 'NUMBER', 'IN'),"
    "  ('RIGHT', NULL, 0, 'VARCHAR2', 'OUT'), ('RIGHT', 'S', 1, 'VARCHAR2', 'IN'),"
    "  ('RIGHT', 'N', 2, 'NUMBER', 'IN'),"
    "  ('TIMESTAMPADD', NULL, 0, 'DATE', 'OUT'),"
    "  ('TIMESTAMPADD', 'INTERVAL_NAME', 1, 'VARCHAR2', 'IN'),"
    "  ('TIMESTAMPADD', 'N', 2, 'NUMBER', 'IN'), ('TIMESTAMPADD', 'TS', 3, 'DATE', 'IN'),"
    "  ('TIMESTAMPDIFF', NULL, 0, 'NUMBER', 'OUT'),"
    "  ('TIMESTAMPDIFF', 'INTERVAL_NAME', 1, 'VARCHAR2', 'IN'),"
    "  ('TIMESTAMPDIFF', 'TS1', 2, 'DATE', 'IN'), ('TIMESTAMPDIFF', 'TS2', 3, 'DATE', 'IN'))"
    " UNION ALL SELECT OWNER, OBJECT_NAME, NULLIF(PACKAGE_NAME, ''),"
    "  OCISQLITE_OBJECT_ID(OWNER, CASE PACKAGE_NAME WHEN '' THEN OBJECT_NAME ELSE PACKAGE_NAME END),"
    "  NULL, ARGUMENT_NAME, POSITION, SEQUENCE, 0, DATA_TYPE, NULL, NULL, IN_OUT, DATA_LENGTH,"
    "  DATA_PRECISION, DATA_SCALE, RADIX,"
    "  CASE WHEN DATA_TYPE IN ('VARCHAR2', 'CHAR') THEN 'CHAR_CS'"
    "   WHEN DATA_TYPE IN ('NVARCHAR2', 'NCHAR') THEN 'NCHAR_CS' END,"
    "  NULL, NULL, NULL, NULL, PLS_TYPE, 0, NULL FROM SYS.OCISQLITE_ARGUMENTS"
    " WHERE " MAY_SEE("OWNER", "CASE PACKAGE_NAME WHEN '' THEN OBJECT_NAME ELSE PACKAGE_NAME END"),
};

#undef MAY_SEE
#undef SYNONYM_SEEN
#undef PK_NAME
#undef UK_NAME
#undef FK_COLUMNS
#undef HAS_PK
#undef DEFAULT_TEXT

// ---- Declared constraint names ---------------------------------------------------

struct DeclaredKey {
  // element_keys only builds a key after seeing one of these words, so a stored key is never 0.
  char kind = 0;  // 'P', 'U' or 'R'
  // The CONSTRAINT name, or empty; an empty name makes fn_constraint_name fall through to a
  // generated name.
  std::string name;
  // As written; an inline column constraint lists exactly its own column.
  std::vector<std::string> columns;
};

// The first name of each comma-separated item inside the parentheses at
// `open` ("(A, B DESC)" -> A, B).
std::vector<std::string> column_list(const Tokens& t, std::size_t open) {
  std::vector<std::string> out;
  std::size_t close = matching_close(t, open);
  // True at the start of each item, so only the item's first significant token is taken.
  bool want = true;
  // With no matching close (kNone) the loop never runs and the list is empty.
  for (std::size_t i = open + 1; close != kNone && i < close; ++i) {
    if (!is_significant(t[i])) continue;
    if (text_is(t[i], ",")) {
      want = true;
    } else if (want) {
      // identifier() of the token, so quoted names come back in their written case; same_columns
      // compares them upper-cased.
      out.push_back(identifier(t[i]));
      want = false;
    }
  }
  return out;
}

// The key a table constraint t[from, to) declares ("CONSTRAINT N PRIMARY
// KEY (A)", "UNIQUE (A, B)", "FOREIGN KEY (A) REFERENCES ..."), or kind 0.
DeclaredKey table_key(const Tokens& t, std::size_t k, std::string name) {
  // The CONSTRAINT name, if any, travels with the key as given.
  DeclaredKey key;
  key.name = std::move(name);
  if (word_is(t[k], "PRIMARY")) key.kind = 'P';
  if (word_is(t[k], "UNIQUE")) key.kind = 'U';
  if (word_is(t[k], "FOREIGN")) key.kind = 'R';
  // Finds the first "(" at or after the key word. For "FOREIGN KEY (A) REFERENCES T (B)" that is
  // the local list (A), because it comes before the referenced one.
  std::size_t open = k;
  while (open < t.size() && !text_is(t[open], "(")) ++open;
  // Columns are read only when a key word matched and a "(" was found; otherwise the list stays
  // empty.
  if (key.kind && open < t.size()) key.columns = column_list(t, open);
  return key;
}

// The keys of one element of a CREATE TABLE list: a table constraint, or a
// column with inline PRIMARY KEY / UNIQUE / REFERENCES constraints.
void element_keys(const Tokens& t, std::size_t from, std::size_t to,
                  std::vector<DeclaredKey>* out) {
  // An element with no significant token before `to` declares nothing.
  std::size_t first = next_sig(t, from);
  if (first >= to) return;
  std::string pending;  // a CONSTRAINT name waiting for its constraint
  std::size_t k = first;
  // For "CONSTRAINT N ...", N is held in `pending` and k moves to the word after it.
  if (word_is(t[k], "CONSTRAINT")) {
    std::size_t n = next_sig(t, k + 1);
    pending = n < to ? identifier(t[n]) : std::string();
    k = next_sig(t, n + 1);
  }
  // A table constraint yields exactly one key; the rest of the element is not scanned.
  if (k < to && (word_is(t[k], "PRIMARY") || word_is(t[k], "UNIQUE") || word_is(t[k], "FOREIGN"))) {
    out->push_back(table_key(t, k, pending));
    return;
  }
  // CHECK constraints declare no key.
  if (k < to && word_is(t[k], "CHECK")) return;
  // Otherwise the element is a column definition whose first token is the column's name.
  std::string column = identifier(t[first]);
  // Counting parentheses keeps words inside type arguments or parenthesized expressions from being
  // read as constraints, e.g. the 5,2 of NUMBER(5,2).
  int depth = 0;
  for (std::size_t i = first + 1; i < to; ++i) {
    if (text_is(t[i], "(")) ++depth;
    if (text_is(t[i], ")")) --depth;
    if (depth != 0) continue;
    // REFERENCES on a column counts as a foreign key on that column alone.
    char kind = word_is(t[i], "PRIMARY")      ? 'P'
                : word_is(t[i], "UNIQUE")     ? 'U'
                : word_is(t[i], "REFERENCES") ? 'R'
                                              : 0;
    // An inline CONSTRAINT name applies to the next key word in the element.
    if (word_is(t[i], "CONSTRAINT")) {
      std::size_t n = next_sig(t, i + 1);
      if (n < to) pending = identifier(t[n]);
    } else if (kind) {
      // `pending` is cleared after each key, so a name never carries to a later constraint.
      // Example: "ID NUMBER CONSTRAINT PK_T PRIMARY KEY UNIQUE" gives {'P', PK_T, {ID}} and then
      // {'U', "", {ID}}.
      out->push_back({kind, pending, {column}});
      pending.clear();
    }
  }
}

std::vector<DeclaredKey> declared_keys(std::string_view create_sql) {
  Tokens t = tokenize(create_sql);
  std::vector<DeclaredKey> out;
  // The element list is the first "(" in the statement, after the table's name.
  std::size_t open = 0;
  while (open < t.size() && !text_is(t[open], "(")) ++open;
  std::size_t close = open < t.size() ? matching_close(t, open) : kNone;
  // With no "(" or no matching ")", there is no list and no key.
  if (close == kNone) return out;
  int depth = 0;
  std::size_t start = open + 1;
  // The loop includes `close` so the last element is handed on too. Only commas at depth 0 split,
  // e.g. "(A NUMBER(5,2), B TEXT, PRIMARY KEY (A))" gives three elements.
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (text_is(t[i], "(")) ++depth;
    if (text_is(t[i], ")")) --depth;
    if ((depth == 0 && text_is(t[i], ",")) || i == close) {
      element_keys(t, start, i, &out);
      start = i + 1;
    }
  }
  return out;
}

// Column lists match only in the same order and length, compared case-insensitively: (A, B) is not
// (B, A).
bool same_columns(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// 32-bit FNV-1a over the bytes, wrapping modulo 2^32. It depends only on the input, so the
// generated names and object ids it feeds are the same in every session.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string generated_name(std::string_view owner, std::string_view table, char kind,
                           const std::vector<std::string>& columns) {
  // The parts are joined with the unit separator 0x1F, so ("AB", "C") and ("A", "BC") give
  // different keys; columns are upper-cased to match same_columns.
  std::string key = std::string(owner) + '\x1f' + std::string(table) + '\x1f' + kind;
  for (const std::string& c : columns) key += '\x1f' + upper(c);
  char buf[16];
  // The hash modulo 10^7, zero-padded to seven digits: "SYS_C" plus 7 digits plus the terminator
  // fits in 16 bytes.
  std::snprintf(buf, sizeof buf, "SYS_C%07u", fnv1a(key) % 10000000u);
  return buf;
}

// Splits group_concat's output at its commas. An empty list gives no items; "A,B" gives A and B.
std::vector<std::string> split_columns(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `start <= size` keeps the item after the last comma, so "A," gives A and an empty item.
  while (!list.empty() && start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    out.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The CREATE TABLE text of OWNER.TABLE, or "".
std::string create_sql_of(sqlite3* db, const std::string& owner, const std::string& table) {
  // The owner is quoted as a schema name; the table name is bound as a parameter.
  std::string sql = "SELECT sql FROM " + quote_identifier(owner) +
                    ".sqlite_master WHERE type = 'table' AND name = ?1";
  sqlite3_stmt* st = nullptr;
  std::string out;
  // If prepare fails, e.g. for an unknown schema, `out` stays empty; sqlite3_finalize accepts a
  // null statement.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    // Only the first row is read; a NULL sql column leaves the result empty.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
  }
  sqlite3_finalize(st);
  return out;
}

// ---- Helper functions ------------------------------------------------------------

// OCISQLITE_CONSTRAINT_NAME(owner, table, kind, columns): kind P, U or R,
// or KEY for the key a foreign key references (P when `columns` is NULL or
// the primary key's, else U).
void fn_constraint_name(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A NULL owner, table or kind gives NULL.
  if (is_null_value(argv[0]) || is_null_value(argv[1]) || is_null_value(argv[2])) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string owner = value_text(argv[0]), table = value_text(argv[1]);
  std::string kind_text = value_text(argv[2]);
  // NULL columns means an empty list: PK_NAME passes NULL, and so does FK_COLUMNS("to") when a
  // foreign key names no referenced columns.
  std::vector<std::string> columns =
      is_null_value(argv[3]) ? std::vector<std::string>{} : split_columns(value_text(argv[3]));
  // The table's CREATE text is read and tokenized again on every call, once per view row that uses
  // it.
  std::vector<DeclaredKey> keys =
      declared_keys(create_sql_of(sqlite3_context_db_handle(ctx), owner, table));
  const DeclaredKey* primary = nullptr;
  for (const DeclaredKey& k : keys) {
    // If several primary keys are found, the last one is used.
    if (k.kind == 'P') primary = &k;
  }
  char kind = kind_text[0];
  // KEY resolves the key that a foreign key references. If the foreign key names no columns, or
  // names the columns of the declared primary key, the result is 'P'; otherwise it is 'U'.
  // Example: REFERENCES T (ID) with T's primary key (ID) gives 'P'.
  if (kind_text == "KEY")
    kind = columns.empty() || (primary && same_columns(primary->columns, columns)) ? 'P' : 'U';
  // A primary key is matched by kind alone, and its generated name uses no columns. So PK_NAME
  // (columns NULL) and a KEY lookup that passes the key's columns give the same name.
  if (kind == 'P') columns.clear();
  for (const DeclaredKey& k : keys) {
    // The first declared key with the same kind and columns that carries a name; a matching key
    // without a name falls through to the generated one.
    bool match = k.kind == kind && (kind == 'P' || same_columns(k.columns, columns));
    if (match && !k.name.empty()) {
      result_text(ctx, k.name);
      return;
    }
  }
  result_text(ctx, generated_name(owner, table, kind, columns));
}

// The object id is a hash of "OWNER.NAME" masked to 30 bits, plus 1, so it lies in 1 to 2^30 and
// is never zero.
void fn_object_id(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string key = value_text(argv[0]) + "." + value_text(argv[1]);
  sqlite3_result_int64(ctx, (fnv1a(key) & 0x3fffffffu) + 1);
}

// National when the column's character set form is SQLCS_NCHAR.
bool is_national(const ColumnInfo& c) {
  return c.charset_form == SQLCS_NCHAR;
}

// Only the fixed and variable character types count; CLOB and LONG do not.
bool is_character(const ColumnInfo& c) {
  return c.data_type == SQLT_CHR || c.data_type == SQLT_AFC;
}

// Matches the first six characters, upper-cased, against the prefixes FLOAT, REAL and DOUBLE;
// "double precision" matches. fn_decl applies it only to NUMBER columns, to report them as FLOAT.
bool is_float_decl(std::string_view decl) {
  std::string head = upper(decl.substr(0, 6));
  return head.rfind("FLOAT", 0) == 0 || head.rfind("REAL", 0) == 0 || head.rfind("DOUBLE", 0) == 0;
}

// OCISQLITE_DECL(declared type, attribute): the dictionary's view of a
// declared column type (DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE,
// CHAR_LENGTH, CHAR_USED, CHARACTER_SET_NAME).
void fn_decl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string decl = value_text(argv[0]);
  std::string what = value_text(argv[1]);
  ColumnInfo c = type_from_decl(decl);
  bool number = c.data_type == SQLT_NUM;
  bool is_float = number && is_float_decl(decl);
  // A NUMBER with no precision reports NULL for both precision and scale.
  bool plain_number = number && !is_float && c.precision == 0;
  if (what == "DATA_TYPE") {
    if (is_float) {
      result_text(ctx, "FLOAT");
    } else if (c.data_type == SQLT_TIMESTAMP) {
      result_text(ctx, "TIMESTAMP(" + std::to_string(c.scale) + ")");
    } else {
      result_text(ctx, c.type_name);
    }
  } else if (what == "DATA_LENGTH") {
    // NUMBER always reports 22; a national character type reports twice data_size (data_size 10
    // gives 20); others report data_size.
    int length = number ? 22 : is_national(c) && is_character(c) ? 2 * c.data_size : c.data_size;
    // LONG and LONG RAW report length 0.
    if (c.data_type == SQLT_LNG || c.data_type == SQLT_LBI) length = 0;
    sqlite3_result_int(ctx, length);
  } else if (what == "DATA_PRECISION") {
    // Precision is reported for NUMBER(p[,s]) and FLOAT, and is NULL for plain NUMBER and every
    // other type.
    if (number && !plain_number)
      sqlite3_result_int(ctx, c.precision);
    else
      sqlite3_result_null(ctx);
  } else if (what == "DATA_SCALE") {
    // Scale is reported for NUMBER with a precision and for TIMESTAMP's fractional digits; FLOAT
    // and plain NUMBER give NULL.
    if ((number && !plain_number && !is_float) || c.data_type == SQLT_TIMESTAMP) {
      sqlite3_result_int(ctx, c.scale);
    } else {
      sqlite3_result_null(ctx);
    }
  } else if (what == "CHAR_LENGTH") {
    // data_size for character types, 0 for all others.
    sqlite3_result_int(ctx, is_character(c) ? c.data_size : 0);
  } else if (what == "CHAR_USED") {
    // 'C' for national character types and 'B' for the others; empty text for anything that is not
    // character.
    result_text(ctx, is_character(c) ? (is_national(c) ? "C" : "B") : "");
  } else if (what == "CHARACTER_SET_NAME") {
    bool text = is_character(c) || c.data_type == SQLT_CLOB || c.data_type == SQLT_LNG;
    // CLOB and LONG count as text here, though is_character excludes them.
    result_text(ctx, text ? (is_national(c) ? "NCHAR_CS" : "CHAR_CS") : "");
  } else {
    // Any other attribute name gives NULL.
    sqlite3_result_null(ctx);
  }
}

// The third field is false only for OCISQLITE_CONSTRAINT_NAME, whose result depends on the schema
// it reads, not on its arguments alone.
constexpr FunctionDef kDictionaryFunctions[] = {
    {"OCISQLITE_CONSTRAINT_NAME", 4, false, fn_constraint_name},
    {"OCISQLITE_OBJECT_ID", 2, true, fn_object_id},
    {"OCISQLITE_DECL", 2, true, fn_decl},
};

// ---- Installation -----------------------------------------------------------------

}  // namespace

// CREATE TABLE IF NOT EXISTS makes running this script again harmless; the views read these tables
// as SYS.OCISQLITE_*.
const char* dictionary_tables_sql() {
  return kTablesSql;
}

// Compares the upper-cased name with the name that follows "CREATE TEMP VIEW " in each entry, up
// to the first space or "(". So "dual" matches DUAL, and "OCISQLITE_OBJECTS" matches the entry
// that declares its column list.
bool is_library_view(std::string_view name) {
  std::string n = upper(name);
  for (const char* sql : kViews) {
    std::string_view s(sql);
    constexpr std::string_view kHead = "CREATE TEMP VIEW ";
    std::size_t end = s.find_first_of(" (", kHead.size());
    if (s.substr(kHead.size(), end - kHead.size()) == n) return true;
  }
  return false;
}

// The library views without the internal OCISQLITE_ ones: DUAL and the ALL_* views.
bool is_dictionary_view(std::string_view name) {
  return is_library_view(name) && upper(name).rfind("OCISQLITE_", 0) != 0;
}

// The same table that install_dictionary registers.
std::span<const FunctionDef> dictionary_functions() {
  return kDictionaryFunctions;
}

// Registers the functions only; the views are created by install_dictionary_views.
int install_dictionary(sqlite3* db) {
  return register_functions(db, kDictionaryFunctions);
}

// One savepoint covers every CREATE, so a failure part-way leaves none of the views. The views are
// plain CREATE TEMP VIEW, so this runs once on a connection that lacks them.
int install_dictionary_views(sqlite3* db) {
  int rc = sqlite3_exec(db, "SAVEPOINT OCISQLITE_VIEWS", nullptr, nullptr, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < std::size(kViews); ++i) {
    rc = sqlite3_exec(db, kViews[i], nullptr, nullptr, nullptr);
  }
  // On failure the work is rolled back to the savepoint and the savepoint is released, so none
  // stays open; the first failing code is returned.
  if (rc != SQLITE_OK) {
    (void)sqlite3_exec(db, "ROLLBACK TO OCISQLITE_VIEWS", nullptr, nullptr, nullptr);
    (void)sqlite3_exec(db, "RELEASE OCISQLITE_VIEWS", nullptr, nullptr, nullptr);
    return rc;
  }
  // On success, releasing the savepoint keeps the views and returns that release's result.
  return sqlite3_exec(db, "RELEASE OCISQLITE_VIEWS", nullptr, nullptr, nullptr);
}

}  // namespace vnh::ocisqlite
