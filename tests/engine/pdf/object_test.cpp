/*
 * Exercises the object layer end to end: predefined names as fixed handles, heap records with
 * reference counts, arrays, dictionaries and references, and the marks and memo bits kept in their
 * headers. Each fixture test builds objects under pdf_holder, so references are given back at
 * scope exit, and then compares results, record fields or the text that error_of gives for a
 * thrown error. Tests about ownership take live_blocks() first and compare it again once their
 * objects are released. Allocation failures are forced with fail_after, whose argument is the
 * number of allocations that still succeed.
 */
#include "engine/pdf/object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sdk/core/sdk.h"
#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;

// Gives a document pointer that serves as an identity: different n give different addresses, so
// ownership checks can tell documents apart. Behind each address is a single byte, so it suits
// only calls that compare or store the pointer without reading the document's fields. n must be 0
// to 3.
pdf_document* fake_document(int n) {
  static char docs[4];
  return reinterpret_cast<pdf_document*>(&docs[n]);
}

// Handles are indexes into the table, so a name added or moved shifts the handles after it. The
// order check catches a misplaced name, and the fixed samples catch a shift that keeps the order.
TEST(PdfNameTable, HoldsTheNamesInByteOrderWithTheirFixedHandles) {
  for (int i = 0; i < 3; i++) EXPECT_STREQ(pdf_name_table[i], "");
  // Starts at 4 because each step compares with the entry before, and the first real name is at 3.
  // Strictly less also rules out a name listed twice.
  for (int i = 4; i < PDF_ENUM_LIMIT; i++)
    EXPECT_LT(std::strcmp(pdf_name_table[i - 1], pdf_name_table[i]), 0) << pdf_name_table[i];
  // First name of every run of ten, as the handles are published.
  const char* const every_tenth[] = {
      "3D", "ASCIIHexDecode", "AnyOff", "BS", "BlackPoint", "C", "CIDFontType0C", "Caret",
      "Colors", "Crypt", "DV", "Desc", "DeviceRGB", "EarlyChange", "ExtGState", "FileAttachment",
      "FitH", "FontFile", "Functions", "I", "ImageMask", "JBIG2Decode", "LJ", "Length", "M",
      "Metadata", "NextPage", "OFF", "Opt", "Pages", "Prev", "R", "Registry", "Schema", "Sold",
      "StrF", "TilingType", "Type0", "Uncover", "VE", "Widget", "XStep"};
  // Sample k sits at index 3 + 10 * k, so the last one, k = 41, checks index 413. The check of
  // index 421 then covers the short run after it.
  for (int k = 0; k < 42; k++) EXPECT_STREQ(pdf_name_table[3 + 10 * k], every_tenth[k]) << k;
  EXPECT_STREQ(pdf_name_table[421], "op");
  EXPECT_EQ(PDF_ENUM_NAME_Type, 372);
  EXPECT_EQ(PDF_ENUM_NAME_Identity_H, 200);
  // The context is null on purpose: a predefined handle must give its text from the table alone.
  EXPECT_STREQ(pdf_to_name(nullptr, PDF_NAME(adbe_pkcs7_detached)), "adbe.pkcs7.detached");
}

// Creating a predefined name must allocate nothing, which the unchanged block count shows. A text
// that is not in the table gets a record of its own.
TEST_F(ObjectTest, PredefinedNamesAreHandlesAndOthersAreHeapNames) {
  long before = live_blocks();
  EXPECT_EQ(pdf_new_name(ctx, "Type"), PDF_NAME(Type));
  EXPECT_EQ(pdf_new_name(ctx, "3D"), PDF_NAME(3D));
  EXPECT_EQ(pdf_new_name(ctx, "op"), PDF_NAME(op));
  EXPECT_EQ(live_blocks(), before);

  // "Typ" is a prefix of "Type", so a table search that stopped at the shorter length would
  // wrongly return the predefined handle.
  pdf_holder other(ctx, pdf_new_name(ctx, "Typ"));
  pdf_holder same(ctx, pdf_new_name(ctx, "Typ"));
  pdf_holder empty(ctx, pdf_new_name(ctx, ""));
  ASSERT_TRUE(pdf_is_heap_object(other.get()));
  EXPECT_TRUE(pdf_is_heap_object(empty.get()));
  EXPECT_TRUE(pdf_is_name(ctx, other.get()));
  EXPECT_STREQ(pdf_to_name(ctx, other.get()), "Typ");
  EXPECT_TRUE(pdf_name_equal(ctx, other.get(), same.get()));
  EXPECT_FALSE(pdf_name_equal(ctx, other.get(), PDF_NAME(Type)));
  EXPECT_TRUE(pdf_name_equal(ctx, PDF_NAME(Type), PDF_NAME(Type)));
  // Identical handles are still not equal names when they are not names at all, so the test for
  // kind has to come before any shortcut on equal handles.
  EXPECT_FALSE(pdf_name_equal(ctx, PDF_NULL, PDF_NULL));
  EXPECT_FALSE(pdf_name_equal(ctx, PDF_TRUE, PDF_TRUE));
}

