// Statement analysis for scrollable cursors (see scr.h).
//
// Groups, in order: helpers; the parse protocol; SCR_AnalyseSQL and its
// flag steps; tables; rewrites; lists of ORDER BY and select items; the
// marker splice.
#include "sql/scr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/strutil.h"
#include "sql/scsql.h"

namespace vnh {

namespace {

// ---- helpers -------------------------------------------------------------------

constexpr size_t kNotFound = std::string_view::npos;

// Position of c in text outside double- and back-quoted parts; the first or
// the last one.
size_t find_unquoted(std::string_view text, char c, bool last) {
  // Walks the text once and tracks one open quote at a time: a double or back quote opens a quoted
  // part and only the same character closes it. Single quotes are not tracked. For example, with
  // text "a.b".c, c '.' and last true, the dot inside the quotes is passed over and the result is
  // 5.
  size_t found = kNotFound;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '`') {
      quote = ch;
    } else if (ch == c) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// Fills a fixed field with at most size - 1 bytes of text.
void copy_field(char* field, size_t size, std::string_view text) {
  // The size must be at least 1. For size 4 and text "abcdef", len is 3 and the field holds "abc"
  // and a NUL. An empty text leaves just the NUL.
  size_t len = text.size() < size ? text.size() : size - 1;
  if (len > 0) std::memcpy(field, text.data(), len);
  field[len] = '\0';
}

// A new string (malloc), null when memory ran out.
char* copy_string(std::string_view text) {
  // The copy stays null when str_copy_n cannot allocate, so callers test the result and not a
  // return code.
  char* copy = nullptr;
  (void)str_copy_n(&copy, text.data(), static_cast<long>(text.size()));  // always 0
  return copy;
}

// The decimal value of a digit string, saturated at UINT32_MAX.
uint32_t decimal_value(const char* digits) {
  // The 64-bit accumulator holds at most UINT32_MAX before each multiply, so value * 10 + 9 cannot
  // wrap. For "4294967296" the last digit pushes it past the limit and the result is UINT32_MAX.
  // Reading stops at the first non-digit, and an empty string gives 0.
  uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*digits)); ++digits) {
    value = value * 10 + static_cast<uint64_t>(*digits - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// A substring test: any direction text that contains "DESC" counts as descending, and an empty
// text does not.
bool holds_desc(const PT_Node* direction) {
  return std::strstr(PT_Text(direction), "DESC") != nullptr;
}

// Every failure of PT_RegenerateText is reported as kScrNoMemory: a null root, the text budget, or
// a node with more than 16 children.
int regenerate(SCR_Analysis* record) {
  return PT_RegenerateText(record->root) != 0 ? kScrOk : kScrNoMemory;
}

void set_flag(SCR_Analysis* record, uint16_t bit, bool on) {
  // The cast is needed because ~bit promotes to int.
  record->flags = static_cast<uint16_t>(on ? (record->flags | bit) : (record->flags & ~bit));
}

// Appends record (record_size bytes) as the leading part of a new element
// of array, whose element size may be larger; the rest is zeroed.
int append_prefix(GA_Array* array, const void* record, size_t record_size) {
  // A missing array, or elements smaller than the record, gives kScrMissingNode. calloc zeroes the
  // bytes past record_size, so fields the caller did not write read as zero.
  if (array == nullptr || array->elem_size < record_size) return kScrMissingNode;
  void* element = std::calloc(1, array->elem_size);
  if (element == nullptr) return kScrNoMemory;
  std::memcpy(element, record, record_size);
  int appended = GA_Append(array, element);
  std::free(element);
  return appended != 0 ? kScrOk : kScrNoMemory;
}

// Nodes of the kind below node (node included), in pre-order.
[[nodiscard]] GA_Array* collect(PT_Node* node, uint32_t kind) {
  // Returns null when the array cannot be created. The walk starts with PT_VisitAndWalk, so node's
  // own later siblings are never collected.
  GA_Array* nodes = GA_Create(sizeof(PT_Node*));
  if (nodes != nullptr) PT_VisitAndWalk(node, PT_CollectKind, kind, nodes);
  return nodes;
}

// A subquery or a derived table: a query of its own inside the statement.
bool is_nested_query(const PT_Node* node) {
  // A joined-table node is a derived table only when its first child is a SELECT core. Qualified
  // joins share the kind but have other first children.
  return node->kind == kPtSubquery ||
         (node->kind == kPtJoinedTable && node->first_child != nullptr &&
          node->first_child->kind == kPtSelectCore);
}

// Context for find_in_query_visitor. from is the node the search starts at, and found holds the
// first match.
struct ScopedSearch {
  const PT_Node* from;
  bool enter_unions;
  PT_Node* found;
};

// The order of the tests matters. A node of the searched kind matches before any scoping rule, so
// a subquery of that kind is found but never entered. The start node is always entered, even when
// it is itself a nested query or a UNION. After a match, returning 0 ends the current chain, and
// every node visited later returns 0 at once.
int find_in_query_visitor(PT_Node* node, uint32_t kind, void* context) {
  auto* search = static_cast<ScopedSearch*>(context);
  if (search->found != nullptr) return 0;
  if (node->kind == kind) {
    search->found = node;
    return 0;
  }
  if (node == search->from) return kPtDescend;
  if (is_nested_query(node)) return kPtSkipChildren;
  if (!search->enter_unions && node->kind == kPtUnion) return kPtSkipChildren;
  return kPtDescend;
}

// The query, its first SELECT core and the core's FROM part.
struct QueryChain {
  PT_Node* query = nullptr;
  PT_Node* core = nullptr;
  PT_Node* from = nullptr;
};

// Each step searches inside the one before it. The query is the first in pre-order from the root,
// its core is searched without entering nested queries, and the FROM part is searched without
// entering nested queries or UNIONs. Any missing link gives kScrMissingNode.
int query_chain(const SCR_Analysis* record, QueryChain* out) {
  out->query = PT_First(record->root, kPtQuery);
  if (out->query == nullptr) return kScrMissingNode;
  out->core = scr_FindInQuery(out->query, kPtSelectCore);
  if (out->core == nullptr) return kScrMissingNode;
  out->from = scr_FindInCore(out->core, kPtFromPart);
  return out->from != nullptr ? kScrOk : kScrMissingNode;
}

// Splits "c", "t.c" or "o.t.c" into the five name fields.
void split_column_name(std::string_view text, char* column, char* table, char* correlation,
                       char* owner, char* qualifier) {
  // The last unquoted dot splits off the column, and the last dot of what remains splits the owner
  // from the table. For "o.t.c" this gives column c, table t and owner o. For "a.b.t.c" it gives
  // owner "a.b". Correlation and qualifier are always emptied, and each field keeps at most
  // kScrNameBytes - 1 bytes.
  std::string_view owner_part;
  std::string_view table_part;
  size_t dot = find_unquoted(text, '.', true);
  if (dot != kNotFound) {
    std::string_view rest = text.substr(0, dot);
    text = text.substr(dot + 1);
    size_t owner_dot = find_unquoted(rest, '.', true);
    table_part = owner_dot == kNotFound ? rest : rest.substr(owner_dot + 1);
    if (owner_dot != kNotFound) owner_part = rest.substr(0, owner_dot);
  }
  copy_field(column, kScrNameBytes, text);
  copy_field(table, kScrNameBytes, table_part);
  copy_field(correlation, kScrNameBytes, {});
  copy_field(owner, kScrNameBytes, owner_part);
  copy_field(qualifier, kScrNameBytes, {});
}

// ---- the parse protocol --------------------------------------------------------

void release_texts_and_tree(SCR_Analysis* record) {
  // The pointers are nulled and PT_Destroy clears root, so calling this again, or on a fresh
  // record, frees nothing twice.
  std::free(record->statement);
  std::free(record->error_position);
  std::free(record->error_message);
  record->statement = nullptr;
  record->error_position = nullptr;
  record->error_message = nullptr;
  PT_Destroy(&record->root, PT_NodeFree);
}

// The six ASCII white-space characters, tested directly so the result does not depend on the
// locale.
bool is_parse_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ---- flag steps ----------------------------------------------------------------

// Sets bit when the query's own clause of the kind is present.
int flag_clause(SCR_Analysis* record, uint32_t kind, uint16_t bit) {
  // The clause is searched from the FROM part, without entering nested queries or UNIONs. An
  // absent optional clause is a leaf with a null template, so the bit is cleared. No node of the
  // kind at all gives kScrMissingNode and leaves the bit unchanged.
  QueryChain chain;
  int rc = query_chain(record, &chain);
  if (rc != kScrOk) return rc;
  PT_Node* clause = scr_FindInCore(chain.from, kind);
  if (clause == nullptr) return kScrMissingNode;
  set_flag(record, bit, clause->tmpl != nullptr);
  return kScrOk;
}

int collect_tables(PT_Node* from_list, GA_Array* tables, int keep_qualifier);

// A query with no FROM list is not an error and leaves the flag as it was. The flag is set from
// the tables collected even when collect_tables fails partway, and the error is returned after the
// temporary list and its strings are released.
int flag_join(SCR_Analysis* record, int keep_qualifier) {
  QueryChain chain;
  int rc = query_chain(record, &chain);
  if (rc != kScrOk) return rc;
  PT_Node* from_list = scr_FindInCore(chain.from, kPtFromList);
  if (from_list == nullptr) return kScrOk;
  GA_Array* tables = GA_Create(sizeof(SCR_TableName));
  if (tables == nullptr) return kScrNoMemory;
  rc = collect_tables(from_list, tables, keep_qualifier);
  set_flag(record, kScrManyTables, tables->count >= 2);
  GA_Destroy(&tables, SCR_TableNameFree);
  return rc;
}

int flag_aggregate(SCR_Analysis* record) {
  QueryChain chain;
  int rc = query_chain(record, &chain);
  if (rc != kScrOk) return rc;
  // Anywhere in the core, subqueries included: an aggregate anywhere rules
  // out keyset cursors.
  set_flag(record, kScrHasAggregate, PT_Holds(chain.core, kPtAggregateCall));
  return kScrOk;
}

// The query's own SELECT DISTINCT (not one of an aggregate's arguments).
int flag_distinct(SCR_Analysis* record) {
  // The quantifier counts only when it is the select head's first child and its text is exactly
  // "DISTINCT". "ALL", or no quantifier, clears the flag.
  QueryChain chain;
  const int rc = query_chain(record, &chain);
  if (rc != kScrOk) return rc;
  const PT_Node* head = scr_FindInCore(chain.core, kPtSelectHead);
  const PT_Node* quantifier = head != nullptr ? head->first_child : nullptr;
  set_flag(record, kScrDistinct,
           quantifier != nullptr && quantifier->kind == kPtSetQuantifier &&
               std::strcmp(PT_Text(quantifier), "DISTINCT") == 0);
  return kScrOk;
}

int flag_order_by(SCR_Analysis* record) {
  // The search starts at the query and enters UNION parts, so an ORDER BY that follows a UNION is
  // still found. A present clause is an inner node, which has a template.
  PT_Node* query = PT_First(record->root, kPtQuery);
  PT_Node* order = query != nullptr ? scr_FindInQuery(query, kPtOrderBy) : nullptr;
  if (order == nullptr) return kScrMissingNode;
  set_flag(record, kScrHasOrderBy, order->tmpl != nullptr);
  return kScrOk;
}

// ---- tables ----------------------------------------------------------------------

struct TableParts {
  // Views into the text passed to split_table_text. They stay valid only while that text lives.
  std::string_view qualifier;
  std::string_view owner;
  std::string_view table;
  std::string_view link;
};

// Splits a table text: owner.table@link, qualifier.owner.table,
// qualifier:owner.table, qualifier..table, qualifier:table, table. Quoted
// parts are never split.
TableParts split_table_text(std::string_view text) {
  // Examples traced through the code: "o.t@lnk" gives owner o, table t and link lnk, using the
  // first dot before the "@". "q.o.t" splits at the last dot (table t), then at the first dot of
  // "q.o". "q..t" gives qualifier q and an empty owner. "q:o.t" falls back to the colon for the
  // qualifier. "q:t" has no dot and gives qualifier q and table t.
  TableParts parts;
  size_t at = find_unquoted(text, '@', false);
  if (at != kNotFound) {
    std::string_view rest = text.substr(0, at);
    size_t dot = find_unquoted(rest, '.', false);
    parts.table = dot == kNotFound ? rest : rest.substr(dot + 1);
    if (dot != kNotFound) parts.owner = rest.substr(0, dot);
    parts.link = text.substr(at + 1);
    return parts;
  }
  size_t dot = find_unquoted(text, '.', true);
  if (dot != kNotFound) {
    parts.table = text.substr(dot + 1);
    std::string_view rest = text.substr(0, dot);
    size_t split = find_unquoted(rest, '.', false);
    if (split == kNotFound) split = find_unquoted(rest, ':', false);
    if (split == kNotFound) {
      parts.owner = rest;
    } else {
      parts.qualifier = rest.substr(0, split);
      parts.owner = rest.substr(split + 1);
    }
    return parts;
  }
  size_t colon = find_unquoted(text, ':', false);
  if (colon != kNotFound) {
    parts.qualifier = text.substr(0, colon);
    parts.table = text.substr(colon + 1);
    return parts;
  }
  parts.table = text;
  return parts;
}

int table_name_add(PT_Node* reference, GA_Array* tables, int keep_qualifier) {
  // The first qualified table name below the reference is taken as the table. A reference without
  // one gives kScrMissingNode, and nothing is appended.
  PT_Node* name = PT_FirstBelow(reference, kPtQualifiedTableName);
  if (name == nullptr) return kScrMissingNode;
  PT_Node* correlation = PT_FirstBelow(reference, kPtCorrelationName);
  TableParts parts = split_table_text(PT_Text(name));
  std::string_view correlation_text = correlation != nullptr ? PT_Text(correlation) : "";
  // "t@lnk" scans as a name and an "@" identifier, which the grammar takes
  // for a correlation name: it is the table's database link.
  if (parts.link.empty() && !correlation_text.empty() && correlation_text[0] == '@') {
    parts.link = correlation_text.substr(1);
    correlation_text = {};
  }
  SCR_TableName entry;
  // When keep_qualifier is 0 the qualifier is stored as an empty string, not as null, so each of
  // the five fields is always a string.
  entry.qualifier = copy_string(keep_qualifier != 0 ? parts.qualifier : std::string_view());
  entry.owner = copy_string(parts.owner);
  entry.table = copy_string(parts.table);
  entry.correlation = copy_string(correlation_text);
  entry.link = copy_string(parts.link);
  // All five copies must succeed. On a failed copy or a failed append, SCR_TableNameFree releases
  // whichever strings were made.
  bool complete = entry.qualifier != nullptr && entry.owner != nullptr && entry.table != nullptr &&
                  entry.correlation != nullptr && entry.link != nullptr;
  if (complete && GA_Append(tables, &entry) != 0) return kScrOk;
  SCR_TableNameFree(&entry);
  return kScrNoMemory;
}

int collect_tables(PT_Node* from_list, GA_Array* tables, int keep_qualifier) {
  GA_Array* references = GA_Create(sizeof(PT_Node*));
  if (references == nullptr) return kScrNoMemory;
  // PT_Walk starts at the list's first child and follows all its siblings, so every FROM item is
  // searched. References inside subqueries are collected as well.
  PT_Walk(from_list->first_child, PT_CollectKind, kPtTableRef, references);
  // A FROM list without a table reference gives kScrMissingNode. Entries added before a failure
  // stay in tables.
  int rc = references->count == 0 ? kScrMissingNode : kScrOk;
  for (uint32_t i = 0; rc == kScrOk && i < references->count; ++i) {
    rc = table_name_add(PT_At(references, i), tables, keep_qualifier);
  }
  GA_Destroy(&references, nullptr);
  return rc;
}

// ---- select items ----------------------------------------------------------------

// "a.*, b.*" for the items of a FROM list, each named as a query names its
// columns: by correlation name, else by the table as written (a database
// link included).
struct StarNames {
  // text gathers the "name.*" pieces. failed marks a FROM item for which no name could be found.
  std::string text;
  bool failed = false;
};

// A table reference adds its correlation name, or when it has none the table as written. A
// correlation name that starts with "@" is a link, so "t@lnk" adds "t@lnk.*". A derived table adds
// its correlation name. Qualified joins are descended to reach their references, and other nested
// queries are skipped. An empty name sets failed and ends the chain.
int star_names_visitor(PT_Node* node, uint32_t, void* context) {
  auto* names = static_cast<StarNames*>(context);
  std::string_view name;
  std::string_view link;
  if (node->kind == kPtTableRef) {
    PT_Node* table = PT_FirstBelow(node, kPtQualifiedTableName);
    PT_Node* correlation = PT_FirstBelow(node, kPtCorrelationName);
    std::string_view alias = correlation != nullptr ? PT_Text(correlation) : "";
    if (!alias.empty() && alias[0] == '@') link = alias;  // "t@lnk"
    name = !alias.empty() && link.empty() ? alias : (table != nullptr ? PT_Text(table) : "");
  } else if (is_nested_query(node) && node->kind == kPtJoinedTable) {
    PT_Node* correlation = PT_FirstBelow(node, kPtCorrelationName);
    name = correlation != nullptr ? PT_Text(correlation) : "";
  } else {
    return is_nested_query(node) ? kPtSkipChildren : kPtDescend;
  }
  if (name.empty()) {
    names->failed = true;
    return 0;
  }
  if (!names->text.empty()) names->text += ", ";
  names->text.append(name).append(link).append(".*");
  return kPtSkipChildren;
}

// items receives the node pointers. failed marks an append that did not succeed.
struct ItemSearch {
  GA_Array* items;
  bool failed;
};

// Each select item is appended and its children are skipped, so items of subqueries inside an item
// are never collected. A failed append stops the walk of the chain.
int own_item_visitor(PT_Node* node, uint32_t, void* context) {
  auto* search = static_cast<ItemSearch*>(context);
  if (node->kind != kPtSelectItem) return kPtDescend;
  if (GA_Append(search->items, &node) != 0) return kPtSkipChildren;
  search->failed = true;
  return 0;
}

// An item counts as an expression when its text opens with a parenthesis or when it holds an
// aggregate, a function call or a function escape anywhere below it.
bool is_expression_primary(PT_Node* primary) {
  return PT_Text(primary)[0] == '(' || PT_Holds(primary, kPtAggregateCall) ||
         PT_Holds(primary, kPtFunctionCall) || PT_Holds(primary, kPtFunctionEscape);
}

// Classifies a select item by its chain of single children: expression (3)
// or plain column (4, with the name fields split from the reference).
int classify_item(PT_Node* item, KS_KeyColDesc* desc) {
  // Each level marks the item as an expression first, and only a column reference reached through
  // single children changes it to a plain column. For example "t.c" becomes column c of table t.
  // "-c" is an expression because the factor's text holds "-". "5" or "?" reaches a non-column
  // primary and stays an expression. A primary that holds a scalar expression repeats the loop one
  // level down.
  PT_Node* expression = item->first_child;
  for (;;) {
    if (expression == nullptr || expression->kind != kPtScalarExp) return kScrMissingNode;
    PT_Node* term = expression->first_child;
    desc->item_kind = kItemExpression;
    // More than one operand, or a CASE expression.
    if (expression->child_count > 1 || term == nullptr || term->kind != kPtTerm) return kScrOk;
    if (term->child_count > 1) return kScrOk;
    PT_Node* factor = term->first_child;
    if (factor == nullptr || factor->kind != kPtFactor) return kScrMissingNode;
    if (std::strpbrk(PT_Text(factor), "+-") != nullptr) return kScrOk;
    PT_Node* primary = factor->first_child;
    if (primary == nullptr || primary->kind != kPtPrimary) return kScrMissingNode;
    if (is_expression_primary(primary)) return kScrOk;
    PT_Node* inner = primary->first_child;
    if (inner != nullptr && inner->kind == kPtScalarExp) {
      expression = inner;
      continue;
    }
    if (inner == nullptr || inner->kind != kPtColumnRef) return kScrOk;  // literal, ?, USER
    desc->item_kind = kItemColumn;
    split_column_name(PT_Text(inner), desc->column_name, desc->table_name, desc->correlation_name,
                      desc->owner_name, desc->qualifier_name);
    return kScrOk;
  }
}

int describe_item(PT_Node* item, KS_KeyColDesc* desc) {
  // A "t.*" item, whose first child is a qualified table name, describes all columns of t.
  PT_Node* first = item->first_child;
  if (first != nullptr && first->kind == kPtQualifiedTableName) {
    desc->item_kind = kItemTableColumns;
    copy_field(desc->table_name, kScrNameBytes, PT_Text(first));
    return kScrOk;
  }
  // column_name first gets the item's whole text. For a plain column, classify_item overwrites it
  // with the column part alone.
  copy_field(desc->column_name, kScrNameBytes, PT_Text(item));
  return classify_item(item, desc);
}

// ---- ORDER BY items --------------------------------------------------------------

int describe_order_item(SCR_Analysis* record, PT_Node* item, scs_OrderCol* entry) {
  // An item without a direction node gives kScrMissingNode. The integer test comes first, so an
  // item holding a number is a position and is not read as a column.
  PT_Node* direction = PT_FirstBelow(item, kPtDirection);
  if (direction == nullptr) return kScrMissingNode;
  entry->descending = holds_desc(direction) ? 1 : 0;
  PT_Node* number = PT_FirstBelow(item, kPtInteger);
  if (number != nullptr) {
    set_flag(record, kScrOrderByPosition, true);
    // A too-large position saturates at UINT32_MAX.
    entry->position = decimal_value(PT_Text(number));
    return kScrOk;
  }
  PT_Node* reference = PT_FirstBelow(item, kPtColumnRef);
  if (reference == nullptr) return kScrMissingNode;
  // The full reference text is kept so that SCR_OrderByNumbersToNames can write it in place of a
  // position.
  copy_field(entry->column_text, kScrOrderTextBytes, PT_Text(reference));
  split_column_name(PT_Text(reference), entry->column_name, entry->table_name,
                    entry->correlation_name, entry->owner_name, entry->qualifier_name);
  return kScrOk;
}

// Elements may be larger than scs_OrderCol, as append_prefix allows, but each element begins with
// one.
const scs_OrderCol* order_entry_at(const GA_Array* orders, uint32_t index) {
  return static_cast<const scs_OrderCol*>(GA_At(orders, index));
}

}  // namespace

// Searches from the node without entering nested queries, but it does enter UNION parts. A null
// from gives null.
PT_Node* scr_FindInQuery(PT_Node* from, uint32_t kind) {
  ScopedSearch search{from, true, nullptr};
  PT_VisitAndWalk(from, find_in_query_visitor, kind, &search);
  return search.found;
}

// Like scr_FindInQuery, but UNION parts are not entered either, so only the core's own clauses are
// found.
PT_Node* scr_FindInCore(PT_Node* from, uint32_t kind) {
  ScopedSearch search{from, false, nullptr};
  PT_VisitAndWalk(from, find_in_query_visitor, kind, &search);
  return search.found;
}

// Returns kScrNoMemory when an append failed. Items appended before the failure stay in items.
int scr_SelectItemsOf(PT_Node* select_list, GA_Array* items) {
  ItemSearch search{items, false};
  PT_VisitAndWalk(select_list, own_item_visitor, kPtSelectItem, &search);
  return search.failed ? kScrNoMemory : kScrOk;
}

// ---- records and the parse protocol ---------------------------------------------

void SCR_Init(SCR_Analysis* record) {
  *record = SCR_Analysis{};
}

// release_texts_and_tree destroys the tree, and the kind of -1 stays until SCR_Parse sets it back
// to 0.
void SCR_Free(SCR_Analysis* record) {
  release_texts_and_tree(record);
  record->kind = -1;
  record->flags = 0;
}

// A null text parses as an empty one. Leading white space is skipped, so the stored statement
// starts at its first token. The earlier tree and texts are released first, so a record can be
// parsed again.
int SCR_Parse(SCR_Analysis* record, const char* text) {
  if (text == nullptr) text = "";
  while (is_parse_space(*text)) ++text;
  release_texts_and_tree(record);
  record->flags = 0;
  record->kind = 0;
  record->statement = copy_string(text);
  if (record->statement == nullptr) return kScrNoMemory;

  // The engine finds its edits by these bytes: a statement must not bring
  // its own.
  if (std::strstr(record->statement, kScrEditMarker) != nullptr) {
    record->error_message = copy_string("statement text holds the reserved bytes 01 01 01");
    return kScrSyntaxError;
  }
  PT_Node* root = nullptr;
  // On a syntax error the parser's message and position stay in the record, and the root stays
  // null.
  int result =
      scsql_ParseText(record->statement, &root, &record->error_message, &record->error_position);
  if (result != kParseOk) return kScrSyntaxError;
  record->root = root;
  record->kind = static_cast<int32_t>(root->kind);
  // Every inner node's text is built now, so later edits and lookups read current texts.
  return regenerate(record);
}

// Only queries get flags. The steps run in order and stop at the first failure. Flags not yet
// reached stay cleared, since SCR_Parse zeroed them all.
int SCR_AnalyseSQL(SCR_Analysis* record, const char* text, int parse_only, int keep_qualifier) {
  int rc = SCR_Parse(record, text);
  if (rc != kScrOk || parse_only != 0 || record->kind != kPtQuery) return rc;
  rc = flag_order_by(record);
  if (rc == kScrOk) rc = flag_clause(record, kPtGroupBy, kScrHasGroupBy);
  if (rc == kScrOk) rc = flag_clause(record, kPtUnion, kScrHasUnion);
  if (rc == kScrOk) rc = flag_join(record, keep_qualifier);
  if (rc == kScrOk) rc = flag_aggregate(record);
  if (rc == kScrOk) rc = flag_distinct(record);
  // Searched from the root, so a join side inside any subquery also marks an outer join.
  if (rc == kScrOk) set_flag(record, kScrOuterJoin, PT_Holds(record->root, kPtJoinSide));
  return rc;
}

// ---- tables ----------------------------------------------------------------------

int SCR_TablesGet(SCR_Analysis* record, GA_Array* tables, int keep_qualifier) {
  // The element size must match exactly, unlike append_prefix. Entries are appended after any that
  // are already there.
  if (tables == nullptr || tables->elem_size != sizeof(SCR_TableName)) return kScrMissingNode;
  QueryChain chain;
  int rc = query_chain(record, &chain);
  if (rc != kScrOk) return rc;
  PT_Node* from_list = scr_FindInCore(chain.from, kPtFromList);
  if (from_list == nullptr) return kScrOk;
  return collect_tables(from_list, tables, keep_qualifier);
}

// The fields are reset after freeing, so freeing the same element twice is harmless.
void SCR_TableNameFree(void* element) {
  auto* entry = static_cast<SCR_TableName*>(element);
  std::free(entry->qualifier);
  std::free(entry->owner);
  std::free(entry->table);
  std::free(entry->correlation);
  std::free(entry->link);
  *entry = SCR_TableName{};
}

// ---- rewrites ----------------------------------------------------------------------

int SCR_SelectListToMarker(SCR_Analysis* record) {
  // The whole select list, children included, becomes a leaf that holds only the edit marker.
  // SCR_MarkerSplice later puts the engine's columns there.
  QueryChain chain;
  int rc = query_chain(record, &chain);
  PT_Node* list = rc == kScrOk ? scr_FindInCore(chain.core, kPtSelectList) : nullptr;
  if (list == nullptr) return kScrMissingNode;
  PT_MakeLeaf(list);
  PT_SetText(list, kScrEditMarker);
  return regenerate(record);
}

int SCR_SelectListEndToMarker(SCR_Analysis* record) {
  QueryChain chain;
  int rc = query_chain(record, &chain);
  PT_Node* list = rc == kScrOk ? scr_FindInCore(chain.core, kPtSelectList) : nullptr;
  if (list == nullptr) return kScrMissingNode;
  // The select list of a "*" query has no template. Its text becomes, for example, "e.*, d.*" with
  // the marker after it, so the engine's columns follow the statement's.
  if (list->tmpl == nullptr) {  // "*": the same columns as "name.*" of each FROM item
    PT_Node* from_list = scr_FindInCore(chain.from, kPtFromList);
    if (from_list == nullptr) return kScrMissingNode;
    StarNames names;
    PT_Walk(from_list->first_child, star_names_visitor, 0, &names);
    if (names.failed || names.text.empty()) return names.failed ? kScrNoMemory : kScrMissingNode;
    names.text += kScrEditMarker;
    PT_SetText(list, names.text.c_str());
    return regenerate(record);
  }
  size_t len = std::strlen(list->tmpl);
  // sizeof kScrEditMarker includes the NUL, so the second copy also ends the new template.
  // PT_SetTemplate keeps its own copy, and the buffer is freed right after.
  auto* tmpl = static_cast<char*>(std::malloc(len + sizeof kScrEditMarker));
  if (tmpl == nullptr) return kScrNoMemory;
  std::memcpy(tmpl, list->tmpl, len);
  std::memcpy(tmpl + len, kScrEditMarker, sizeof kScrEditMarker);
  PT_SetTemplate(list, tmpl);
  std::free(tmpl);
  return regenerate(record);
}

// Turns the query's WHERE into a place for the engine's condition. For example "WHERE a=1" becomes
// "WHERE 01 01 01 AND (a=1)". With no WHERE clause, the leaf's text becomes the bare marker.
int SCR_WhereToMarker(SCR_Analysis* record) {
  QueryChain chain;
  int rc = query_chain(record, &chain);
  PT_Node* where = rc == kScrOk ? scr_FindInCore(chain.from, kPtWhere) : nullptr;
  if (where == nullptr) return kScrMissingNode;
  if (where->tmpl != nullptr) {
    PT_Node* clause = PT_FirstBelow(where, kPtWhereClause);
    if (clause == nullptr) return kScrMissingNode;
    set_flag(record, kScrHasWhere, true);
    // The statement's own condition follows the engine's, in parentheses.
    PT_SetTemplate(clause, "WHERE \x01\x01\x01 AND (" PT_ARG1 ")");
  } else {
    set_flag(record, kScrHasWhere, false);
    PT_SetText(where, kScrEditMarker);
  }
  return regenerate(record);
}

int SCR_OrderByToMarker(SCR_Analysis* record) {
  // flag_order_by returns kScrMissingNode when the query has no ORDER BY node, so the search that
  // follows it always finds one.
  int rc = flag_order_by(record);
  if (rc != kScrOk) return rc;
  PT_Node* order = scr_FindInQuery(PT_First(record->root, kPtQuery), kPtOrderBy);
  if (order->tmpl == nullptr) {
    PT_SetText(order, kScrEditMarker);
    return regenerate(record);
  }
  PT_Node* clause = PT_FirstBelow(order, kPtOrderByClause);
  if (clause == nullptr) return kScrMissingNode;
  // No separator: the engine's text brings its own.
  size_t len = std::strlen(clause->tmpl);
  auto* tmpl = static_cast<char*>(std::malloc(len + sizeof kScrEditMarker));
  if (tmpl == nullptr) return kScrNoMemory;
  std::memcpy(tmpl, clause->tmpl, len);
  std::memcpy(tmpl + len, kScrEditMarker, sizeof kScrEditMarker);
  PT_SetTemplate(clause, tmpl);
  std::free(tmpl);
  return regenerate(record);
}

int SCR_OrderByReverse(SCR_Analysis* record) {
  // The search starts at the root and does not enter nested queries. Items without a direction are
  // passed over and reported only after the others are toggled and the tree is regenerated.
  PT_Node* order = scr_FindInQuery(record->root, kPtOrderBy);
  if (order == nullptr) return kScrMissingNode;
  GA_Array* items = collect(order, kPtOrderItem);
  if (items == nullptr) return kScrNoMemory;
  bool complete = items->count > 0;
  for (uint32_t i = 0; i < items->count; ++i) {
    PT_Node* direction = PT_FirstBelow(PT_At(items, i), kPtDirection);
    if (direction == nullptr) {
      complete = false;
      continue;
    }
    // DESC becomes empty text and anything else becomes DESC. For example "a, b DESC" turns into
    // "a DESC, b", and an explicit "ASC" turns into "DESC".
    PT_SetText(direction, holds_desc(direction) ? "" : "DESC");
  }
  GA_Destroy(&items, nullptr);
  int rc = regenerate(record);
  if (rc != kScrOk) return rc;
  return complete ? kScrOk : kScrMissingNode;
}

// Writes each ORDER BY position back as the column text that describe_order_item stored for it.
// For example "ORDER BY 2", with an entry at position 2 and text "t.b", becomes "ORDER BY t.b".
int SCR_OrderByNumbersToNames(SCR_Analysis* record, const GA_Array* orders) {
  if (orders == nullptr || orders->elem_size < sizeof(scs_OrderCol)) return kScrMissingNode;
  if (orders->count == 0) return kScrOk;
  PT_Node* clause = scr_FindInQuery(record->root, kPtOrderByClause);
  if (clause == nullptr) return kScrMissingNode;
  GA_Array* numbers = collect(clause, kPtInteger);
  if (numbers == nullptr) return kScrNoMemory;
  int rc = kScrOk;
  for (uint32_t i = 0; rc == kScrOk && i < numbers->count; ++i) {
    PT_Node* number = PT_At(numbers, i);
    // Each number starts as unmatched. A non-digit text or a position with no entry ends the loop
    // with kScrMissingNode. Texts replaced before that stay, but the tree is not regenerated.
    rc = kScrMissingNode;
    if (!std::isdigit(static_cast<unsigned char>(PT_Text(number)[0]))) break;
    uint32_t position = decimal_value(PT_Text(number));
    for (uint32_t k = 0; k < orders->count; ++k) {
      const scs_OrderCol* entry = order_entry_at(orders, k);
      if (entry->position != position) continue;
      PT_SetText(number, entry->column_text);
      rc = kScrOk;
      break;
    }
  }
  GA_Destroy(&numbers, nullptr);
  return rc == kScrOk ? regenerate(record) : rc;
}

// The parts are found in the query's own core, but PT_Holds then looks all the way down, so a "?"
// in a subquery of the select list or the FROM list also counts.
bool SCR_MarkersBeforeWhere(SCR_Analysis* record) {
  QueryChain chain;
  if (query_chain(record, &chain) != kScrOk) return false;
  for (uint32_t kind : {kPtSelectHead, kPtSelectList}) {
    PT_Node* part = scr_FindInCore(chain.core, kind);
    if (part != nullptr && PT_Holds(part, kPtParam)) return true;
  }
  PT_Node* from_list = scr_FindInCore(chain.from, kPtFromList);
  return from_list != nullptr && PT_Holds(from_list, kPtParam);
}

// ---- lists -------------------------------------------------------------------------

int SCR_OrderByColsGet(SCR_Analysis* record, GA_Array* orders) {
  // One scratch entry is zeroed before each item, so no field carries over. describe_order_item
  // may set kScrOrderByPosition on the record. The loop stops at the first failure, and entries
  // appended before it stay in orders.
  PT_Node* order = scr_FindInQuery(record->root, kPtOrderBy);
  if (order == nullptr) return kScrMissingNode;
  GA_Array* items = collect(order, kPtOrderItem);
  if (items == nullptr) return kScrNoMemory;
  int rc = items->count > 0 ? kScrOk : kScrMissingNode;
  auto* entry = static_cast<scs_OrderCol*>(std::malloc(sizeof(scs_OrderCol)));
  if (entry == nullptr) rc = kScrNoMemory;
  for (uint32_t i = 0; rc == kScrOk && i < items->count; ++i) {
    std::memset(entry, 0, sizeof *entry);
    rc = describe_order_item(record, PT_At(items, i), entry);
    if (rc == kScrOk) rc = append_prefix(orders, entry, sizeof *entry);
  }
  std::free(entry);
  GA_Destroy(&items, nullptr);
  return rc;
}

int SCR_SelectColsGet(SCR_Analysis* record, GA_Array* columns) {
  // Starts at the root and enters neither UNIONs nor nested queries, so this is the select list of
  // the first core.
  PT_Node* list = scr_FindInCore(record->root, kPtSelectList);
  if (list == nullptr) return kScrMissingNode;
  KS_KeyColDesc desc{};
  // A bare "*" list gives a single all-columns entry and no item entries.
  if (std::strcmp(PT_Text(list), "*") == 0) {
    desc.item_kind = kItemAllColumns;
    return append_prefix(columns, &desc, sizeof desc);
  }
  GA_Array* items = GA_Create(sizeof(PT_Node*));
  if (items == nullptr) return kScrNoMemory;
  int rc = scr_SelectItemsOf(list, items);
  if (rc == kScrOk && items->count == 0) rc = kScrMissingNode;
  for (uint32_t i = 0; rc == kScrOk && i < items->count; ++i) {
    // desc is reset for each item, so name fields from an earlier item never carry over.
    desc = KS_KeyColDesc{};
    rc = describe_item(PT_At(items, i), &desc);
    if (rc == kScrOk) rc = append_prefix(columns, &desc, sizeof desc);
  }
  GA_Destroy(&items, nullptr);
  return rc;
}

// ---- the marker splice ---------------------------------------------------------

int SCR_MarkerSplice(const char* text, const char* piece, char** out_text) {
  *out_text = nullptr;
  // Only the first marker is replaced, and text itself is left unchanged. For example "SELECT a"
  // with the marker, then " FROM t", spliced with piece ", b" gives "SELECT a, b FROM t".
  const char* marker = std::strstr(text, kScrEditMarker);
  if (marker == nullptr) return kScrMissingNode;
  size_t head = static_cast<size_t>(marker - text);
  size_t marker_len = sizeof kScrEditMarker - 1;
  size_t tail = std::strlen(marker + marker_len);
  size_t piece_len = std::strlen(piece);
  // The head, the piece, the tail and one NUL, in a new buffer that the caller frees. *out_text
  // stays null on failure.
  auto* spliced = static_cast<char*>(std::malloc(head + piece_len + tail + 1));
  if (spliced == nullptr) return kScrNoMemory;
  std::memcpy(spliced, text, head);
  std::memcpy(spliced + head, piece, piece_len);
  std::memcpy(spliced + head + piece_len, marker + marker_len, tail + 1);
  *out_text = spliced;
  return kScrOk;
}

}  // namespace vnh
