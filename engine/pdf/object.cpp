/*
 * Creates, reads, compares, changes and frees the objects a PDF is made of. A pdf_object is either
 * a small number, which stands for null, true, false or a predefined name, or a pointer to the
 * header of a heap record whose kind tells its layout. Reading usually follows a reference to its
 * target and gives null, zero or an empty text for a wrong kind, while pushing, putting and
 * deleting throw. Those changes go through pdf_prepare_object_change before the contents move;
 * only entries put while parsing skip it. Getters lend their result, and containers hold one
 * reference on each key and item.
 */
#include "engine/pdf/object.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/foundation/saturate.h"
#include "engine/foundation/string_util.h"

// Indexed by handle value. The leading entries keep the places of the handles that are not names,
// so that entry and handle stay in step. The names have to be in strcmp order, because
// pdf_dict_index_of compares handles in place of texts.
const char* const pdf_name_table[PDF_ENUM_LIMIT] = {
    "", "", "",
#define PDF_NAME_ENTRY(id, text) text,
#include "engine/pdf/name_table.h"
#undef PDF_NAME_ENTRY
};

namespace {

inline uintptr_t handle_value(pdf_object obj) { return reinterpret_cast<uintptr_t>(obj); }

// The heap test comes first because a small handle must not be dereferenced. References are not
// followed here; callers that want the target call resolve before.
inline bool is_kind(pdf_object obj, uint8_t kind) {
  return pdf_is_heap_object(obj) && obj->kind == kind;
}

inline pdf_object resolve(gf_context* ctx, pdf_object obj) {
  if (is_kind(obj, PDF_KIND_INDIRECT)) return pdf_resolve_indirect(ctx, obj);
  return obj;
}

// These casts rely on each record beginning with the common header and check nothing, so the kind
// must have been tested before.
inline pdf_int_record* as_int(pdf_object obj) { return reinterpret_cast<pdf_int_record*>(obj); }
inline pdf_real_record* as_real(pdf_object obj) { return reinterpret_cast<pdf_real_record*>(obj); }
inline pdf_string_record* as_string(pdf_object obj) {
  return reinterpret_cast<pdf_string_record*>(obj);
}
inline pdf_name_record* as_name(pdf_object obj) { return reinterpret_cast<pdf_name_record*>(obj); }
inline pdf_reference_record* as_ref(pdf_object obj) {
  return reinterpret_cast<pdf_reference_record*>(obj);
}
inline pdf_array_record* as_array(pdf_object obj) {
  return reinterpret_cast<pdf_array_record*>(obj);
}
inline pdf_dict_record* as_dict(pdf_object obj) { return reinterpret_cast<pdf_dict_record*>(obj); }

// Text of any name handle (predefined or heap); "" for anything else.
inline const char* name_text(pdf_object obj) {
  if (!pdf_is_heap_object(obj)) return pdf_name_table[handle_value(obj)];
  if (obj->kind == PDF_KIND_NAME) return as_name(obj)->text;
  return "";
}

inline int sign(int v) { return (v > 0) - (v < 0); }

// The size is passed in because names and strings extend past their struct by their text. The one
// reference of the new record belongs to the caller.
template <class T>
T* new_record(gf_context* ctx, size_t size, uint8_t kind) {
  T* r = static_cast<T*>(gf_malloc(ctx, size));
  r->h.refs = 1;
  r->h.kind = kind;
  r->h.flags = 0;
  return r;
}

// Wrapping 32-bit difference, as the object order defines it.
inline int diff32(int64_t a, int64_t b) {
  // Unsigned arithmetic keeps overflow defined: 5 against 9 gives 4294967292, which reads as -4 in
  // an int.
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Sorting goes by text for predefined and heap names alike, so both can share one dictionary. Once
// the flag is set, a change has to keep the order or clear the flag.
void sort_dict(pdf_dict_record* d) {
  std::sort(d->items, d->items + d->length, [](const pdf_dict_entry& a, const pdf_dict_entry& b) {
    return std::strcmp(name_text(a.key), name_text(b.key)) < 0;
  });
  d->h.flags |= PDF_FLAG_SORTED;
}

// Integers 0 to 1023 (widths, codes, counts) are one static record each,
// never counted, marked or freed: a document's width arrays alone hold them
// by the ten thousand.
constexpr int kStaticInts = 1024;

// Built at compile time as constant data, so no record may be written to later; the reference
// count is 0 from the start.
struct static_int_table {
  pdf_int_record records[kStaticInts];
  constexpr static_int_table() : records{} {
    for (int i = 0; i < kStaticInts; i++) records[i] = {{0, PDF_KIND_INT, 0}, i};
  }
};
constexpr static_int_table static_ints;

// Compared as addresses: ordering pointers into different objects is not
// defined.
inline bool is_static(pdf_object obj) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(obj);
  const uintptr_t first = reinterpret_cast<uintptr_t>(static_ints.records);
  // One unsigned test covers both ends: an address below the table wraps round to a huge
  // difference and fails too.
  return p - first < sizeof static_ints.records;
}

// Whether the record's flags may be written.
inline bool has_own_flags(pdf_object obj) { return pdf_is_heap_object(obj) && !is_static(obj); }

}  // namespace

