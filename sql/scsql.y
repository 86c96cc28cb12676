/* Grammar of the SQL dialect: builds the parse tree of one statement.
 *
 * Queries (SELECT with TOP, DISTINCT, joins and outer-join escapes, WHERE,
 * GROUP BY, HAVING, UNION, ORDER BY), INSERT, searched and positioned UPDATE
 * and DELETE are read in full; any other statement is one "other" leaf and a
 * statement opening with "{" one "brace" leaf. Each rule that builds a node
 * gives it a template; PT_RegenerateText rebuilds SQL text from them.
 *
 * The order of the rules matters: bison resolves the reduce/reduce conflicts
 * in favour of the earlier rule. The shift/reduce conflicts resolve by
 * shifting, which hangs a trailing WHERE, GROUP BY, HAVING, UNION or ORDER BY
 * under the FROM part of the nearest SELECT core. The grammar has exactly 4
 * shift/reduce and 19 reduce/reduce conflicts; conflicts.cmake checks the
 * counts at every build, so that a new conflict fails it. (Bison takes
 * %expect-rr only for GLR parsers, and %expect alone would demand zero
 * reduce/reduce conflicts, so the counts cannot be declared here.)
 *
 * Stacks start at 200 entries and double up to 10,000 ("memory exhausted").
 * Actions only build nodes; every node on the stack is freed by the
 * %destructor when a parse fails.
 */
%code top {
// The parser's stacks: 200 entries on the stack of the call, doubled on the
// heap as needed up to 10,000, then "memory exhausted".
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
}

%code requires {
#include "sql/scsql.h"
}

%code {
#include <initializer_list>

int scsql_lex(SCSQL_STYPE* value, void* scanner);
void scsql_error(void* scanner, vnh::SqlParse* ps, const char* message);

namespace {

using vnh::PT_Node;

PT_Node* node(uint32_t kind, const char* tmpl, std::initializer_list<PT_Node*> children) {
  return vnh::PT_NodeNewN(kind, tmpl, children);
}
PT_Node* leaf(uint32_t kind, const char* text) { return vnh::PT_LeafNew(kind, text); }
PT_Node* leaf(uint32_t kind, const vnh::scsql_Symbol* symbol) {
  return vnh::PT_LeafNew(kind, symbol->text);
}
void discard(PT_Node* unused) { vnh::PT_Destroy(&unused, vnh::PT_NodeFree); }

}  // namespace

#define A1 PT_ARG1
#define A2 PT_ARG2
#define A3 PT_ARG3
#define A4 PT_ARG4
#define A5 PT_ARG5
#define A6 PT_ARG6
using namespace vnh;
}

%define api.pure full
%define api.prefix {scsql_}
%define api.token.prefix {TK_}
%parse-param {void* scanner} {vnh::SqlParse* ps}
%lex-param {void* scanner}

%union {
  vnh::PT_Node* node;
  const vnh::scsql_Symbol* sym;
}

%destructor { vnh::PT_Destroy(&$$, vnh::PT_NodeFree); } <node>

%token <sym> IDENT 258 STRING 259 INTNUM 260 DECNUM 261 FLOATNUM 262 COMPARISON 263
%token <sym> AGGREGATE 264 ESCAPE_SPEC 265 DATE_LIT 266 TIME_LIT 267 TIMESTAMP_LIT 268
%token <sym> HEXNUM 269 OUTER_JOIN_OP 270
%token CONCAT 271
%token OR 272 AND 273 NOT 274
%token ALL 276 ANY 277 AS 278 ASC 279 BETWEEN 280 BY 281 CURRENT 282 DELETE 283 DESC 284
%token DISTINCT 285 EXISTS 286 FN 287 FROM 288 FULL 289 GROUP 290 HAVING 291 IN 292
%token INNER 293 IS 294 INSERT 295 INTO 296 JOIN 297 LEFT 298 LIKE 299 NULL 300 OF 301
%token OJ 302 ON 303 OUTER 304 ORDER 305 OTHER_STATEMENT 306 PARAM 307 PERCENT 308
%token RIGHT 309 SELECT 310 SET 311 UNION 312 UPDATE 313 USER 314 VALUES 315 WHERE 316
%token WITH 317 TIES 318 TOP 319 CASE 320 ELSE 321 END 322 THEN 323 WHEN 324
%token ESC_COMMENT_OPEN 325 ESC_COMMENT_CLOSE 326 ESC_OPEN 327 ESC_CLOSE 328
%token BRACE_STATEMENT 329

