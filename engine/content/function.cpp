#include "engine/content/function.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/buffer.h"
#include "engine/foundation/memory.h"
#include "engine/pdf/accessors.h"
#include "engine/pdf/pdf_stream.h"
#include "engine/pdf/store_keys.h"

namespace {

constexpr int kMaxIO = PDF_FUNCTION_MAX_IO;
constexpr int64_t kMaxSamples = 104857600;

int clamp_count(int v) { return v < 1 ? 1 : v > kMaxIO ? kMaxIO : v; }

// Sampled functions and their outputs: inside keeps, at or above the top
// gives the top, anything else (NaN too) the bottom.
float clamp_inside(float x, float lo, float hi) {
  if (x > lo && x < hi) return x;
  if (x >= hi) return hi;
  return lo;
}

// Exponential and stitching inputs: at or below the bottom (NaN too) gives
// the bottom first.
float clamp_low_first(float x, float lo, float hi) {
  if (!(x > lo)) return lo;
  if (x >= hi) return hi;
  return x;
}

float interpolate(float x, float x0, float x1, float y0, float y1) {
  if (x0 == x1 || y0 == y1) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// Up to count (low, high) pairs of an Encode or Decode array over the
// defaults already in pairs; fewer pairs than count warn.
void read_mappings(gf_context* ctx, pdf_object array, float (*pairs)[2], int count, const char* warning) {
  if (!pdf_is_array(ctx, array)) return;
  int len = pdf_array_length(ctx, array) / 2;
  if (len > count) len = count;
  if (len < count) gf_warn(ctx, "%s", warning);
  for (int i = 0; i < len; i++) {
    pairs[i][0] = pdf_array_get_real(ctx, array, 2 * i);
    pairs[i][1] = pdf_array_get_real(ctx, array, 2 * i + 1);
  }
}

// ---------------------------------------------------------------------------
// Sampled functions.

// The samples come from the whole decoded stream, so that a stream too short
// for the grid is refused before the grid's floats are allocated.
struct sample_reader {
  const unsigned char* data;
  int64_t bits;  // bits the data holds
  int64_t pos;   // next bit
};

unsigned int read_sample_bits(sample_reader* r, int n) {
  if (r->pos + n > r->bits) {
    r->pos = r->bits;
    return ~0u;  // as the stream bit reader gives at the end
  }
  unsigned int v = 0;
  if ((r->pos & 7) == 0 && (n & 7) == 0) {
    // Whole bytes on a byte boundary.
    for (int i = 0; i < n; i += 8, r->pos += 8) v = (v << 8) | r->data[r->pos >> 3];
    return v;
  }
  for (int i = 0; i < n; i++, r->pos++)
    v = (v << 1) | ((r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1u);
  return v;
}

bool supported_depth(int bps) {
  switch (bps) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: return true;
    default: return false;
  }
}

[[noreturn]] void premature_end(gf_context* ctx, int bps) {
  if (bps == 16) gf_throw(ctx, GF_ERROR_GENERIC, "STRD220:premature end of file in int16");
  if (bps == 24) gf_throw(ctx, GF_ERROR_GENERIC, "STRD232:premature end of file in int24");
  gf_throw(ctx, GF_ERROR_GENERIC, "STRD245:premature end of file in int32");
}

// Throws the error the sample-by-sample read would meet for count samples.
void check_sample_data(gf_context* ctx, int64_t count, int bps, int64_t bits) {
  if (bits == 0) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1041:stream不足");
  if (!supported_depth(bps))
    gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1054:sample stream bit depth %d unsupported", bps);
  int64_t whole = bits / bps;
  if (count <= whole) return;
  bool partial = bits % bps != 0;
  // Multi-byte samples read whole bytes and fail inside a partial one; the
  // 12-bit reader gives all ones for it and stops at the next sample.
  if (partial && bps >= 16) premature_end(ctx, bps);
  if (count > whole + (partial ? 1 : 0)) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1041:stream不足");
}

// A sample of up to 16 bits as read, scaled to 0..1.
float scale_sample(unsigned int v, int bps) {
  switch (bps) {
    case 1: return static_cast<float>(v);
    case 2: return v / 3.0f;
    case 4: return v / 15.0f;
    case 8: return v / 255.0f;
    case 12: return v / 4095.0f;
    default: return v / 65535.0f;
  }
}

float read_deep_sample(sample_reader* r, int bps) {
  if (bps == 24) return read_sample_bits(r, 24) / 16777215.0f;
  return static_cast<float>(read_sample_bits(r, 32) * (1.0 / 4294967296.0));
}

// The 12-bit reader's all ones past the data, kept in a 16-bit word: no
// 12-bit sample reaches it.
constexpr uint16_t kPastTheData = 0xFFFF;

// The samples of a grid kept as read and scaled as they are met, so that a
// grid of bytes takes a quarter of its floats.
struct sample_grid {
  const void* data;
  int bps;
  float operator[](int i) const {
    if (bps <= 8) return scale_sample(static_cast<const uint8_t*>(data)[i], bps);
    if (bps <= 16) {
      uint16_t v = static_cast<const uint16_t*>(data)[i];
      return scale_sample(bps == 12 && v == kPastTheData ? ~0u : v, bps);
    }
    return static_cast<const float*>(data)[i];
  }
};

void load_sampled(gf_context* ctx, pdf_function* func, pdf_object dict) {
  auto& sa = func->u.sa;
  const int m = func->m, n = func->n;

  pdf_object size = pdf_dict_get(ctx, dict, PDF_NAME(Size));
  int len = pdf_is_array(ctx, size) ? pdf_array_length(ctx, size) : 0;
  if (len < m) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn965:過小");
  if (len > m) gf_warn(ctx, "too many sample function dimension sizes");
  for (int i = 0; i < m; i++) {
    sa.size[i] = pdf_to_int(ctx, pdf_array_get(ctx, size, i));
    if (sa.size[i] <= 0) {
      gf_warn(ctx, "non-positive sample function dimension size");
      sa.size[i] = 1;
    }
  }

  const int bps = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BitsPerSample)));
  sa.bps = static_cast<int16_t>(bps);

  for (int i = 0; i < m; i++) {
    sa.encode[i][0] = 0;
    sa.encode[i][1] = static_cast<float>(sa.size[i] - 1);
  }
  read_mappings(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encode)), sa.encode, m,
                "wrong number of sample function input mappings");

  for (int j = 0; j < n; j++) {
    sa.decode[j][0] = func->range[j][0];
    sa.decode[j][1] = func->range[j][1];
  }
  read_mappings(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Decode)), sa.decode, n,
                "wrong number of sample function output mappings");

  int64_t count = n;
  for (int i = 0; i < m; i++) {
    count *= sa.size[i];
    if (count > kMaxSamples) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1025:過大");
  }

  gf_holder<gf_buffer, gf_drop_buffer> data(ctx, pdf_load_stream(ctx, dict));
  sample_reader reader = {data->data, static_cast<int64_t>(data->len) * 8, 0};
  check_sample_data(ctx, count, bps, reader.bits);

  func->size += 4 * static_cast<size_t>(count);
  if (bps <= 8) {
    auto* v = gf_malloc_array_of<uint8_t>(ctx, static_cast<size_t>(count));
    sa.samples = v;
    // Bytes are the samples as they stand: the data holds them all (checked above).
    if (bps == 8)
      std::memcpy(v, data->data, static_cast<size_t>(count));
    else
      for (int64_t i = 0; i < count; i++) v[i] = static_cast<uint8_t>(read_sample_bits(&reader, bps));
  } else if (bps <= 16) {
    auto* v = gf_malloc_array_of<uint16_t>(ctx, static_cast<size_t>(count));
    sa.samples = v;
    for (int64_t i = 0; i < count; i++) {
      unsigned int x = read_sample_bits(&reader, bps);
      v[i] = x > 0xFFFF ? kPastTheData : static_cast<uint16_t>(x);
    }
  } else {
    auto* v = gf_malloc_array_of<float>(ctx, static_cast<size_t>(count));
    sa.samples = v;
    for (int64_t i = 0; i < count; i++) v[i] = read_deep_sample(&reader, bps);
  }
}

