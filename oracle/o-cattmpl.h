// The catalog query templates: the SQL from which the catalog operations
// build their queries against the Oracle data dictionary (ALL_OBJECTS,
// ALL_TAB_COLUMNS, ALL_CONSTRAINTS, ...) or against the catalog views whose
// names begin with VARNHOLT$SQL_. Constant data of the driver, expanded by
// CatTemplateExpand (sql/cattmpl.h) with the operation's argument list; the
// result-column names and orders the client sees are the ones these texts
// produce.
//
// Each comment names the operation that uses the template and its arguments
// (1-based). Pattern arguments are compared with LIKE ... ESCAPE '\' when
// they hold an unescaped wildcard, else with "=" (the expander then drops
// the escapes); a flag argument is "Y", "R" or empty, and an empty synonyms
// flag leaves out every UNION branch over ALL_SYNONYMS.
#pragma once

namespace vnh {

// Column privileges (ORA_DDColumnPrivileges).
// Arguments: 1 catalog, 2 schema, 3 table, 4 column, 5 synonyms flag.
extern const char* const kCatColumnPrivileges;

// Columns (ORA_DDColumns). IS_NULLABLE follows NULLABLE.
// Arguments: 1 catalog, 2 schema, 3 table, 4 column, 5 the text "1", 6 remarks flag,
// 7 synonyms flag.
extern const char* const kCatColumns;

// Foreign keys from the dictionary (ORA_DDForeignKeys): key columns paired by
// position. DELETE_RULE: CASCADE 0, SET NULL 2, anything else 1.
// Arguments: 1 to 3 primary-key catalog, schema, table; 4 to 6 foreign-key
// catalog, schema, table; 7 synonyms flag.
extern const char* const kCatForeignKeys;

// Foreign keys from the catalog view (ORA_DDForeignKeys).
// Arguments: as kCatForeignKeys.
extern const char* const kCatForeignKeysView;

// Primary keys from the dictionary (ORA_DDPrimaryKeys).
// Arguments: 1 catalog, 2 schema, 3 table, 4 synonyms flag.
extern const char* const kCatPrimaryKeys;

// Primary keys from the catalog view (ORA_DDPrimaryKeys).
// Arguments: as kCatPrimaryKeys.
extern const char* const kCatPrimaryKeysView;

// Procedure columns from the dictionary (ORA_DDProcedureColumns).
// Arguments: 1 catalog, 2 schema, 3 procedure, 4 column, 5 package,
// 6 synonyms flag.
extern const char* const kCatProcedureColumns;

// Procedure columns from the catalog view (ORA_DDProcedureColumns).
// Arguments: as kCatProcedureColumns.
extern const char* const kCatProcedureColumnsView;

// Procedures from the dictionary (ORA_DDProcedures).
// Arguments: 1 catalog, 2 schema, 3 procedure, 4 package, 5 synonyms flag.
extern const char* const kCatProcedures;

// Procedures from the catalog view with parameter counts (ORA_DDProcedures, when
// the procedure-parameter-count flag is on).
// Arguments: as kCatProcedures.
extern const char* const kCatProceduresView;

// Procedures from the catalog view without parameter counts (ORA_DDProcedures,
// when the procedure-parameter-count flag is off).
// Arguments: as kCatProcedures.
extern const char* const kCatProcsNoCountView;

// Special columns from the dictionary (ORA_DDSpecialColumns): no rows unless
// argument 4 is "ROWID"; with argument 6, no index with a column that
// allows NULL.
// Arguments: 1 catalog, 2 schema, 3 table, 4 "ROWID" or empty, 5 synonyms
// flag, 6 non-empty when columns that allow NULL are left out.
extern const char* const kCatSpecialColumns;

// Special columns from the catalog view (ORA_DDSpecialColumns).
// Arguments: as kCatSpecialColumns.
extern const char* const kCatSpecialColumnsView;

// Statistics (ORA_DDStatistics).
// Arguments: 1 catalog, 2 schema, 3 table, 4 "UNIQUE" or empty, 5 synonyms flag.
extern const char* const kCatStatistics;

// Table privileges (ORA_DDTablePrivileges).
// Arguments: 1 catalog, 2 schema, 3 table, 4 synonyms flag.
extern const char* const kCatTablePrivileges;

// Tables (ORA_DDTables).
// Arguments: 1 catalog, 2 schema, 3 table, 4 table types (upper-cased, quoted,
// comma-separated), 5 user-tables-first flag, 6 synonyms flag.
extern const char* const kCatTables;

// The list of schemas (ORA_DDTables with schema "%" alone).
// Arguments: 1 synonyms flag.
extern const char* const kCatSchemaList;

// The list of table types (ORA_DDTables with table types "%" alone).
// Arguments: 1 synonyms flag.
extern const char* const kCatTableTypeList;

}  // namespace vnh
