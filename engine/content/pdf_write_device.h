// The PDF-writing device: a device that writes content-stream operators into
// a buffer instead of drawing, and adds the resources they need (composite
// fonts, transparency states) to a resource dictionary. Appearance synthesis
// replays a display list through one to make a Form XObject's stream. It
// draws path fills, path strokes and text fills; every other call is ignored.
#pragma once

#include "engine/foundation/context.h"
#include "engine/foundation/geometry.h"
#include "engine/pdf/document.h"
#include "engine/pdf/object.h"

struct gf_buffer;
struct gf_device;

// A device over the resources (kept) and the caller's buffer (kept), or a
// buffer of its own when none is given. Unless the matrix is the identity,
// "cm" with it is written first: it maps the device space of every later
// call into the stream's space.
gf_device* pdf_write_device(gf_context* ctx, pdf_document* doc, const gf_matrix* matrix,
                            pdf_object resources, gf_buffer* buf);