// The value of one output at dimension d of the grid, interpolated along
// every input up to d. A dimension whose weight is 0 reads one side only,
// which gives the same value and keeps flat dimensions from doubling the
// work.
float interpolate_samples(const sample_grid& samples, const int* e0, const int* e1, const float* f,
                          const int* stride, int d, int offset) {
  if (d < 0) return samples[offset];
  float a = interpolate_samples(samples, e0, e1, f, stride, d - 1, offset + e0[d] * stride[d]);
  if (e0[d] == e1[d]) return a;
  float b = interpolate_samples(samples, e0, e1, f, stride, d - 1, offset + e1[d] * stride[d]);
  return a + (b - a) * f[d];
}

void eval_sampled(const pdf_function* func, const float* in, float* out) {
  const auto& sa = func->u.sa;
  const int m = func->m, n = func->n;
  int e0[kMaxIO], e1[kMaxIO], stride[kMaxIO];
  float f[kMaxIO];
  for (int i = 0; i < m; i++) {
    float d0 = func->domain[i][0], d1 = func->domain[i][1];
    float x = clamp_inside(in[i], d0, d1);
    float e = interpolate(x, d0, d1, sa.encode[i][0], sa.encode[i][1]);
    float top = static_cast<float>(sa.size[i] - 1);
    if (!(e > 0))
      e = 0;
    else if (e > top)
      e = top;
    e0[i] = static_cast<int>(std::floor(e));
    e1[i] = static_cast<int>(std::ceil(e));
    f[i] = e - std::floor(e);
  }
  stride[0] = n;
  for (int i = 1; i < m; i++) stride[i] = stride[i - 1] * sa.size[i - 1];
  for (int j = 0; j < n; j++) {
    float v = interpolate_samples(sample_grid{sa.samples, sa.bps}, e0, e1, f, stride, m - 1, j);
    float r0 = func->range[j][0], r1 = func->range[j][1];
    v = interpolate(v, 0, 1, sa.decode[j][0], sa.decode[j][1]);
    out[j] = clamp_inside(v, r0, r1);
  }
}