// Constructors.

pdf_object pdf_new_int(gf_context* ctx, int64_t value) {
  // The cast only removes const for the handle type. The record stays constant, which is why flag
  // writers ask has_own_flags first.
  if (value >= 0 && value < kStaticInts)
    return const_cast<pdf_object>(&static_ints.records[value].h);
  auto* r = new_record<pdf_int_record>(ctx, sizeof(pdf_int_record), PDF_KIND_INT);
  r->value = value;
  return &r->h;
}

pdf_object pdf_new_real(gf_context* ctx, float value) {
  auto* r = new_record<pdf_real_record>(ctx, sizeof(pdf_real_record), PDF_KIND_REAL);
  r->value = value;
  return &r->h;
}

pdf_object pdf_new_string(gf_context* ctx, const char* bytes, size_t length) {
  if (length > UINT32_MAX) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ139:Overflow in pdf string");
  auto* r = new_record<pdf_string_record>(ctx, offsetof(pdf_string_record, bytes) + length + 1,
                                          PDF_KIND_STRING);
  r->length = static_cast<uint32_t>(length);
  if (length) std::memcpy(r->bytes, bytes, length);
  // The added zero lets the bytes be read as C text, though a string may hold zeros of its own;
  // pdf_string_length gives the true size.
  r->bytes[length] = 0;
  return &r->h;
}

pdf_object pdf_find_predefined_name(const char* text) {
  // Every parsed name is looked up among the predefined ones first.
  static const gf_name_index<1024> predefined(PDF_ENUM_LIMIT - PDF_ENUM_NAME_3D,
                                              [](int i) { return pdf_name_table[PDF_ENUM_NAME_3D + i]; });
  const int i = predefined.find(text);
  return i >= 0 ? pdf_handle(PDF_ENUM_NAME_3D + i) : PDF_NULL;
}

pdf_object pdf_new_name(gf_context* ctx, const char* text) {
  // A text among the predefined names never gets a heap record. pdf_name_equal and
  // pdf_dict_index_of depend on this when they compare handles alone.
  if (pdf_object predefined = pdf_find_predefined_name(text)) return predefined;
  size_t n = std::strlen(text);
  auto* r = new_record<pdf_name_record>(ctx, offsetof(pdf_name_record, text) + n + 1, PDF_KIND_NAME);
  std::memcpy(r->text, text, n + 1);
  return &r->h;
}

pdf_object pdf_new_reference(gf_context* ctx, pdf_document* doc, int num, int gen) {
  auto* r = new_record<pdf_reference_record>(ctx, sizeof(pdf_reference_record), PDF_KIND_INDIRECT);
  r->doc = doc;
  r->num = num;
  r->gen = gen;
  return &r->h;
}

namespace {

// Arrays and dictionaries: the record first, then the zeroed item block; a
// failed item block frees the record before the error goes on.
template <class Record>
pdf_object new_container(gf_context* ctx, pdf_document* doc, int capacity, uint8_t kind) {
  auto* r = new_record<Record>(ctx, sizeof(Record), kind);
  r->doc = doc;
  // Zero means the container is not yet part of a numbered object, so pdf_prepare_object_change
  // does no more for it than check the documents.
  r->parent_num = 0;
  r->length = 0;
  r->capacity = capacity;
  gf_block_guard record(ctx, r);
  using Item = std::remove_pointer_t<decltype(r->items)>;
  r->items = static_cast<Item*>(gf_malloc_array(ctx, static_cast<size_t>(capacity), sizeof(Item)));
  std::memset(static_cast<void*>(r->items), 0, static_cast<size_t>(capacity) * sizeof(Item));
  record.release();
  return &r->h;
}

template <class Record>
void grow_container(gf_context* ctx, Record* r) {
  using Item = std::remove_pointer_t<decltype(r->items)>;
  // Grows by half: 6, 9, 13, 19. A capacity of 1 would stay 1 (3 / 2), which is why the
  // constructors and trim_container keep it at 2 or more.
  int capacity = r->capacity * 3 / 2;
  // If the allocation throws, items and capacity are still the old pair; capacity is raised last.
  r->items = static_cast<Item*>(gf_realloc_array(ctx, r->items, static_cast<size_t>(capacity), sizeof(Item)));
  std::memset(static_cast<void*>(r->items + r->capacity), 0,
              static_cast<size_t>(capacity - r->capacity) * sizeof(Item));
  r->capacity = capacity;
}

template <class Record>
void trim_container(gf_context* ctx, Record* r) {
  // Small slack is not worth a move; the room left stays above 1, from
  // which growing makes more.
  if (r->capacity - r->length < 8 || r->length < 2) return;
  using Item = std::remove_pointer_t<decltype(r->items)>;
  // Shrinking is optional: when no block can be had, the old one stays in use.
  if (void* items = gf_realloc_no_throw(ctx, r->items, static_cast<size_t>(r->length) * sizeof(Item))) {
    r->items = static_cast<Item*>(items);
    r->capacity = r->length;
  }
}

}  // namespace

