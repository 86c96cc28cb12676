// Parameter description by parse.
//
// The database client library cannot describe the parameter markers of a
// statement. SQA_Analyse parses the statement, finds for each "?" the table
// column or expression it is compared with or assigned to, and writes
// describe-only queries: "SELECT <columns> FROM <tables> WHERE 1=0 ". The
// driver prepares them and takes the descriptions of their result columns,
// in order, as the descriptions of the parameters.
//
// A context lives for one describe-parameters call: SQA_Init, SQA_Analyse,
// the driver reads the results, SQA_Free. No lock is taken.
#pragma once

#include <cstdint>

#include "sql/scr.h"

namespace vnh {

struct SQA_Context {
  SCR_Analysis analysis;      // statement, error texts, tree, kind, flags
  char** describe = nullptr;  // owned array of owned describe statements, in order
  int32_t describe_count = 0;
  int32_t described_columns = 0;      // select-list entries of all describe statements
                                      // (INSERT without column list: the number of values)
  char* value_map = nullptr;          // owned; INSERT VALUES without column list: one
                                      // character per value, "?" with a marker, else "X"
  const char* placeholder = nullptr;  // borrowed: select-list text for a marker without column
};

// Clears the context and stores the placeholder (the driver passes
// "to_char(NULL)").
void SQA_Init(SQA_Context* context, const char* placeholder);
// Frees the describe statements, the value map, the texts and the tree.
void SQA_Free(SQA_Context* context);

// Releases what the context held, parses text and builds the describe
// statements. 68 on a syntax error (error texts in the analysis); 0 in every
// other case: a statement it cannot use leaves no describe statement.
[[nodiscard]] int SQA_Analyse(SQA_Context* context, const char* text);

}  // namespace vnh
