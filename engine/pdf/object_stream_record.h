// Which object streams the object cache has read whole. Reading a stream
// gives the cache every object it can; a number it did not give (a stream
// cut short, or one that lists the number nowhere) is not looked for in it
// again, so that a damaged stream is inflated and parsed once, not once for
// each object it lacks. A stream leaves the record when the cache lets go
// of an object it gave, and all leave it when a repair indexes the objects
// anew.
#pragma once

#include "engine/foundation/context.h"

struct pdf_document;

bool pdf_object_stream_was_read(const pdf_document* doc, int num);
void pdf_note_object_stream_read(gf_context* ctx, pdf_document* doc, int num);
void pdf_forget_object_stream(pdf_document* doc, int num);
// Empties the record and frees its memory.
void pdf_forget_object_streams(gf_context* ctx, pdf_document* doc);
