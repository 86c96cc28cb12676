// Parameter description by parse (see sqa.h).
//
// Groups, in order: helpers; collectors (tables, assignments, predicates);
// the describe statement; one analysis per statement kind; the entry points.
// A statement part that cannot be used (a missing node, no memory) is left
// without a describe statement; statements built before stay.
#include "sql/sqa.h"

#include <cstdlib>
#include <cstring>

#include "runtime/mpl.h"
#include "runtime/strutil.h"

namespace vnh {

namespace {

// ---- helpers -------------------------------------------------------------------

bool marked(PT_Node* node) {
  // True only for a non-null node in which PT_Holds finds kPtParam, so callers may pass missing
  // children and get false.
  return node != nullptr && PT_Holds(node, kPtParam);
}

// The node pointer itself is stored and may be null; a null entry is later written as the
// placeholder text instead of a column.
int add_entry(GA_Array* entries, PT_Node* node) {
  return GA_Append(entries, &node) != 0 ? kScrOk : kScrNoMemory;
}

const char* text_at(const GA_Array* texts, uint32_t index) {
  return *GA_Get<char*>(texts, index);
}

// On success tables owns the heap copy; if the copy or the append fails, the copy is freed
// (freeing null does nothing) and kScrNoMemory is returned.
int add_table_text(GA_Array* tables, const char* text) {
  char* copy = nullptr;
  (void)str_copy_n(&copy, text, kNulTerminated);  // always 0; copy null without memory
  if (copy != nullptr && GA_Append(tables, &copy) != 0) return kScrOk;
  std::free(copy);
  return kScrNoMemory;
}

// The element destructor of the table-text arrays.
void sqa_FreeElem(void* element) {
  // Each element holds a char* stored by add_table_text, so the element is dereferenced once
  // before the string is freed.
  std::free(*static_cast<char**>(element));
}

// The predicates of a search condition, not those of subqueries.
int own_predicate_visitor(PT_Node* node, uint32_t, void* context) {
  // Skipping a subquery's children keeps its predicates out of the list, so they add no entries to
  // this part.
  if (node->kind == kPtSubquery) return kPtSkipChildren;
  if (node->kind != kPtPredicate) return kPtDescend;
  // Each predicate is recorded and the walk still descends; 0 is returned instead when the append
  // fails.
  return GA_Append(static_cast<GA_Array*>(context), &node) != 0 ? kPtDescend : 0;
}

// Working arrays of one describe statement.
struct PartArrays {
  // tables owns its strings and frees them through sqa_FreeElem; entries only borrows tree nodes.
  // Either create may fail, so callers check ready() first.
  GA_Array* tables = GA_Create(sizeof(char*));      // owned table texts
  GA_Array* entries = GA_Create(sizeof(PT_Node*));  // matched nodes; null: no column
  ~PartArrays() {
    GA_Destroy(&tables, sqa_FreeElem);
    GA_Destroy(&entries, nullptr);
  }
  bool ready() const { return tables != nullptr && entries != nullptr; }
};

// ---- collectors ----------------------------------------------------------------

// Texts of the table references of node's own FROM list.
int sqa_TablesCollect(PT_Node* node, GA_Array* tables) {
  // Without a FROM list the part gets no table texts and still returns kScrOk.
  PT_Node* list = scr_FindInCore(node, kPtFromList);
  if (list == nullptr) return kScrOk;
  GA_Array* references = GA_Create(sizeof(PT_Node*));
  if (references == nullptr) return kScrNoMemory;
  PT_Walk(list->first_child, PT_CollectKind, kPtTableRef, references);
  // A FROM list that yields no table reference leaves the part unusable, so it gets no describe
  // statement.
  int rc = references->count > 0 ? kScrOk : kScrMissingNode;
  // Texts are copied in list order and the loop stops at the first failed copy; texts already
  // appended stay owned by tables.
  for (uint32_t i = 0; rc == kScrOk && i < references->count; ++i) {
    rc = add_table_text(tables, PT_Text(PT_At(references, i)));
  }
  GA_Destroy(&references, nullptr);
  return rc;
}

// Column names of the assignments whose value holds a marker.
int sqa_SetParamsCollect(PT_Node* assignments, GA_Array* entries) {
  // Anything other than an assignment-list node makes the whole part unusable.
  if (assignments == nullptr || assignments->kind != kPtAssignmentList) return kScrMissingNode;
  GA_Array* found = GA_Create(sizeof(PT_Node*));
  if (found == nullptr) return kScrNoMemory;
  PT_VisitAndWalk(assignments, PT_CollectKind, kPtAssignment, found);
  int rc = kScrOk;
  for (uint32_t i = 0; rc == kScrOk && i < found->count; ++i) {
    // The first child of each assignment must be its column name and the next sibling its value:
    // for SET a = ?, b = 3 only the node of a is added.
    PT_Node* column = PT_At(found, i)->first_child;
    if (column == nullptr || column->kind != kPtColumnName) {
      rc = kScrMissingNode;
    } else if (marked(column->next_sibling)) {
      rc = add_entry(entries, column);
    }
  }
  GA_Destroy(&found, nullptr);
  return rc;
}

// Comparison, LIKE and quantified comparison: the operand facing a marker.
int facing_operand(PT_Node* a, PT_Node* b, bool b_may_be_query, GA_Array* entries) {
  // A missing operand stops the part; when both sides hold a marker neither is added, since no
  // column faces either.
  if (a == nullptr || b == nullptr) return kScrMissingNode;
  if (b_may_be_query) {
    // A marker in a subquery is the subquery's own business.
    if (marked(b) && b->kind != kPtSubquery) return marked(a) ? kScrOk : add_entry(entries, a);
    // Reached when b has no marker or is a subquery: a marked a then faces b, and a subquery entry
    // is written as the placeholder.
    return marked(a) ? add_entry(entries, b) : kScrOk;
  }
  // Either side may face the other: for col LIKE ? and for ? LIKE col the entry is col.
  if (marked(a)) return marked(b) ? kScrOk : add_entry(entries, b);
  return marked(b) ? add_entry(entries, a) : kScrOk;
}

int between_rule(PT_Node* x, PT_Node* low, PT_Node* high, GA_Array* entries) {
  if (x == nullptr || low == nullptr || high == nullptr) return kScrMissingNode;
  // With all three operands marked there is no column to face, so nothing is added.
  if (marked(x) && marked(low) && marked(high)) return kScrOk;
  // facing stays x unless x is marked; then low faces, or high when low is marked too. c BETWEEN ?
  // AND ? adds c twice; ? BETWEEN ? AND h adds h twice, once for each marker.
  PT_Node* facing = x;
  int rc = kScrOk;
  if (marked(x)) {
    facing = marked(low) ? high : low;
    rc = add_entry(entries, facing);
  }
  if (rc == kScrOk && marked(low)) rc = add_entry(entries, facing);
  if (rc == kScrOk && marked(high)) rc = add_entry(entries, facing);
  return rc;
}

int in_rule(PT_Node* x, PT_Node* set, GA_Array* entries) {
  if (x == nullptr || set == nullptr) return kScrMissingNode;
  // Against a subquery only a marked left operand adds an entry: the subquery node, which is
  // written as the placeholder.
  if (set->kind == kPtSubquery) return marked(x) ? add_entry(entries, set) : kScrOk;
  GA_Array* values = GA_Create(sizeof(PT_Node*));
  if (values == nullptr) return kScrNoMemory;
  PT_VisitAndWalk(set, PT_CollectKind, kPtValue, values);
  int rc = kScrOk;
  if (marked(x)) {
    PT_Node* first = values->count > 0 ? PT_At(values, 0) : nullptr;
    // For ? IN (v1, v2) the first value stands for the marker; an empty list or a marked first
    // value leaves nothing to face and stops the part.
    rc = first == nullptr || marked(first) ? kScrMissingNode : add_entry(entries, first);
  } else {
    for (uint32_t i = 0; rc == kScrOk && i < values->count; ++i) {
      // For c IN (?, 1, ?) x is added once per marked value, giving two entries of c.
      if (marked(PT_At(values, i))) rc = add_entry(entries, x);
    }
  }
  GA_Destroy(&values, nullptr);
  return rc;
}

int predicate_rule(PT_Node* predicate, GA_Array* entries) {
  PT_Node* p = predicate->first_child;
  if (p == nullptr) return kScrMissingNode;
  switch (p->kind) {
    case kPtComparison:
      // Only a comparison passes b_may_be_query, so only its right operand is treated as a
      // possible subquery.
      return facing_operand(PT_Child(p, 0), PT_Child(p, 2), true, entries);
    case kPtLike:
      return facing_operand(PT_Child(p, 0), PT_Child(p, 1), false, entries);
    case kPtQuantified:
      return facing_operand(PT_Child(p, 0), PT_Child(p, 3), false, entries);
    case kPtBetween:
      return between_rule(PT_Child(p, 0), PT_Child(p, 1), PT_Child(p, 2), entries);
    case kPtIn:
      return in_rule(PT_Child(p, 0), PT_Child(p, 1), entries);
    case kPtNullTest:
      if (p->first_child == nullptr) return kScrMissingNode;
      // IS NULL on a marker has no column to face, so a null entry is added and written as the
      // placeholder.
      return marked(p->first_child) ? add_entry(entries, nullptr) : kScrOk;
    // These forms add no entries and leave the part usable.
    default:  // EXISTS, outer-join predicates
      return kScrOk;
  }
}

int predicates_collect(PT_Node* condition, GA_Array* entries) {
  GA_Array* predicates = GA_Create(sizeof(PT_Node*));
  if (predicates == nullptr) return kScrNoMemory;
  // Predicates are gathered first and handled in the walk's order, so entries follow the order in
  // which the walk meets them.
  PT_VisitAndWalk(condition, own_predicate_visitor, kPtPredicate, predicates);
  int rc = kScrOk;
  // The first failing predicate ends the loop; entries added before it stay, but the caller then
  // builds no statement.
  for (uint32_t i = 0; rc == kScrOk && i < predicates->count; ++i) {
    rc = predicate_rule(PT_At(predicates, i), entries);
  }
  GA_Destroy(&predicates, nullptr);
  return rc;
}

// Markers of node's own WHERE clause.
int sqa_WhereParamsCollect(PT_Node* node, GA_Array* entries) {
  PT_Node* where = scr_FindInCore(node, kPtWhereClause);
  // A missing WHERE clause is not an error; it just adds no entries.
  return where != nullptr ? predicates_collect(where, entries) : kScrOk;
}

int having_params_collect(PT_Node* core, GA_Array* entries) {
  PT_Node* having = scr_FindInCore(core, kPtHaving);
  // The HAVING node is used only when its tmpl is set; otherwise it adds nothing.
  return having != nullptr && having->tmpl != nullptr ? predicates_collect(having, entries)
                                                      : kScrOk;
}

// ---- the describe statement ------------------------------------------------------

void grow_text(MemPool* builder, const char* text) {
  mpl_grow(builder, text, std::strlen(text));
}

// Bare column names of an UPDATE are written with the first table in front.
void write_qualified(MemPool* builder, PT_Node* node, const char* table) {
  // A column name without a table name gets "table." in front: with first table T, a becomes T.a
  // while U.b stays as written.
  if (table != nullptr && PT_Holds(node, kPtColumnName) && !PT_Holds(node, kPtTableName)) {
    grow_text(builder, table);
    mpl_putc(builder, '.');
  }
  grow_text(builder, PT_Text(node));
}

// An aggregate among several entries: its argument alone, or 1 for COUNT.
bool write_aggregate(MemPool* builder, PT_Node* call, const char* table) {
  PT_Node* name = call->first_child;
  // A call without a name node is treated as COUNT.
  const char* word = name != nullptr ? PT_Text(name) : "COUNT";
  // COUNT becomes the literal 1, whatever its argument.
  if (str_casecmp(word, "COUNT") == 0) {
    mpl_putc(builder, '1');
    return true;
  }
  static const char* const kOnArgument[] = {"SUM", "AVG", "MAX", "MIN"};
  PT_Node* argument = PT_Child(call, 1);
  for (const char* aggregate : kOnArgument) {
    // SUM(x) is written (x), with x qualified like any other column; an aggregate without an
    // argument node is not matched.
    if (str_casecmp(word, aggregate) != 0 || argument == nullptr) continue;
    mpl_putc(builder, '(');
    write_qualified(builder, argument, table);
    mpl_putc(builder, ')');
    return true;
  }
  // Other aggregates return false, so write_entry writes the entry's whole text.
  return false;
}

void write_entry(const SQA_Context* context, MemPool* builder, PT_Node* entry, uint32_t entry_count,
                 const char* table) {
  // A null entry and a subquery are both written as the placeholder, or as NULL when no
  // placeholder was given.
  if (entry == nullptr || entry->kind == kPtSubquery) {
    grow_text(builder, context->placeholder != nullptr ? context->placeholder : "NULL");
    return;
  }
  PT_Node* call = PT_FirstBelow(entry, kPtAggregateCall);
  // Aggregates are reduced only when there are two or more entries; a single entry is written as
  // it stands.
  if (call != nullptr && entry_count >= 2 && write_aggregate(builder, call, table)) return;
  write_qualified(builder, entry, table);
}

int add_describe(SQA_Context* context, char* statement) {
  // The array grows by one slot per statement; on failure the old array is kept and the statement,
  // owned by this function from the call, is freed.
  auto** grown = static_cast<char**>(std::realloc(
      context->describe, (static_cast<size_t>(context->describe_count) + 1) * sizeof(char*)));
  if (grown == nullptr) {
    std::free(statement);
    return kScrNoMemory;
  }
  context->describe = grown;
  context->describe[context->describe_count++] = statement;
  return kScrOk;
}

// "SELECT <entries> FROM <tables> WHERE 1=0 " from the part's arrays.
int sqa_BuildDescribeSelect(SQA_Context* context, const PartArrays& part, bool qualify) {
  // A part without entries adds no statement and is not an error.
  if (part.entries->count == 0) return kScrOk;
  // Only the first table is used for qualifying, and only when qualify is set, as in
  // analyse_update.
  const char* first_table = qualify && part.tables->count > 0 ? text_at(part.tables, 0) : nullptr;
  MemPool builder;
  mpl_init(&builder);
  grow_text(&builder, "SELECT ");
  for (uint32_t i = 0; i < part.entries->count; ++i) {
    if (i > 0) grow_text(&builder, ", ");
    // Entries [a, null] over tables [T, U] with placeholder P give "SELECT a, P FROM T, U WHERE
    // 1=0 ".
    write_entry(context, &builder, PT_At(part.entries, i), part.entries->count, first_table);
  }
  grow_text(&builder, " FROM ");
  for (uint32_t i = 0; i < part.tables->count; ++i) {
    if (i > 0) grow_text(&builder, ", ");
    grow_text(&builder, text_at(part.tables, i));
  }
  grow_text(&builder, " WHERE 1=0 ");
  // The terminator goes into the pool so the finished block can be copied as a C string; the copy
  // outlives the pool destroyed next.
  mpl_putc(&builder, '\0');
  char* statement = nullptr;
  (void)str_copy_n(&statement, static_cast<const char*>(mpl_finish(&builder)), kNulTerminated);
  mpl_destroy(&builder);
  if (statement == nullptr) return kScrNoMemory;
  int rc = add_describe(context, statement);
  // The count grows only once the statement is stored, so entries of a dropped statement are not
  // counted.
  if (rc == kScrOk) context->described_columns += static_cast<int32_t>(part.entries->count);
  return rc;
}

// ---- statement kinds ---------------------------------------------------------------

void analyse_delete(SQA_Context* context, PT_Node* statement) {
  // A DELETE describes its own table and WHERE markers; column names stay unqualified.
  PartArrays part;
  if (!part.ready()) return;
  int rc = add_table_text(part.tables, PT_Text(PT_Child(statement, 0)));
  if (rc == kScrOk) rc = sqa_WhereParamsCollect(statement, part.entries);
  if (rc == kScrOk) (void)sqa_BuildDescribeSelect(context, part, false);
}

PT_Node* child_of_kind(PT_Node* node, uint32_t kind) {
  // Only direct children are searched; the first of that kind is returned, or null.
  for (PT_Node* child = node->first_child; child != nullptr; child = child->next_sibling) {
    if (child->kind == kind) return child;
  }
  return nullptr;
}

void analyse_update(SQA_Context* context, PT_Node* statement) {
  PartArrays part;
  if (!part.ready()) return;
  // The target table goes in first so it is the one used for qualifying; tables of the statement's
  // own FROM list follow it.
  int rc = add_table_text(part.tables, PT_Text(PT_Child(statement, 0)));
  if (rc == kScrOk) rc = sqa_TablesCollect(statement, part.tables);
  if (rc == kScrOk) {
    // SET entries are collected before WHERE entries, so the select list holds SET markers first,
    // then WHERE markers.
    rc = sqa_SetParamsCollect(child_of_kind(statement, kPtAssignmentList), part.entries);
  }
  if (rc == kScrOk) rc = sqa_WhereParamsCollect(statement, part.entries);
  if (rc == kScrOk) (void)sqa_BuildDescribeSelect(context, part, true);
}

// One describe statement per SELECT core of the union chain from core.
void sqa_QueryAnalyse(SQA_Context* context, PT_Node* core) {
  while (core != nullptr) {
    // Each core gets fresh arrays, freed at the end of its iteration; a failed allocation ends the
    // whole chain.
    PartArrays part;
    if (!part.ready()) return;
    int rc = sqa_TablesCollect(core, part.tables);
    if (rc == kScrOk) rc = sqa_WhereParamsCollect(core, part.entries);
    if (rc == kScrOk) rc = having_params_collect(core, part.entries);
    // A failed part builds nothing for this core, but the loop still goes on to the next core.
    if (rc == kScrOk) (void)sqa_BuildDescribeSelect(context, part, false);
    PT_Node* next = scr_FindInCore(core, kPtUnion);
    // The chain goes on only through a union node whose tmpl is set; the next core is the first
    // SELECT core below its first child.
    core = next != nullptr && next->tmpl != nullptr
               ? PT_FirstBelow(next->first_child, kPtSelectCore)
               : nullptr;
  }
}

// Entries: column i of the list for each marked node i of sources.
int map_to_columns(const GA_Array* sources, const GA_Array* columns, GA_Array* entries) {
  // Positions pair up: sources (1, ?, ?) with columns (a, b, c) give entries b and c.
  for (uint32_t i = 0; i < sources->count; ++i) {
    if (!marked(PT_At(sources, i))) continue;
    // A marked source with no column at its position makes the part unusable.
    if (i >= columns->count) return kScrMissingNode;
    int rc = add_entry(entries, PT_At(columns, i));
    if (rc != kScrOk) return rc;
  }
  return kScrOk;
}

int set_value_map(SQA_Context* context, const GA_Array* values) {
  auto* map = static_cast<char*>(std::malloc(values->count + 1));
  if (map == nullptr) return kScrNoMemory;
  for (uint32_t i = 0; i < values->count; ++i) map[i] = marked(PT_At(values, i)) ? '?' : 'X';
  map[values->count] = '\0';
  std::free(context->value_map);
  context->value_map = map;
  return kScrOk;
}

// INSERT ... VALUES without a column list: every column of the table.
void describe_whole_table(SQA_Context* context, const char* table, const GA_Array* values) {
  // If the map cannot be made, no statement is added either.
  if (set_value_map(context, values) != kScrOk) return;
  size_t len = std::strlen(table);
  auto* statement = static_cast<char*>(std::malloc(len + 32));
  if (statement == nullptr) return;
  std::memcpy(statement, "SELECT * FROM ", 14);
  std::memcpy(statement + 14, table, len);
  // These twelve bytes are " WHERE 1=0 " with its terminator, so the text uses len + 26 of the len
  // + 32 bytes allocated.
  std::memcpy(statement + 14 + len, " WHERE 1=0 ", 12);
  if (add_describe(context, statement) == kScrOk) {
    // The count is the number of values, not of the table's columns; value_map marks which values
    // hold a marker.
    context->described_columns += static_cast<int32_t>(values->count);
  }
}

void analyse_insert(SQA_Context* context, PT_Node* statement) {
  PT_Node* table = PT_Child(statement, 0);
  PT_Node* column_list = PT_Child(statement, 1);
  PT_Node* source = PT_Child(statement, 2);
  if (table == nullptr || column_list == nullptr || source == nullptr) return;
  // The source counts as a query only when its first child is a SELECT core; otherwise its value
  // nodes are the sources.
  PT_Node* core = source->first_child != nullptr && source->first_child->kind == kPtSelectCore
                      ? source->first_child
                      : nullptr;
  // A column list whose tmpl is null is treated as absent.
  bool has_columns = column_list->tmpl != nullptr;
  // An INSERT ... SELECT without a column list gets no describe statement.
  if (core != nullptr && !has_columns) return;

  PartArrays part;
  GA_Array* columns = GA_Create(sizeof(PT_Node*));
  GA_Array* sources = GA_Create(sizeof(PT_Node*));
  int rc = part.ready() && columns != nullptr && sources != nullptr ? kScrOk : kScrNoMemory;
  if (rc == kScrOk && core == nullptr) {
    PT_VisitAndWalk(source, PT_CollectKind, kPtValue, sources);
    // Without a column list the values are described by the whole table; its result is not
    // checked, and has_columns being false skips the rest.
    if (!has_columns) describe_whole_table(context, PT_Text(table), sources);
  } else if (rc == kScrOk) {
    // Select items are numbered as the columns of the list are.
    PT_Node* list = scr_FindInCore(core, kPtSelectList);
    // Sources then hold the select items, numbered as the columns of the list are.
    if (list != nullptr) rc = scr_SelectItemsOf(list, sources);
  }
  if (rc == kScrOk && has_columns) {
    PT_VisitAndWalk(column_list, PT_CollectKind, kPtColumnRef, columns);
    rc = add_table_text(part.tables, PT_Text(table));
    if (rc == kScrOk) rc = map_to_columns(sources, columns, part.entries);
    if (rc == kScrOk) rc = sqa_BuildDescribeSelect(context, part, false);
    // The INSERT's own statement comes first; the query's WHERE and HAVING markers are described
    // core by core after it.
    if (rc == kScrOk && core != nullptr) sqa_QueryAnalyse(context, core);
  }
  GA_Destroy(&columns, nullptr);
  GA_Destroy(&sources, nullptr);
}

}  // namespace

// ---- entry points -------------------------------------------------------------------

void SQA_Init(SQA_Context* context, const char* placeholder) {
  *context = SQA_Context{};
  // Value-initialising first leaves every pointer null and both counts zero; the placeholder is
  // borrowed, not copied.
  context->placeholder = placeholder;
}

void SQA_Free(SQA_Context* context) {
  // Statements, then the array, are freed and pointers and counts reset, so the context can be
  // analysed again.
  for (int32_t i = 0; i < context->describe_count; ++i) std::free(context->describe[i]);
  std::free(context->describe);
  std::free(context->value_map);
  context->describe = nullptr;
  context->describe_count = 0;
  context->described_columns = 0;
  context->value_map = nullptr;
  SCR_Free(&context->analysis);
}

int SQA_Analyse(SQA_Context* context, const char* text) {
  // Results of an earlier call are released first, so a context can be reused without SQA_Free in
  // between.
  SQA_Free(context);
  int rc = SCR_Parse(&context->analysis, text);
  if (rc == kScrSyntaxError) return rc;
  // Any parse failure other than a syntax error returns kScrOk with no describe statements.
  if (rc != kScrOk) return kScrOk;
  PT_Node* root = context->analysis.root;
  switch (root->kind) {
    case kPtSearchedDelete:
      analyse_delete(context, root);
      break;
    case kPtPositionedUpdate:
    case kPtSearchedUpdate:
      analyse_update(context, root);
      break;
    case kPtQuery:
      // A query starts from its first SELECT core; later cores are reached through the union
      // chain.
      sqa_QueryAnalyse(context, scr_FindInQuery(root, kPtSelectCore));
      break;
    case kPtInsert:
      analyse_insert(context, root);
      break;
    // These kinds leave the context without describe statements and still return kScrOk.
    default:  // positioned DELETE, other and brace statements
      break;
  }
  return kScrOk;
}

}  // namespace vnh