void pdf_trim_container(gf_context* ctx, pdf_object container) {
  if (is_kind(container, PDF_KIND_ARRAY))
    trim_container(ctx, as_array(container));
  else if (is_kind(container, PDF_KIND_DICT))
    trim_container(ctx, as_dict(container));
}

pdf_object pdf_new_array(gf_context* ctx, pdf_document* doc, int capacity) {
  return new_container<pdf_array_record>(ctx, doc, capacity < 2 ? 6 : capacity, PDF_KIND_ARRAY);
}

pdf_object pdf_new_dict(gf_context* ctx, pdf_document* doc, int capacity) {
  return new_container<pdf_dict_record>(ctx, doc, capacity < 2 ? 10 : capacity, PDF_KIND_DICT);
}

// Reference counting.

pdf_object pdf_keep_object(gf_context* ctx, pdf_object obj) {
  if (pdf_is_heap_object(obj)) gf_keep_reference16(ctx, &obj->refs);
  return obj;
}

// Small handles pass without effect, so callers may drop null or a predefined name. The last
// reference frees the record, and for containers the drop goes on into the items.
void pdf_drop_object(gf_context* ctx, pdf_object obj) {
  if (!pdf_is_heap_object(obj)) return;
  if (!gf_drop_reference16(ctx, &obj->refs)) return;
  if (obj->kind == PDF_KIND_ARRAY)
    pdf_free_array(ctx, obj);
  else if (obj->kind == PDF_KIND_DICT)
    pdf_free_dict(ctx, obj);
  else
    gf_free(ctx, obj);
}

void pdf_free_array(gf_context* ctx, pdf_object obj) {
  pdf_array_record* a = as_array(obj);
  for (int i = 0; i < a->length; i++) pdf_drop_object(ctx, a->items[i]);
  gf_free(ctx, a->items);
  gf_free(ctx, a);
}

void pdf_free_dict(gf_context* ctx, pdf_object obj) {
  pdf_dict_record* d = as_dict(obj);
  for (int i = 0; i < d->length; i++) {
    pdf_drop_object(ctx, d->items[i].key);
    pdf_drop_object(ctx, d->items[i].value);
  }
  gf_free(ctx, d->items);
  gf_free(ctx, d);
}

// Kind tests.

int pdf_is_indirect(gf_context*, pdf_object obj) { return is_kind(obj, PDF_KIND_INDIRECT); }
// The tests from here on answer for the target of a reference; pdf_is_indirect alone looks at the
// handle itself.
int pdf_is_int(gf_context* ctx, pdf_object obj) { return is_kind(resolve(ctx, obj), PDF_KIND_INT); }
int pdf_is_real(gf_context* ctx, pdf_object obj) { return is_kind(resolve(ctx, obj), PDF_KIND_REAL); }
int pdf_is_string(gf_context* ctx, pdf_object obj) {
  return is_kind(resolve(ctx, obj), PDF_KIND_STRING);
}
int pdf_is_array(gf_context* ctx, pdf_object obj) {
  return is_kind(resolve(ctx, obj), PDF_KIND_ARRAY);
}
int pdf_is_dict(gf_context* ctx, pdf_object obj) { return is_kind(resolve(ctx, obj), PDF_KIND_DICT); }
int pdf_is_name(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  return pdf_is_predefined_name(obj) || is_kind(obj, PDF_KIND_NAME);
}

// Typed getters.

int pdf_to_int(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  // Only the low 32 bits are kept, so 4294967297 reads as 1; a real has a half added for rounding
  // and saturates instead.
  if (is_kind(obj, PDF_KIND_INT)) return static_cast<int>(static_cast<uint32_t>(as_int(obj)->value));
  if (is_kind(obj, PDF_KIND_REAL)) return gf_saturate_cast<int>(as_real(obj)->value + 0.5f);
  return 0;
}

float pdf_to_real(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  if (is_kind(obj, PDF_KIND_REAL)) return as_real(obj)->value;
  if (is_kind(obj, PDF_KIND_INT)) return static_cast<float>(as_int(obj)->value);
  return 0;
}

const char* pdf_to_name(gf_context* ctx, pdf_object obj) { return name_text(resolve(ctx, obj)); }

// The bytes are borrowed from the object and last only as long as it does.
const char* pdf_string_bytes(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  return is_kind(obj, PDF_KIND_STRING) ? as_string(obj)->bytes : "";
}

