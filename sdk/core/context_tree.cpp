/*
 * Builds and tears down the tree of records that hangs from a context's user pointer, and supplies
 * the settings record's defaults and callbacks. qm_new_context hooks an empty tree to the context
 * and then lets each constructor fill its own slot; a tree left incomplete is dropped again. The
 * callbacks reach the settings through the same context, so they do nothing while tree or settings
 * are absent. The version filters at the end are what the accept field points to.
 */
#include "sdk/core/context_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/document.h"
#include "engine/foundation/report.h"
#include "engine/text/fontmap.h"
#include "sdk/core/sdk.h"
#include "sdk/core/sysfont.h"
#include "sdk/core/watermark.h"

namespace {

// The thread counts default to the processors the SDK counted at its start.
int default_thread_count() {
  // Gives 1 before the SDK has started or when one processor or fewer was counted, so a thread
  // count is never below 1.
  return qm_state.started && qm_state.processors > 1 ? qm_state.processors : 1;
}

// Runs on a fresh record only. Fields not named here keep what qm_new_sub_context left in them.
void set_defaults(qm_settinga* s) {
  s->tiff_compression = 8;
  s->jpeg_quality = 75;
  s->x_resolution = 150;
  s->y_resolution = 150;
  s->second_x_resolution = 72;
  s->second_y_resolution = 72;
  s->output_mode = 3;
  s->clear_passwords = qm_settinga_clear_passwords;
  s->set_password1 = qm_settinga_set_password1;
  s->set_password2 = qm_settinga_set_password2;
  s->set_password3 = qm_settinga_set_password3;
  s->has_password3 = qm_settinga_has_password3;
  s->dither = 128;
  s->threshold = 243;
  s->ones[0] = 1;
  s->ones[1] = 1;
  s->unencodable = 1;
  static const float table[10] = {64, 128, 192, 256, 320, 32, 64, 96, 128, 160};
  std::memcpy(s->float_table, table, sizeof table);
  s->float_extra = 0.68f;
  s->band_threading = 1;
  s->band_threads = default_thread_count();
  s->page_threading = 0;
  s->page_threads = default_thread_count();
  // The same -1 that qm_settinga_on_close puts back, so a fresh record and one after a close agree
  // in both fields.
  s->page_count = -1;
  s->permissions = -1;
  s->on_close = qm_settinga_on_close;
  s->accept = qm_accept_any;
  s->select_accept = qm_settinga_select_accept;
  s->widget_font_size = 5.5f;
}

// A null or overlong text leaves the earlier password in place, without a warning. The longest
// text taken has QM_PASSWORD_SIZE - 2 bytes; an empty one is taken and empties the slot.
void set_password(char* slot, const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n >= QM_PASSWORD_SIZE - 1) return;
  // Clears the whole slot first: a shorter password would otherwise leave the tail of the earlier
  // one behind its terminator.
  std::memset(slot, 0, QM_PASSWORD_SIZE);
  std::memcpy(slot, text, n + 1);
}

// Null without a tree and also while the settings slot is still empty, so callers need only this
// one test.
qm_settinga* settings_or_null(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  return tree ? tree->settings : nullptr;
}

