// Column descriptions: Oracle data types from declared SQLite column types,
// and the typing rule for select-list expressions that have no declared type.
//
// The typing rule (also in the README), first match wins:
//  1. NULL                      -> VARCHAR2, size 0
//  2. a string literal          -> CHAR of the literal's length
//  3. a number literal          -> NUMBER (precision 0, scale -127)
//  4. COUNT(...)                -> NUMBER (precision 0, scale 0)
//  5. CAST(x AS type)           -> that type
//  6. DECODE, NVL, NVL2, COALESCE (and CASE, rule 9) -> the widest of the
//     results they choose among: a NULL result, and a bound value, take
//     the others' type,
//     character results give VARCHAR2 of the largest size (a number or
//     date among them counted as its text), numbers of different
//     precision a plain NUMBER; MIN, MAX, GREATEST, LEAST -> the type of
//     the first argument; ROWIDTOCHAR -> VARCHAR2(18); EMPTY_CLOB -> CLOB,
//     EMPTY_BLOB -> BLOB
//  7. SYSDATE, TO_DATE, ADD_MONTHS, ... -> DATE; SYSTIMESTAMP, ... -> TIMESTAMP
//  8. a numeric function (ABS, SUM, AVG, LENGTH, ROUND, EXTRACT, ...) ->
//     NUMBER; VNHORA7.COT, DEGREES, RADIANS, LOCATE, TIMESTAMPDIFF -> NUMBER,
//     VNHORA7.TIMESTAMPADD -> TIMESTAMP, its other functions VARCHAR2(4000)
//  9. CASE ... END               -> as rule 6, over its THEN and ELSE results
// 10. "||" at the top level      -> VARCHAR2(4000)
// 11. + - * / at the top level   -> NUMBER; but DATE + n, n + DATE and
//     DATE - n are DATE (the terms of + and - read from left to right)
// 12. ( SELECT ... )             -> the type of the subquery's first select-list
//     item, typed in the subquery's own tables
// 13. ( expression )             -> the type of the expression
// 14. anything else              -> VARCHAR2(4000)
// The top level is outside parentheses and CASE ... END.
// A bare column, alone or as the argument of rule 6, has its declared type.
#ifndef OCISQLITE_COLTYPE_H
#define OCISQLITE_COLTYPE_H

#include <functional>
#include <string>
#include <string_view>

#include "oci.h"

namespace vnh::ocisqlite {

struct ColumnInfo {
  std::string name;          // as Oracle reports it (upper case unless quoted)
  ub2 data_type = SQLT_CHR;  // Oracle internal type code
  ub2 data_size = 4000;      // bytes (OCI_ATTR_DATA_SIZE)
  sb2 precision = 0;         // NUMBER precision; 0 when unconstrained
  sb1 scale = 0;             // NUMBER scale; -127 for FLOAT and plain NUMBER
  ub1 nullable = 1;          // OCI_ATTR_IS_NULL
  ub1 charset_form = SQLCS_IMPLICIT;
  std::string schema;     // owner of the column's table, when known
  std::string type_name;  // declared type name ("NUMBER", "VARCHAR2", ...)
};

// The Oracle type of a declared column type ("VARCHAR2(30)", "NUMBER(10,2)").
// Unknown or empty declarations read as VARCHAR2(4000).
ColumnInfo type_from_decl(std::string_view decl);

// The Oracle declaration of a column of type `c`, which type_from_decl
// reads back as `c` once the dialect has written it: "NUMBER(7,2)",
// "FLOAT(126)", "VARCHAR2(30)", "TIMESTAMP(6)", "DATE", ... ("" for a
// NULL's type, VARCHAR2 of size 0, which no column has).
std::string oracle_type_text(const ColumnInfo& c);

// Declared type of `expr` as SQLite sees it, or "": in the query itself
// when from_clause is empty, else in "SELECT expr <from_clause>" (a
// subquery's tables).
using DeclProbe = std::function<std::string(std::string_view expr, std::string_view from_clause)>;

// The type of a select-list expression by the typing rule above.
ColumnInfo type_of_expression(std::string_view expr, const DeclProbe& probe);

// Whether rule 8 gives the function of this upper-case name a NUMBER
// (TRUNC and ROUND only when their first argument is no date).
[[nodiscard]] bool is_numeric_function(std::string_view upper_name);

// `c` widened by `t`, another value the same column or expression may take
// (a later block of a set operation, another result of a DECODE): a NULL
// (VARCHAR2 of size 0) takes the other's type; character types take the
// larger size (VARCHAR2 where CHAR and VARCHAR2 meet; another kind counted
// as the size of its text), RAW the larger size, numbers of different
// precision or scale, and a number beside another type (one the rule may
// not know), become a plain NUMBER; otherwise c stays.
void widen_type(ColumnInfo* c, const ColumnInfo& t);

}  // namespace vnh::ocisqlite

#endif
