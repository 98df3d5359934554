// PDF objects: one pointer-sized handle per value.
//
// Handle 0 is null, 1 true, 2 false, 3 to 421 the predefined names of
// name_table.h (compared by handle, never allocated or counted), and any
// larger value the address of a reference-counted heap record: integer,
// real, string, name, array, dictionary or indirect reference.
//
// Constructors give the caller one reference. Operations whose name ends in
// _drop take over the caller's reference to the value they store and release
// it even when the store fails; the others keep a reference of their own.
// Getters give borrowed values and resolve indirect references first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/memory.h"

struct pdf_document;
struct pdf_object_record;
using pdf_object = pdf_object_record*;

enum pdf_name_handle : int {
  PDF_ENUM_NULL = 0,
  PDF_ENUM_TRUE = 1,
  PDF_ENUM_FALSE = 2,
#define PDF_NAME_ENTRY(id, text) PDF_ENUM_NAME_##id,
#include "engine/pdf/name_table.h"
#undef PDF_NAME_ENTRY
  // Number of table entries; every handle at or above it is a heap object.
  PDF_ENUM_LIMIT
};
static_assert(PDF_ENUM_LIMIT == 422, "the predefined names are numbered 3 to 421");

// Text of handles 0 to 421 (0, 1 and 2 give "").
extern const char* const pdf_name_table[PDF_ENUM_LIMIT];

inline pdf_object pdf_handle(int value) {
  return reinterpret_cast<pdf_object>(static_cast<uintptr_t>(value));
}
inline bool pdf_is_heap_object(pdf_object obj) {
  return reinterpret_cast<uintptr_t>(obj) >= PDF_ENUM_LIMIT;
}
inline bool pdf_is_predefined_name(pdf_object obj) {
  uintptr_t h = reinterpret_cast<uintptr_t>(obj);
  return h > PDF_ENUM_FALSE && h < PDF_ENUM_LIMIT;
}

#define PDF_NULL (static_cast<pdf_object>(nullptr))
#define PDF_TRUE pdf_handle(PDF_ENUM_TRUE)
#define PDF_FALSE pdf_handle(PDF_ENUM_FALSE)
#define PDF_NAME(id) pdf_handle(PDF_ENUM_NAME_##id)

// Heap records. Every record starts with the common header.
enum pdf_object_kind : uint8_t {
  PDF_KIND_INT = 'i',
  PDF_KIND_REAL = 'f',
  PDF_KIND_STRING = 's',
  PDF_KIND_NAME = 'n',
  PDF_KIND_ARRAY = 'a',
  PDF_KIND_DICT = 'd',
  PDF_KIND_INDIRECT = 'r',
};

enum pdf_object_flags : uint8_t {
  PDF_FLAG_MARKED = 1,
  PDF_FLAG_SORTED = 2,
  PDF_FLAG_DIRTY = 4,
  // Memo pairs: the lower bit says the value is known, the upper bit holds it.
  PDF_FLAG_MEMO_BLENDING = 8,
  PDF_FLAG_MEMO_OVERPRINT = 32,
};

struct pdf_object_record {
  short refs;  // a count of zero or less is never changed: the record is static
  uint8_t kind;
  uint8_t flags;
};

struct pdf_int_record {
  pdf_object_record h;
  int64_t value;
};

struct pdf_real_record {
  pdf_object_record h;
  float value;
};

struct pdf_string_record {
  pdf_object_record h;
  uint32_t length;
  char bytes[1];  // length bytes and a zero the length does not count
};

struct pdf_name_record {
  pdf_object_record h;
  char text[1];  // zero-terminated; never one of the predefined texts
};

struct pdf_reference_record {
  pdf_object_record h;
  pdf_document* doc;
  int num;
  int gen;
};

struct pdf_array_record {
  pdf_object_record h;
  pdf_document* doc;
  int parent_num;  // numbered object this array lives in, 0 none
  int length;
  int capacity;
  pdf_object* items;
};