%left OR
%left AND
%precedence NOT

%type <node> statement dml_statement other_statement brace_statement
%type <node> positioned_delete searched_delete insert_statement insert_source query
%type <node> select_core set_quantifier top_percent_opt top_ties_opt select_head
%type <node> positioned_update assignment_list assignment searched_update where_opt
%type <node> select_list from_part table_list table_item table_ref joined_table
%type <node> qualified_join join_type inner_word outer_side outer_word_opt where_clause
%type <node> group_by_opt column_list having_opt order_by_opt union_opt
%type <node> insert_columns_opt union_clause order_by_clause order_item_list order_item
%type <node> direction_opt search_condition predicate outer_join_predicate
%type <node> comparison_predicate between_predicate like_predicate escape_opt escape_spec
%type <node> null_predicate in_predicate value_list quantified_predicate quantifier
%type <node> exists_predicate subquery scalar_exp term factor primary as_opt select_item
%type <node> value like_pattern aggregate_call literal table_name column_ref
%type <node> table_name_part column_name column_alias cursor_name param correlation_name
%type <node> integer comparison_op outer_join_op aggregate_name datetime_escape
%type <node> date_escape time_escape timestamp_escape date_literal time_literal
%type <node> timestamp_literal outer_join_escape function_escape function_call
%type <node> function_name function_args brace_open brace_close comment_open comment_close
%type <node> simple_case simple_when_list simple_when searched_case searched_when_list
%type <node> searched_when

%start statement

%%

statement
  : dml_statement    { ps->root = $1; $$ = nullptr; scsql_begin_initial(ps); }
  | other_statement  { ps->root = $1; $$ = nullptr; }
  | brace_statement  { ps->root = $1; $$ = nullptr; }
  ;

dml_statement
  : query
  | positioned_delete
  | searched_delete
  | insert_statement
  | positioned_update
  | searched_update
  ;

other_statement
  : OTHER_STATEMENT  { $$ = leaf(kPtOther, ""); }
  ;

brace_statement
  : BRACE_STATEMENT  { $$ = leaf(kPtBraceStatement, ""); }
  ;

positioned_delete
  : DELETE FROM table_name WHERE CURRENT OF cursor_name
      { $$ = node(kPtPositionedDelete, "DELETE FROM " A1 " WHERE CURRENT OF " A2, {$3, $7}); }
  ;

searched_delete
  : DELETE FROM table_name where_opt
      { $$ = node(kPtSearchedDelete, "DELETE FROM " A1 " " A2, {$3, $4}); }
  ;

insert_statement
  : INSERT INTO table_name insert_columns_opt insert_source
      { $$ = node(kPtInsert, "INSERT INTO " A1 " " A2 " " A3, {$3, $4, $5}); }
  ;

insert_source
  : VALUES '(' value_list ')'  { $$ = node(kPtInsertSource, "VALUES ( " A1 " )", {$3}); }
  | select_core                { $$ = node(kPtInsertSource, A1, {$1}); }
  ;

query
  : select_core order_by_opt  { $$ = node(kPtQuery, A1 " " A2, {$1, $2}); }
  ;

select_core
  : SELECT select_head select_list from_part
      { $$ = node(kPtSelectCore, "SELECT " A1 " " A2 " " A3, {$2, $3, $4}); }
  ;

set_quantifier
  : %empty    { $$ = leaf(kPtSetQuantifier, ""); }
  | ALL       { $$ = leaf(kPtSetQuantifier, "ALL"); }
  | DISTINCT  { $$ = leaf(kPtSetQuantifier, "DISTINCT"); }
  ;

top_percent_opt
  : %empty   { $$ = leaf(kPtSelectHead, ""); }
  | PERCENT  { $$ = leaf(kPtSelectHead, "PERCENT"); }
  ;

top_ties_opt
  : %empty     { $$ = leaf(kPtSelectHead, ""); }
  | WITH TIES  { $$ = leaf(kPtSelectHead, "WITH TIES"); }
  ;

select_head
  : set_quantifier  { $$ = node(kPtSelectHead, A1, {$1}); }
  | set_quantifier TOP integer top_percent_opt top_ties_opt
      { $$ = node(kPtSelectHead, A1 " TOP " A2 " " A3 " " A4, {$1, $3, $4, $5}); }
  | set_quantifier TOP integer ',' integer top_percent_opt top_ties_opt
      { $$ = node(kPtSelectHead, A1 " TOP " A2 "," A3 " " A4 " " A5, {$1, $3, $5, $6, $7}); }
  | set_quantifier TOP '(' scalar_exp ')' top_percent_opt top_ties_opt
      { $$ = node(kPtSelectHead, A1 " TOP (" A2 ") " A3 " " A4, {$1, $4, $6, $7}); }
  | set_quantifier TOP '(' scalar_exp ',' scalar_exp ')' top_percent_opt top_ties_opt
      { $$ = node(kPtSelectHead, A1 " TOP (" A2 ", " A3 ") " A4 " " A5, {$1, $4, $6, $8, $9}); }
  ;