size_t pdf_string_length(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  return is_kind(obj, PDF_KIND_STRING) ? as_string(obj)->length : 0;
}

// The number belongs to the reference itself, so the object must not be resolved first; a direct
// object gives 0.
int pdf_to_num(gf_context*, pdf_object obj) {
  return is_kind(obj, PDF_KIND_INDIRECT) ? as_ref(obj)->num : 0;
}

pdf_document* pdf_object_document(gf_context*, pdf_object obj) {
  if (!pdf_is_heap_object(obj)) return nullptr;
  switch (obj->kind) {
    case PDF_KIND_ARRAY: return as_array(obj)->doc;
    case PDF_KIND_DICT: return as_dict(obj)->doc;
    case PDF_KIND_INDIRECT: return as_ref(obj)->doc;
    default: return nullptr;
  }
}

const char* pdf_kind_name(gf_context*, pdf_object obj) {
  uintptr_t h = handle_value(obj);
  if (h == PDF_ENUM_NULL) return "null";
  if (h == PDF_ENUM_TRUE || h == PDF_ENUM_FALSE) return "boolean";
  if (h < PDF_ENUM_LIMIT) return "name";
  switch (obj->kind) {
    case PDF_KIND_INT: return "integer";
    case PDF_KIND_REAL: return "real";
    case PDF_KIND_STRING: return "string";
    case PDF_KIND_NAME: return "name";
    case PDF_KIND_ARRAY: return "array";
    case PDF_KIND_DICT: return "dictionary";
    case PDF_KIND_INDIRECT: return "reference";
    default: return "<unknown>";
  }
}

// Comparison.

int pdf_name_equal(gf_context* ctx, pdf_object a, pdf_object b) {
  a = resolve(ctx, a);
  b = resolve(ctx, b);
  // With a predefined name on either side the handles decide. Two heap names can be separate
  // records of one text and need strcmp.
  if (pdf_is_predefined_name(a) || pdf_is_predefined_name(b)) return a == b;
  if (!is_kind(a, PDF_KIND_NAME) || !is_kind(b, PDF_KIND_NAME)) return 0;
  return std::strcmp(as_name(a)->text, as_name(b)->text) == 0;
}