TEST_F(ObjectTest, GettersConvertOrGiveTheirDefault) {
  pdf_holder i7(ctx, pdf_new_int(ctx, 7));
  pdf_holder big(ctx, pdf_new_int(ctx, 4294967297LL));
  pdf_holder r25(ctx, pdf_new_real(ctx, 2.5f));
  pdf_holder rm17(ctx, pdf_new_real(ctx, -1.7f));
  pdf_holder huge(ctx, pdf_new_real(ctx, 1e30f));
  pdf_holder huge_negative(ctx, pdf_new_real(ctx, -1e30f));
  pdf_holder s(ctx, pdf_new_string(ctx, "a\0b", 3));
  pdf_holder ref(ctx, pdf_new_reference(ctx, nullptr, 5, 0));
  pdf_holder arr(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_holder dict(ctx, pdf_new_dict(ctx, fake_document(1), 0));

  // Reals round by adding a half and cutting toward zero: 2.5 becomes 3.0 and gives 3, while -1.7
  // becomes -1.2 and gives -1, not -2.
  EXPECT_EQ(pdf_to_int(ctx, r25.get()), 3);
  EXPECT_EQ(pdf_to_int(ctx, rm17.get()), -1);
  // An integer too wide for 32 bits keeps its low half, so 4294967297, which is 2^32 + 1, gives 1.
  // Reals out of range are clamped to the nearest limit instead.
  EXPECT_EQ(pdf_to_int(ctx, big.get()), 1);
  EXPECT_EQ(pdf_to_int(ctx, huge.get()), INT32_MAX);
  EXPECT_EQ(pdf_to_int(ctx, huge_negative.get()), INT32_MIN);
  EXPECT_EQ(pdf_to_int(ctx, s.get()), 0);
  EXPECT_EQ(pdf_to_int(ctx, PDF_TRUE), 0);
  EXPECT_EQ(pdf_to_real(ctx, i7.get()), 7.0f);
  // A float has 24 bits of precision, so 2^32 + 1 cannot be held and rounds to 2^32.
  EXPECT_EQ(pdf_to_real(ctx, big.get()), 4294967296.0f);
  EXPECT_EQ(pdf_to_real(ctx, PDF_NAME(Type)), 0.0f);
  // The default is an empty string, not a null pointer, so callers can compare the result without
  // a check.
  for (pdf_object o : {PDF_NULL, PDF_TRUE, PDF_FALSE, i7.get(), s.get()}) EXPECT_STREQ(pdf_to_name(ctx, o), "");
  EXPECT_EQ(pdf_string_length(ctx, s.get()), 3u);
  // Four bytes are compared for a string of three: the zero inside it must survive, and a
  // terminator must follow the counted bytes.
  EXPECT_EQ(std::memcmp(pdf_string_bytes(ctx, s.get()), "a\0b\0", 4), 0);
  EXPECT_STREQ(pdf_string_bytes(ctx, i7.get()), "");
  EXPECT_EQ(pdf_to_num(ctx, ref.get()), 5);
  EXPECT_EQ(pdf_to_num(ctx, i7.get()), 0);
  EXPECT_EQ(pdf_object_document(ctx, dict.get()), fake_document(1));
  EXPECT_EQ(pdf_object_document(ctx, s.get()), nullptr);

  // Without an object cache a reference resolves to null, for every getter.
  EXPECT_TRUE(pdf_is_indirect(ctx, ref.get()));
  EXPECT_FALSE(pdf_is_int(ctx, ref.get()));
  EXPECT_EQ(pdf_array_length(ctx, ref.get()), 0);

  // Kind names describe the object as it stands. A reference is reported as "reference", although
  // the getters see through it to what it resolves to.
  struct {
    pdf_object obj;
    const char* kind;
  } kinds[] = {{PDF_NULL, "null"},        {PDF_TRUE, "boolean"},   {PDF_FALSE, "boolean"},
               {PDF_NAME(A), "name"},     {i7.get(), "integer"},  {r25.get(), "real"},
               {s.get(), "string"},       {arr.get(), "array"},   {dict.get(), "dictionary"},
               {ref.get(), "reference"}};
  for (auto& k : kinds) EXPECT_STREQ(pdf_kind_name(ctx, k.obj), k.kind);
}

TEST_F(ObjectTest, StringLengthBeyond32BitsIsRefused) {
  // The length is 2^32, one more than 32 bits can hold. The refusal has to come before any
  // copying, because the source given here is a single byte long.
  EXPECT_EQ(error_of([&] { pdf_new_string(ctx, "", 0x100000000ULL); }), "2 OBJ139:Overflow in pdf string");
}

TEST_F(ObjectTest, CompareObjectsOrdersStringsNumbersAndReferences) {
  pdf_holder ab(ctx, pdf_new_string(ctx, "ab", 2));
  pdf_holder abc(ctx, pdf_new_string(ctx, "abc", 3));
  pdf_holder abd(ctx, pdf_new_string(ctx, "abd", 3));
  pdf_holder ac(ctx, pdf_new_string(ctx, "ac", 2));
  pdf_holder one(ctx, pdf_new_int(ctx, 1));
  pdf_holder one_again(ctx, pdf_new_int(ctx, 1));
  pdf_holder one_high(ctx, pdf_new_int(ctx, 0x100000001LL));
  pdf_holder three(ctx, pdf_new_int(ctx, 3));
  pdf_holder real_one(ctx, pdf_new_real(ctx, 1.0f));
  pdf_holder real_two(ctx, pdf_new_real(ctx, 2.0f));
  pdf_holder r5(ctx, pdf_new_reference(ctx, nullptr, 5, 0));
  pdf_holder r5b(ctx, pdf_new_reference(ctx, nullptr, 5, 0));
  pdf_holder r5g2(ctx, pdf_new_reference(ctx, nullptr, 5, 2));
  pdf_holder r9(ctx, pdf_new_reference(ctx, nullptr, 9, 0));
  pdf_holder zz(ctx, pdf_new_name(ctx, "ZZ"));
  pdf_holder aa(ctx, pdf_new_name(ctx, "Aa"));

  // The sign gives an order only within some kinds. Strings compare by bytes and then by length;
  // integers give their difference, 3 - 1 = 2; references give the difference of numbers, 5 - 9 =
  // -4, or of generations when the numbers agree. Different kinds give 1 whichever way round. Two
  // different predefined names also give 1, so A against B is not -1, while a heap name on either
  // side brings in text order. Integers are compared in 32 bits, which makes 0x100000001 equal to
  // 1.
  struct {
    pdf_object a, b;
    int expected;
  } cases[] = {
      {ab.get(), abc.get(), -1},      {abc.get(), ab.get(), 1},        {ac.get(), abc.get(), 1},
      {abc.get(), abd.get(), -1},     {abd.get(), abc.get(), 1},       {abc.get(), abc.get(), 0},
      {one.get(), one_again.get(), 0}, {one.get(), one_high.get(), 0},  {three.get(), one.get(), 2},
      {one.get(), three.get(), -2},   {one.get(), real_one.get(), 1},  {real_one.get(), real_two.get(), -1},
      {real_two.get(), real_one.get(), 1}, {r5.get(), r5b.get(), 0},   {r5.get(), r9.get(), -4},
      {r5g2.get(), r5.get(), 2},      {PDF_NULL, PDF_NULL, 0},         {PDF_NULL, PDF_FALSE, 1},
      {PDF_TRUE, one.get(), 1},       {PDF_NAME(A), PDF_NAME(B), 1},   {zz.get(), PDF_NAME(Type), 1},
      {PDF_NAME(Type), zz.get(), -1}, {aa.get(), PDF_NAME(Type), -1},  {PDF_NAME(Type), one.get(), 1},
      {aa.get(), zz.get(), -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(pdf_compare_objects(ctx, c.a, c.b), c.expected)
        << pdf_kind_name(ctx, c.a) << " vs " << pdf_kind_name(ctx, c.b);

  // Containers: different lengths give the difference, a differing item 1.
  pdf_holder x(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_holder y(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_array_push(ctx, x.get(), one.get());
  pdf_array_push(ctx, x.get(), r5.get());
  pdf_array_push(ctx, y.get(), one_again.get());
  // Lengths are compared before items: 2 - 1 gives 1 here, and 2 - 3 gives -1 once y has its third
  // item.
  EXPECT_EQ(pdf_compare_objects(ctx, x.get(), y.get()), 1);
  pdf_array_push(ctx, y.get(), r5b.get());
  EXPECT_EQ(pdf_compare_objects(ctx, x.get(), y.get()), 0);
  pdf_array_push(ctx, y.get(), PDF_NULL);
  EXPECT_EQ(pdf_compare_objects(ctx, x.get(), y.get()), -1);
  EXPECT_TRUE(pdf_array_contains(ctx, y.get(), r5b.get()));
  EXPECT_FALSE(pdf_array_contains(ctx, y.get(), r9.get()));

  pdf_holder d1(ctx, pdf_new_dict(ctx, nullptr, 0));
  pdf_holder d2(ctx, pdf_new_dict(ctx, nullptr, 0));
  pdf_dict_put(ctx, d1.get(), PDF_NAME(Type), one.get());
  pdf_dict_put(ctx, d2.get(), PDF_NAME(Type), one_again.get());
  EXPECT_EQ(pdf_compare_objects(ctx, d1.get(), d2.get()), 0);
  pdf_dict_put(ctx, d2.get(), PDF_NAME(Type), three.get());
  EXPECT_EQ(pdf_compare_objects(ctx, d1.get(), d2.get()), 1);
}

TEST_F(ObjectTest, ArraysGrowDeleteAndRejectBadIndexes) {
  pdf_holder a(ctx, pdf_new_array(ctx, nullptr, 0));
  // The record is read again after the array has grown, so growth may move the item block but
  // never the record that handles point to.
  auto* rec = reinterpret_cast<pdf_array_record*>(a.get());
  EXPECT_EQ(rec->capacity, 6);
  for (int i = 0; i < 7; i++) pdf_array_push_drop(ctx, a.get(), pdf_new_int(ctx, i));
  // The seventh push finds six slots full and grows them by half, 6 * 3 / 2 = 9.
  EXPECT_EQ(rec->capacity, 9);
  EXPECT_EQ(rec->items[7], PDF_NULL);  // new slots are zeroed
  pdf_array_delete(ctx, a.get(), 0);
  ASSERT_EQ(pdf_array_length(ctx, a.get()), 6);
  // Deleting from an array closes the gap and keeps the order, so slot i now holds i + 1. A
  // dictionary delete does not keep order in this way.
  for (int i = 0; i < 6; i++) EXPECT_EQ(pdf_to_int(ctx, pdf_array_get(ctx, a.get(), i)), i + 1);
  // Reading out of range, or from something that is not an array, gives null. Deleting there
  // throws, as the checks below show.
  EXPECT_EQ(pdf_array_get(ctx, a.get(), -1), PDF_NULL);
  EXPECT_EQ(pdf_array_get(ctx, a.get(), 6), PDF_NULL);
  EXPECT_EQ(pdf_array_get(ctx, PDF_NAME(A), 0), PDF_NULL);

  pdf_holder dict(ctx, pdf_new_dict(ctx, nullptr, 0));
  EXPECT_EQ(error_of([&] { pdf_array_delete(ctx, a.get(), -1); }), "2 OBJ762:index out of bounds");
  EXPECT_EQ(error_of([&] { pdf_array_delete(ctx, a.get(), 6); }), "2 OBJ762:index out of bounds");
  EXPECT_EQ(error_of([&] { pdf_array_delete(ctx, dict.get(), 0); }), "2 OBJ759:not an array (dictionary)");
  EXPECT_EQ(error_of([&] { pdf_array_push(ctx, PDF_TRUE, PDF_NULL); }), "2 OBJ705:not an array (boolean)");
}

TEST_F(ObjectTest, DropOperationsReleaseTheValueEvenWhenTheStoreFails) {
  long before = live_blocks();
  pdf_holder dict(ctx, pdf_new_dict(ctx, nullptr, 0));
  EXPECT_EQ(error_of([&] { pdf_array_push_drop(ctx, dict.get(), pdf_new_int(ctx, 1)); }),
            "2 OBJ705:not an array (dictionary)");
  // The container is checked before the key, so a bad dictionary is reported even when the key is
  // a good name.
  EXPECT_EQ(error_of([&] { pdf_dict_put_drop(ctx, PDF_NULL, PDF_NAME(A), pdf_new_int(ctx, 1)); }),
            "2 OBJ1199:not a dict (null)");
  pdf_holder key(ctx, pdf_new_string(ctx, "K", 1));
  EXPECT_EQ(error_of([&] { pdf_dict_put_drop(ctx, dict.get(), key.get(), pdf_new_int(ctx, 1)); }),
            "2 OBJ1202:key is not a name (string)");
  EXPECT_EQ(error_of([&] { pdf_dict_put(ctx, dict.get(), PDF_FALSE, PDF_NULL); }),
            "2 OBJ1202:key is not a name (boolean)");
  EXPECT_EQ(error_of([&] { pdf_dict_delete(ctx, dict.get(), nullptr); }), "2 OBJ148:key is null");
  EXPECT_EQ(error_of([&] { pdf_dict_delete(ctx, PDF_NAME(A), "A"); }), "2 OBJ1475:not a dict (name)");
  EXPECT_EQ(error_of([&] { pdf_copy_dict(ctx, key.get()); }), "2 OBJ922:not a dict (string)");
  // Both holders are emptied by hand because they would otherwise release their objects at the end
  // of the test, after the block count is compared.
  key.reset();
  dict.reset();
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(ObjectTest, ContainersAcrossDocumentsAreRefused) {
  pdf_holder a(ctx, pdf_new_array(ctx, fake_document(1), 0));
  pdf_holder d(ctx, pdf_new_dict(ctx, fake_document(2), 0));
  pdf_holder r(ctx, pdf_new_reference(ctx, fake_document(2), 4, 0));
  const std::string refused = "2 OBJ649:container and item belong to different documents";
  EXPECT_EQ(error_of([&] { pdf_array_push(ctx, a.get(), d.get()); }), refused);
  EXPECT_EQ(error_of([&] { pdf_array_push(ctx, a.get(), r.get()); }), refused);
  EXPECT_EQ(error_of([&] { pdf_dict_put(ctx, d.get(), PDF_NAME(A), a.get()); }), refused);
  // Items without a document go anywhere; so does anything into a free container.
  pdf_array_push_drop(ctx, a.get(), pdf_new_string(ctx, "x", 1));
  pdf_array_push(ctx, a.get(), PDF_NAME(Type));
  // The same reference that the array refused is accepted here, since this dictionary belongs to
  // the reference's own document.
  pdf_dict_put(ctx, d.get(), PDF_NAME(A), r.get());
  pdf_holder free_array(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_array_push(ctx, free_array.get(), r.get());
  // Only the two accepted pushes count: a refused item must leave the length as it was.
  EXPECT_EQ(pdf_array_length(ctx, a.get()), 2);
  EXPECT_EQ(pdf_dict_length(ctx, d.get()), 1);
}

// Keys named k000 .. k149 (heap names) mixed with predefined ones.
std::string key_text(int i) {
  char buf[8];
  // The zero padding makes byte order agree with number order: k009 sorts before k010, where k9
  // would sort after k10. Up to three digits, the text and its terminator take five bytes.
  std::snprintf(buf, sizeof buf, "k%03d", i);
  return buf;
}

// Reads the flag straight from the record, so d must be a heap dictionary and not a predefined
// handle or a reference.
bool is_sorted_dict(pdf_object d) {
  return reinterpret_cast<pdf_dict_record*>(d)->h.flags & PDF_FLAG_SORTED;
}

// The length is tested before the new entry goes in. The 101st put sees 100 entries and leaves the
// order alone; the 102nd sees 101, sorts, and then inserts at the right place.
TEST_F(ObjectTest, DictionarySortsAtThePutAfterItPasses100Entries) {
  pdf_holder d(ctx, pdf_new_dict(ctx, nullptr, 0));
  for (int i = 0; i < 101; i++) {
    pdf_holder key(ctx, pdf_new_name(ctx, key_text(150 - i).c_str()));  // descending order
    pdf_dict_put_drop(ctx, d.get(), key.get(), pdf_new_int(ctx, 150 - i));
    EXPECT_FALSE(is_sorted_dict(d.get())) << i;
  }
  // Insertion order is kept while unsorted.
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_key_at(ctx, d.get(), 0)), "k150");
  // "Type" sorts before every key that begins with a small k, so it lands at index 0, with k050 at
  // 1 and k150 at 101.
  pdf_dict_put_drop(ctx, d.get(), PDF_NAME(Type), pdf_new_int(ctx, -1));
  EXPECT_TRUE(is_sorted_dict(d.get()));
  EXPECT_EQ(pdf_dict_length(ctx, d.get()), 102);
  for (int i = 1; i < 102; i++)
    EXPECT_LT(std::strcmp(pdf_to_name(ctx, pdf_dict_key_at(ctx, d.get(), i - 1)),
                          pdf_to_name(ctx, pdf_dict_key_at(ctx, d.get(), i))), 0);

  // The key that sorts last is found and replaced in place.
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_key_at(ctx, d.get(), 101)), "k150");
  pdf_holder last(ctx, pdf_new_name(ctx, "k150"));
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.get(), last.get())), 150);
  pdf_dict_put_drop(ctx, d.get(), last.get(), pdf_new_int(ctx, 9));
  EXPECT_EQ(pdf_dict_length(ctx, d.get()), 102);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.get(), last.get())), 9);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.get(), PDF_NAME(Type))), -1);

  // Deleting moves the last entry into the hole and gives up the order;
  // lookups still work and the next put sorts again.
  pdf_dict_delete(ctx, d.get(), "k050");
  EXPECT_FALSE(is_sorted_dict(d.get()));
  // k050 was at index 1, and k150 came from the end to fill it.
  EXPECT_STREQ(pdf_to_name(ctx, pdf_dict_key_at(ctx, d.get(), 1)), "k150");
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.get(), last.get())), 9);
  pdf_dict_delete(ctx, d.get(), "absent");
  EXPECT_EQ(pdf_dict_length(ctx, d.get()), 101);
  // 101 entries are left after the delete, still above the limit, so this put restores the order
  // before inserting.
  pdf_dict_put(ctx, d.get(), PDF_NAME(A), PDF_TRUE);
  EXPECT_TRUE(is_sorted_dict(d.get()));
}