positioned_update
  : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name
      { $$ = node(kPtPositionedUpdate, "UPDATE " A1 " SET " A2 " WHERE CURRENT OF " A3,
                  {$2, $4, $8}); }
  ;

assignment_list
  : assignment                      { $$ = node(kPtAssignmentList, A1, {$1}); }
  | assignment_list ',' assignment  { $$ = node(kPtAssignmentList, A1 ", " A2, {$1, $3}); }
  ;

assignment
  : column_name COMPARISON scalar_exp  { $$ = node(kPtAssignment, A1 " = " A2, {$1, $3}); }
  | column_name COMPARISON NULL        { $$ = node(kPtAssignment, A1 " = NULL", {$1}); }
  ;

searched_update
  : UPDATE table_name FROM table_list SET assignment_list where_opt
      { $$ = node(kPtSearchedUpdate, "UPDATE " A1 " FROM " A2 " SET " A3 " " A4,
                  {$2, $4, $6, $7}); }
  | UPDATE table_name SET assignment_list FROM table_list where_opt
      { $$ = node(kPtSearchedUpdate, "UPDATE " A1 " SET " A2 " FROM " A3 " " A4,
                  {$2, $4, $6, $7}); }
  | UPDATE table_name SET assignment_list where_opt
      { $$ = node(kPtSearchedUpdate, "UPDATE " A1 " SET " A2 " " A3, {$2, $4, $5}); }
  ;

where_opt
  : %empty        { $$ = leaf(kPtWhere, ""); }
  | where_clause  { $$ = node(kPtWhere, A1, {$1}); }
  ;

select_list
  : select_item                  { $$ = node(kPtSelectList, A1, {$1}); }
  | select_list ',' select_item  { $$ = node(kPtSelectList, A1 ", " A2, {$1, $3}); }
  | '*'                          { $$ = leaf(kPtSelectList, "*"); }
  ;

from_part
  : where_opt group_by_opt having_opt union_opt order_by_opt
      { $$ = node(kPtFromPart, A1 " " A2 " " A3 " " A4 " " A5, {$1, $2, $3, $4, $5}); }
  | FROM table_list where_opt group_by_opt having_opt union_opt order_by_opt
      { $$ = node(kPtFromPart, "FROM " A1 " " A2 " " A3 " " A4 " " A5 " " A6,
                  {$2, $3, $4, $5, $6, $7}); }
  ;

table_list
  : table_item                 { $$ = node(kPtFromList, A1, {$1}); }
  | table_list ',' table_item  { $$ = node(kPtFromList, A1 ", " A2, {$1, $3}); }
  ;

table_item
  : table_ref          { $$ = node(kPtFromItem, A1, {$1}); }
  | outer_join_escape  { $$ = node(kPtFromItem, A1, {$1}); }
  | joined_table       { $$ = node(kPtFromItem, A1, {$1}); }
  ;