// ---------------------------------------------------------------------------
// Exponential functions.

void load_exponential(gf_context* ctx, pdf_function* func, pdf_object dict) {
  auto& e = func->u.e;
  if (func->m > 1) {
    gf_warn(ctx, "exponential functions have at most one input");
    func->m = 1;
  }
  e.n = pdf_to_real(ctx, pdf_dict_get(ctx, dict, PDF_NAME(N)));
  float d0 = func->domain[0][0], d1 = func->domain[0][1];
  bool integral = e.n == std::trunc(e.n);
  if (!integral && (d0 < 0 || d1 < 0))
    gf_warn(ctx, "exponential function input domain includes illegal negative input values");
  if (integral && e.n < 0 && (d0 == 0 || d1 == 0 || (d0 < 0 && d1 > 0)))
    gf_warn(ctx, "exponential function input domain includes illegal input value zero");

  for (int i = 0; i < func->n; i++) {
    e.c0[i] = 0;
    e.c1[i] = 1;
  }
  struct {
    pdf_object key;
    float* values;
    const char* warning;
  } constants[] = {
      {PDF_NAME(C0), e.c0, "wrong number of C0 constants for exponential function"},
      {PDF_NAME(C1), e.c1, "wrong number of C1 constants for exponential function"},
  };
  for (auto& c : constants) {
    pdf_object array = pdf_dict_get(ctx, dict, c.key);
    if (!pdf_is_array(ctx, array)) continue;
    int len = pdf_array_length(ctx, array);
    if (len > func->n) len = func->n;
    if (len < func->n) gf_warn(ctx, "%s", c.warning);
    for (int i = 0; i < len; i++) c.values[i] = pdf_array_get_real(ctx, array, i);
  }
}

void eval_exponential(const pdf_function* func, const float* in, float* out) {
  const auto& e = func->u.e;
  float x = clamp_low_first(in[0], func->domain[0][0], func->domain[0][1]);
  if ((e.n != std::trunc(e.n) && x < 0) || (e.n < 0 && x == 0)) return;
  float y = powf(x, e.n);
  for (int i = 0; i < func->n; i++) {
    float v = e.c0[i] + y * (e.c1[i] - e.c0[i]);
    if (func->has_range) v = clamp_inside(v, func->range[i][0], func->range[i][1]);
    out[i] = v;
  }
}