// Gives 0 for equal objects and a usable order between two integers, reals, names, references or
// strings. Pairs of different kinds only learn that they differ: 1 comes back whichever comes
// first, so a search over mixed kinds cannot rely on the sign. Nothing is resolved; references
// compare by number and generation, not by target.
int pdf_compare_objects(gf_context* ctx, pdf_object a, pdf_object b) {
  if (a == b) return 0;
  if (handle_value(a) <= PDF_ENUM_FALSE || handle_value(b) <= PDF_ENUM_FALSE) return 1;
  if (!pdf_is_heap_object(a) || !pdf_is_heap_object(b)) {
    if (pdf_is_heap_object(a) && a->kind == PDF_KIND_NAME)
      return sign(std::strcmp(as_name(a)->text, pdf_name_table[handle_value(b)]));
    if (pdf_is_heap_object(b) && b->kind == PDF_KIND_NAME)
      return sign(std::strcmp(pdf_name_table[handle_value(a)], as_name(b)->text));
    return 1;
  }
  if (a->kind != b->kind) return 1;
  switch (a->kind) {
    case PDF_KIND_INT: return diff32(as_int(a)->value, as_int(b)->value);
    case PDF_KIND_REAL: {
      float x = as_real(a)->value, y = as_real(b)->value;
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case PDF_KIND_NAME: return sign(std::strcmp(as_name(a)->text, as_name(b)->text));
    case PDF_KIND_INDIRECT: {
      pdf_reference_record *x = as_ref(a), *y = as_ref(b);
      if (x->num != y->num) return diff32(x->num, y->num);
      return diff32(x->gen, y->gen);
    }
    case PDF_KIND_STRING: {
      pdf_string_record *x = as_string(a), *y = as_string(b);
      // A string that begins a longer one counts as smaller: "ab" against "abc" finds two equal
      // bytes and gives -1.
      if (x->length < y->length) return std::memcmp(x->bytes, y->bytes, x->length) <= 0 ? -1 : 1;
      if (y->length < x->length) return std::memcmp(x->bytes, y->bytes, y->length) < 0 ? -1 : 1;
      return sign(std::memcmp(x->bytes, y->bytes, x->length));
    }
    case PDF_KIND_ARRAY: {
      pdf_array_record *x = as_array(a), *y = as_array(b);
      if (x->length != y->length) return x->length - y->length;
      for (int i = 0; i < x->length; i++)
        if (pdf_compare_objects(ctx, x->items[i], y->items[i])) return 1;
      return 0;
    }
    case PDF_KIND_DICT: {
      pdf_dict_record *x = as_dict(a), *y = as_dict(b);
      if (x->length != y->length) return x->length - y->length;
      // Entries are compared slot by slot, so dictionaries are equal only with the same entries in
      // the same order.
      for (int i = 0; i < x->length; i++) {
        if (pdf_compare_objects(ctx, x->items[i].key, y->items[i].key)) return 1;
        if (pdf_compare_objects(ctx, x->items[i].value, y->items[i].value)) return 1;
      }
      return 0;
    }
    default: return 1;
  }
}

// Arrays.

int pdf_array_length(gf_context* ctx, pdf_object array) {
  array = resolve(ctx, array);
  return is_kind(array, PDF_KIND_ARRAY) ? as_array(array)->length : 0;
}

pdf_object pdf_array_get(gf_context* ctx, pdf_object array, int index) {
  array = resolve(ctx, array);
  if (!is_kind(array, PDF_KIND_ARRAY)) return PDF_NULL;
  pdf_array_record* a = as_array(array);
  // An index out of range reads as null, which lets readers ask for optional trailing entries
  // without checking the length.
  if (index < 0 || index >= a->length) return PDF_NULL;
  return a->items[index];
}

namespace {

// The slot for one more item at the end of the array, which may grow; throws
// as pushing does.
pdf_object* array_end_slot(gf_context* ctx, pdf_object array, pdf_object item) {
  array = resolve(ctx, array);
  if (!is_kind(array, PDF_KIND_ARRAY))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ705:not an array (%s)", pdf_kind_name(ctx, array));
  // Comes before growing and counting, because it may throw and the array must then still be
  // unchanged.
  pdf_prepare_object_change(ctx, array, item);
  pdf_array_record* a = as_array(array);
  if (a->length + 1 > a->capacity) grow_container(ctx, a);
  // The length already counts the slot, so the caller must store the item with nothing that can
  // fail in between.
  return &a->items[a->length++];
}

}  // namespace

void pdf_array_push(gf_context* ctx, pdf_object array, pdf_object item) {
  // The item is kept only once the slot exists; a throw before that leaves its count as it was.
  pdf_object* slot = array_end_slot(ctx, array, item);
  *slot = pdf_keep_object(ctx, item);
}

void pdf_array_push_drop(gf_context* ctx, pdf_object array, pdf_object item) {
  // The caller's reference moves into the array: no keep and drop, whose
  // locks cost more than the push itself.
  pdf_holder held(ctx, item);
  // If this throws, the holder drops the item, so the caller's reference is used up in either
  // case.
  pdf_object* slot = array_end_slot(ctx, array, item);
  *slot = held.release();
}

void pdf_array_delete(gf_context* ctx, pdf_object array, int index) {
  array = resolve(ctx, array);
  if (!is_kind(array, PDF_KIND_ARRAY))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ759:not an array (%s)", pdf_kind_name(ctx, array));
  pdf_array_record* a = as_array(array);
  if (index < 0 || index >= a->length) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ762:index out of bounds");
  pdf_prepare_object_change(ctx, array, PDF_NULL);
  pdf_drop_object(ctx, a->items[index]);
  // Closes the gap: deleting index 1 of 4 items moves 4 - 1 - 1 = 2 of them down by one.
  std::memmove(a->items + index, a->items + index + 1,
               static_cast<size_t>(a->length - index - 1) * sizeof(pdf_object));
  a->length--;
}

int pdf_array_contains(gf_context* ctx, pdf_object array, pdf_object obj) {
  int n = pdf_array_length(ctx, array);
  for (int i = 0; i < n; i++)
    if (pdf_compare_objects(ctx, pdf_array_get(ctx, array, i), obj) == 0) return 1;
  return 0;
}

void pdf_array_grow(gf_context* ctx, pdf_object array) {
  array = resolve(ctx, array);
  if (is_kind(array, PDF_KIND_ARRAY)) grow_container(ctx, as_array(array));
}

// Dictionaries.

namespace {

// Binary search of a sorted dictionary; compare gives the searched key's
// order against a slot's key.
template <class Compare>
int search_sorted(const pdf_dict_record* d, Compare compare) {
  int low = 0, high = d->length - 1;
  while (low <= high) {
    int middle = (low + high) >> 1;
    int c = compare(d->items[middle].key);
    if (c < 0)
      high = middle - 1;
    else if (c > 0)
      low = middle + 1;
    else
      return middle;
  }
  // low is where the key would be inserted. Its complement is negative even for position 0 (~0 is
  // -1), so found and missing cannot be confused: ~2 is -3, and ~-3 gives 2 back.
  return ~low;
}

}  // namespace

int pdf_dict_length(gf_context* ctx, pdf_object dict) {
  dict = resolve(ctx, dict);
  return is_kind(dict, PDF_KIND_DICT) ? as_dict(dict)->length : 0;
}

// dict must already be a resolved dictionary and key a predefined name, as neither is checked. The
// result is a slot, or the complement of the place for a new entry.
int pdf_dict_index_of(gf_context*, pdf_object dict, pdf_object key) {
  pdf_dict_record* d = as_dict(dict);
  int length = d->length;
  if ((d->h.flags & PDF_FLAG_SORTED) && length > 0) {
    const char* text = pdf_name_table[handle_value(key)];
    pdf_object last = d->items[length - 1].key;
    // Saves the search for a key that sorts after the last entry, as when keys are added in order.
    if (pdf_is_heap_object(last) && std::strcmp(name_text(last), text) < 0) return ~length;
    return search_sorted(d, [&](pdf_object k) {
      // A heap key has to be compared by text. Between two predefined names the handle difference
      // stands in for strcmp.
      return pdf_is_heap_object(k) ? std::strcmp(text, name_text(k))
                                   : static_cast<int>(handle_value(key)) - static_cast<int>(handle_value(k));
    });
  }
  // A heap name never holds a predefined text, so only equal handles match.
  for (int i = 0; i < length; i++)
    if (d->items[i].key == key) return i;
  return ~length;
}

int pdf_dict_index_of_text(gf_context*, pdf_object dict, const char* key) {
  pdf_dict_record* d = as_dict(dict);
  int length = d->length;
  if ((d->h.flags & PDF_FLAG_SORTED) && length > 0) {
    if (std::strcmp(name_text(d->items[length - 1].key), key) < 0) return ~length;
    return search_sorted(d, [&](pdf_object k) { return std::strcmp(key, name_text(k)); });
  }
  for (int i = 0; i < length; i++)
    if (std::strcmp(name_text(d->items[i].key), key) == 0) return i;
  return ~length;
}

namespace {

// Slot search by a key that is known to be a name.
int find_key(gf_context* ctx, pdf_object dict, pdf_object key) {
  if (pdf_is_predefined_name(key)) return pdf_dict_index_of(ctx, dict, key);
  return pdf_dict_index_of_text(ctx, dict, as_name(key)->text);
}

bool is_name_key(pdf_object key) { return pdf_is_predefined_name(key) || is_kind(key, PDF_KIND_NAME); }

// The entry of key set to value in d, the key known to be a name; a change
// of a document's object is prepared for first where prepare says so, and
// an unsorted dictionary is not scanned for a key known to be new.
void put_entry(gf_context* ctx, pdf_dict_record* d, pdf_object key, pdf_object value, pdf_object* old_value,
               bool prepare, bool new_key = false) {
  pdf_object dict = &d->h;
  // From 101 entries on, the next put sorts the dictionary and later ones keep the order. This
  // must precede the search, as sorting changes the slots.
  if (d->length > 100 && !(d->h.flags & PDF_FLAG_SORTED)) sort_dict(d);
  int i = new_key && !(d->h.flags & PDF_FLAG_SORTED) ? ~d->length : find_key(ctx, dict, key);
  if (prepare) pdf_prepare_object_change(ctx, dict, value);
  if (i >= 0) {
    pdf_object old = d->items[i].value;
    if (old == value) return;
    d->items[i].value = pdf_keep_object(ctx, value);
    // With old_value given, the dictionary's reference on the old value passes to the caller;
    // otherwise it is dropped, after the new value is in place.
    if (old_value)
      *old_value = old;
    else
      pdf_drop_object(ctx, old);
    return;
  }
  // Growing comes before the keeps, so a failed allocation leaves counts and entries unchanged.
  if (d->length + 1 > d->capacity) grow_container(ctx, d);
  i = ~i;
  // A sorted dictionary opens a gap at i; in an unsorted one i equals the length and the entry is
  // appended.
  if ((d->h.flags & PDF_FLAG_SORTED) && d->length > 0)
    std::memmove(static_cast<void*>(d->items + i + 1), d->items + i,
                 static_cast<size_t>(d->length - i) * sizeof(pdf_dict_entry));
  d->items[i].key = pdf_keep_object(ctx, key);
  d->items[i].value = pdf_keep_object(ctx, value);
  d->length++;
}

}  // namespace

// The value is returned as stored, which may be a reference, and is borrowed from the dictionary.
// Null stands for a missing key, a wrong kind and a stored null alike.
pdf_object pdf_dict_get(gf_context* ctx, pdf_object dict, pdf_object key) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT) || !is_name_key(key)) return PDF_NULL;
  int i = find_key(ctx, dict, key);
  return i >= 0 ? as_dict(dict)->items[i].value : PDF_NULL;
}

