// System-font substitution: the SDK's hooks in the engine's font context for
// PDF fonts that do not embed their program.
//
// They choose an installed face (the substitution table's entry, the face
// the installed-font tables give for the name or the descriptor's family,
// else the default font), take its whole font file into the SDK's
// font-data cache and make an engine font over the bytes. The files of
// installed faces are mapped once per run and kept from one document to the
// next (up to QM_FONT_FILES_CAP bytes between documents), with the system's
// answer to each request and the FreeType faces over them; a file named by
// a substitution-table entry is read for its document only. An error inside
// them counts as no font (the engine's wrappers catch it). Messages go to
// the substitution table's message callback only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "platform/font_provider.h"

struct gf_font;
struct pdf_font_desc;

// The system-font hook: none for a standard-font name that the table does
// not hold (the built-in fonts serve it), else qm_load_system_font.
gf_font* qm_system_font_callback(gf_context* ctx, const char* name, int bold, int italic,
                                 int needs_exact_metrics, pdf_font_desc* desc);
// The CJK-font hook; the two middle values (ordering and serif, or bold and
// italic) are not used.
gf_font* qm_load_system_font(gf_context* ctx, const char* name, int unused1, int unused2,
                             pdf_font_desc* desc);

// Font-data cache entries keyed by the font request or by a file path: 0
// and the index of a new entry (its bytes allocated, not filled), or 0 and
// the complement (~i) of the entry i that holds the key already; -1 when
// the cache is missing or cannot grow.
int qm_fontdata_find_or_add(gf_context* ctx, const plat::font_request& request, size_t size,
                            int* index);
int qm_fontdata_add_file(gf_context* ctx, const char* path, size_t size, int* index);

// Installed-font files kept between documents: at most this many bytes
// (mapped, so only the pages FreeType reads are in memory).
enum : size_t { QM_FONT_FILES_CAP = 64 * 1024 * 1024 };
// Lets go of the files used longest ago until at most `cap` bytes stay;
// with 0, of everything the run kept (the SDK's end). No font over the
// bytes may remain. Only files last used at or before `used_by` (a
// qm_font_files_clock) go: those that later fonts read stay.
void qm_trim_font_files(gf_context* ctx, size_t cap, uint64_t used_by = UINT64_MAX);
// The stamp of the installed-font file used last, 0 before any.
uint64_t qm_font_files_clock(gf_context* ctx);
// Lets the system drop the resident pages of the font bytes the run keeps
// (the kept installed-font files, the built-in fonts and CMaps) between
// documents, once the process's resident file bytes have grown by more than
// QM_KEPT_PAGES_BUDGET since the last time: each giving back flushes the
// address space's translations and makes the next reader fault its pages in
// again, so the documents that read little leave theirs, and the process
// holds at most the budget more than if every document gave them back. On a
// run of many small documents each giving back costs more than the pages
// it frees are worth: a budget of 1 MiB gives them back a tenth as often.
enum : size_t { QM_KEPT_PAGES_BUDGET = 1024 * 1024 };
void qm_release_font_pages(gf_context* ctx);