// ---------------------------------------------------------------------------
// Stitching functions.

void load_stitching(gf_context* ctx, pdf_function* func, pdf_object dict) {
  auto& st = func->u.st;
  if (func->m > 1) {
    gf_warn(ctx, "stitching functions have at most one input");
    func->m = 1;
  }
  pdf_object funcs = pdf_dict_get(ctx, dict, PDF_NAME(Functions));
  if (!pdf_is_array(ctx, funcs)) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1265:入力関数エラー");

  int k;
  {
    // A cycle through the Functions arrays meets its own mark; a long chain
    // of distinct functions is ended by the try limit, one try per level.
    pdf_mark_scope mark(ctx, funcs);
    gf_try_scope guard(ctx);
    if (mark.already_marked()) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1271:再帰関数");
    k = pdf_array_length(ctx, funcs);
    // No bounds for one function; an empty array overflows the count here.
    st.bounds = gf_malloc_array_of<float>(ctx, static_cast<size_t>(k - 1));
    st.funcs = static_cast<pdf_function**>(gf_calloc(ctx, static_cast<size_t>(k), sizeof(pdf_function*)));
    st.encode = static_cast<float(*)[2]>(gf_calloc(ctx, static_cast<size_t>(k), 2 * sizeof(float)));
    for (int i = 0; i < k; i++) {
      pdf_function* sub = pdf_load_function(ctx, pdf_array_get(ctx, funcs, i), 1, func->n);
      st.funcs[i] = sub;
      func->size += sub->size;
      st.k++;
      if (sub->m != 1) gf_warn(ctx, "wrong number of inputs for sub function %d", i);
      if (sub->n != func->n) gf_warn(ctx, "wrong number of outputs for sub function %d", i);
    }
  }

  pdf_object bounds = pdf_dict_get(ctx, dict, PDF_NAME(Bounds));
  if (!pdf_is_array(ctx, bounds)) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1305:ステッチ境界エラー");
  int len = pdf_array_length(ctx, bounds);
  if (len < k - 1) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1309:過小な境界");
  if (len > k) gf_warn(ctx, "too many subfunction boundaries");
  for (int i = 0; i < k - 1; i++) {
    st.bounds[i] = pdf_array_get_real(ctx, bounds, i);
    if (i > 0 && st.bounds[i - 1] > st.bounds[i])
      gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1319:境界範囲外subfunction %d", i);
  }
  if (k > 1 && (func->domain[0][0] > st.bounds[0] || st.bounds[k - 2] > func->domain[0][1]))
    gf_warn(ctx, "subfunction boundaries outside of input mapping");

  read_mappings(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Encode)), st.encode, k,
                "wrong number of stitching function input mappings");
}

void eval_stitching(gf_context* ctx, const pdf_function* func, const float* in, float* out) {
  const auto& st = func->u.st;
  const int k = st.k;
  float d0 = func->domain[0][0], d1 = func->domain[0][1];
  float x = clamp_low_first(in[0], d0, d1);
  int i = 0;
  while (i < k - 1 && !(x < st.bounds[i])) i++;
  float low = i == 0 ? d0 : st.bounds[i - 1];
  float high = i == k - 1 ? d1 : st.bounds[i];
  float xs = interpolate(x, low, high, st.encode[i][0], st.encode[i][1]);
  // Exactly this function's outputs reach the caller, whatever the
  // sub-function gives.
  pdf_eval_function(ctx, st.funcs[i], &xs, 1, out, func->n);
}

void drop_function_data(gf_context* ctx, pdf_function* func) {
  switch (func->type) {
    case 0:
      gf_free(ctx, func->u.sa.samples);
      break;
    case 3:
      for (int i = 0; i < func->u.st.k; i++) pdf_drop_function(ctx, func->u.st.funcs[i]);
      gf_free(ctx, func->u.st.funcs);
      gf_free(ctx, func->u.st.bounds);
      gf_free(ctx, func->u.st.encode);
      break;
    case 4:
      gf_free(ctx, func->u.p.code);
      break;
    default:
      break;
  }
}

}  // namespace