TEST_F(ObjectTest, SortedDictionaryAgreesWithAMapUnderRandomPutsAndDeletes) {
  // The seed is fixed so that a failing sequence of steps comes back on the next run.
  std::mt19937 rng(12345);
  pdf_holder d(ctx, pdf_new_dict(ctx, nullptr, 0));
  std::map<std::string, int> expected;
  auto key_of = [&](int k) {
    // Alternate predefined names and heap names so both comparisons are used.
    return k % 2 ? pdf_handle(3 + k % 419) : pdf_new_name(ctx, key_text(k % 1000).c_str());
  };
  for (int step = 0; step < 4000; step++) {
    int k = static_cast<int>(rng() % 600);
    pdf_holder key(ctx, key_of(k));
    std::string text = pdf_to_name(ctx, key.get());
    if (rng() % 5 == 0) {
      // The key is often absent; then the dictionary and the map must both stay unchanged.
      pdf_dict_delete(ctx, d.get(), text.c_str());
      expected.erase(text);
    } else {
      pdf_dict_put_drop(ctx, d.get(), key.get(), pdf_new_int(ctx, step));
      expected[text] = step;
    }
    // Checked at every step with an assertion that ends the test, so the first step that goes
    // wrong is reported rather than its later effects.
    ASSERT_EQ(pdf_dict_length(ctx, d.get()), static_cast<int>(expected.size()));
  }
  // Makes sure that the run ended above the sorting limit; a smaller dictionary would leave the
  // sorted paths untested.
  EXPECT_GT(expected.size(), 101u);
  for (int k = 0; k < 600; k++) {
    pdf_holder key(ctx, key_of(k));
    auto it = expected.find(pdf_to_name(ctx, key.get()));
    pdf_object v = pdf_dict_get(ctx, d.get(), key.get());
    if (it == expected.end())
      EXPECT_EQ(v, PDF_NULL);
    else
      EXPECT_EQ(pdf_to_int(ctx, v), it->second);
    // Lookup by text is a separate entry point and must find exactly the keys that lookup by
    // object finds.
    EXPECT_EQ(pdf_dict_index_of_text(ctx, d.get(), pdf_to_name(ctx, key.get())) >= 0, it != expected.end());
  }
}