table_ref
  : table_name                           { $$ = node(kPtTableRef, A1, {$1}); }
  | table_name as_opt correlation_name   { $$ = node(kPtTableRef, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

joined_table
  : qualified_join  { $$ = node(kPtJoinedTable, A1, {$1}); }
  | '(' select_core ')' as_opt correlation_name order_by_opt
      { $$ = node(kPtJoinedTable, "( " A1 " ) " A2 " " A3 " " A4, {$2, $4, $5, $6}); }
  | '(' joined_table ')'  { $$ = node(kPtJoinedTable, "( " A1 " )", {$2}); }
  ;

qualified_join
  : table_item join_type JOIN table_item ON search_condition
      { $$ = node(kPtQualifiedJoin, A1 " " A2 " JOIN " A3 " ON " A4, {$1, $2, $4, $6}); }
  ;

join_type
  : inner_word                 { $$ = node(kPtJoinType, A1, {$1}); }
  | outer_side outer_word_opt  { $$ = node(kPtJoinType, A1 " " A2, {$1, $2}); }
  ;

inner_word
  : INNER  { $$ = leaf(kPtInner, "INNER"); }
  ;

outer_side
  : LEFT   { $$ = leaf(kPtJoinSide, "LEFT"); }
  | RIGHT  { $$ = leaf(kPtJoinSide, "RIGHT"); }
  | FULL   { $$ = leaf(kPtJoinSide, "FULL"); }
  ;

outer_word_opt
  : %empty  { $$ = leaf(kPtOuterWord, ""); }
  | OUTER   { $$ = leaf(kPtOuterWord, "OUTER"); }
  ;

where_clause
  : WHERE search_condition  { $$ = node(kPtWhereClause, "WHERE " A1, {$2}); }
  ;

group_by_opt
  : %empty                { $$ = leaf(kPtGroupBy, ""); }
  | GROUP BY column_list  { $$ = node(kPtGroupBy, "GROUP BY " A1, {$3}); }
  ;

column_list
  : column_ref                  { $$ = node(kPtColumnList, A1, {$1}); }
  | column_list ',' column_ref  { $$ = node(kPtColumnList, A1 ", " A2, {$1, $3}); }
  ;

having_opt
  : %empty                   { $$ = leaf(kPtHaving, ""); }
  | HAVING search_condition  { $$ = node(kPtHaving, "HAVING " A1, {$2}); }
  ;

order_by_opt
  : %empty           { $$ = leaf(kPtOrderBy, ""); }
  | order_by_clause  { $$ = node(kPtOrderBy, A1, {$1}); }
  ;

union_opt
  : %empty        { $$ = leaf(kPtUnion, ""); }
  | union_clause  { $$ = node(kPtUnion, A1, {$1}); }
  ;

insert_columns_opt
  : %empty               { $$ = leaf(kPtInsertColumns, ""); }
  | '(' column_list ')'  { $$ = node(kPtInsertColumns, "( " A1 " )", {$2}); }
  ;

union_clause
  : UNION select_core      { $$ = node(kPtUnionPart, "UNION " A1, {$2}); }
  | UNION ALL select_core  { $$ = node(kPtUnionPart, "UNION ALL " A1, {$3}); }
  ;

order_by_clause
  : ORDER BY order_item_list  { $$ = node(kPtOrderByClause, "ORDER BY " A1, {$3}); }
  ;

order_item_list
  : order_item                      { $$ = node(kPtOrderItemList, A1, {$1}); }
  | order_item_list ',' order_item  { $$ = node(kPtOrderItemList, A1 ", " A2, {$1, $3}); }
  ;

order_item
  : integer direction_opt     { $$ = node(kPtOrderItem, A1 " " A2, {$1, $2}); }
  | column_ref direction_opt  { $$ = node(kPtOrderItem, A1 " " A2, {$1, $2}); }
  ;

direction_opt
  : %empty  { $$ = leaf(kPtDirection, ""); }
  | ASC     { $$ = leaf(kPtDirection, "ASC"); }
  | DESC    { $$ = leaf(kPtDirection, "DESC"); }
  ;

search_condition
  : %empty                                { $$ = leaf(kPtSearchCondition, ""); }
  | search_condition OR search_condition  { $$ = node(kPtSearchCondition, A1 " OR " A2, {$1, $3}); }
  | search_condition AND search_condition { $$ = node(kPtSearchCondition, A1 " AND " A2, {$1, $3}); }
  | NOT search_condition                  { $$ = node(kPtSearchCondition, "NOT " A1, {$2}); }
  | '(' search_condition ')'              { $$ = node(kPtSearchCondition, "( " A1 " )", {$2}); }
  | predicate                             { $$ = node(kPtSearchCondition, A1, {$1}); }
  ;

predicate
  : comparison_predicate  { $$ = node(kPtPredicate, A1, {$1}); }
  | between_predicate     { $$ = node(kPtPredicate, A1, {$1}); }
  | like_predicate        { $$ = node(kPtPredicate, A1, {$1}); }
  | null_predicate        { $$ = node(kPtPredicate, A1, {$1}); }
  | in_predicate          { $$ = node(kPtPredicate, A1, {$1}); }
  | quantified_predicate  { $$ = node(kPtPredicate, A1, {$1}); }
  | exists_predicate      { $$ = node(kPtPredicate, A1, {$1}); }
  | outer_join_predicate  { $$ = node(kPtPredicate, A1, {$1}); }
  ;

outer_join_predicate
  : column_ref outer_join_op column_ref
      { $$ = node(kPtOuterJoinPredicate, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

comparison_predicate
  : scalar_exp comparison_op scalar_exp  { $$ = node(kPtComparison, A1 " " A2 " " A3, {$1, $2, $3}); }
  | scalar_exp comparison_op subquery    { $$ = node(kPtComparison, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

between_predicate
  : scalar_exp NOT BETWEEN scalar_exp AND scalar_exp
      { $$ = node(kPtBetween, A1 " NOT BETWEEN " A2 " AND " A3, {$1, $4, $6}); }
  | scalar_exp BETWEEN scalar_exp AND scalar_exp
      { $$ = node(kPtBetween, A1 " BETWEEN " A2 " AND " A3, {$1, $3, $5}); }
  ;

like_predicate
  : scalar_exp NOT LIKE like_pattern escape_opt
      { $$ = node(kPtLike, A1 " NOT LIKE " A2 " " A3, {$1, $4, $5}); }
  | scalar_exp LIKE like_pattern escape_opt
      { $$ = node(kPtLike, A1 " LIKE " A2 " " A3, {$1, $3, $4}); }
  ;

escape_opt
  : %empty                                 { $$ = leaf(kPtLikeEscape, ""); }
  | escape_spec                            { $$ = node(kPtLikeEscape, A1, {$1}); }
  | comment_open escape_spec comment_close { $$ = node(kPtLikeEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  | brace_open escape_spec brace_close     { $$ = node(kPtLikeEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

escape_spec
  : ESCAPE_SPEC  { $$ = leaf(kPtLikeEscapeText, $1); }
  ;

null_predicate
  : column_ref IS NOT NULL  { $$ = node(kPtNullTest, A1 " IS NOT NULL", {$1}); }
  | column_ref IS NULL      { $$ = node(kPtNullTest, A1 " IS NULL", {$1}); }
  | value IS NOT NULL       { $$ = node(kPtNullTest, A1 " IS NOT NULL", {$1}); }
  | value IS NULL           { $$ = node(kPtNullTest, A1 " IS NULL", {$1}); }
  ;

in_predicate
  : scalar_exp NOT IN subquery  { $$ = node(kPtIn, A1 " NOT IN " A2, {$1, $4}); }
  | scalar_exp IN subquery      { $$ = node(kPtIn, A1 " IN " A2, {$1, $3}); }
  | scalar_exp NOT IN '(' value_list ')'
      { $$ = node(kPtIn, A1 " NOT IN ( " A2 " )", {$1, $5}); }
  | scalar_exp IN '(' value_list ')'
      { $$ = node(kPtIn, A1 " IN ( " A2 " )", {$1, $4}); }
  ;

value_list
  : value                 { $$ = node(kPtValueList, A1, {$1}); }
  | value_list ',' value  { $$ = node(kPtValueList, A1 ", " A2, {$1, $3}); }
  ;

quantified_predicate
  : scalar_exp comparison_op quantifier subquery
      { $$ = node(kPtQuantified, A1 " " A2 " " A3 " " A4, {$1, $2, $3, $4}); }
  ;

quantifier
  : ANY  { $$ = leaf(kPtQuantifier, "ANY"); }
  | ALL  { $$ = leaf(kPtQuantifier, "ALL"); }
  ;

exists_predicate
  : EXISTS subquery  { $$ = node(kPtExists, "EXISTS " A1, {$2}); }
  ;

subquery
  : '(' SELECT set_quantifier select_list FROM table_list where_opt group_by_opt having_opt ')'
      { $$ = node(kPtSubquery, "( SELECT " A1 " " A2 " FROM " A3 " " A4 " " A5 " " A6 " )",
                  {$3, $4, $6, $7, $8, $9}); }
  ;

scalar_exp
  : term                     { $$ = node(kPtScalarExp, A1, {$1}); }
  | scalar_exp CONCAT term   { $$ = node(kPtScalarExp, A1 " || " A2, {$1, $3}); }
  | scalar_exp '+' term      { $$ = node(kPtScalarExp, A1 " + " A2, {$1, $3}); }
  | scalar_exp '-' term      { $$ = node(kPtScalarExp, A1 " - " A2, {$1, $3}); }
  | simple_case              { $$ = node(kPtScalarExp, A1, {$1}); }
  | searched_case            { $$ = node(kPtScalarExp, A1, {$1}); }
  ;

term
  : factor           { $$ = node(kPtTerm, A1, {$1}); }
  | term '*' factor  { $$ = node(kPtTerm, A1 " * " A2, {$1, $3}); }
  | term '/' factor  { $$ = node(kPtTerm, A1 " / " A2, {$1, $3}); }
  ;

factor
  : primary      { $$ = node(kPtFactor, A1, {$1}); }
  | '+' primary  { $$ = node(kPtFactor, "+" A1, {$2}); }
  | '-' primary  { $$ = node(kPtFactor, "-" A1, {$2}); }
  ;

primary
  : column_ref              { $$ = node(kPtPrimary, A1, {$1}); }
  | param                   { $$ = node(kPtPrimary, A1, {$1}); }
  | literal                 { $$ = node(kPtPrimary, A1, {$1}); }
  | function_escape         { $$ = node(kPtPrimary, A1, {$1}); }
  | function_call           { $$ = node(kPtPrimary, A1, {$1}); }
  | aggregate_call          { $$ = node(kPtPrimary, A1, {$1}); }
  | USER                    { $$ = leaf(kPtPrimary, "USER"); }
  | subquery                { $$ = node(kPtPrimary, A1, {$1}); }
  | '(' scalar_exp ')'      { $$ = node(kPtPrimary, "( " A1 " )", {$2}); }
  ;

as_opt
  : %empty  { $$ = leaf(kPtAsWord, ""); }
  | AS      { $$ = leaf(kPtAsWord, "AS"); }
  ;

select_item
  : scalar_exp                        { $$ = node(kPtSelectItem, A1, {$1}); }
  | scalar_exp as_opt column_alias    { $$ = node(kPtSelectItem, A1 " " A2 " " A3, {$1, $2, $3}); }
  | IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1, {leaf(kPtTableName, $1)})}); }
  | IDENT '.' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 "." A2,
                        {leaf(kPtOwnerName, $1), leaf(kPtTableName, $3)})}); }
  | IDENT '.' IDENT '.' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 "." A2 "." A3,
                        {leaf(kPtQualifier, $1), leaf(kPtOwnerName, $3), leaf(kPtTableName, $5)})}); }
  | IDENT '.' '.' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 ".." A2,
                        {leaf(kPtQualifier, $1), leaf(kPtQualifiedTableName, $4)})}); }
  | IDENT ':' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 ":" A2,
                        {leaf(kPtQualifier, $1), leaf(kPtQualifiedTableName, $3)})}); }
  | IDENT ':' IDENT '.' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 ":" A2 "." A3,
                        {leaf(kPtQualifier, $1), leaf(kPtOwnerName, $3), leaf(kPtTableName, $5)})}); }
  | IDENT '@' IDENT ':' IDENT '.' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 ":" A2 "." A3,
                        {node(kPtQualifier, A1 "@" A2,
                              {leaf(kPtQualifierPart, $1), leaf(kPtQualifierPart, $3)}),
                         leaf(kPtOwnerName, $5), leaf(kPtTableName, $7)})}); }
  | IDENT '@' IDENT ':' IDENT '.' '*'
      { $$ = node(kPtSelectItem, A1 ".*",
                  {node(kPtQualifiedTableName, A1 ":" A2,
                        {node(kPtQualifier, A1 "@" A2,
                              {leaf(kPtQualifierPart, $1), leaf(kPtQualifierPart, $3)}),
                         leaf(kPtTableName, $5)})}); }
  ;