void pdf_drop_function_imp(gf_context* ctx, gf_storable* value) {
  auto* func = reinterpret_cast<pdf_function*>(value);
  drop_function_data(ctx, func);
  gf_free(ctx, func);
}

pdf_function* pdf_keep_function(gf_context* ctx, pdf_function* func) {
  return static_cast<pdf_function*>(gf_keep_storable(ctx, func ? &func->storable : nullptr));
}

void pdf_drop_function(gf_context* ctx, pdf_function* func) {
  if (func) gf_drop_storable(ctx, &func->storable);
}

pdf_function* pdf_load_function(gf_context* ctx, pdf_object ref, int inputs, int outputs) {
  pdf_object dict = pdf_resolve_indirect(ctx, ref);
  if (pdf_is_heap_object(dict) && (dict->flags & PDF_FLAG_MARKED))
    gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1472:再帰定義");

  if (auto* found = static_cast<pdf_function*>(
          gf_find_item(ctx, pdf_drop_function_imp, ref, &pdf_object_store_key_type)))
    return found;

  pdf_function_holder func(ctx, gf_malloc_struct<pdf_function>(ctx));
  func->storable = {1, pdf_drop_function_imp};
  func->size = sizeof(pdf_function);
  func->type = pdf_to_int(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FunctionType)));
  // A type the loader refuses must not reach the drop with another's data.
  const int type = func->type;
  if (type != 0 && type != 2 && type != 3 && type != 4) func->type = -1;

  pdf_object domain = pdf_dict_get(ctx, dict, PDF_NAME(Domain));
  func->m = clamp_count(pdf_array_length(ctx, domain) / 2);
  for (int i = 0; i < func->m; i++) {
    func->domain[i][0] = pdf_array_get_real(ctx, domain, 2 * i);
    func->domain[i][1] = pdf_array_get_real(ctx, domain, 2 * i + 1);
  }

  pdf_object range = pdf_dict_get(ctx, dict, PDF_NAME(Range));
  if (pdf_is_array(ctx, range)) {
    func->has_range = 1;
    func->n = clamp_count(pdf_array_length(ctx, range) / 2);
    for (int j = 0; j < func->n; j++) {
      func->range[j][0] = pdf_array_get_real(ctx, range, 2 * j);
      func->range[j][1] = pdf_array_get_real(ctx, range, 2 * j + 1);
    }
  } else {
    func->n = clamp_count(outputs);
  }

  if (inputs != func->m) gf_warn(ctx, "wrong number of function inputs");
  if (outputs != func->n) gf_warn(ctx, "wrong number of function outputs");

  {
    gf_try_scope guard(ctx);
    switch (type) {
      // The loaders take the object as given: a stream is opened by reference.
      case 0: load_sampled(ctx, func.get(), ref); break;
      case 2: load_exponential(ctx, func.get(), ref); break;
      case 3: load_stitching(ctx, func.get(), ref); break;
      case 4: pdf_load_calculator_function(ctx, func.get(), ref); break;
      default:
        gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn1538:不明な関数タイプ(%d 0 R)",
                 pdf_is_indirect(ctx, ref) ? pdf_to_num(ctx, ref) : 0);
    }
  }

  if (auto* existing = static_cast<pdf_function*>(
          gf_store_item(ctx, ref, func.get(), func->size, &pdf_object_store_key_type)))
    return existing;
  return func.release();
}

void pdf_eval_function(gf_context* ctx, const pdf_function* func, const float* in, int inlen,
                       float* out, int outlen) {
  float input[kMaxIO] = {};
  for (int i = 0; i < func->m && i < inlen; i++) input[i] = in[i];

  float temp[kMaxIO] = {};
  float* dst = outlen < func->n ? temp : out;
  switch (func->type) {
    case 0: eval_sampled(func, input, dst); break;
    case 2: eval_exponential(func, input, dst); break;
    case 3: eval_stitching(ctx, func, input, dst); break;
    case 4: pdf_eval_calculator_function(ctx, func, input, dst); break;
    default: break;
  }
  if (dst == temp) {
    for (int i = 0; i < outlen; i++) out[i] = temp[i];
  } else {
    for (int i = func->n; i < outlen; i++) out[i] = 0;
  }
}