TEST_F(ObjectTest, PutOfTheStoredValueChangesNothingAndGetPutHandsTheOldValueOver) {
  pdf_holder d(ctx, pdf_new_dict(ctx, nullptr, 0));
  // The value is large enough to get a record of its own; a shared small integer would not show
  // these counts.
  pdf_holder v(ctx, pdf_new_int(ctx, 100000));  // a counted record
  pdf_dict_put(ctx, d.get(), PDF_NAME(Length), v.get());
  EXPECT_EQ(v->refs, 2);
  pdf_dict_put(ctx, d.get(), PDF_NAME(Length), v.get());
  // Storing the value that is already there must neither add a reference nor drop the one held.
  EXPECT_EQ(v->refs, 2);

  pdf_object old = PDF_TRUE;
  pdf_dict_get_put_drop(ctx, d.get(), PDF_NAME(Length), pdf_new_int(ctx, 2), &old);
  EXPECT_EQ(old, v.get());
  EXPECT_EQ(v->refs, 2);  // the caller now owns the dictionary's reference
  pdf_drop_object(ctx, old);
  pdf_dict_get_put_drop(ctx, d.get(), PDF_NAME(Filter), PDF_NAME(FlateDecode), &old);
  // With no earlier value the output is set to null, so what the previous call left in old,
  // already dropped here, does not stay behind.
  EXPECT_EQ(old, PDF_NULL);
  EXPECT_EQ(pdf_to_int(ctx, pdf_dict_get(ctx, d.get(), PDF_NAME(Length))), 2);

  // Keys that are not names find nothing.
  EXPECT_EQ(pdf_dict_get(ctx, d.get(), PDF_NULL), PDF_NULL);
  EXPECT_EQ(pdf_dict_get(ctx, d.get(), v.get()), PDF_NULL);
}