value
  : param    { $$ = node(kPtValue, A1, {$1}); }
  | literal  { $$ = node(kPtValue, A1, {$1}); }
  | USER     { $$ = leaf(kPtValue, "USER"); }
  ;

like_pattern
  : param   { $$ = node(kPtLikePattern, A1, {$1}); }
  | STRING  { $$ = leaf(kPtLikePattern, $1); }
  | USER    { $$ = leaf(kPtLikePattern, "USER"); }
  ;

aggregate_call
  : aggregate_name '(' '*' ')'
      { discard($1); $$ = leaf(kPtAggregateCall, "COUNT (*)"); }
  | aggregate_name '(' DISTINCT column_ref ')'
      { $$ = node(kPtAggregateCall, A1 "( DISTINCT " A2 " )", {$1, $4}); }
  | aggregate_name '(' scalar_exp ')'
      { $$ = node(kPtAggregateCall, A1 "( " A2 " )", {$1, $3}); }
  ;

literal
  : STRING           { $$ = leaf(kPtLiteral, $1); }
  | integer          { $$ = node(kPtLiteral, A1, {$1}); }
  | DECNUM           { $$ = leaf(kPtLiteral, $1); }
  | FLOATNUM         { $$ = leaf(kPtLiteral, $1); }
  | datetime_escape  { $$ = node(kPtLiteral, A1, {$1}); }
  | HEXNUM           { $$ = leaf(kPtHexLiteral, $1); }
  ;