void pdf_dict_put(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value,
                  pdf_object* old_value) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ1199:not a dict (%s)", pdf_kind_name(ctx, dict));
  if (!is_name_key(key))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ1202:key is not a name (%s)", pdf_kind_name(ctx, key));
  if (old_value) *old_value = PDF_NULL;
  put_entry(ctx, as_dict(dict), key, value, old_value, true);
}

// Skips the checks and the preparation of pdf_dict_put. dict must be a dictionary itself, not a
// reference, and key a name; new_key may be true only for a key the dictionary lacks, or the key
// could end up in it twice.
void pdf_dict_put_parsed(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value, bool new_key) {
  put_entry(ctx, as_dict(dict), key, value, nullptr, false, new_key);
}

// The put takes its own reference and the holder then drops the caller's, also when the put
// throws.
void pdf_dict_put_drop(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value) {
  pdf_holder held(ctx, value);
  pdf_dict_put(ctx, dict, key, value);
}

void pdf_dict_get_put_drop(gf_context* ctx, pdf_object dict, pdf_object key, pdf_object value,
                           pdf_object* old_value) {
  pdf_holder held(ctx, value);
  pdf_dict_put(ctx, dict, key, value, old_value);
}

void pdf_dict_delete(gf_context* ctx, pdf_object dict, const char* key) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ1475:not a dict (%s)", pdf_kind_name(ctx, dict));
  if (!key) gf_throw(ctx, GF_ERROR_GENERIC, "OBJ148:key is null");
  pdf_prepare_object_change(ctx, dict, PDF_NULL);
  int i = pdf_dict_index_of_text(ctx, dict, key);
  if (i < 0) return;
  pdf_dict_record* d = as_dict(dict);
  pdf_drop_object(ctx, d->items[i].key);
  pdf_drop_object(ctx, d->items[i].value);
  // The last entry fills the hole instead of the rest moving down: deleting slot 1 of 5 puts entry
  // 4 there. That breaks the order, so the flag goes, and lookups scan until a put sorts again.
  d->h.flags &= static_cast<uint8_t>(~PDF_FLAG_SORTED);
  d->items[i] = d->items[d->length - 1];
  d->length--;
}

