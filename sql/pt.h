// Parse tree of one SQL statement: nodes, constructors, destruction, walks
// and kind finders.
//
// A statement parsed by the grammar (scsql.y) becomes a tree of PT_Nodes. A
// leaf carries a token text; an inner node carries a template (SQL text with
// the insert-argument control 0xFF 0x01 n for child n) and, after
// regeneration (PT_RegenerateText), the SQL text of its whole subtree. The
// analyses (scr.h, sqa.h) and the scrollable-cursor engine search the tree
// for node kinds, edit texts or templates in place and regenerate again.
//
// Children form a chain through next_sibling, in the order of the template's
// arguments. Every walk here is iterative: a tree may be thousands of levels
// deep (deeply nested parentheses, long OR chains) and walking it must not
// use the call stack.
//
// A tree belongs to one analysis record, which belongs to one cursor: nothing
// here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/array.h"

namespace vnh {

// Node kinds. The numbers are part of the interface: the analyses and the
// scrollable-cursor engine search for them. Kinds 8, 65, 82 and 83 are never
// built.
enum PT_Kind : uint32_t {
  kPtOther = 0,  // statement the grammar does not read (leaf, text empty)
  kPtAggregateName = 1,
  kPtQuantifier = 2,  // ANY / ALL
  kPtFunctionArgs = 3,
  kPtAssignment = 4,
  kPtAssignmentList = 5,
  kPtBetween = 6,
  kPtHexLiteral = 7,
  kPtColumnAlias = 9,
  kPtColumnName = 10,
  kPtColumnRef = 11,
  kPtColumnList = 12,
  kPtComparisonOp = 13,
  kPtComparison = 14,
  kPtCorrelationName = 15,
  kPtCursorName = 16,
  kPtDateLiteral = 17,
  kPtPositionedDelete = 18,
  kPtSearchedDelete = 19,
  kPtParam = 20,  // "?"
  kPtLikeEscapeText = 21,
  kPtExists = 22,
  kPtScalarExp = 23,
  kPtFactor = 24,
  kPtFunctionName = 25,
  kPtIn = 26,
  kPtInner = 27,
  kPtInsert = 28,
  kPtJoinedTable = 29,  // qualified join, derived table, parenthesised join
  kPtJoinType = 30,
  kPtLike = 31,
  kPtLiteral = 32,
  kPtNullTest = 33,
  kPtDateEscape = 34,
  kPtDateTimeEscape = 35,
  kPtEscapeOpen = 36,
  kPtEscapeClose = 37,
  kPtOuterJoinEscape = 38,
  kPtFunctionEscape = 39,
  kPtTimeEscape = 40,
  kPtTimestampEscape = 41,
  kPtSetQuantifier = 42,
  kPtAsWord = 43,
  kPtDirection = 44,
  kPtInsertColumns = 45,  // optional
  kPtTableRef = 46,
  kPtGroupBy = 47,     // optional
  kPtHaving = 48,      // optional
  kPtLikeEscape = 49,  // optional
  kPtOrderBy = 50,     // optional
  kPtOuterWord = 51,
  kPtUnion = 52,  // optional
  kPtSelectHead = 53,
  kPtWhere = 54,  // optional
  kPtOrderByClause = 55,
  kPtJoinSide = 56,  // LEFT, RIGHT, FULL, and the *= / =* operators
  kPtOwnerName = 57,
  kPtLikePattern = 58,
  kPtPredicate = 59,
  kPtPrimary = 60,
  kPtBraceStatement = 61,  // statement opening with "{" (leaf, text empty)
  kPtQualifiedJoin = 62,
  kPtQualifier = 63,  // catalog or database link part
  kPtQualifierPart = 64,
  kPtQuantified = 66,
  kPtFunctionCall = 67,
  kPtSearchCondition = 68,
  kPtSearchedCase = 69,
  kPtSearchedWhenList = 70,
  kPtSearchedWhen = 71,
  kPtSelectCore = 72,
  kPtSelectList = 73,
  kPtQuery = 74,
  kPtSelectItem = 75,
  kPtAggregateCall = 76,
  kPtSimpleCase = 77,
  kPtSimpleWhenList = 78,
  kPtSimpleWhen = 79,
  kPtOrderItem = 80,
  kPtOrderItemList = 81,
  kPtOuterJoinPredicate = 84,
  kPtSubquery = 85,
  kPtFromPart = 86,
  kPtTableName = 87,
  kPtQualifiedTableName = 88,
  kPtFromItem = 89,
  kPtFromList = 90,
  kPtTerm = 91,
  kPtTimeLiteral = 92,
  kPtTimestampLiteral = 93,
  kPtUnionPart = 94,
  kPtInteger = 95,
  kPtPositionedUpdate = 96,
  kPtSearchedUpdate = 97,
  kPtValue = 98,
  kPtValueList = 99,
  kPtInsertSource = 100,
  kPtWhereClause = 101,
};

// One node. An absent optional clause is a leaf of the clause's kind (tmpl
// null); a present one is an inner node of the same kind over the clause.
struct PT_Node {
  PT_Node* first_child = nullptr;   // null for a leaf
  PT_Node* next_sibling = nullptr;  // next child of the same parent
  uint32_t kind = 0;                // PT_Kind
  uint32_t child_count = 0;         // 0 for a leaf
  char* text = nullptr;             // owned (malloc family); null reads as ""
  const char* tmpl = nullptr;       // template, null for a leaf: a grammar constant or
                                    // tmpl_storage; change it with PT_SetTemplate only
  char* tmpl_storage = nullptr;     // owned copy behind tmpl after PT_SetTemplate
};

// The insert-argument control for child n, for building templates.
#define PT_ARG1 "\xff\x01\x01"
#define PT_ARG2 "\xff\x01\x02"
#define PT_ARG3 "\xff\x01\x03"
#define PT_ARG4 "\xff\x01\x04"
#define PT_ARG5 "\xff\x01\x05"
#define PT_ARG6 "\xff\x01\x06"

// ---- construction and destruction ------------------------------------------

// A node of the kind with the template and the given children, linked in
// order (their sibling links are overwritten). The template is not copied:
// it must outlive the node (the grammar passes string constants). Allocation
// never fails (the process ends on exhaustion, as for every small fixed
// record).
PT_Node* PT_NodeNewN(uint32_t kind, const char* tmpl, std::initializer_list<PT_Node*> children);
// A leaf with a copy of the text and no template.
PT_Node* PT_LeafNew(uint32_t kind, const char* text);

using PT_NodeFn = void (*)(PT_Node* node);

// Frees the node's text and owned template (the per-node callback of
// PT_Destroy).
void PT_NodeFree(PT_Node* node);

// Destroys the node *link, its children and its following siblings: for
// each node the callback (if any) runs, then the node is freed. *link is
// cleared. Iterative.
void PT_Destroy(PT_Node** link, PT_NodeFn callback);

// The node's text, "" when it has none.
inline const char* PT_Text(const PT_Node* node) {
  return node->text != nullptr ? node->text : "";
}
// Replaces the node's text with a copy of text (null: empty).
void PT_SetText(PT_Node* node, const char* text);
// Replaces the node's template with a copy of tmpl (null: none).
void PT_SetTemplate(PT_Node* node, const char* tmpl);
// Makes an inner node a leaf: children destroyed, template freed, count 0.
void PT_MakeLeaf(PT_Node* node);

// ---- regeneration ------------------------------------------------------------

// Most bytes one regeneration writes into node texts, all nodes together.
// Every inner node holds the text of its whole subtree, so a deep tree costs
// its text length times its depth; past this budget the regeneration fails
// instead of exhausting memory.
inline constexpr size_t kRegenTextBudget = size_t{64} << 20;

// Rebuilds the text of every inner node bottom-up: its template expanded with
// its children's texts (CatTemplateExpand). Leaves keep their texts. Returns
// 1, or 0 for a null root, no memory, a node with more than 16 children or a
// tree past kRegenTextBudget (texts are then partly rebuilt and must not be
// used). Takes no lock: the string builder is the calling thread's.
[[nodiscard]] int PT_RegenerateText(PT_Node* root);

// ---- walks -------------------------------------------------------------------

// What a visitor returns: 0 skips the node's children and the rest of its
// sibling chain; kPtDescend goes on into the children; kPtSkipChildren goes
// on with the next sibling without entering the node.
inline constexpr int kPtDescend = 1;
inline constexpr int kPtSkipChildren = 2;
using PT_Visitor = int (*)(PT_Node* node, uint32_t kind, void* context);

// Pre-order walk of node, its subtree, then each following sibling and its
// subtree, calling visitor(node, kind, context). When the visitor returns 0
// for a node, neither its children nor its later siblings are visited.
void PT_Walk(PT_Node* node, PT_Visitor visitor, uint32_t kind, void* context);
// Visits node alone; when the visitor returns nonzero, walks its children.
void PT_VisitAndWalk(PT_Node* node, PT_Visitor visitor, uint32_t kind, void* context);

// Visitors. context is a PT_Node** slot (finders) or a GA_Array* of node
// pointers (collectors).
// Stores the first node of the kind in the slot; walking with it yields the
// first such node in pre-order.
int PT_FindKind(PT_Node* node, uint32_t kind, void* slot);
// Appends every node of the kind and still descends into it; a failed append
// ends the walk of the chain.
int PT_CollectKind(PT_Node* node, uint32_t kind, void* array);

// ---- convenience searches -------------------------------------------------

// First node of the kind in pre-order from node (node itself and its later
// siblings included, as PT_Walk goes); null when there is none.
PT_Node* PT_First(PT_Node* node, uint32_t kind);
// First node of the kind in node's subtree (node included, its siblings not).
PT_Node* PT_FirstBelow(PT_Node* node, uint32_t kind);
// True when node's subtree (node included) holds a node of the kind.
bool PT_Holds(PT_Node* node, uint32_t kind);
// The n-th child (from 0), or null.
PT_Node* PT_Child(const PT_Node* node, uint32_t n);
// Element index of a GA_Array of node pointers (as the collectors fill).
inline PT_Node* PT_At(const GA_Array* nodes, uint32_t index) {
  return *GA_Get<PT_Node*>(nodes, index);
}

}  // namespace vnh