table_name
  : table_name_part        { $$ = node(kPtQualifiedTableName, A1, {$1}); }
  | IDENT '.' IDENT
      { $$ = node(kPtQualifiedTableName, A1 "." A2,
                  {leaf(kPtQualifier, $1), leaf(kPtTableName, $3)}); }
  | IDENT '.' '.' IDENT
      { $$ = node(kPtQualifiedTableName, A1 ".." A2,
                  {leaf(kPtQualifier, $1), leaf(kPtTableName, $4)}); }
  | IDENT '.' IDENT '.' IDENT
      { $$ = node(kPtQualifiedTableName, A1 "." A2 "." A3,
                  {leaf(kPtQualifier, $1), leaf(kPtOwnerName, $3), leaf(kPtTableName, $5)}); }
  | IDENT '@' IDENT
      { $$ = node(kPtQualifiedTableName, A1 "@" A2,
                  {leaf(kPtTableName, $1), leaf(kPtQualifier, $3)}); }
  | IDENT '.' IDENT '@' IDENT
      { $$ = node(kPtQualifiedTableName, A1 "." A2 "@" A3,
                  {leaf(kPtOwnerName, $1), leaf(kPtTableName, $3), leaf(kPtQualifier, $5)}); }
  | IDENT ':' IDENT
      { $$ = node(kPtQualifiedTableName, A1 ":" A2,
                  {leaf(kPtQualifier, $1), leaf(kPtTableName, $3)}); }
  | IDENT '@' IDENT ':' IDENT
      { $$ = node(kPtQualifiedTableName, A1 ":" A2,
                  {node(kPtQualifier, A1 "@" A2,
                        {leaf(kPtQualifierPart, $1), leaf(kPtQualifierPart, $3)}),
                   leaf(kPtTableName, $5)}); }
  | IDENT ':' IDENT '.' IDENT
      { $$ = node(kPtQualifiedTableName, A1 ":" A2 "." A3,
                  {leaf(kPtQualifier, $1), leaf(kPtOwnerName, $3), leaf(kPtTableName, $5)}); }
  | IDENT '@' IDENT ':' IDENT '.' IDENT
      { $$ = node(kPtQualifiedTableName, A1 ":" A2 "." A3,
                  {node(kPtQualifier, A1 "@" A2,
                        {leaf(kPtQualifierPart, $1), leaf(kPtQualifierPart, $3)}),
                   leaf(kPtOwnerName, $5), leaf(kPtTableName, $7)}); }
  ;