// A shallow copy: keys and values are shared and gain one reference each. The copy belongs to the
// same document, but to no numbered object yet.
pdf_object pdf_copy_dict(gf_context* ctx, pdf_object dict) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT))
    gf_throw(ctx, GF_ERROR_GENERIC, "OBJ922:not a dict (%s)", pdf_kind_name(ctx, dict));
  pdf_dict_record* src = as_dict(dict);
  pdf_object copy = pdf_new_dict(ctx, src->doc, src->length);
  pdf_dict_record* d = as_dict(copy);
  for (int i = 0; i < src->length; i++) {
    d->items[i].key = pdf_keep_object(ctx, src->items[i].key);
    d->items[i].value = pdf_keep_object(ctx, src->items[i].value);
  }
  d->length = src->length;
  // The entries keep their order, so the sorted flag still holds; the other flags are not taken
  // over.
  d->h.flags |= src->h.flags & PDF_FLAG_SORTED;
  return copy;
}

void pdf_dict_grow(gf_context* ctx, pdf_object dict) {
  dict = resolve(ctx, dict);
  if (is_kind(dict, PDF_KIND_DICT)) grow_container(ctx, as_dict(dict));
}

// A position is good only until the next change: a put may sort the dictionary, and a deletion
// moves its last entry.
pdf_object pdf_dict_key_at(gf_context* ctx, pdf_object dict, int index) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT) || index < 0 || index >= as_dict(dict)->length) return PDF_NULL;
  return as_dict(dict)->items[index].key;
}

pdf_object pdf_dict_value_at(gf_context* ctx, pdf_object dict, int index) {
  dict = resolve(ctx, dict);
  if (!is_kind(dict, PDF_KIND_DICT) || index < 0 || index >= as_dict(dict)->length) return PDF_NULL;
  return as_dict(dict)->items[index].value;
}

// Whole objects.

pdf_object pdf_deep_copy(gf_context* ctx, pdf_object obj) {
  // obj is not resolved, so a reference is shared rather than followed, and the copy ends where
  // references could form a loop. Only containers are built anew; other objects just gain a
  // reference.
  if (is_kind(obj, PDF_KIND_DICT)) {
    pdf_dict_record* src = as_dict(obj);
    pdf_holder copy(ctx, pdf_new_dict(ctx, src->doc, src->length));
    for (int i = 0; i < src->length; i++)
      pdf_dict_put_drop(ctx, copy.get(), src->items[i].key, pdf_deep_copy(ctx, src->items[i].value));
    return copy.release();
  }
  if (is_kind(obj, PDF_KIND_ARRAY)) {
    pdf_array_record* src = as_array(obj);
    pdf_holder copy(ctx, pdf_new_array(ctx, src->doc, src->length));
    for (int i = 0; i < src->length; i++)
      pdf_array_push_drop(ctx, copy.get(), pdf_deep_copy(ctx, src->items[i]));
    return copy.release();
  }
  return pdf_keep_object(ctx, obj);
}

