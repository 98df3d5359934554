#include "engine/content/cmap.h"

#include "engine/content/cmap_parse.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/object.h"
#include "engine/pdf/pdf_stream.h"

pdf_cmap* pdf_load_embedded_cmap(gf_context* ctx, pdf_document* doc, pdf_object ref) {
  try {
    gf_try_scope guard(ctx);
    pdf_cmap_holder cmap;
    {
      gf_stream_holder file(ctx, pdf_open_stream(ctx, ref));
      cmap.reset(ctx, pdf_parse_cmap(ctx, file.get()));
    }
    pdf_object wmode = pdf_dict_get(ctx, ref, PDF_NAME(WMode));
    if (pdf_is_int(ctx, wmode)) cmap->writing_mode = pdf_to_int(ctx, wmode);
    pdf_object use = pdf_dict_get(ctx, ref, PDF_NAME(UseCMap));
    if (pdf_is_name(ctx, use)) {
      pdf_set_usecmap(ctx, cmap.get(), pdf_load_builtin_cmap(ctx, pdf_to_name(ctx, use)));
    } else if (pdf_is_indirect(ctx, use)) {
      pdf_mark_scope mark(ctx, use);
      if (mark.already_marked()) gf_throw(ctx, GF_ERROR_GENERIC, "CMap57: recursive");
      pdf_cmap_holder base(ctx, pdf_load_embedded_cmap(ctx, doc, use));
      pdf_set_usecmap(ctx, cmap.get(), base.get());
    } else if (cmap->base_cmap_name[0]) {
      pdf_set_usecmap(ctx, cmap.get(), pdf_load_builtin_cmap(ctx, cmap->base_cmap_name));
    }
    return cmap.release();
  } catch (const gf_error&) {
    gf_rethrow(ctx);
  }
}
