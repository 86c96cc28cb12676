// Describing a cursor's statement: result columns, parameters (also by
// parsing the statement), and the column attributes of the result.
//
// Start with ORA_DescribeCols in o-desc.cpp. The OCI layer builds the
// descriptions (DB_DescribeOutput into ORA_Cursor::db_shared.col_info,
// DB_InitParamDescs into db_shared.param_info); this module hands out deep
// copies (malloc'd arrays whose four texts per entry are malloc'd too, freed
// by the caller with DAEColDescsFree or the XDR free pass).
#pragma once

#include <cstdint>

#include "oracle/o-exec.h"
#include "server/wire.h"

namespace vnh {

// ---- Method-table operations --------------------------------------------------

// Slot 15. INSERT and UPDATE have no result columns and are answered with 0
// without asking the server; another statement is described once per
// prepare. A procedure call without result columns answers with its
// parameters. out_descs may be null (only the count). 0, 21, 22 (nothing
// prepared), 16, or the OCI layer's code.
[[nodiscard]] int ORA_DescribeCols(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs);

// Slot 16: the parameter descriptions (defaults until described by parse).
[[nodiscard]] int ORA_DescribeParams(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs);

// Slot 51: the result columns as describe gives them, and ten attributes
// per column (case sensitivity, searchability, ...) filtered into a list
// whose texts the caller owns. All four out pointers are required (21).
[[nodiscard]] int ORA_ColAttributes(uint32_t cursor, uint16_t* out_col_count,
                                    uint16_t* out_attr_count, DAEColDesc** out_cols,
                                    ATTR_Entry** out_attrs);

// ---- Inside the driver -----------------------------------------------------------

// Attributes of the column-attributes list, in the order of their blocks.
inline constexpr uint16_t kOraColAttrCount = 10;

// The scrollable-cursor layer's hook into column attributes: called, when
// installed, for every result column (from 1) with its description and the
// whole working list (kOraColAttrCount blocks of column count + 1 entries),
// before the list is filtered. The hook decides itself whether the cursor
// is marked for it, and may fill the base names of the column's
// description (its name, and malloc'd table, owner and qualifier names,
// replacing those it held) and attributes 1053 and 1055. It may not
// allocate texts into the list.
using ORA_ColAttributesHook = void (*)(ORA_Cursor* cursor, uint16_t column, DAEColDesc* desc,
                                       uint16_t n_entries, ATTR_Entry* entries);

// Installs the hook (null removes it); the scrollable layer does this once at
// start-up, before requests are served.
void ORA_p_InstallColAttributesHook(ORA_ColAttributesHook hook);

// Describes the parameters by parsing the source text: each describe query
// of the analysis is prepared and described on a temporary cursor and its
// columns describe the parameters in order. Runs once per prepare (the
// statement option that asks for it calls this). 0 also when the statement
// cannot be analysed (the parameters keep their descriptions); 22 before a
// prepare; otherwise the temporary cursor's code, whose diagnostics then
// move to cursor.
[[nodiscard]] int ORA_p_DescribeParamsByParse(ORA_Cursor* cursor);

}  // namespace vnh
