// The SDK's context tree: built when the SDK starts, from the sub-contexts of
// every layer (the watermark of the page images among them), and dropped when
// it ends. The records are declared in engine/foundation/sdk_context.h, where
// the engine reads them.
#pragma once

#include "engine/foundation/sdk_context.h"

qm_context* qm_new_context(gf_context* ctx);
void qm_drop_context(gf_context* ctx);

// Sub-context constructors: null without context or tree; the existing record
// when the slot is filled; otherwise a new record with count 1 in its slot, or
// null after a warning when it cannot be allocated.
qm_settinga* qm_new_settinga_context(gf_context* ctx);
qm_font_data_context* qm_new_font_data_context(gf_context* ctx);
qm_text_buffer_context* qm_new_text_buffer_context(gf_context* ctx);
qm_cms_context* qm_new_cms_context(gf_context* ctx);

void qm_drop_data_holder(gf_context* ctx);
void qm_drop_font_data_context(gf_context* ctx);
void qm_drop_text_buffer_context(gf_context* ctx);
void qm_drop_cms_context(gf_context* ctx);
void qm_drop_background_job(gf_context* ctx);
void qm_free_background_job(gf_context* ctx);

// Replaces the text buffer's data by n fresh bytes: 0 on success, -1 when the
// sub-context is missing or no block results (also for n 0).
int qm_resize_text_buffer(gf_context* ctx, int length, size_t n);

// The default callbacks of the settings record.
void qm_settinga_set_password1(gf_context* ctx, const char* text);
void qm_settinga_set_password2(gf_context* ctx, const char* text);
void qm_settinga_set_password3(gf_context* ctx, const char* text);
int qm_settinga_has_password3(gf_context* ctx);
void qm_settinga_clear_passwords(gf_context* ctx);
void qm_settinga_on_close(gf_context* ctx);
void qm_settinga_select_accept(gf_context* ctx, int n);

// Version filters over a PDF document's version times ten.
int qm_accept_pdf_14_17(gf_context* ctx, gf_document* doc);
int qm_accept_pdf_upto_17(gf_context* ctx, gf_document* doc);
int qm_accept_pdf_14_17_20(gf_context* ctx, gf_document* doc);
int qm_accept_any(gf_context* ctx, gf_document* doc);