column_ref
  : column_name      { $$ = node(kPtColumnRef, A1, {$1}); }
  | IDENT '.' IDENT
      { $$ = node(kPtColumnRef, A1 "." A2, {leaf(kPtTableName, $1), leaf(kPtColumnName, $3)}); }
  | IDENT '.' IDENT '.' IDENT
      { $$ = node(kPtColumnRef, A1 "." A2 "." A3,
                  {leaf(kPtOwnerName, $1), leaf(kPtTableName, $3), leaf(kPtColumnName, $5)}); }
  ;

table_name_part   : IDENT          { $$ = leaf(kPtTableName, $1); } ;
column_name       : IDENT          { $$ = leaf(kPtColumnName, $1); } ;
column_alias      : IDENT          { $$ = leaf(kPtColumnAlias, $1); } ;
cursor_name       : IDENT          { $$ = leaf(kPtCursorName, $1); } ;
param             : PARAM          { $$ = leaf(kPtParam, "?"); } ;
correlation_name  : IDENT          { $$ = leaf(kPtCorrelationName, $1); } ;
integer           : INTNUM         { $$ = leaf(kPtInteger, $1); } ;
comparison_op     : COMPARISON     { $$ = leaf(kPtComparisonOp, $1); } ;
outer_join_op     : OUTER_JOIN_OP  { $$ = leaf(kPtJoinSide, $1); } ;
aggregate_name    : AGGREGATE      { $$ = leaf(kPtAggregateName, $1); } ;

datetime_escape
  : date_escape       { $$ = node(kPtDateTimeEscape, A1, {$1}); }
  | time_escape       { $$ = node(kPtDateTimeEscape, A1, {$1}); }
  | timestamp_escape  { $$ = node(kPtDateTimeEscape, A1, {$1}); }
  ;

