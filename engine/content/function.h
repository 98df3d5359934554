// PDF functions: sampled (type 0), exponential (type 2), stitching (type 3)
// and calculator (type 4) functions, loaded once per PDF object, cached in
// the resource store under that object and evaluated many times.
//
// A loaded function is read-only, so band threads may evaluate one at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/context.h"
#include "engine/foundation/store.h"
#include "engine/pdf/object.h"

enum { PDF_FUNCTION_MAX_IO = 32 };

// One cell of calculator code: a kind and a 32-bit value.
enum {
  PDF_CALC_BOOL = 0,
  PDF_CALC_INT = 1,
  PDF_CALC_REAL = 2,
  PDF_CALC_OPERATOR = 3,
  PDF_CALC_BLOCK = 4,  // the index of a code cell
};

struct pdf_calc_cell {
  int32_t kind;
  union {
    int32_t i;
    float f;
  } v;
};

struct pdf_function {
  gf_storable storable;
  size_t size;  // bytes charged to the store
  int m;
  int n;
  int type;
  float domain[PDF_FUNCTION_MAX_IO][2];
  float range[PDF_FUNCTION_MAX_IO][2];  // all zero without a Range
  int has_range;
  union {
    struct {
      int16_t bps;
      int size[PDF_FUNCTION_MAX_IO];
      float encode[PDF_FUNCTION_MAX_IO][2];
      float decode[PDF_FUNCTION_MAX_IO][2];
      // Outputs of one grid point together, input 0 fastest: the values as
      // read for depths up to 16 bits (bytes up to 8, 16-bit words for 12
      // and 16), floats for deeper ones.
      void* samples;
    } sa;
    struct {
      float n;
      float c0[PDF_FUNCTION_MAX_IO];
      float c1[PDF_FUNCTION_MAX_IO];
    } e;
    struct {
      int k;  // sub-functions loaded so far
      pdf_function** funcs;
      float* bounds;  // k - 1 values
      float (*encode)[2];  // k pairs
    } st;
    struct {
      pdf_calc_cell* code;
      int cap;  // cells allocated
    } p;
  } u;
};

// A new reference to the function of obj. inputs and outputs are the counts
// the caller will pass and expects; a mismatch only warns. A stored function
// is returned whatever the counts.
pdf_function* pdf_load_function(gf_context* ctx, pdf_object obj, int inputs, int outputs);
pdf_function* pdf_keep_function(gf_context* ctx, pdf_function* func);
void pdf_drop_function(gf_context* ctx, pdf_function* func);
// The storable drop callback, which is also the store's value type.
void pdf_drop_function_imp(gf_context* ctx, gf_storable* func);

// Evaluates; never throws. Missing inputs are 0; at most outlen values are
// written and out[n..outlen-1] are cleared.
void pdf_eval_function(gf_context* ctx, const pdf_function* func, const float* in, int inlen,
                       float* out, int outlen);

// Calculator functions (calculator.cpp): the parser fills the code of a
// function being loaded, the evaluator runs it.
void pdf_load_calculator_function(gf_context* ctx, pdf_function* func, pdf_object obj);
void pdf_eval_calculator_function(gf_context* ctx, const pdf_function* func, const float* in,
                                  float* out);

using pdf_function_holder = gf_holder<pdf_function, pdf_drop_function>;