void pdf_prepare_object_change(gf_context* ctx, pdf_object container, pdf_object item) {
  int parent;
  pdf_document* doc;
  if (is_kind(container, PDF_KIND_ARRAY)) {
    parent = as_array(container)->parent_num;
    doc = as_array(container)->doc;
  } else if (is_kind(container, PDF_KIND_DICT)) {
    parent = as_dict(container)->parent_num;
    doc = as_dict(container)->doc;
  } else {
    return;
  }
  if (item) {
    pdf_document* item_doc = pdf_object_document(ctx, item);
    // Objects without a document, such as numbers, may go into any container.
    if (doc && item_doc && doc != item_doc)
      gf_throw(ctx, GF_ERROR_GENERIC, "OBJ649:container and item belong to different documents");
  }
  if (parent) {
    // Has to run before the caller changes the container. The item then takes over the parent
    // number, so that a later change inside it is prepared for the same object.
    pdf_ensure_object_in_current_section(ctx, doc, parent);
    pdf_set_parent_number(ctx, item, parent);
  }
}

// Goes down through direct containers and stops at references, whose targets have numbers of their
// own.
void pdf_set_parent_number(gf_context* ctx, pdf_object obj, int num) {
  if (is_kind(obj, PDF_KIND_ARRAY)) {
    pdf_array_record* a = as_array(obj);
    a->parent_num = num;
    for (int i = 0; i < a->length; i++) pdf_set_parent_number(ctx, a->items[i], num);
  } else if (is_kind(obj, PDF_KIND_DICT)) {
    pdf_dict_record* d = as_dict(obj);
    d->parent_num = num;
    for (int i = 0; i < d->length; i++) pdf_set_parent_number(ctx, d->items[i].value, num);
  }
}

// Marks and flags.

int pdf_mark_object(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  // Small handles and the static integers have no flags to write and so count as unmarked each
  // time.
  if (!has_own_flags(obj)) return 0;
  int was = obj->flags & PDF_FLAG_MARKED;
  obj->flags |= PDF_FLAG_MARKED;
  return was;
}

void pdf_unmark_object(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  if (has_own_flags(obj)) obj->flags &= static_cast<uint8_t>(~PDF_FLAG_MARKED);
}

pdf_mark_scope::~pdf_mark_scope() {
  clear();
  if (marked_ != inline_) gf_free(ctx_, marked_);
}

bool pdf_mark_scope::mark(pdf_object obj) {
  obj = resolve(ctx_, obj);
  // Room first, so that a failing allocation leaves no mark unlisted.
  if (count_ == capacity_) {
    int n = capacity_ * 2;
    // The inline array is part of the scope and cannot be reallocated, so the first growth copies
    // it to the heap; later ones resize that block.
    if (marked_ == inline_) {
      pdf_object* heap = gf_malloc_array_of<pdf_object>(ctx_, static_cast<size_t>(n));
      std::copy(marked_, marked_ + count_, heap);
      marked_ = heap;
    } else {
      marked_ = gf_realloc_array_of(ctx_, marked_, static_cast<size_t>(n));
    }
    capacity_ = n;
  }
  // An object that already carries a mark is not listed, so clear leaves that mark to whoever set
  // it.
  if (pdf_mark_object(ctx_, obj)) return false;
  marked_[count_++] = obj;
  return true;
}

void pdf_mark_scope::clear() {
  for (int i = count_ - 1; i >= 0; i--) pdf_unmark_object(ctx_, marked_[i]);
  count_ = 0;
}

int pdf_object_is_dirty(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  return pdf_is_heap_object(obj) && (obj->flags & PDF_FLAG_DIRTY);
}

void pdf_dirty_object(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  if (has_own_flags(obj)) obj->flags |= PDF_FLAG_DIRTY;
}

void pdf_clean_object(gf_context* ctx, pdf_object obj) {
  obj = resolve(ctx, obj);
  if (has_own_flags(obj)) obj->flags &= static_cast<uint8_t>(~PDF_FLAG_DIRTY);
}

// A memo takes two neighbouring flags: bit says that an answer is stored, bit << 1 holds the
// answer. With bit 4 the answer is flag 8; while flag 4 is clear, 0 is returned and memo is left
// alone.
int pdf_object_memo(gf_context* ctx, pdf_object obj, int bit, int* memo) {
  obj = resolve(ctx, obj);
  if (!pdf_is_heap_object(obj) || !(obj->flags & bit)) return 0;
  *memo = (obj->flags & (bit << 1)) != 0;
  return 1;
}

void pdf_set_object_memo(gf_context* ctx, pdf_object obj, int bit, int memo) {
  obj = resolve(ctx, obj);
  // Nothing is stored for small handles and static integers, so a later pdf_object_memo for them
  // still reports no answer.
  if (!has_own_flags(obj)) return;
  obj->flags |= static_cast<uint8_t>(bit);
  if (memo)
    obj->flags |= static_cast<uint8_t>(bit << 1);
  else
    obj->flags &= static_cast<uint8_t>(~(bit << 1));
}
