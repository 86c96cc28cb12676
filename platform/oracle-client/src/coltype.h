// Column descriptions: Oracle data types from declared SQLite column types,
// and the typing rule for select-list expressions that have no declared type.
//
// The typing rule (also in the README), first match wins:
//  1. NULL                      -> VARCHAR2, size 0
//  2. a string literal          -> CHAR of the literal's length
//  3. a number literal          -> NUMBER (precision 0, scale -127)
//  4. COUNT(...)                -> NUMBER (precision 0, scale 0)
//  5. CAST(x AS type)           -> that type
//  6. MIN, MAX, NVL, COALESCE, GREATEST, LEAST -> the type of the first argument;
//     DECODE -> the type of its first result (CHAR and NULL as VARCHAR2);
//     NVL2 -> that of its second argument; ROWIDTOCHAR -> VARCHAR2(18);
//     EMPTY_CLOB -> CLOB, EMPTY_BLOB -> BLOB
//  7. SYSDATE, TO_DATE, ADD_MONTHS, ... -> DATE; SYSTIMESTAMP, ... -> TIMESTAMP
//  8. a numeric function (ABS, SUM, AVG, LENGTH, ROUND, ...) -> NUMBER
//  9. "||" at the top level      -> VARCHAR2(4000)
// 10. + - * / at the top level   -> NUMBER
// 11. ( expression )             -> the type of the expression
// 12. anything else              -> VARCHAR2(4000)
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

// Declared type of `expr` as SQLite sees it in the query, or "" (rule 6).
using DeclProbe = std::function<std::string(std::string_view expr)>;

// The type of a select-list expression by the typing rule above.
ColumnInfo type_of_expression(std::string_view expr, const DeclProbe& probe);

}  // namespace vnh::ocisqlite

#endif