struct pdf_dict_entry {
  pdf_object key;
  pdf_object value;
};

struct pdf_dict_record {
  pdf_object_record h;
  pdf_document* doc;
  int parent_num;
  int length;
  int capacity;
  pdf_dict_entry* items;
};

// Constructors.
pdf_object pdf_new_int(gf_context* ctx, int64_t value);
pdf_object pdf_new_real(gf_context* ctx, float value);
pdf_object pdf_new_string(gf_context* ctx, const char* bytes, size_t length);
pdf_object pdf_new_name(gf_context* ctx, const char* text);
// The predefined name with the text, or null.
pdf_object pdf_find_predefined_name(const char* text);
pdf_object pdf_new_reference(gf_context* ctx, pdf_document* doc, int num, int gen);
pdf_object pdf_new_array(gf_context* ctx, pdf_document* doc, int capacity);
pdf_object pdf_new_dict(gf_context* ctx, pdf_document* doc, int capacity);

// Reference counting.
pdf_object pdf_keep_object(gf_context* ctx, pdf_object obj);
void pdf_drop_object(gf_context* ctx, pdf_object obj);
void pdf_free_array(gf_context* ctx, pdf_object obj);
void pdf_free_dict(gf_context* ctx, pdf_object obj);

// Holds one reference for a scope.
using pdf_holder = gf_holder<pdf_object_record, pdf_drop_object>;

// Follows references to the object they name; null when one cannot be
// resolved. The cross-reference layer provides it.
pdf_object pdf_resolve_indirect(gf_context* ctx, pdf_object ref);
// Moves a numbered object into the document's newest cross-reference section
// before a container inside it changes. The cross-reference layer provides it.
void pdf_ensure_object_in_current_section(gf_context* ctx, pdf_document* doc, int num);

// Kind tests (all resolve except pdf_is_indirect).
int pdf_is_indirect(gf_context* ctx, pdf_object obj);
int pdf_is_int(gf_context* ctx, pdf_object obj);
int pdf_is_real(gf_context* ctx, pdf_object obj);
int pdf_is_string(gf_context* ctx, pdf_object obj);
int pdf_is_name(gf_context* ctx, pdf_object obj);
int pdf_is_array(gf_context* ctx, pdf_object obj);
int pdf_is_dict(gf_context* ctx, pdf_object obj);

// Typed getters; a value of another kind gives 0 or "".
int pdf_to_int(gf_context* ctx, pdf_object obj);
float pdf_to_real(gf_context* ctx, pdf_object obj);
const char* pdf_to_name(gf_context* ctx, pdf_object obj);
const char* pdf_string_bytes(gf_context* ctx, pdf_object obj);
size_t pdf_string_length(gf_context* ctx, pdf_object obj);
int pdf_to_num(gf_context* ctx, pdf_object obj);  // not resolved
pdf_document* pdf_object_document(gf_context* ctx, pdf_object obj);  // not resolved
const char* pdf_kind_name(gf_context* ctx, pdf_object obj);  // not resolved

// Comparison.
int pdf_name_equal(gf_context* ctx, pdf_object a, pdf_object b);
int pdf_compare_objects(gf_context* ctx, pdf_object a, pdf_object b);

// Arrays.
int pdf_array_length(gf_context* ctx, pdf_object array);
pdf_object pdf_array_get(gf_context* ctx, pdf_object array, int index);
void pdf_array_push(gf_context* ctx, pdf_object array, pdf_object item);
void pdf_array_push_drop(gf_context* ctx, pdf_object array, pdf_object item);
void pdf_array_delete(gf_context* ctx, pdf_object array, int index);
int pdf_array_contains(gf_context* ctx, pdf_object array, pdf_object obj);
void pdf_array_grow(gf_context* ctx, pdf_object array);
// Gives back the unused room of a finished array or dictionary (not
// resolved) when it is large; keeps it when the smaller block cannot be had.
void pdf_trim_container(gf_context* ctx, pdf_object container);

