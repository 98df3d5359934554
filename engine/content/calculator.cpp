// Calculator (type 4) functions: the program text is parsed once into a flat
// array of code cells, which each evaluation runs on its own operand stack.
//
// Layout: a brace block is its cells followed by "return". A conditional
// takes four cells ahead of its blocks: the operator, the start of the
// second block (ifelse only), the start of the first block and the position
// after the blocks.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/content/function.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stream.h"
#include "engine/pdf/lexer.h"
#include "engine/pdf/pdf_stream.h"

namespace {

// Turns calculator programs into code cells and runs them to map a function's inputs to its
// outputs. Loading takes the outer opening brace, then parse_block appends cells and calls itself
// for nested blocks; cells are addressed by index because the array may move as it grows.
// Evaluation pushes the clamped inputs, lets run_code and run_operator call each other through the
// conditional blocks, and pops the outputs in reverse order. Stack misuse doesn't stop a run: a
// push without room is dropped and a pop from an empty stack gives 0 or false. An operator's
// number here must equal the index of its word in op_names.
enum calc_op {
  OP_ABS, OP_ADD, OP_AND, OP_ATAN, OP_BITSHIFT, OP_CEILING, OP_COPY, OP_COS, OP_CVI, OP_CVR,
  OP_DIV, OP_DUP, OP_EQ, OP_EXCH, OP_EXP, OP_FALSE, OP_FLOOR, OP_GE, OP_GT, OP_IDIV, OP_IF,
  OP_IFELSE, OP_INDEX, OP_LE, OP_LN, OP_LOG, OP_LT, OP_MOD, OP_MUL, OP_NE, OP_NEG, OP_NOT,
  OP_OR, OP_POP, OP_RETURN, OP_ROLL, OP_ROUND, OP_SIN, OP_SQRT, OP_SUB, OP_TRUE, OP_TRUNCATE,
  OP_XOR, OP_COUNT
};

// Sorted in byte order: the index is the operator number.
const char* const op_names[OP_COUNT] = {
    "abs",   "add",   "and",  "atan", "bitshift", "ceiling", "copy",   "cos",      "cvi",
    "cvr",   "div",   "dup",  "eq",   "exch",     "exp",     "false",  "floor",    "ge",
    "gt",    "idiv",  "if",   "ifelse", "index",  "le",      "ln",     "log",      "lt",
    "mod",   "mul",   "ne",   "neg",  "not",      "or",      "pop",    "return",   "roll",
    "round", "sin",   "sqrt", "sub",  "true",     "truncate", "xor",
};

// Nested blocks a program may have. Blocks are parsed and run
// recursively; the bound keeps a hostile program from exhausting the
// machine stack.
constexpr int kMaxBlockDepth = 100;

// One slot stays free (see has_room), so at most 99 values are held.
constexpr int kStackSize = 100;

// Binary search by strcmp, so a new operator must go into op_names at its byte-order place and
// into calc_op at the same position. Gives -1 for an unknown word.
int lookup_operator(const char* word) {
  int lo = 0, hi = OP_COUNT - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(word, op_names[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Parsing.

struct parser {
  gf_context* ctx;
  pdf_function* func;
  gf_stream* stm;
  pdf_lexbuf* lb;
  // The index of the next free cell; it may run past the capacity until grow_code is called.
  int pos;
};

// Makes index pos usable. One step of 64 cells is enough because pos moves by at most 4 between
// calls. The new cells are zeroed, and the capacity is raised only once the reallocation has
// succeeded.
void grow_code(parser* p) {
  auto& code = p->func->u.p;
  if (p->pos < code.cap) return;
  int cap = code.cap + 64;
  code.code = gf_realloc_array_of(p->ctx, code.code, static_cast<size_t>(cap));
  std::memset(code.code + code.cap, 0, 64 * sizeof(pdf_calc_cell));
  code.cap = cap;
}

// The pointer holds only until the next grow_code, which may move the array.
pdf_calc_cell* cell_at(parser* p, int index) { return &p->func->u.p.code[index]; }

void emit(parser* p, int kind, int32_t i) {
  grow_code(p);
  pdf_calc_cell* c = cell_at(p, p->pos++);
  c->kind = kind;
  c->v.i = i;
}

void emit_real(parser* p, float f) {
  grow_code(p);
  pdf_calc_cell* c = cell_at(p, p->pos++);
  c->kind = PDF_CALC_REAL;
  c->v.f = f;
}

// Limits a lexed integer to 32 bits: 3000000000 becomes 2147483647.
int32_t saturate(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Parses up to and including the closing brace; the caller has already read the opening one.
// Nested blocks land in the same array, right behind the cells of the conditional that owns them.
void parse_block(parser* p, int depth) {
  gf_context* ctx = p->ctx;
  if (depth > kMaxBlockDepth) gf_throw(ctx, GF_ERROR_SYNTAX, "calculator function nested too deeply");
  for (;;) {
    pdf_token tok = pdf_lex_token(ctx, p->stm, p->lb);
    switch (tok) {
      case PDF_TOK_EOF:
        gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn740:truncated calculator");
      case PDF_TOK_INT:
        emit(p, PDF_CALC_INT, saturate(p->lb->i));
        break;
      case PDF_TOK_REAL:
        emit_real(p, p->lb->f);
        break;
      case PDF_TOK_TRUE:
        emit(p, PDF_CALC_BOOL, 1);
        break;
      case PDF_TOK_FALSE:
        emit(p, PDF_CALC_BOOL, 0);
        break;
      case PDF_TOK_KEYWORD: {
        int op = lookup_operator(p->lb->scratch);
        if (op < 0) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn854:不明なオペレータ:'%s'", p->lb->scratch);
        // The brace case below reads the if or ifelse that follows its blocks, so one met here has
        // no block in front of it.
        if (op == OP_IFELSE) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn857:不正な位置でのifelseオペレータ");
        if (op == OP_IF) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn860:不正な位置でのifオペレータ");
        emit(p, PDF_CALC_OPERATOR, op);
        break;
      }
      case PDF_TOK_OPEN_BRACE: {
        // Reserves the conditional's four cells before its blocks, as the positions they hold are
        // known only after parsing. With b = 0, "{1} {2} ifelse" puts the first block at 4 and 5,
        // the second at 6 and 7, and stores 6, 4 and 8 in cells 1 to 3.
        int b = p->pos;
        p->pos += 4;
        grow_code(p);
        int first = p->pos;
        parse_block(p, depth + 1);
        int second = -1;
        tok = pdf_lex_token(ctx, p->stm, p->lb);
        if (tok == PDF_TOK_OPEN_BRACE) {
          second = p->pos;
          parse_block(p, depth + 1);
          tok = pdf_lex_token(ctx, p->stm, p->lb);
        }
        if (tok != PDF_TOK_KEYWORD) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn795:キーワード不足 'if-else' context");
        const char* word = p->lb->scratch;
        if (!std::strcmp(word, "if")) {
          // A second block was read, which only ifelse can use.
          if (second >= 0) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn801:'if'で括弧過多");
          *cell_at(p, b) = {PDF_CALC_OPERATOR, {OP_IF}};
        } else if (!std::strcmp(word, "ifelse")) {
          if (second < 0) gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn813:'ifelse'で括弧不足");
          *cell_at(p, b) = {PDF_CALC_OPERATOR, {OP_IFELSE}};
          *cell_at(p, b + 1) = {PDF_CALC_BLOCK, {second}};
        } else {
          gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn826:'if-else'で不明なキーワード: '%s'", word);
        }
        *cell_at(p, b + 2) = {PDF_CALC_BLOCK, {first}};
        *cell_at(p, b + 3) = {PDF_CALC_BLOCK, {p->pos}};
        break;
      }
      // The return cell ends the run_code call that runs this block.
      case PDF_TOK_CLOSE_BRACE:
        emit(p, PDF_CALC_OPERATOR, OP_RETURN);
        return;
      default:
        gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn860:不正文法");
    }
  }
}

// ---------------------------------------------------------------------------
// Running.

struct calc_stack {
  pdf_calc_cell v[kStackSize];
  int count;
};

// Gives room only while 98 values or fewer are held; OP_COPY checks the same limit for several
// values at once.
bool has_room(const calc_stack* s) { return s->count + 1 < kStackSize; }

bool top_is(const calc_stack* s, int kind) { return s->count > 0 && s->v[s->count - 1].kind == kind; }

bool top_two_are(const calc_stack* s, int kind) {
  return s->count > 1 && s->v[s->count - 1].kind == kind && s->v[s->count - 2].kind == kind;
}

void push_bool(calc_stack* s, bool b) {
  if (has_room(s)) s->v[s->count++] = {PDF_CALC_BOOL, {b ? 1 : 0}};
}

void push_int(calc_stack* s, int32_t i) {
  if (has_room(s)) s->v[s->count++] = {PDF_CALC_INT, {i}};
}

// Keeps each real on the stack finite: NaN becomes 1 and infinities become the largest float of
// their sign. Operators can therefore push raw math results.
void push_real(calc_stack* s, float f) {
  if (!has_room(s)) return;
  if (std::isnan(f))
    f = 1.0f;
  else if (f > FLT_MAX)
    f = FLT_MAX;
  else if (f < -FLT_MAX)
    f = -FLT_MAX;
  pdf_calc_cell c;
  c.kind = PDF_CALC_REAL;
  c.v.f = f;
  s->v[s->count++] = c;
}

// Truncates toward zero, so -2.7 gives -2. Converting an out-of-range float is undefined in C++,
// so those values, NaN included, give INT32_MIN.
int32_t real_to_int(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// The pop rules: a boolean on top gives the default and stays.
int32_t pop_int(calc_stack* s) {
  if (s->count == 0) return 0;
  const pdf_calc_cell& c = s->v[s->count - 1];
  if (c.kind == PDF_CALC_INT) return s->v[--s->count].v.i;
  if (c.kind == PDF_CALC_REAL) return real_to_int(s->v[--s->count].v.f);
  return 0;
}

// An integer is converted to float, which is exact only up to 2^24 in size: 16777217 becomes
// 16777216.
float pop_real(calc_stack* s) {
  if (s->count == 0) return 0;
  const pdf_calc_cell& c = s->v[s->count - 1];
  if (c.kind == PDF_CALC_INT) return static_cast<float>(s->v[--s->count].v.i);
  if (c.kind == PDF_CALC_REAL) return s->v[--s->count].v.f;
  return 0;
}

// Anything but a boolean on top gives false and stays on the stack.
bool pop_bool(calc_stack* s) {
  if (!top_is(s, PDF_CALC_BOOL)) return false;
  return s->v[--s->count].v.i != 0;
}

// 32-bit integer arithmetic wraps.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

// Handles the two cases the C++ operators leave undefined: a zero divisor, and INT32_MIN by -1,
// whose quotient doesn't fit. Otherwise the quotient truncates and the remainder takes the sign of
// a: -7 and 2 give -3 and -1.
int32_t int_divide(int32_t a, int32_t b, bool remainder) {
  if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
  if (a == INT32_MIN && b == -1) return remainder ? 0 : INT32_MIN;
  return remainder ? a % b : a / b;
}

// Turns the top n values by j places, upward for positive j: a b c with n = 3 and j = 1 becomes c
// a b. The test for n == 0 must come before the modulo.
void roll(calc_stack* s, int n, int j) {
  if (n < 0 || n > s->count || n == 0 || j == 0) return;
  if (j > 0) {
    j %= n;
  } else {
    // Rewrites a downward turn as the equal upward one: n = 3 and j = -1 give 2, so a b c becomes
    // b c a. A multiple of n gives n itself, which changes nothing.
    j = n - ((-j) % n);
    if (j == n) return;
  }
  pdf_calc_cell* base = s->v + s->count - n;
  for (int t = 0; t < j; t++) {
    pdf_calc_cell top = base[n - 1];
    std::memmove(base + 1, base, static_cast<size_t>(n - 1) * sizeof *base);
    base[0] = top;
  }
}

constexpr float kDegrees = 57.29578f;

// Declared ahead because run_operator runs conditional blocks through it; the recursion is no
// deeper than the nesting parse_block allowed.
void run_code(gf_context* ctx, const pdf_calc_cell* code, calc_stack* s, int pc);

// Runs one operator; gives the position to go on at.
int run_operator(gf_context* ctx, const pdf_calc_cell* code, calc_stack* s, int op, int pc) {
  switch (op) {
    case OP_ABS:
      if (top_is(s, PDF_CALC_INT)) {
        int32_t x = pop_int(s);
        // INT32_MIN has no positive counterpart, so it stays as it is.
        push_int(s, x == INT32_MIN ? x : x < 0 ? -x : x);
      } else {
        push_real(s, std::fabs(pop_real(s)));
      }
      break;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
      if (top_two_are(s, PDF_CALC_INT)) {
        // The top of the stack is the second operand. Declarators are evaluated left to right, so
        // b must stay ahead of a. Unsigned arithmetic makes overflow wrap: 2147483647 plus 1 gives
        // -2147483648.
        uint32_t b = static_cast<uint32_t>(pop_int(s)), a = static_cast<uint32_t>(pop_int(s));
        push_int(s, wrap(op == OP_ADD ? a + b : op == OP_SUB ? a - b : a * b));
      } else {
        float b = pop_real(s), a = pop_real(s);
        push_real(s, op == OP_ADD ? a + b : op == OP_SUB ? a - b : a * b);
      }
      break;
    case OP_DIV: {
      float b = pop_real(s), a = pop_real(s);
      // A divisor smaller than FLT_EPSILON counts as zero and gives the largest float, signed by
      // the operands: 1 / 0 gives FLT_MAX and -1 / 0 gives -FLT_MAX.
      if (std::fabs(b) >= FLT_EPSILON)
        push_real(s, a / b);
      else
        push_real(s, (a < 0) == (b < 0) ? FLT_MAX : -FLT_MAX);
      break;
    }
    case OP_IDIV:
    case OP_MOD: {
      int32_t b = pop_int(s), a = pop_int(s);
      push_int(s, int_divide(a, b, op == OP_MOD));
      break;
    }
    case OP_NEG:
      if (top_is(s, PDF_CALC_INT))
        push_int(s, wrap(0u - static_cast<uint32_t>(pop_int(s))));
      else
        push_real(s, -pop_real(s));
      break;
    case OP_CEILING: push_real(s, std::ceil(pop_real(s))); break;
    case OP_FLOOR: push_real(s, std::floor(pop_real(s))); break;
    case OP_ROUND:
      // An integer stays an integer here and in truncate, while ceiling and floor turn it into a
      // real.
      if (!top_is(s, PDF_CALC_INT)) {
        float x = pop_real(s);
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        push_real(s, x >= 0 ? std::floor(x + 0.5f) : std::ceil(x - 0.5f));
      }
      break;
    case OP_TRUNCATE:
      if (!top_is(s, PDF_CALC_INT)) {
        float x = pop_real(s);
        push_real(s, x >= 0 ? std::floor(x) : std::ceil(x));
      }
      break;
    // A negative operand of sqrt, ln or log yields NaN, which push_real stores as 1; the logarithm
    // of 0 is stored as -FLT_MAX.
    case OP_SQRT: push_real(s, sqrtf(pop_real(s))); break;
    case OP_LN: push_real(s, logf(pop_real(s))); break;
    case OP_LOG: push_real(s, log10f(pop_real(s))); break;
    case OP_EXP: {
      float e = pop_real(s), base = pop_real(s);
      push_real(s, powf(base, e));
      break;
    }
    case OP_SIN: push_real(s, sinf(pop_real(s) / kDegrees)); break;
    case OP_COS: push_real(s, cosf(pop_real(s) / kDegrees)); break;
    case OP_ATAN: {
      float den = pop_real(s), num = pop_real(s);
      float r = atan2f(num, den) * kDegrees;
      // atan2f gives -180 to 180 degrees; negative angles move up a full turn, so num = -1 and den
      // = 0 give 270 and not -90.
      push_real(s, r < 0 ? r + 360 : r);
      break;
    }
    case OP_CVI: push_int(s, pop_int(s)); break;
    case OP_CVR: push_real(s, pop_real(s)); break;
    case OP_EQ:
    case OP_NE: {
      bool eq;
      // Operands of unlike kinds are compared as reals, so integer 2 equals real 2.0.
      if (top_two_are(s, PDF_CALC_BOOL)) {
        bool b = pop_bool(s), a = pop_bool(s);
        eq = a == b;
      } else if (top_two_are(s, PDF_CALC_INT)) {
        int32_t b = pop_int(s), a = pop_int(s);
        eq = a == b;
      } else {
        float b = pop_real(s), a = pop_real(s);
        eq = a == b;
      }
      push_bool(s, op == OP_EQ ? eq : !eq);
      break;
    }
    case OP_GE:
    case OP_GT:
    case OP_LE:
    case OP_LT: {
      bool r;
      if (top_two_are(s, PDF_CALC_INT)) {
        int32_t b = pop_int(s), a = pop_int(s);
        r = op == OP_GE ? a >= b : op == OP_GT ? a > b : op == OP_LE ? a <= b : a < b;
      } else {
        float b = pop_real(s), a = pop_real(s);
        r = op == OP_GE ? a >= b : op == OP_GT ? a > b : op == OP_LE ? a <= b : a < b;
      }
      push_bool(s, r);
      break;
    }
    case OP_AND:
      // Falls back to booleans, whereas or and xor fall back to integers; on an empty stack this
      // pushes false and those push 0.
      if (top_two_are(s, PDF_CALC_INT)) {
        int32_t b = pop_int(s), a = pop_int(s);
        push_int(s, a & b);
      } else {
        bool b = pop_bool(s), a = pop_bool(s);
        push_bool(s, a && b);
      }
      break;
    case OP_OR:
    case OP_XOR:
      if (top_two_are(s, PDF_CALC_BOOL)) {
        bool b = pop_bool(s), a = pop_bool(s);
        push_bool(s, op == OP_OR ? (a || b) : (a != b));
      } else {
        int32_t b = pop_int(s), a = pop_int(s);
        push_int(s, op == OP_OR ? (a | b) : (a ^ b));
      }
      break;
    case OP_NOT:
      if (top_is(s, PDF_CALC_BOOL))
        push_bool(s, !pop_bool(s));
      else
        push_int(s, ~pop_int(s));
      break;
    case OP_BITSHIFT: {
      int32_t sh = pop_int(s);
      uint32_t x = static_cast<uint32_t>(pop_int(s));
      // Shifts right for negative counts, filling with zeros because x is unsigned: -1 shifted by
      // -1 gives 2147483647. A count of 0 or beyond 31 either way leaves x unchanged.
      if (sh >= 1 && sh <= 31)
        x <<= sh;
      else if (sh >= -31 && sh <= -1)
        x >>= -sh;
      push_int(s, wrap(x));
      break;
    }
    case OP_TRUE: push_bool(s, true); break;
    case OP_FALSE: push_bool(s, false); break;
    case OP_POP:
      if (s->count > 0) s->count--;
      break;
    case OP_EXCH:
      if (s->count > 1) {
        pdf_calc_cell t = s->v[s->count - 1];
        s->v[s->count - 1] = s->v[s->count - 2];
        s->v[s->count - 2] = t;
      }
      break;
    case OP_DUP:
      if (s->count > 0 && has_room(s)) {
        s->v[s->count] = s->v[s->count - 1];
        s->count++;
      }
      break;
    case OP_COPY: {
      int n = pop_int(s);
      // Testing n against the count first keeps the sum small and the source inside the stack. A
      // refused copy has still consumed n.
      if (n >= 0 && n <= s->count && s->count + n <= kStackSize - 1) {
        std::memcpy(s->v + s->count, s->v + s->count - n, static_cast<size_t>(n) * sizeof s->v[0]);
        s->count += n;
      }
      break;
    }
    case OP_INDEX: {
      int n = pop_int(s);
      if (has_room(s) && n >= 0 && n < s->count) {
        s->v[s->count] = s->v[s->count - 1 - n];
        s->count++;
      }
      break;
    }
    case OP_ROLL: {
      int j = pop_int(s), n = pop_int(s);
      roll(s, n, j);
      break;
    }
    case OP_IF:
    case OP_IFELSE: {
      // pc is already past the operator cell, so these are the three block cells. For a plain if
      // the first of them is still zero and isn't used.
      int second = code[pc].v.i, first = code[pc + 1].v.i, after = code[pc + 2].v.i;
      if (top_is(s, PDF_CALC_BOOL)) {
        if (pop_bool(s))
          run_code(ctx, code, s, first);
        else if (op == OP_IFELSE)
          run_code(ctx, code, s, second);
      } else if (op == OP_IFELSE) {
        run_code(ctx, code, s, second);
      }
      // A block's return ends only its own run_code call, so execution must jump over both blocks
      // here.
      return after;
    }
    default:
      break;
  }
  return pc;
}

void run_code(gf_context* ctx, const pdf_calc_cell* code, calc_stack* s, int pc) {
  for (;;) {
    const pdf_calc_cell& c = code[pc++];
    switch (c.kind) {
      case PDF_CALC_INT:
        push_int(s, c.v.i);
        break;
      case PDF_CALC_REAL:
        push_real(s, c.v.f);
        break;
      case PDF_CALC_BOOL:
        push_bool(s, c.v.i != 0);
        break;
      case PDF_CALC_OPERATOR:
        // Stops a cell with an operator number outside the table from being run.
        if (c.v.i < 0 || c.v.i >= OP_COUNT) {
          gf_warn(ctx, "foreign operator in calculator function");
          return;
        }
        if (c.v.i == OP_RETURN) return;
        pc = run_operator(ctx, code, s, c.v.i, pc);
        break;
      default:
        gf_warn(ctx, "foreign object in calculator function");
        return;
    }
  }
}

}  // namespace

void pdf_load_calculator_function(gf_context* ctx, pdf_function* func, pdf_object obj) {
  gf_stream_holder stm(ctx, pdf_open_stream(ctx, obj));
  pdf_lexbuf_scope lb(ctx);
  if (pdf_lex_token(ctx, stm.get(), &lb.lb) != PDF_TOK_OPEN_BRACE)
    gf_throw(ctx, GF_ERROR_SYNTAX, "PDFFn897:streamが計算式ではない");
  // grow_code starts from these two values, so they must be set before the first cell is emitted.
  func->u.p.code = nullptr;
  func->u.p.cap = 0;
  parser p = {ctx, func, stm.get(), &lb.lb, 0};
  parse_block(&p, 0);
  // Counts the allocated cells, not just the used ones.
  func->size += 8 * static_cast<size_t>(func->u.p.cap);
}

void pdf_eval_calculator_function(gf_context* ctx, const pdf_function* func, const float* in,
                                  float* out) {
  calc_stack s;
  s.count = 0;
  for (int i = 0; i < func->m; i++) {
    float d0 = func->domain[i][0], d1 = func->domain[i][1];
    float x = in[i];
    // Clamps to the domain; NaN fails the first comparison and becomes d0.
    push_real(&s, d0 < x ? (x < d1 ? x : d1) : d0);
  }
  if (func->u.p.code) run_code(ctx, func->u.p.code, &s, 0);
  // The last output is on top, so the outputs are filled from the end. Values the program failed
  // to leave pop as 0 and are then clamped to the range like the others; surplus values below them
  // are ignored.
  for (int j = func->n - 1; j >= 0; j--) {
    float v = pop_real(&s);
    float r0 = func->range[j][0], r1 = func->range[j][1];
    out[j] = r0 < v ? (v < r1 ? v : r1) : r0;
  }
}
