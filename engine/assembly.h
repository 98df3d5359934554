// The top of the engine: an engine context is made, cloned and dropped here,
// with the sub-contexts of every layer, and here the hooks are filled through
// which a lower layer reaches a higher one.
//
// The layers, lowest first; each library links only the layers below it, and
// scripts/layers.txt holds the table of which layer may include which, which
// the layers test checks together with the libraries' symbols:
//
//   foundation  the context and its errors, memory, streams and filters, the
//               store, the document interface, the records of the SDK's tree
//   image       colour spaces, pixmaps, images and the shade record with its
//               bounds (gf_bound_shade), which the devices above all read
//   data        the built-in tables (fonts, CMaps, glyph names, Unicode)
//   text        fonts, paths, text, the device interface and its devices
//   pdf         the PDF document model
//   content     the content interpreter and the PDF resources it loads
//   render      the draw device and its painters
//
// A lower layer calls a higher one only through these hooks, filled once
// before the first context is handed out (an empty one means the step is
// skipped until its layer has it):
//
//   pdf_content (engine/pdf/content_hooks.h): the content runners of every
//     PDF page and annotation, and appearance synthesis as a page loads;
//   gf_render (engine/text/render_hooks.h): the draw device that Type3
//     glyphs are rendered with, and shade painting for the structured-text
//     device's shading images;
//   gf_devices (engine/image/device_hooks.h): a device's fill_image, with
//     which the pages of image documents draw.
//
// The engine reaches the SDK only through what the SDK hangs on a context:
// its tree on the user pointer (records in engine/foundation/sdk_context.h,
// built and dropped by the SDK), the allocator and lock callbacks given to
// gf_new_context, the system-font hooks of the font context, and the
// document handlers the SDK registers.
#pragma once

#include "engine/foundation/context.h"

// A new context, or null after a message on standard error. A null
// allocator means the built-in one, null locks the no-op locks. The store
// holds at most 256 MiB.
gf_context* gf_new_context(const gf_alloc_context* alloc, const gf_locks_context* locks);
// The first phase, shared with cloning: the record, its error stack and
// warning record, and the anti-aliasing settings.
gf_context* gf_new_context_phase1(const gf_alloc_context* alloc, const gf_locks_context* locks);
// A context for another thread: its own errors, warning and anti-aliasing
// values, everything else shared with ctx.
gf_context* gf_clone_context(gf_context* ctx);
void gf_drop_context(gf_context* ctx);

void gf_new_tuning_context(gf_context* ctx);
