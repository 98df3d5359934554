/*
 * Turns a PDF colour-space object into a counted gf_colorspace. pdf_load_colorspace asks the
 * resource store first, and on a miss pdf_parse_colorspace sorts the object into a name, a profile
 * stream or an array. Arrays go through parse_array, whose Indexed, Separation, DeviceN and
 * Pattern branches load their inner space through pdf_load_colorspace again, so nested spaces are
 * stored too. That recursion relies on the mark parse_array sets on the array while its parts
 * load. Loaders return a reference the caller must drop; pdf_tint_alternate and
 * pdf_document_output_intent lend theirs.
 */
#include "engine/content/pdf_colorspace.h"

#include <cstring>

#include "engine/content/function.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/image/color_convert.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/store_keys.h"
#include "engine/pdf/xref.h"

namespace {

// The data of a Separation or DeviceN space; the alternate comes first, as
// the base getter of Indexed spaces expects of any space's data.
struct tint_data {
  gf_colorspace* alternate;  // one reference
  pdf_function* tint;        // one reference
};

// Gives the object number for error messages, 0 for a direct object.
int object_number(gf_context* ctx, pdf_object obj) {
  return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0;
}

// The context's device spaces are borrowed, so each one handed out takes a reference of its own
// for the caller to drop.
gf_colorspace* keep(gf_context* ctx, gf_colorspace* cs) { return gf_keep_colorspace(ctx, cs); }

// Compares the objects themselves, not their text, so an indirect name must be resolved before it
// is passed here.
bool name_is(pdf_object name, std::initializer_list<pdf_object> names) {
  for (pdf_object n : names)
    if (name == n) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Separation and DeviceN.

void tint_to_rgb(gf_context* ctx, gf_colorspace* cs, const float* in, float* out) {
  // Works in two steps: the tint function maps the cs->n inputs to the alternate's components, and
  // a converter takes those to device RGB. With a CMYK alternate, a Separation's 1 input becomes 4
  // values in alt and then 3 in out.
  auto* data = static_cast<tint_data*>(cs->data);
  float alt[GF_MAX_COLORS] = {};
  pdf_eval_function(ctx, data->tint, in, cs->n, alt, gf_colorspace_n(data->alternate));
  gf_color_converter cc;
  gf_pick_color_converter(ctx, &cc, nullptr, gf_device_rgb(ctx), data->alternate,
                          &gf_default_color_params);
  cc.convert(ctx, &cc, out, alt);
  gf_drop_color_converter(ctx, &cc);
}

gf_colorspace* tint_base(const gf_colorspace* cs) {
  return static_cast<const tint_data*>(cs->data)->alternate;
}

// Undoes what load_separation put in the record: one reference to the alternate, one to the tint
// function, then the record itself.
void drop_tint_data(gf_context* ctx, gf_colorspace* cs) {
  auto* data = static_cast<tint_data*>(cs->data);
  gf_drop_colorspace(ctx, data->alternate);
  pdf_drop_function(ctx, data->tint);
  gf_free(ctx, data);
}

gf_colorspace* load_separation(gf_context* ctx, pdf_object array) {
  pdf_object names = pdf_array_get(ctx, array, 1);
  // The shape of the second element decides, not the kind name: an array of two names gives a
  // two-component DeviceN even under Separation, and a single name gives one component.
  bool devicen = pdf_is_array(ctx, names);
  int n = devicen ? pdf_array_length(ctx, names) : 1;
  if (n < 1) gf_throw(ctx, GF_ERROR_SYNTAX, "CSP199: insufficient components");
  // The cap lets tint_to_rgb and other users of a colour work in fixed arrays of GF_MAX_COLORS
  // floats.
  if (n > GF_MAX_COLORS) gf_throw(ctx, GF_ERROR_SYNTAX, "CSP202: too many components");

  // The alternate must load before the function, whose output count is the alternate's component
  // count.
  gf_colorspace_holder alt(ctx, pdf_load_colorspace(ctx, pdf_array_get(ctx, array, 2)));
  pdf_function_holder tint(ctx, pdf_load_function(ctx, pdf_array_get(ctx, array, 3), n,
                                                  gf_colorspace_n(alt.get())));
  auto* data = gf_malloc_struct<tint_data>(ctx);
  gf_block_guard data_guard(ctx, data);
  // The space's size is what pdf_load_colorspace reports to the store, so the alternate and the
  // function it keeps alive are counted in.
  size_t extra = static_cast<size_t>(alt->size) + tint->size + 16;
  gf_colorspace_holder cs(ctx, gf_new_colorspace(ctx, devicen ? "DeviceN" : "Separation",
                                                 GF_COLORSPACE_SEPARATION, 0, n, tint_to_rgb,
                                                 nullptr, tint_base, nullptr, nullptr, nullptr,
                                                 extra));
  // The space owns the record from here.
  data->alternate = gf_keep_colorspace(ctx, alt.get());
  data->tint = tint.release();
  cs->data = data_guard.release();
  // Installed last, once both members are set, because drop_tint_data releases them. If naming a
  // colorant below throws, the holder drops the space and the record goes with it.
  cs->drop_data = drop_tint_data;

  if (devicen) {
    for (int i = 0; i < n; i++)
      gf_set_colorant_name(ctx, cs.get(), i, pdf_to_name(ctx, pdf_array_get(ctx, names, i)));
  } else {
    gf_set_colorant_name(ctx, cs.get(), 0, pdf_to_name(ctx, names));
  }
  return cs.release();
}

// ---------------------------------------------------------------------------
// Indexed.

gf_colorspace* load_indexed(gf_context* ctx, pdf_object array) {
  gf_colorspace_holder base(ctx, pdf_load_colorspace(ctx, pdf_array_get(ctx, array, 1)));
  pdf_object hival_obj = pdf_array_get(ctx, array, 2);
  // A highest index that is not a number counts as 0, which leaves a table of one entry; numbers
  // are clamped to 0..255.
  int hival = 0;
  if (pdf_is_int(ctx, hival_obj) || pdf_is_real(ctx, hival_obj)) hival = pdf_to_int(ctx, hival_obj);
  if (hival > 255) hival = 255;
  if (hival < 0) hival = 0;

  // One entry per index from 0 to hival, each with the base's component count: an RGB base with
  // hival 255 needs 3 * 256 = 768 bytes.
  size_t n = static_cast<size_t>(gf_colorspace_n(base.get())) * static_cast<size_t>(hival + 1);
  auto* table = static_cast<unsigned char*>(gf_malloc_array(ctx, n, 1));
  gf_block_guard table_guard(ctx, table);
  if (n) std::memset(table, 0, n);

  pdf_object lookup = pdf_array_get(ctx, array, 3);
  // A string must hold the whole table, and bytes past n are ignored. A shorter one, direct or
  // indirect, fails both tests and throws, whereas a short stream is accepted.
  if (pdf_is_string(ctx, lookup) && pdf_string_length(ctx, lookup) >= n) {
    std::memcpy(table, pdf_string_bytes(ctx, lookup), n);
  } else if (pdf_is_indirect(ctx, lookup) && !pdf_is_string(ctx, lookup)) {
    gf_stream_holder stm(ctx, pdf_open_stream(ctx, lookup));
    gf_read(ctx, stm.get(), table, n);  // a short table keeps zeros
  } else {
    gf_throw(ctx, GF_ERROR_SYNTAX, "CSP302:LUT解析不能");
  }
  return gf_new_indexed_colorspace(ctx, base.get(), hival,
                                   static_cast<unsigned char*>(table_guard.release()));
}

// ---------------------------------------------------------------------------
// Arrays.

gf_colorspace* parse_array(gf_context* ctx, pdf_object obj, pdf_object kind) {
  // The device and Cal families and Lab return before the array is marked: their parameters are
  // not read, so nothing can recurse.
  if (name_is(kind, {PDF_NAME(G), PDF_NAME(DeviceGray), PDF_NAME(CalGray)}))
    return keep(ctx, gf_device_gray(ctx));
  if (name_is(kind, {PDF_NAME(RGB), PDF_NAME(DeviceRGB), PDF_NAME(CalRGB)}))
    return keep(ctx, gf_device_rgb(ctx));
  if (name_is(kind, {PDF_NAME(CMYK), PDF_NAME(DeviceCMYK), PDF_NAME(CalCMYK)}))
    return keep(ctx, gf_device_cmyk(ctx));
  if (kind == PDF_NAME(Lab)) return keep(ctx, gf_device_lab(ctx));

  // Stays set until this function returns, so pdf_parse_colorspace throws when an inner space
  // leads back to this array, as an Indexed space naming itself as its base would.
  pdf_mark_scope mark(ctx, obj);
  if (kind == PDF_NAME(ICCBased)) return pdf_load_icc_colorspace(ctx, pdf_array_get(ctx, obj, 1), 1);
  if (kind == PDF_NAME(Indexed) || kind == PDF_NAME(I)) return load_indexed(ctx, obj);
  if (kind == PDF_NAME(Separation) || kind == PDF_NAME(DeviceN)) return load_separation(ctx, obj);
  if (kind == PDF_NAME(Pattern)) {
    // A pattern space with an underlying space is represented by that space itself, and one
    // without by device gray.
    if (pdf_array_length(ctx, obj) > 1) return pdf_load_colorspace(ctx, pdf_array_get(ctx, obj, 1));
    return keep(ctx, gf_device_gray(ctx));
  }
  gf_throw(ctx, GF_ERROR_SYNTAX, "CSP525:不明なcolorspace %s", pdf_to_name(ctx, kind));
}

}  // namespace

// The conversion callback identifies the space; only spaces made by load_separation carry it, so a
// match also proves that data is a tint_data. Null gives 0.
int pdf_is_tint_colorspace(const gf_colorspace* cs) { return cs && cs->to_rgb == tint_to_rgb; }

gf_colorspace* pdf_tint_alternate(const gf_colorspace* cs) {
  return pdf_is_tint_colorspace(cs) ? tint_base(cs) : nullptr;
}

gf_colorspace* pdf_load_icc_colorspace(gf_context* ctx, pdf_object stream, int allow_alternate) {
  gf_colorspace_holder alt;
  pdf_object alt_obj = pdf_dict_get(ctx, stream, PDF_NAME(Alternate));
  if (alt_obj) {
    try {
      gf_try_scope guard(ctx);
      alt.reset(ctx, pdf_load_colorspace(ctx, alt_obj));
    } catch (const gf_error&) {
      // An unreadable Alternate leaves the component count to decide.
    }
  }
  if (!allow_alternate) alt.reset();
  int n = pdf_to_int(ctx, pdf_dict_get(ctx, stream, PDF_NAME(N)));
  // Without the alternate there is nothing to read the profile with, so such a call ends here
  // whatever N says; pdf_load_output_intent turns the error into a warning.
  if (!allow_alternate) gf_throw(ctx, GF_ERROR_GENERIC, "CSP99:ICC workflow読めない");
  if (alt) {
    // N is checked even when the Alternate loaded: a profile with N of 2 throws rather than
    // returning its Alternate.
    if (n != 1 && n != 3 && n != 4) gf_throw(ctx, GF_ERROR_GENERIC, "CSP108:ICC Based は 1, 3, 4 が必須");
    return alt.release();
  }
  switch (n) {
    case 1: return keep(ctx, gf_device_gray(ctx));
    case 3: return keep(ctx, gf_device_rgb(ctx));
    case 4: return keep(ctx, gf_device_cmyk(ctx));
    default: gf_throw(ctx, GF_ERROR_SYNTAX, "CSP125:ICCBased は 1, 3, 4 が必須");
  }
}

gf_colorspace* pdf_parse_colorspace(gf_context* ctx, pdf_object ref) {
  pdf_object obj = pdf_resolve_indirect(ctx, ref);
  // A marked object is an array whose parse is still under way further up the call chain. The heap
  // test comes first because the flags are read through the pointer.
  if (pdf_is_heap_object(obj) && (obj->flags & PDF_FLAG_MARKED))
    gf_throw(ctx, GF_ERROR_SYNTAX, "CSP429: 再帰定義");
  if (pdf_is_name(ctx, obj)) {
    if (name_is(obj, {PDF_NAME(Pattern), PDF_NAME(G), PDF_NAME(DeviceGray)}))
      return keep(ctx, gf_device_gray(ctx));
    if (name_is(obj, {PDF_NAME(RGB), PDF_NAME(DeviceRGB)})) return keep(ctx, gf_device_rgb(ctx));
    if (name_is(obj, {PDF_NAME(CMYK), PDF_NAME(DeviceCMYK)})) return keep(ctx, gf_device_cmyk(ctx));
    gf_throw(ctx, GF_ERROR_SYNTAX, "CSP449: 不明なcolorspace: %s", pdf_to_name(ctx, obj));
  }
  if (pdf_is_dict(ctx, obj)) return pdf_load_icc_colorspace(ctx, ref, 1);
  pdf_object kind = pdf_array_get(ctx, obj, 0);
  if (!pdf_is_array(ctx, obj) || !pdf_is_name(ctx, kind))
    gf_throw(ctx, GF_ERROR_SYNTAX, "CSP551:解析不能 (%d 0 R)", object_number(ctx, ref));
  // The kind may itself be a reference, and parse_array compares by identity, so it is resolved
  // here.
  return parse_array(ctx, obj, pdf_resolve_indirect(ctx, kind));
}

gf_colorspace* pdf_load_colorspace(gf_context* ctx, pdf_object obj) {
  // The key is the object as passed, not its resolved target. A space is stored only after a
  // complete parse, so one that throws leaves no entry and is parsed again next time.
  if (auto* found = static_cast<gf_colorspace*>(
          gf_find_item(ctx, gf_drop_colorspace_imp, obj, &pdf_object_store_key_type)))
    return found;
  gf_colorspace_holder cs(ctx, pdf_parse_colorspace(ctx, obj));
  // An entry may have appeared under the same key since the lookup; it wins, and the holder drops
  // the new space so that callers share one.
  if (auto* existing = static_cast<gf_colorspace*>(gf_store_item(
          ctx, obj, cs.get(), static_cast<size_t>(cs->size), &pdf_object_store_key_type)))
    return existing;
  return cs.release();
}

gf_colorspace* pdf_load_output_intent(gf_context* ctx, pdf_document* doc) {
  pdf_object root = pdf_dict_get(ctx, pdf_document_trailer(ctx, doc), PDF_NAME(Root));
  pdf_object intents = pdf_dict_get(ctx, root, PDF_NAME(OutputIntents));
  pdf_object first = pdf_array_get(ctx, intents, 0);
  if (!pdf_is_dict(ctx, first)) return nullptr;
  pdf_object profile = pdf_dict_get(ctx, first, PDF_NAME(DestOutputProfile));
  if (!profile) return nullptr;
  try {
    gf_try_scope guard(ctx);
    return pdf_load_icc_colorspace(ctx, profile, 0);
  } catch (const gf_error&) {
    gf_warn(ctx, "Attempt to read Output Intent failed");
  }
  return nullptr;
}

gf_colorspace* pdf_document_output_intent(gf_context* ctx, gf_document* gdoc) {
  // The cast relies on the generic document being the start of the PDF document record.
  auto* doc = reinterpret_cast<pdf_document*>(gdoc);
  // A null result is not remembered, so the next call looks again. The caller must not drop what
  // it gets, as the reference belongs to the record.
  if (!doc->output_intent) doc->output_intent = pdf_load_output_intent(ctx, doc);
  return doc->output_intent;
}
