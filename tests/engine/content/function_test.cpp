/*
 * Builds small PDFs whose objects are functions of types 0, 2, 3 and 4, then compares their
 * outputs or load errors with exact expectations. A test first describes its objects by number,
 * calls build(), and then loads them through ref(). The helpers in the fixture cover one-input
 * evaluation and load failures, while tests with several inputs or repeated evaluation hold the
 * function themselves. Tables of cases number their objects from 10 in table order.
 */
#include "engine/content/function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/forms_support.h"

namespace {

struct PdfFunctionTest : forms_test::FormsTest {
  // Evaluates the function of object num with one input.
  std::vector<float> eval(int num, float x, int outputs) {
    // The value -99 marks outputs that evaluation did not write. The exponential test relies on it
    // to tell a refused input from a result of 0.
    std::vector<float> out(static_cast<size_t>(outputs), -99);
    pdf_function_holder f(ctx, pdf_load_function(ctx, ref(num), 1, outputs));
    pdf_eval_function(ctx, f.get(), &x, 1, out.data(), outputs);
    return out;
  }
  // Returns the error code and message as one string, or "(no error)". A function that loads after
  // all is dropped at once, so an unexpected success does not leak it.
  std::string load_error(int num, int inputs = 1, int outputs = 1) {
    return error_of([&] { pdf_drop_function(ctx, pdf_load_function(ctx, ref(num), inputs, outputs)); });
  }
  // Writes a type 4 function with one input. Range needs one pair of bounds per output, so an
  // empty range is replaced by that many wide pairs: two outputs give "-999999999 999999999
  // -999999999 999999999 ".
  void calculator(int num, const std::string& program, int outputs, const std::string& range = "") {
    std::string r = range;
    if (r.empty())
      for (int i = 0; i < outputs; i++) r += "-999999999 999999999 ";
    stm(num, "/FunctionType 4 /Domain [0 1] /Range [" + r + "]", program);
  }
};

// Outputs are taken from the top of the stack, so the input may stay below them; programs that
// need an exact stack start with pop. Some results need working out: -8 -1 bitshift shifts in a
// zero bit and gives 2147483644, of which mod 1000 leaves 644, while a shift by 40 leaves 5 as it
// was. Halves round away from zero, so -2.5 becomes -3.
TEST_F(PdfFunctionTest, CalculatorOperatorsAndCoercions) {
  struct Case {
    const char* program;
    std::vector<float> expected;
    // An empty string selects the wide default bounds. With "0 10" the division 1 0 div shows up
    // as the upper bound, 10.
    const char* range;
  } cases[] = {
      {"{ 2 3 add }", {5}, "0 10"},  // the input stays below the result
      {"{ 1 0 div }", {10}, "0 10"},
      {"{ -1 0 div }", {-999999999.0f}, ""},
      // Large integers are scaled down to stay inside the range.
      {"{ 7 0 idiv 1000 idiv }", {2147483}, ""},
      {"{ -7 0 mod 1000 idiv }", {-2147483}, ""},
      {"{ -7 2 idiv -7 2 mod }", {-3, -1}, ""},
      {"{ -2147483648 -1 idiv 1000 idiv -2147483648 -1 mod }", {-2147483, 0}, ""},
      {"{ 2147483647 1 add 1000 idiv }", {-2147483}, ""},  // integers wrap
      {"{ -2.5 round 2.5 round 7 round }", {-3, 3, 7}, ""},
      {"{ -2.7 truncate 2.7 truncate -2.5 floor 2.1 ceiling }", {-2, 2, -3, 3}, ""},
      {"{ 3 2 bitshift -8 -1 bitshift 1000 mod 5 40 bitshift }", {12, 644, 5}, ""},
      {"{ pop 1 2 3 3 1 roll }", {3, 1, 2}, ""},
      {"{ pop 1 2 3 3 -1 roll }", {2, 3, 1}, ""},
      {"{ pop 1 2 3 3 3 roll }", {1, 2, 3}, ""},
      {"{ pop 1 2 3 2 copy }", {1, 2, 3, 2, 3}, ""},
      {"{ pop 10 20 30 1 index }", {10, 20, 30, 20}, ""},
      {"{ pop 1 2 exch 3 dup pop }", {2, 1, 3}, ""},
      {"{ pop true { 1 } if }", {1}, ""},
      {"{ pop false { 1 } { 2 } ifelse }", {2}, ""},
      {"{ pop 2 3 lt { 7 } { 8 } ifelse }", {7}, ""},
      {"{ pop 2.5 2.5 eq { 7 } { 8 } ifelse }", {7}, ""},
      {"{ pop true false xor { 7 } if }", {7}, ""},
      {"{ pop 5 not 12 10 and 12 10 or 12 10 xor }", {-6, 8, 14, 6}, ""},
      {"{ pop -3 abs -2.5 abs 4 neg }", {3, 2.5f, -4}, ""},
      // Mixed operands are popped as reals; a boolean counts as 0 and stays.
      {"{ pop 1 2.5 add 7 2 div 2.7 cvi 3 cvr }", {3.5f, 3.5f, 2, 3}, ""},
      {"{ pop true 1 add }", {0, 1}, ""},
      // A non-boolean condition runs nothing and stays on the stack.
      {"{ pop 4 { 1 } if }", {4}, ""},
      {"{ pop 2 10 exp 100 log 16 sqrt }", {1024, 2, 4}, ""},
  };
  // Both loops must walk the table in the same order, since case i is found again only as object
  // 10 + i.
  int num = 10;
  for (const Case& c : cases) calculator(num++, c.program, static_cast<int>(c.expected.size()), c.range);
  build();
  num = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<float> out = eval(num++, 0.5f, static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
  }
}

TEST_F(PdfFunctionTest, CalculatorTrigonometryIsInDegrees) {
  // The four results are 1, -1, 270 and 45. The third shows that atan answers with a positive
  // angle, 270 and not -90.
  calculator(10, "{ pop 90 sin 180 cos -1 0 atan 1 1 atan }", 4);
  build();
  std::vector<float> out = eval(10, 0, 4);
  EXPECT_NEAR(out[0], 1, 1e-5);
  EXPECT_NEAR(out[1], -1, 1e-5);
  EXPECT_NEAR(out[2], 270, 1e-3);
  EXPECT_NEAR(out[3], 45, 1e-3);
}

TEST_F(PdfFunctionTest, CalculatorInputsAndOutputsAreClamped) {
  // The empty program returns its input, so the output shows the clamping alone. NaN becomes the
  // lower domain bound 0.25; 7 is first cut to 1 by the domain and then to 0.5 by the range.
  stm(10, "/FunctionType 4 /Domain [0.25 1] /Range [0 0.5]", "{ }");
  stm(11, "/FunctionType 4 /Domain [0 1]", "{ 2 }");  // no Range: zero outputs
  build();
  pdf_function_holder f(ctx, pdf_load_function(ctx, ref(10), 1, 1));
  float out = -1;
  float nan = std::numeric_limits<float>::quiet_NaN();
  pdf_eval_function(ctx, f.get(), &nan, 1, &out, 1);
  EXPECT_EQ(out, 0.25f);
  float big = 7;
  pdf_eval_function(ctx, f.get(), &big, 1, &out, 1);
  EXPECT_EQ(out, 0.5f);
  // The 2 left on the stack reaches no output, and both outputs are cleared to 0 instead of
  // keeping the -99 that eval put there.
  EXPECT_EQ(eval(11, 0.5f, 2), (std::vector<float>{0, 0}));
}

// Pushing past the limit raises no error: the numbers 99 to 120 are dropped and evaluation carries
// on with what fitted.
TEST_F(PdfFunctionTest, CalculatorStackHoldsNinetyNineValues) {
  std::string program = "{";
  for (int i = 1; i <= 120; i++) program += " " + std::to_string(i);
  calculator(10, program + " }", 32);
  build();
  std::vector<float> out = eval(10, 0.5f, 32);
  // The input and the first 98 numbers fit; the top 32 are 67 to 98.
  EXPECT_EQ(out[0], 67);
  EXPECT_EQ(out[31], 98);
}

// These programs are refused while loading, before any evaluation. The whole message is compared,
// including its leading error code.
TEST_F(PdfFunctionTest, CalculatorParseErrors) {
  struct Case {
    const char* program;
    const char* error;
  } cases[] = {
      {"{ 1 { 2 } }", "3 PDFFn795:キーワード不足 'if-else' context"},
      {"{ { 1 } { 2 } if }", "3 PDFFn801:'if'で括弧過多"},
      {"{ { 1 } ifelse }", "3 PDFFn813:'ifelse'で括弧不足"},
      {"{ { 1 } { 2 } foo }", "3 PDFFn826:'if-else'で不明なキーワード: 'foo'"},
      {"{ foo }", "3 PDFFn854:不明なオペレータ:'foo'"},
      {"{ if }", "3 PDFFn860:不正な位置でのifオペレータ"},
      {"{ ifelse }", "3 PDFFn857:不正な位置でのifelseオペレータ"},
      {"{ (text) }", "3 PDFFn860:不正文法"},
      {"{ 1 2", "3 PDFFn740:truncated calculator"},
      {"1 2 add", "3 PDFFn897:streamが計算式ではない"},
  };
  int num = 10;
  for (const Case& c : cases) calculator(num++, c.program, 1);
  build();
  num = 10;
  for (const Case& c : cases) EXPECT_EQ(load_error(num++), c.error) << c.program;
}

TEST_F(PdfFunctionTest, CalculatorNestingIsBounded) {
  // Wraps the number 1 in nested conditions: depth 2 gives "{ pop true { true { 1 } if } if }".
  // Each level is taken, so a successful run returns 1.
  auto nested = [](int depth) {
    std::string p = "{ pop";
    for (int i = 0; i < depth; i++) p += " true {";
    p += " 1";
    for (int i = 0; i < depth; i++) p += " } if";
    return p + " }";
  };
  calculator(10, nested(50), 1);
  calculator(11, nested(100000), 1);
  build();
  EXPECT_EQ(eval(10, 0, 1)[0], 1);
  EXPECT_EQ(load_error(11), "3 calculator function nested too deeply");
}

TEST_F(PdfFunctionTest, DomainAndRangeCounts) {
  std::string seventy;
  for (int i = 0; i < 70; i++) seventy += "0 ";
  stm(10, "/FunctionType 4 /Domain [0]", "{ }");
  // Seventy numbers make 35 pairs, more than the 32 that both counts are expected to report.
  stm(11, "/FunctionType 4 /Domain [" + seventy + "] /Range [" + seventy + "]", "{ }");
  // No C0 is given and it counts as 0, so at 0.5 the outputs are half of C1: 1, 1.5 and 2.
  obj(12, "<< /FunctionType 2 /Domain [0 1] /N 1 /C1 [2 3 4] >>");
  // Six bytes are two grid points of three outputs each. The explicit length is needed because a
  // plain C string would end at the first zero byte.
  stm(13, "/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xff\x00\xff\x00\xff", 6));
  build();
  pdf_function_holder one(ctx, pdf_load_function(ctx, ref(10), 1, 1));
  EXPECT_EQ(one->m, 1);
  pdf_function_holder many(ctx, pdf_load_function(ctx, ref(11), 32, 32));
  EXPECT_EQ(many->m, 32);
  EXPECT_EQ(many->n, 32);
  // Without a Range the caller's count is used; only the exponential type
  // leaves its outputs unclamped.
  EXPECT_EQ(eval(12, 0.5f, 3), (std::vector<float>{1, 1.5f, 2}));
  EXPECT_EQ(eval(13, 0.5f, 3), (std::vector<float>{0, 0, 0}));
}

