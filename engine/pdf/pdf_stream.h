// PDF streams: the raw bytes of a stream object (a byte range of the file, or
// the replacement data an entry holds), the decoding filters its Filter and
// DecodeParms name, whole-stream loading with a guess of the decoded size,
// inline-image data, and a page's array of content streams read as one.
//
// Every result carries one reference for the caller.
#pragma once

#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_stream;
struct gf_buffer;
struct gf_compression_params;
struct gf_compressed_buffer;
struct gf_jbig2_globals;

// 1 when obj is a reference to a numbered object of a document that has
// stream data.
int pdf_is_stream(gf_context* ctx, pdf_object obj);

gf_stream* pdf_open_stream(gf_context* ctx, pdf_object obj);
gf_buffer* pdf_load_stream(gf_context* ctx, pdf_object obj);
// The same, taking room up front for `decoded` bytes when the stream says
// how long it decodes (a font file's Length1 to Length3), so that the bytes
// need not be moved while the buffer grows; the bomb guard still judges by
// the filters' guess.
gf_buffer* pdf_load_stream_of_length(gf_context* ctx, pdf_object obj, int64_t decoded);
// With a parameters record, a last image-compression filter is left undone
// and the record gets its type and parameters (and the JBIG2 globals'
// reference, which the record's owner drops).
gf_stream* pdf_open_stream_by_number(gf_context* ctx, pdf_document* doc, int num,
                                     gf_compression_params* params = nullptr);
// The whole decoded stream of object num, with the same record. With a
// truncated flag, a decoding failure gives what was read and sets the flag.
gf_buffer* pdf_load_image_stream(gf_context* ctx, pdf_document* doc, int num, gf_compression_params* params,
                                 int* truncated, int64_t decoded = 0);
// Image data kept compressed: decoded up to a last image compression, whose
// type and parameters the buffer records (type 0 without filters).
gf_compressed_buffer* pdf_load_compressed_stream(gf_context* ctx, pdf_document* doc, int num);
// The decoded JBIG2Globals stream; a stream that needs itself while it loads
// is refused.
gf_jbig2_globals* pdf_load_jbig2_globals(gf_context* ctx, pdf_object obj);

// A page's or form's contents: one stream, or an array of streams read one
// after the other with a space after each.
gf_stream* pdf_open_contents_stream(gf_context* ctx, pdf_document* doc, pdf_object contents);
gf_stream* pdf_open_object_array(gf_context* ctx, pdf_document* doc, pdf_object array);

// The data of a stream dictionary at a file offset, with its filters. The
// cross-reference reader calls it for cross-reference streams.
gf_stream* pdf_open_image_stream(gf_context* ctx, pdf_document* doc, gf_stream* file, pdf_object dict, int num,
                                 int64_t offset, gf_compression_params* params = nullptr);
// An inline image's data from the content stream's current position.
gf_stream* pdf_open_inline_stream(gf_context* ctx, pdf_document* doc, pdf_object dict, int length, gf_stream* content,
                                  gf_compression_params* params = nullptr);

// The decoded size a filter is expected to give for length input bytes, by
// the filter's full name (abbreviations get no factor). 64-bit, so a huge
// Length does not wrap.
int64_t pdf_guess_decoded_length(int64_t length, const char* filter);
// The guess for a whole stream dictionary: Length through its Filter chain.
int64_t pdf_stream_length_guess(gf_context* ctx, pdf_object dict);
// Reads the rest of a stream into a new buffer. The compression-bomb guard
// (more than 100 MiB and more than 200 times the guess) uses the guess as it
// is; the first allocation takes at most up_front bytes of it.
gf_buffer* pdf_read_all_guessed(gf_context* ctx, gf_stream* stm, int64_t guess, int* truncated,
                                int64_t up_front = INT64_MAX);
