// Records that several procedures carry and the driver layers build or
// consume: column and parameter descriptors, row-array entries, typed
// attributes and attribute lists, the connect information, the X/Open
// transaction identifier, the string list of get-errors and the catalog
// argument records. Their XDR codecs are in server/wire_xdr.h.
//
// Every pointer in these records owns heap memory allocated with the malloc
// family (the XDR free pass releases it with free), unless its comment says
// otherwise.
#pragma once

#include <cstdint>

namespace vnh {

// ---- Column and parameter descriptors --------------------------------------

inline constexpr uint32_t kColDescNameMax = 40;  // characters of a name that travel

// One result column or parameter, as describe returns it. The Oracle driver
// fills it; a default parameter description (before any describe) is name
// "*I", oracle_type -9999, sql_type 12, nullability 2, c_type 17, rest 0.
struct DAEColDesc {
  char name[48];         // inline text; at most 40 characters can be sent
  char* table_name;      // not filled by describe
  char* owner_name;      // not filled by describe
  char* qualifier_name;  // not filled by describe
  char* label;           // a copy of the column name
  int16_t oracle_type;   // Oracle data type code; -9999 for a default description
  int32_t sql_type;      // ODBC SQL type code
  uint32_t nullability;  // bits 0-3 nullability, bits 4-7 a second 4-bit field
  uint32_t column_size;  // precision or size
  uint16_t scale;
  uint32_t display_size;
  int32_t c_type;   // client type 0 to 27 (server/dataset.h)
  uint32_t length;  // value length; the element width derives from it
};
static_assert(sizeof(DAEColDesc) == 112);

// A zeroed array of max(count, 1) descriptors, or null.
[[nodiscard]] DAEColDesc* DAEColDescsAlloc(uint16_t count);

// Frees the four texts of the first count descriptors, then the array.
void DAEColDescsFree(DAEColDesc* descs, uint16_t count);

// ---- Row-array entries -----------------------------------------------------

// One parameter of the client's row array.
struct RowArrayEntry {
  int32_t sql_type;
  int32_t c_type;        // client data type
  uint32_t column_size;  // for output parameters: the client's buffer length
  uint16_t decimal_digits;
  int16_t direction;  // 1 input
};

// RowArrayEntry followed by a text (procedures 55 and 66).
struct RowArrayEntry24 {
  int32_t sql_type;
  int32_t c_type;
  uint32_t column_size;
  uint16_t decimal_digits;
  int16_t direction;
  char* text;  // owned
};

// ---- Typed attributes ------------------------------------------------------

enum : int16_t {
  kAttrText = 0,
  kAttrInt32 = 1,
  kAttrUInt32 = 2,
  kAttrDouble = 3,
};

// Copy mode of ATTR_Collect and ATTR_ListFilter: kept texts are copied to
// the heap (and then owned by the copy).
inline constexpr int kAttrCopyTexts = 2;

struct ATTR_Entry {
  uint16_t sub_id;  // the column the attribute is about; 0 for all columns
  int16_t id;       // the attribute; negative: the entry is ignored
  int16_t kind;     // kAttrText .. kAttrDouble
  union {
    char* text;  // owned only by lists made in kAttrCopyTexts mode
    int32_t i32;
    uint32_t u32;
    double f64;
  } value;
};

// Keeps, in order, every entry except those with a negative id and a
// column entry that repeats the last kept all-columns entry of the same id
// (same kind and value). Without out only counts; with out copies kept
// entries up to capacity. In kAttrCopyTexts mode kept texts are copied to
// the heap (a copy that fails leaves the text null). Returns the number
// kept.
[[nodiscard]] uint16_t ATTR_Collect(uint16_t count, const ATTR_Entry* entries, uint16_t capacity,
                                    ATTR_Entry* out, int mode);

// Filters a list into a new heap array (*out_entries, *out_count). 0, or
// 16 when memory runs out (outputs then cleared).
[[nodiscard]] int ATTR_ListFilter(uint16_t count, const ATTR_Entry* entries, uint16_t* out_count,
                                  ATTR_Entry** out_entries, int mode);

// Equal kinds and values; texts only when both point to the same text.
[[nodiscard]] bool ATTR_ValueEqual(const ATTR_Entry* a, const ATTR_Entry* b);

// Frees a text value; ATTR_EntryFree also frees the entry.
void ATTR_EntryClear(ATTR_Entry* entry);
void ATTR_EntryFree(ATTR_Entry* entry);

// ---- Connect information ---------------------------------------------------

// The connect request. The spare fields travel but the agent does not read
// them.
struct ConnectInfo {
  char* spare_text1;
  char* client_tag;  // 'W', 0x7F, 0x01, 0x01 and more: a Unicode client
  char* spare_text3;
  char* oracle_sid;  // Oracle service or SID name
  char* spare_text5;
  char* connect_string;  // database or connect string
  int32_t read_only;     // boolean
  char* user;
  char* password;
  uint16_t spare_u16_10;
  char* spare_text11;
  uint16_t spare_u16_12;
  uint32_t local_word;  // never travels
  void* local_ptr;      // never travels; decoding clears it, the free pass frees it
};

// ---- X/Open transaction identifier ------------------------------------------

inline constexpr long kXidDataSize = 128;
inline constexpr long kXidPartMax = 64;  // largest gtrid or bqual length

// In the layout of the XA switch. formatID -1 marks a null identifier.
struct XID {
  long formatID;
  long gtrid_length;
  long bqual_length;
  char data[kXidDataSize];
};
static_assert(sizeof(XID) == 152);

// ---- String list -----------------------------------------------------------

inline constexpr uint32_t kStrListMax = 10;  // texts that one reply can carry

struct StrList {
  int32_t native_error;  // native error code of the first message
  uint32_t count;
  char** texts;  // count texts, each owned
};

// Frees every text and the array; count := 0.
void FreeStrArray(StrList* list);

// Two texts (initialise's arguments and the like).
struct StrPair {
  char* first;
  char* second;
};

// Frees both texts and clears them.
void FreeStrPair(StrPair* pair);

// ---- Catalog argument records -----------------------------------------------

// The ODBC catalog-function arguments in their usual order (qualifier,
// owner, name and so on), then the numeric options.
template <int kTexts>
struct CatArgsS {
  char* texts[kTexts];
};

template <int kTexts, int kFlags>
struct CatArgsSU {
  char* texts[kTexts];
  uint16_t flags[kFlags];
};

using CatArgs3S = CatArgsS<3>;
using CatArgs4S = CatArgsS<4>;
using CatArgs6S = CatArgsS<6>;
using CatArgs3S3U = CatArgsSU<3, 3>;
using CatArgs3S2U = CatArgsSU<3, 2>;

}  // namespace vnh