TEST_F(PdfFunctionTest, SampledFunctionsInterpolateTheirGrid) {
  const std::string ramp("\x00\xff", 2);
  stm(10, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", ramp);
  // Four grid points, input 0 fastest: (0,0) (1,0) (0,1) (1,1).
  stm(11, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
      std::string("\x00\x33\x66\xff", 4));
  // Decode [1 0] reverses the ramp, so the input 0.25 gives 0.75 where object 10 gives 0.25.
  stm(12, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Decode [1 0]", ramp);
  build();
  EXPECT_FLOAT_EQ(eval(10, 0.25f, 1)[0], 0.25f);
  EXPECT_FLOAT_EQ(eval(10, 7, 1)[0], 1);
  EXPECT_FLOAT_EQ(eval(12, 0.25f, 1)[0], 0.75f);
  pdf_function_holder f(ctx, pdf_load_function(ctx, ref(11), 2, 1));
  // The bytes 0x33 and 0x66 are 51/255 and 102/255, that is 0.2 and 0.4. The centre is the mean of
  // all four corners: (0 + 0.2 + 0.4 + 1) / 4 = 0.4.
  struct {
    float x, y, v;
  } points[] = {{1, 0, 0.2f}, {0, 1, 0.4f}, {1, 1, 1}, {0.5f, 0.5f, 0.4f}};
  for (auto p : points) {
    float in[2] = {p.x, p.y}, out = -1;
    pdf_eval_function(ctx, f.get(), in, 2, &out, 1);
    EXPECT_FLOAT_EQ(out, p.v) << p.x << "," << p.y;
  }
}

// Every row packs two samples, zero and all ones, high bits first: 0x30 at 2 bits reads as 00, 11.
// Whatever the depth, the midpoint is then 0.5 and the end is 1.
TEST_F(PdfFunctionTest, SampleDepths) {
  struct Case {
    int bps;
    std::string data;
  } cases[] = {
      {1, std::string("\x40", 1)},  {2, std::string("\x30", 1)},
      {4, std::string("\x0f", 1)},  {12, std::string("\x00\x0f\xff", 3)},
      {16, std::string("\x00\x00\xff\xff", 4)}, {24, std::string("\x00\x00\x00\xff\xff\xff", 6)},
      {32, std::string("\x00\x00\x00\x00\xff\xff\xff\xff", 8)},
  };
  int num = 10;
  for (const Case& c : cases)
    stm(num++, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample " + std::to_string(c.bps), c.data);
  build();
  num = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    EXPECT_NEAR(eval(num, 0.5f, 1)[0], 0.5f, 1e-6);
    // The object number advances here and not in the check above, so both inputs go to the same
    // function.
    EXPECT_NEAR(eval(num++, 1, 1)[0], 1, 1e-6);
  }
}

// A 12-bit grid whose data ends inside its last sample reads that sample as
// all ones, as the bit reader gives past the data, far above 4095.
TEST_F(PdfFunctionTest, TwelveBitSamplePastTheData) {
  // Two 12-bit samples need 24 bits and only 16 are given. Decode [0 1] sets the scale to 1/4095,
  // and the wide Range keeps the result, about 1048832, from being clamped.
  stm(10, "/FunctionType 0 /Domain [0 1] /Range [0 2000000] /Decode [0 1] /Size [2] /BitsPerSample 12",
      std::string("\x00\x0f", 2));
  build();
  EXPECT_EQ(eval(10, 0, 1)[0], 0.0f);
  EXPECT_EQ(eval(10, 1, 1)[0], 4294967295u / 4095.0f);
}

// The data lengths decide which check is reached. Depth 3 with two bytes fails on the depth, but
// with no data it fails as too short, so length is tested first. Three bytes for two 16-bit
// samples pass that test and fail while the second sample is read.
TEST_F(PdfFunctionTest, SampledFunctionErrors) {
  const char* dict = "/FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample ";
  stm(10, std::string(dict) + "8 /Size [4]", "abc");
  stm(11, std::string(dict) + "3 /Size [2]", "ab");
  stm(12, std::string(dict) + "16 /Size [2]", "abc");
  stm(13, std::string(dict) + "8 /Size []", "ab");
  stm(14, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /BitsPerSample 8 /Size [20000 20000]", "ab");
  stm(15, std::string(dict) + "3 /Size [2]", "");
  build();
  EXPECT_EQ(load_error(10), "3 PDFFn1041:stream不足");
  EXPECT_EQ(load_error(11), "3 PDFFn1054:sample stream bit depth 3 unsupported");
  EXPECT_EQ(load_error(12), "2 STRD220:premature end of file in int16");
  EXPECT_EQ(load_error(13), "3 PDFFn965:過小");
  EXPECT_EQ(load_error(14, 2), "3 PDFFn1025:過大");
  EXPECT_EQ(load_error(15), "3 PDFFn1041:stream不足");
  // A failed load leaves nothing in the store: it fails again.
  EXPECT_EQ(load_error(10), "3 PDFFn1041:stream不足");
}

TEST_F(PdfFunctionTest, ShortSampleDataIsRefusedBeforeTheGridIsAllocated) {
  // 100 million samples announced, 16 bytes given.
  stm(10, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /BitsPerSample 8 /Size [10000 10000]",
      std::string(16, 'x'));
  build();
  // Set after build() so that the limit bears on the load. Getting the short-stream error, and not
  // a failed allocation, shows that the length is compared first.
  max_block = 1 << 20;
  EXPECT_EQ(load_error(10, 2, 1), "3 PDFFn1041:stream不足");
}

TEST_F(PdfFunctionTest, ExponentialFunctions) {
  // The exponent 0.5 is a square root, which has no real value for the input -1 that this domain
  // lets through.
  obj(10, "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>");
  obj(11, "<< /FunctionType 2 /Domain [0 1] /N 2 /C0 [0] /C1 [1] >>");
  obj(12, "<< /FunctionType 2 /Domain [0 1] /Range [0 0.5] /N 1 /C0 [0] /C1 [1] >>");
  build();
  // Clears what building may have left, so that the warning read below comes from loading or
  // evaluating object 10.
  clear_warning();
  EXPECT_EQ(eval(10, -1, 1)[0], -99);  // refused input: nothing written
  EXPECT_EQ(warning(), "exponential function input domain includes illegal negative input values");
  EXPECT_FLOAT_EQ(eval(11, 0.5f, 1)[0], 0.25f);
  EXPECT_FLOAT_EQ(eval(12, 0.9f, 1)[0], 0.5f);
}

// The two parts return 0 to 1 and 10 to 20, so a result tells which one ran. The bound 0.5 itself
// belongs to the second part. Encode stretches each half to 0 to 1: 0.75 becomes 0.5 and gives 15,
// and 0.499 becomes 0.998.
TEST_F(PdfFunctionTest, StitchingPicksTheSubFunctionByBounds) {
  obj(10, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R 12 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>");
  obj(11, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>");
  obj(12, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [10] /C1 [20] >>");
  obj(13, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R 12 0 R] >>");
  // The bounds descend, and the error names index 1, where 0.4 follows 0.6.
  obj(14, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R 12 0 R 11 0 R] /Bounds [0.6 0.4] >>");
  obj(15, "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R 12 0 R] /Bounds [] >>");
  obj(16, "<< /FunctionType 3 /Domain [0 1] /Functions 11 0 R /Bounds [] >>");
  obj(17, "<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] >>");
  build();
  EXPECT_FLOAT_EQ(eval(10, 0.5f, 1)[0], 10);
  EXPECT_FLOAT_EQ(eval(10, 0.75f, 1)[0], 15);  // encoded onto the second's domain
  EXPECT_FLOAT_EQ(eval(10, 0.499f, 1)[0], 0.998f);
  EXPECT_EQ(load_error(13), "3 PDFFn1305:ステッチ境界エラー");
  EXPECT_EQ(load_error(14), "3 PDFFn1319:境界範囲外subfunction 1");
  EXPECT_EQ(load_error(15), "3 PDFFn1309:過小な境界");
  EXPECT_EQ(load_error(16), "3 PDFFn1265:入力関数エラー");
  // Only the code and the start of the message are compared, leaving its wording open.
  EXPECT_EQ(load_error(17).substr(0, 6), "1 M89:");
}

TEST_F(PdfFunctionTest, StitchingCyclesAndDeepChainsEndWithAnError) {
  // The function lists itself as its only part, the shortest possible cycle.
  obj(10, "<< /FunctionType 3 /Domain [0 1] /Functions [10 0 R] /Bounds [] >>");
  // A chain of 400 distinct stitching functions: the try limit ends it.
  for (int i = 0; i < 400; i++)
    obj(100 + i, "<< /FunctionType 3 /Domain [0 1] /Functions [" + std::to_string(101 + i) + " 0 R] /Bounds [] >>");
  obj(500, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  // A short chain loads.
  obj(20, "<< /FunctionType 3 /Domain [0 1] /Functions [21 0 R] /Bounds [] /Encode [0 1] >>");
  obj(21, "<< /FunctionType 3 /Domain [0 1] /Functions [22 0 R] /Bounds [] /Encode [0 1] >>");
  obj(22, "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [4] >>");
  build();
  EXPECT_EQ(load_error(10), "3 PDFFn1271:再帰関数");
  // Where the limit strikes decides the message (an object that cannot be
  // read at that depth reads as missing); the load fails either way.
  EXPECT_NE(load_error(100), "(no error)");
  EXPECT_FLOAT_EQ(eval(20, 0.5f, 1)[0], 2);
}

TEST_F(PdfFunctionTest, LoadsAreStoredAndTypesChecked) {
  obj(10, "<< /FunctionType 2 /Domain [0 1] /N 1 /Range [0 1 0 1 0 1] /C1 [1 1 1] >>");
  obj(11, "<< /FunctionType 5 /Domain [0 1] >>");
  build();
  pdf_function_holder a(ctx, pdf_load_function(ctx, ref(10), 1, 3));
  // Asking for other counts still returns the stored function, so the pointers are equal. Each
  // holder releases its own load.
  pdf_function_holder b(ctx, pdf_load_function(ctx, ref(10), 2, 7));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(load_error(11), "3 PDFFn1538:不明な関数タイプ(11 0 R)");
  // Fewer outputs asked than the function has: the first are copied; more:
  // the rest are cleared.
  float x = 0.5f, out[5] = {-1, -1, -1, -1, -1};
  // The array is longer than the one output requested, so the -1 in out[1] would reveal a write
  // past the count.
  pdf_eval_function(ctx, a.get(), &x, 1, out, 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[0], 0.5f);
  pdf_eval_function(ctx, a.get(), &x, 1, out, 5);
  EXPECT_EQ(out[2], 0.5f);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0);
}

}  // namespace