TEST_F(ObjectTest, DeepCopySharesLeavesAndCopiesContainers) {
  long before = live_blocks();
  {
    pdf_holder ref(ctx, pdf_new_reference(ctx, fake_document(1), 3, 0));
    pdf_holder inner(ctx, pdf_new_array(ctx, fake_document(1), 0));
    pdf_array_push(ctx, inner.get(), ref.get());
    pdf_holder d(ctx, pdf_new_dict(ctx, fake_document(1), 0));
    // 110 entries take the dictionary past the sorting limit, so the delete that follows has an
    // order to give up.
    for (int i = 0; i < 110; i++) {
      pdf_holder key(ctx, pdf_new_name(ctx, key_text(200 - i).c_str()));
      pdf_dict_put(ctx, d.get(), key.get(), inner.get());
    }
    pdf_dict_delete(ctx, d.get(), "k091");  // unsorted again, 109 entries
    ASSERT_FALSE(is_sorted_dict(d.get()));

    // The copy is built by puts, so past 100 entries it ends up sorted.
    pdf_holder copy(ctx, pdf_deep_copy(ctx, d.get()));
    EXPECT_TRUE(is_sorted_dict(copy.get()));
    EXPECT_EQ(pdf_dict_length(ctx, copy.get()), 109);
    EXPECT_EQ(pdf_object_document(ctx, copy.get()), fake_document(1));
    // The key is taken from the source by position and looked up in the copy by name, because the
    // sorted copy holds its entries in another order.
    pdf_object copied_inner = pdf_dict_get(ctx, copy.get(), pdf_dict_key_at(ctx, d.get(), 0));
    EXPECT_NE(copied_inner, inner.get());
    EXPECT_EQ(pdf_array_get(ctx, copied_inner, 0), ref.get());
    // The source shares one inner array among all entries, but the copy makes a new one for each,
    // and each holds the leaf once: 1 + 1 + 109 = 111.
    EXPECT_EQ(ref->refs, 1 + 1 + 109);  // holder, inner, one copied array per entry

    pdf_holder shallow(ctx, pdf_copy_dict(ctx, d.get()));
    EXPECT_EQ(pdf_compare_objects(ctx, shallow.get(), d.get()), 0);
    // A shallow copy holds the very same inner array, where the deep copy above had a new one.
    EXPECT_EQ(pdf_dict_value_at(ctx, shallow.get(), 5), inner.get());
    EXPECT_EQ(pdf_deep_copy(ctx, PDF_NAME(Type)), PDF_NAME(Type));
  }
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(ObjectTest, ParentNumberFollowsContainersButNotReferences) {
  pdf_holder outer(ctx, pdf_new_dict(ctx, nullptr, 0));
  pdf_holder inner(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_holder deeper(ctx, pdf_new_dict(ctx, nullptr, 0));
  pdf_array_push(ctx, inner.get(), deeper.get());
  pdf_dict_put(ctx, outer.get(), PDF_NAME(Kids), inner.get());
  // The containers are linked before this call because the number is passed down through what is
  // stored at that moment: outer to inner to deeper.
  pdf_set_parent_number(ctx, outer.get(), 12);
  EXPECT_EQ(reinterpret_cast<pdf_array_record*>(inner.get())->parent_num, 12);
  EXPECT_EQ(reinterpret_cast<pdf_dict_record*>(deeper.get())->parent_num, 12);

  // A container stored into a numbered object takes its number.
  pdf_holder later(ctx, pdf_new_array(ctx, nullptr, 0));
  pdf_dict_put(ctx, deeper.get(), PDF_NAME(Annots), later.get());
  EXPECT_EQ(reinterpret_cast<pdf_array_record*>(later.get())->parent_num, 12);
}

TEST_F(ObjectTest, MarkScopeClearsItsMarkOnEveryExit) {
  pdf_holder d(ctx, pdf_new_dict(ctx, nullptr, 0));
  EXPECT_EQ(pdf_mark_object(ctx, PDF_NAME(Type)), 0);
  try {
    // The guard is declared before the mark scope, so when the error unwinds the block the mark is
    // cleared first and the guard ends last.
    gf_try_scope guard(ctx);
    pdf_mark_scope outer(ctx, d.get());
    EXPECT_FALSE(outer.already_marked());
    {
      pdf_mark_scope inner(ctx, d.get());
      EXPECT_TRUE(inner.already_marked());  // a cycle, seen by the walker
    }
    EXPECT_TRUE(d->flags & PDF_FLAG_MARKED);  // the inner scope left it alone
    gf_throw(ctx, GF_ERROR_GENERIC, "walk failed");
  } catch (const gf_error&) {
  }
  EXPECT_FALSE(d->flags & PDF_FLAG_MARKED);
  // The return value tells whether the mark was there before: 0 for the call that sets it, 1 for a
  // repeat.
  EXPECT_EQ(pdf_mark_object(ctx, d.get()), 0);
  EXPECT_EQ(pdf_mark_object(ctx, d.get()), 1);
  pdf_unmark_object(ctx, d.get());
  EXPECT_EQ(d->flags, 0);
}

// A walk's trail: more marks than the scope holds inline, one of them set by
// an enclosing walk, and an error; afterwards exactly the trail's own marks
// are gone, and clear() frees the trail for another walk.
TEST_F(ObjectTest, MarkScopeTrailClearsExactlyItsOwnMarks) {
  std::vector<pdf_holder> nodes;
  for (int i = 0; i < 40; i++) nodes.emplace_back(ctx, pdf_new_dict(ctx, nullptr, 0));
  // This enclosing scope outlives the trail, so node 30 must come through both clear() and the
  // error still marked.
  pdf_mark_scope outer(ctx, nodes[30].get());
  try {
    gf_try_scope guard(ctx);
    pdf_mark_scope trail(ctx);
    // mark() gives true only when it set the mark itself, and those are the marks the trail may
    // clear. Node 30 gives false and stays with its own scope.
    for (int i = 0; i < 40; i++) EXPECT_EQ(trail.mark(nodes[i].get()), i != 30) << i;
    EXPECT_FALSE(trail.mark(nodes[3].get()));  // come round
    trail.clear();
    EXPECT_FALSE(nodes[3]->flags & PDF_FLAG_MARKED);
    EXPECT_TRUE(nodes[30]->flags & PDF_FLAG_MARKED);
    for (int i = 0; i < 40; i++) trail.mark(nodes[i].get());
    gf_throw(ctx, GF_ERROR_GENERIC, "walk failed");
  } catch (const gf_error&) {
  }
  for (int i = 0; i < 40; i++) EXPECT_EQ((nodes[i]->flags & PDF_FLAG_MARKED) != 0, i == 30) << i;
}

TEST_F(ObjectTest, FailedAllocationsLeaveNothingHalfMade) {
  long before = live_blocks();
  // An array takes two blocks, so failing the second shows whether the first is freed again. The
  // message gives count and item size: six items of 8 bytes here, ten entries of 16 for a
  // dictionary.
  fail_after(1);  // the record succeeds, its item block fails
  EXPECT_EQ(error_of([&] { pdf_new_array(ctx, nullptr, 0); }), "1 M94:配列領域確保失敗(6 x 8)");
  fail_after(1);
  EXPECT_EQ(error_of([&] { pdf_new_dict(ctx, nullptr, 0); }), "1 M94:配列領域確保失敗(10 x 16)");
  fail_after(0);
  EXPECT_EQ(error_of([&] { pdf_new_int(ctx, 100000); }), "1 M66:領域確保失敗 16");  // small ones take no block
  EXPECT_EQ(live_blocks(), before);

  // Room for two items means that the first two pushes need no memory. The third must grow the
  // block by half, 2 * 3 / 2 = 3, and that is the request that fails.
  pdf_holder a(ctx, pdf_new_array(ctx, nullptr, 2));
  pdf_array_push(ctx, a.get(), PDF_TRUE);
  pdf_array_push(ctx, a.get(), PDF_TRUE);
  fail_after(0);
  EXPECT_EQ(error_of([&] { pdf_array_push_drop(ctx, a.get(), PDF_NAME(A)); }),
            "1 M183:配列領域拡張失敗(3 x 8)");
  EXPECT_EQ(pdf_array_length(ctx, a.get()), 2);
}

TEST_F(ObjectTest, MemoAndDirtyFlagsLiveInTheHeader) {
  pdf_holder d(ctx, pdf_new_dict(ctx, nullptr, 0));
  int memo = -1;
  // A return of 0 means nothing has been stored yet, which is different from a stored 0: that
  // returns 1 and sets memo to 0.
  EXPECT_EQ(pdf_object_memo(ctx, d.get(), PDF_FLAG_MEMO_BLENDING, &memo), 0);
  pdf_set_object_memo(ctx, d.get(), PDF_FLAG_MEMO_BLENDING, 1);
  pdf_set_object_memo(ctx, d.get(), PDF_FLAG_MEMO_OVERPRINT, 0);
  EXPECT_EQ(pdf_object_memo(ctx, d.get(), PDF_FLAG_MEMO_BLENDING, &memo), 1);
  EXPECT_EQ(memo, 1);
  EXPECT_EQ(pdf_object_memo(ctx, d.get(), PDF_FLAG_MEMO_OVERPRINT, &memo), 1);
  EXPECT_EQ(memo, 0);
  // Each memo needs one bit for being known and one for its value. Blending stored as 1 sets both,
  // overprint stored as 0 sets only the first, which makes three bits.
  EXPECT_EQ(d->flags, 8 | 16 | 32);
  pdf_dirty_object(ctx, d.get());
  EXPECT_TRUE(pdf_object_is_dirty(ctx, d.get()));
  pdf_clean_object(ctx, d.get());
  EXPECT_FALSE(pdf_object_is_dirty(ctx, d.get()));
}

// Small integers are one shared record each: two numbers of one value must
// still act as separate objects to the walks and flags, and keeping or
// dropping them never frees anything.
TEST_F(ObjectTest, SharedSmallIntegersKeepTheirValuesAndTakeNoMarksOrFlags) {
  long before = live_blocks();
  // The values include a negative one, both sides of 1024, and one large enough for its own
  // record; callers must see the same behaviour from all of them.
  for (int value : {-1, 0, 1, 1023, 1024, 70000}) {
    SCOPED_TRACE(value);
    pdf_object a = pdf_new_int(ctx, value);
    pdf_object b = pdf_new_int(ctx, value);
    EXPECT_TRUE(pdf_is_int(ctx, a));
    EXPECT_EQ(pdf_to_int(ctx, a), value);
    EXPECT_EQ(pdf_compare_objects(ctx, a, b), 0);
    pdf_keep_object(ctx, a);
    pdf_drop_object(ctx, a);
    pdf_mark_scope walk(ctx);
    EXPECT_TRUE(walk.mark(a));
    EXPECT_TRUE(walk.mark(b));  // another number, not a cycle
    // The trail is emptied before a and b are dropped. Its destructor runs at the end of the loop
    // body, when a record it still listed might already be freed.
    walk.clear();
    pdf_dirty_object(ctx, a);
    // If a shared record took the flag, marking one number dirty would show on every other number
    // of that value.
    EXPECT_FALSE(pdf_object_is_dirty(ctx, b));
    pdf_drop_object(ctx, a);
    pdf_drop_object(ctx, b);
  }
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