// Dictionaries. The index functions take a dictionary record (not resolved)
// and give the key's slot, or the complement of its insertion slot.
int pdf_dict_length(gf_context* ctx, pdf_object dict);
int pdf_dict_index_of(gf_context* ctx, pdf_object dict, pdf_object key);
int pdf_dict_index_of_text(gf_context* ctx, pdf_object dict, const char* key);
pdf_object pdf_dict_get(gf_context* ctx, pdf_object dict, pdf_object key);
void pdf_dict_put(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value,
                  pdf_object* old_value = nullptr);
// pdf_dict_put as the parser puts: into a dictionary it made and holds
// alone, which belongs to no object yet, a name key and a value it made
// of the same document or of none, so that nothing needs checking;
// `new_key`: the key is surely not in it yet, so that it is not looked for.
void pdf_dict_put_parsed(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value, bool new_key = false);
void pdf_dict_put_drop(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value);
void pdf_dict_get_put_drop(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value,
                           pdf_object* old_value);
void pdf_dict_delete(gf_context* ctx, pdf_object dict, const char* key);
pdf_object pdf_copy_dict(gf_context* ctx, pdf_object dict);
void pdf_dict_grow(gf_context* ctx, pdf_object dict);
// Key and value of a slot, for walks over every entry (dictionary resolved;
// null outside 0 to length - 1).
pdf_object pdf_dict_key_at(gf_context* ctx, pdf_object dict, int index);
pdf_object pdf_dict_value_at(gf_context* ctx, pdf_object dict, int index);

// Whole objects.
pdf_object pdf_deep_copy(gf_context* ctx, pdf_object obj);
void pdf_prepare_object_change(gf_context* ctx, pdf_object container, pdf_object item);
void pdf_set_parent_number(gf_context* ctx, pdf_object obj, int num);

// Walk marks: pdf_mark_object sets the mark and gives its previous state.
int pdf_mark_object(gf_context* ctx, pdf_object obj);
void pdf_unmark_object(gf_context* ctx, pdf_object obj);

// The marks of a walk that guards against cycles: it marks objects and
// clears, on every exit, error included, exactly the marks it set. An object
// marked already (a cycle, or a walk further out) keeps its mark: mark()
// gives false, and already_marked() says so of the object the scope was
// made with. Room for 16 marks inline, more on the heap.
class pdf_mark_scope {
 public:
  explicit pdf_mark_scope(gf_context* ctx) : ctx_(ctx) {}
  pdf_mark_scope(gf_context* ctx, pdf_object obj) : ctx_(ctx) { was_marked_ = !mark(obj); }
  ~pdf_mark_scope();
  pdf_mark_scope(const pdf_mark_scope&) = delete;
  pdf_mark_scope& operator=(const pdf_mark_scope&) = delete;
  bool already_marked() const { return was_marked_; }

  // Marks obj; false when it was marked already (the walk has come round).
  bool mark(pdf_object obj);
  // Clears every mark this scope set.
  void clear();

 private:
  enum { kInline = 16 };
  gf_context* ctx_;
  pdf_object* marked_ = inline_;  // resolved, so clearing never resolves
  int count_ = 0;
  int capacity_ = kInline;
  bool was_marked_ = false;
  pdf_object inline_[kInline];
};

// The dirty flag and the memo pairs of the header (all resolve). A memo bit
// is PDF_FLAG_MEMO_BLENDING or PDF_FLAG_MEMO_OVERPRINT; pdf_object_memo gives
// 1 and the value when the memo is known.
int pdf_object_is_dirty(gf_context* ctx, pdf_object obj);
void pdf_dirty_object(gf_context* ctx, pdf_object obj);
void pdf_clean_object(gf_context* ctx, pdf_object obj);
int pdf_object_memo(gf_context* ctx, pdf_object obj, int bit, int* memo);
void pdf_set_object_memo(gf_context* ctx, pdf_object obj, int bit, int memo);
