// Conveniences over the object model: dictionary keys given as text, key
// paths ("Root/Pages/Count"), typed getters and setters, rectangles and
// matrices stored as number arrays, and PDF text strings as UTF-8.
//
// Arguments named dict or array are resolved first when they are references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/object.h"

// Keys as text.
pdf_object pdf_dict_get_by_string(gf_context* ctx, pdf_object dict, const char* key);
void pdf_dict_put_by_string(gf_context* ctx, pdf_object dict, const char* key, pdf_object value);
void pdf_dict_put_by_string_drop(gf_context* ctx, pdf_object dict, const char* key, pdf_object value);

// Paths of keys separated by '/', at most 255 characters.
pdf_object pdf_dict_get_path(gf_context* ctx, pdf_object dict, const char* path);
// Creates the missing dictionaries on the way; a null value deletes the last
// key.
void pdf_dict_put_path(gf_context* ctx, pdf_object dict, const char* path, pdf_object value);
void pdf_dict_put_path_drop(gf_context* ctx, pdf_object dict, const char* path, pdf_object value);

// The same with predefined-name keys.
pdf_object pdf_dict_get_key_path(gf_context* ctx, pdf_object obj, std::initializer_list<pdf_object> keys);
void pdf_dict_put_key_path(gf_context* ctx, pdf_object dict, pdf_object value, std::initializer_list<pdf_object> keys);
void pdf_dict_put_key_path_drop(gf_context* ctx, pdf_object dict, pdf_object value,
                                std::initializer_list<pdf_object> keys);

// Typed accessors.
int pdf_dict_get_int(gf_context* ctx, pdf_object dict, pdf_object key);
// The bytes of a string value ("" when absent or no string); the length too
// when asked.
const char* pdf_dict_get_string_bytes(gf_context* ctx, pdf_object dict, pdf_object key, size_t* length = nullptr);
int pdf_array_get_int(gf_context* ctx, pdf_object array, int index);
float pdf_array_get_real(gf_context* ctx, pdf_object array, int index);
void pdf_dict_put_int(gf_context* ctx, pdf_object dict, pdf_object key, int64_t value);
// An empty array of the dictionary's document, stored under key; the
// dictionary holds the only reference.
pdf_object pdf_dict_put_new_array(gf_context* ctx, pdf_object dict, pdf_object key, int capacity);
void pdf_array_push_int(gf_context* ctx, pdf_object array, int64_t value);
void pdf_array_push_real(gf_context* ctx, pdf_object array, double value);

// Rectangles (normalised) and matrices from number arrays, and back.
gf_rect pdf_to_rect(gf_context* ctx, pdf_object array);
gf_matrix pdf_to_matrix(gf_context* ctx, pdf_object array);
pdf_object pdf_new_rect_array(gf_context* ctx, pdf_document* doc, gf_rect rect);
pdf_object pdf_new_matrix_array(gf_context* ctx, pdf_document* doc, gf_matrix matrix);

// PDFDocEncoding: code point of each byte (0 for the undefined 0x7F, 0x9F
// and 0xAD).
extern const uint16_t pdf_doc_encoding[256];

// PDF text (UTF-16BE or UTF-8 with their byte-order marks, else
// PDFDocEncoding) as new zero-terminated UTF-8; free it with gf_free.
char* pdf_text_bytes_to_utf8(gf_context* ctx, const unsigned char* bytes, size_t length);
// The same for a string object; anything else converts as "".
char* pdf_text_string_to_utf8(gf_context* ctx, pdf_object obj);