date_escape
  : comment_open date_literal comment_close  { $$ = node(kPtDateEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  | brace_open date_literal brace_close      { $$ = node(kPtDateEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

time_escape
  : comment_open time_literal comment_close  { $$ = node(kPtTimeEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  | brace_open time_literal brace_close      { $$ = node(kPtTimeEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

timestamp_escape
  : comment_open timestamp_literal comment_close
      { $$ = node(kPtTimestampEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  | brace_open timestamp_literal brace_close
      { $$ = node(kPtTimestampEscape, A1 " " A2 " " A3, {$1, $2, $3}); }
  ;

date_literal       : DATE_LIT       { $$ = leaf(kPtDateLiteral, $1); } ;
time_literal       : TIME_LIT       { $$ = leaf(kPtTimeLiteral, $1); } ;
timestamp_literal  : TIMESTAMP_LIT  { $$ = leaf(kPtTimestampLiteral, $1); } ;

outer_join_escape
  : brace_open OJ qualified_join brace_close
      { $$ = node(kPtOuterJoinEscape, A1 " oj " A2 " " A3, {$1, $3, $4}); }
  | comment_open OJ qualified_join comment_close
      { $$ = node(kPtOuterJoinEscape, A1 " oj " A2 " " A3, {$1, $3, $4}); }
  ;

function_escape
  : brace_open FN function_call brace_close
      { $$ = node(kPtFunctionEscape, A1 " fn " A2 " " A3, {$1, $3, $4}); }
  | comment_open FN function_call comment_close
      { $$ = node(kPtFunctionEscape, A1 " fn " A2 " " A3, {$1, $3, $4}); }
  ;

function_call
  : function_name '(' function_args ')'  { $$ = node(kPtFunctionCall, A1 "( " A2 " )", {$1, $3}); }
  ;

function_name : IDENT  { $$ = leaf(kPtFunctionName, $1); } ;

function_args
  : %empty                           { $$ = leaf(kPtFunctionArgs, ""); }
  | scalar_exp                       { $$ = node(kPtFunctionArgs, A1, {$1}); }
  | scalar_exp ',' function_args     { $$ = node(kPtFunctionArgs, A1 ", " A2, {$1, $3}); }
  | scalar_exp FROM scalar_exp       { $$ = node(kPtFunctionArgs, A1 " FROM " A2, {$1, $3}); }
  | scalar_exp IN scalar_exp         { $$ = node(kPtFunctionArgs, A1 " IN " A2, {$1, $3}); }
  ;

 /* Escapes are always written back in brace form: the translator reads
    braces, and the comment form of an escape it does not know would hide
    text from the server. */
brace_open     : ESC_OPEN           { $$ = leaf(kPtEscapeOpen, "{"); } ;
brace_close    : ESC_CLOSE          { $$ = leaf(kPtEscapeClose, "}"); } ;
comment_open   : ESC_COMMENT_OPEN   { $$ = leaf(kPtEscapeOpen, "{"); } ;
comment_close  : ESC_COMMENT_CLOSE  { $$ = leaf(kPtEscapeClose, "}"); } ;

simple_case
  : CASE scalar_exp simple_when_list END
      { $$ = node(kPtSimpleCase, "CASE " A1 " " A2 " END", {$2, $3}); }
  ;

simple_when_list
  : simple_when                   { $$ = node(kPtSimpleWhenList, A1, {$1}); }
  | simple_when_list simple_when  { $$ = node(kPtSimpleWhenList, A1 " " A2, {$1, $2}); }
  ;

simple_when
  : WHEN scalar_exp THEN scalar_exp  { $$ = node(kPtSimpleWhen, "WHEN " A1 " THEN " A2, {$2, $4}); }
  | ELSE scalar_exp                  { $$ = node(kPtSimpleWhen, "ELSE " A1, {$2}); }
  ;

searched_case
  : CASE searched_when_list END  { $$ = node(kPtSearchedCase, "CASE " A1 " END", {$2}); }
  ;

searched_when_list
  : searched_when                     { $$ = node(kPtSearchedWhenList, A1, {$1}); }
  | searched_when_list searched_when  { $$ = node(kPtSearchedWhenList, A1 " " A2, {$1, $2}); }
  ;

searched_when
  : WHEN search_condition THEN scalar_exp
      { $$ = node(kPtSearchedWhen, "WHEN " A1 " THEN " A2, {$2, $4}); }
  | ELSE scalar_exp  { $$ = node(kPtSearchedWhen, "ELSE " A1, {$2}); }
  ;

%%

void scsql_error(void*, vnh::SqlParse* ps, const char* message) {
  vnh::scsql_error(ps, message);
}