// The PDF version of a document times ten, read from its format text ("PDF
// 1.7") through the generic interface, since this layer lies below the PDF
// record; 0 for a document that is no PDF.
int pdf_version(gf_context* ctx, gf_document* doc) {
  if (doc->kind != GF_DOCUMENT_PDF || !doc->lookup_metadata) return 0;
  char text[40];
  if (doc->lookup_metadata(ctx, doc, "format", text, sizeof text) <= 0) return 0;
  int major = 0, minor = 0;
  // Both numbers must be read: "PDF 1.7" gives 1 * 10 + 7 = 17 and "PDF 2.0" gives 20, while a
  // text without a minor number counts as no PDF.
  if (std::sscanf(text, "PDF %d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}

// The test also gets the 0 that pdf_version gives for no PDF: a filter with a lower bound of 14
// refuses it, one with only an upper bound takes it.
template <class Test>
int accept_version(gf_context* ctx, gf_document* doc, Test test) {
  if (!ctx || !doc) return 0;
  return test(pdf_version(ctx, doc)) ? 1 : 0;
}

}  // namespace

// Gives null without a context, without memory for the tree, or when a sub-context is lacking.
// Errors of type gf_error raised while building end here and do not reach the caller.
qm_context* qm_new_context(gf_context* ctx) {
  if (!ctx) return nullptr;
  qm_context* tree = static_cast<qm_context*>(gf_malloc_no_throw(ctx, sizeof(qm_context)));
  if (!tree) {
    gf_warn(ctx, "qm_new_context: メモリーエラー");
    return nullptr;
  }
  // Slots not reached before an error must read as null, both for the completeness test and for
  // the drop.
  std::memset(tree, 0, sizeof *tree);
  tree->refs = 1;
  // Must come before the constructors, which get only the context and find the tree through it.
  ctx->user = tree;
  bool complete = false;
  try {
    gf_try_scope guard(ctx);
    qm_new_fontdata_context(ctx);
    qm_new_fontmap_context(ctx);
    tree->data_holder = gf_malloc_struct<qm_data_holder>(ctx);
    tree->data_holder->refs = 1;
    qm_new_settinga_context(ctx);
    qm_new_font_data_context(ctx);
    // Keeps a holder already in the slot. A failed allocation does not throw here; it leaves the
    // slot null, which the test below catches.
    if (!tree->list_holder) {
      tree->list_holder = static_cast<qm_list_holder*>(gf_malloc_no_throw(ctx, sizeof(qm_list_holder)));
      if (tree->list_holder) *tree->list_holder = qm_list_holder{nullptr, 0};
    }
    qm_new_watermark_context(ctx);
    qm_new_text_buffer_context(ctx);
    qm_new_cms_context(ctx);
    qm_new_report_context(ctx);
    // A constructor may return null without throwing, so getting this far does not prove that the
    // slots are filled.
    complete = tree->fontdata && tree->fontmap && tree->settings && tree->font_data &&
               tree->list_holder && tree->watermark && tree->text_buffer && tree->cms && tree->report;
  } catch (const gf_error&) {
    // The code and message stay recorded for gf_caught.
  }
  if (!complete) {
    // The count is still the 1 set above, so this drop takes the partly built tree down and resets
    // the context's user pointer.
    qm_drop_context(ctx);
    return nullptr;
  }
  return tree;
}

// Only the last reference takes the tree down. The sub-contexts go first, since their drop
// functions find their slots through the tree; the tree itself and the user pointer go last.
void qm_drop_context(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  if (!tree || !gf_drop_reference(ctx, tree)) return;
  qm_drop_fontdata_context(ctx);
  qm_trim_font_files(ctx, 0);
  qm_drop_fontmap_context(ctx);
  qm_drop_data_holder(ctx);
  gf_free(ctx, tree->settings);
  // Settings and list holder are freed directly rather than unhooked, so their slots are emptied
  // by hand while later drops still use the tree.
  tree->settings = nullptr;
  qm_drop_font_data_context(ctx);
  gf_free(ctx, tree->list_holder);
  tree->list_holder = nullptr;
  qm_drop_watermark_context(ctx);
  qm_drop_text_buffer_context(ctx);
  qm_drop_cms_context(ctx);
  qm_drop_background_job(ctx);
  qm_drop_report_context(ctx);
  gf_free(ctx, tree);
  ctx->user = nullptr;
}

qm_settinga* qm_new_settinga_context(gf_context* ctx) {
  qm_context* tree = qm_tree(ctx);
  // An existing record is kept: replacing it would lose the passwords and
  // the page count the engine reads.
  if (tree && tree->settings) return tree->settings;
  qm_settinga* s = qm_new_sub_context(ctx, &qm_context::settings, "qm_new_settinga_context: メモリーエラー");
  if (s) set_defaults(s);
  return s;
}

qm_font_data_context* qm_new_font_data_context(gf_context* ctx) {
  return qm_new_sub_context(ctx, &qm_context::font_data, "qm_new_font_data_context: メモリーエラー");
}

qm_text_buffer_context* qm_new_text_buffer_context(gf_context* ctx) {
  return qm_new_sub_context(ctx, &qm_context::text_buffer, "qm_new_text_buffer_context: メモリーエラー");
}

qm_cms_context* qm_new_cms_context(gf_context* ctx) {
  return qm_new_sub_context(ctx, &qm_context::cms, "qm_new_cms_context: メモリーエラー");
}

void qm_drop_data_holder(gf_context* ctx) {
  if (qm_data_holder* h = qm_unhook_sub_context(ctx, &qm_context::data_holder)) {
    // The block is released with std::free, not gf_free, so an owned block must come from malloc.
    // One not owned is left to its owner.
    if (h->owned) std::free(h->block);
    gf_free(ctx, h);
  }
}

void qm_drop_font_data_context(gf_context* ctx) {
  if (qm_font_data_context* f = qm_unhook_sub_context(ctx, &qm_context::font_data)) {
    gf_free(ctx, f->block1);
    gf_free(ctx, f->block2);
    gf_free(ctx, f);
  }
}

void qm_drop_text_buffer_context(gf_context* ctx) {
  if (qm_text_buffer_context* t = qm_unhook_sub_context(ctx, &qm_context::text_buffer)) {
    gf_free(ctx, t->data);
    gf_free(ctx, t);
  }
}

void qm_drop_cms_context(gf_context* ctx) {
  if (qm_cms_context* c = qm_unhook_sub_context(ctx, &qm_context::cms)) {
    for (void* block : c->blocks) gf_free(ctx, block);
    gf_free(ctx, c);
  }
}

// qm_new_context makes no job, so an empty slot is an ordinary case when the tree is dropped.
void qm_drop_background_job(gf_context* ctx) {
  if (qm_background_job* job = qm_unhook_sub_context(ctx, &qm_context::job)) gf_free(ctx, job);
}

void qm_free_background_job(gf_context* ctx) { qm_drop_background_job(ctx); }

// The old text is not carried over. The length is stored as given, without comparing it with n, so
// the caller must keep the two consistent.
int qm_resize_text_buffer(gf_context* ctx, int length, size_t n) {
  qm_context* tree = qm_tree(ctx);
  qm_text_buffer_context* t = tree ? tree->text_buffer : nullptr;
  if (!t) return -1;
  // Freed before the new block is requested, so both never exist at once; the price is that a
  // failure loses the old text and leaves an empty buffer with capacity and length 0.
  gf_free(ctx, t->data);
  t->data = n ? static_cast<char*>(gf_malloc_no_throw(ctx, n)) : nullptr;
  if (!t->data) {
    t->capacity = 0;
    t->length = 0;
    return -1;
  }
  t->capacity = n;
  t->length = length;
  return 0;
}

void qm_settinga_set_password1(gf_context* ctx, const char* text) {
  if (qm_settinga* s = settings_or_null(ctx)) set_password(s->password1, text);
}

void qm_settinga_set_password2(gf_context* ctx, const char* text) {
  if (qm_settinga* s = settings_or_null(ctx)) set_password(s->password2, text);
}

void qm_settinga_set_password3(gf_context* ctx, const char* text) {
  if (qm_settinga* s = settings_or_null(ctx)) set_password(s->password3, text);
}

// Looks at the first byte only, so an empty password counts as none.
int qm_settinga_has_password3(gf_context* ctx) {
  qm_settinga* s = settings_or_null(ctx);
  return s && s->password3[0] ? 1 : 0;
}

void qm_settinga_clear_passwords(gf_context* ctx) {
  qm_settinga* s = settings_or_null(ctx);
  if (!s) return;
  std::memset(s->password1, 0, sizeof s->password1);
  std::memset(s->password2, 0, sizeof s->password2);
  std::memset(s->password3, 0, sizeof s->password3);
  // The open and owner bits go with the passwords, the other access bits stay. The cast brings the
  // complement, an int after promotion, back to the field's width.
  s->access &= static_cast<uint8_t>(~(QM_ACCESS_OPEN | QM_ACCESS_OWNER));
}

// Resets what belongs to the closed document; the passwords stay until
// qm_settinga_clear_passwords.
void qm_settinga_on_close(gf_context* ctx) {
  qm_settinga* s = settings_or_null(ctx);
  if (!s) return;
  s->page_count = -1;
  s->permissions = -1;
  s->cjk_font = 0;
}

// Any number but 1, 2 and 3, so 0 and negative ones too, selects versions 1.4 to 1.7. Until the
// first call the record has qm_accept_any from set_defaults.
void qm_settinga_select_accept(gf_context* ctx, int n) {
  qm_settinga* s = settings_or_null(ctx);
  if (!s) return;
  switch (n) {
    case 1: s->accept = qm_accept_pdf_upto_17; break;
    case 2: s->accept = qm_accept_pdf_14_17_20; break;
    case 3: s->accept = qm_accept_any; break;
    default: s->accept = qm_accept_pdf_14_17; break;
  }
}

int qm_accept_pdf_14_17(gf_context* ctx, gf_document* doc) {
  return accept_version(ctx, doc, [](int v) { return v >= 14 && v <= 17; });
}

int qm_accept_pdf_upto_17(gf_context* ctx, gf_document* doc) {
  return accept_version(ctx, doc, [](int v) { return v <= 17; });
}

// Version 2.0 arrives as 20 and passes; 18 and 19 fall in the gap and are refused.
int qm_accept_pdf_14_17_20(gf_context* ctx, gf_document* doc) {
  return accept_version(ctx, doc, [](int v) { return (v >= 14 && v <= 17) || v == 20; });
}

// Takes a null context or document too, which the other filters refuse.
int qm_accept_any(gf_context*, gf_document*) { return 1; }
