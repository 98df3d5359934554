#include "engine/pdf/object_skim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/stream.h"
#include "engine/pdf/document.h"
#include "engine/pdf/parser.h"
#include "tests/support/pdf_object_support.h"

namespace {

using pdf_test::ObjectTest;
using pdf_test::open_bytes;

pdf_document kEmptyDocument{};

struct ObjectSkimTest : ObjectTest {
  ~ObjectSkimTest() override { pdf_drop_shared_objects(ctx, &kEmptyDocument); }

  // The skim's answer: the name, or "-" where it gives none. The text is
  // copied to a block of its own length, so that a read past its end is
  // caught by the sanitizer rather than meeting the string's terminator.
  static std::string skim(const std::string& text) {
    char name[PDF_SKIM_NAME_SIZE];
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    const unsigned char* p = bytes.data();
    return pdf_skim_dict_name(p, p + bytes.size(), "Subtype", name) ? name : "-";
  }

  // What the parser makes of the text: the Subtype's name, or "-", and
  // whether it warned or failed.
  std::string parse(const std::string& text) {
    gf_clear_warning(ctx);
    std::string result = "-";
    std::string error = error_of([&] {
      gf_stream_holder stm(ctx, open_bytes(ctx, text, false));
      pdf_lexbuf_scope scope(ctx);
      pdf_holder obj(ctx, pdf_parse_stream_object(ctx, &kEmptyDocument, stm.get(), &scope.lb));
      pdf_object subtype = pdf_dict_get(ctx, obj.get(), PDF_NAME(Subtype));
      if (pdf_is_name(ctx, subtype)) result = pdf_to_name(ctx, subtype);
    });
    int repeats = 0;
    const std::string warning = gf_last_warning(ctx, &repeats);
    if (error != "(no error)") return "error";
    if (!warning.empty()) return "warning";
    return result;
  }
};

// The skim answers only where the parser would give that name without a
// warning; every other text, that the parser reads well or not, it leaves
// to the parser.
TEST_F(ObjectSkimTest, GivesTheNameOnlyWhereTheParserGivesIt) {
  const std::string deep = std::string(32, '[') + std::string(32, ']');
  // Fifteen arrays and fifteen dictionaries around the innermost value.
  auto mixed = [](const std::string& inner) {
    std::string open, close;
    for (int i = 0; i < 15; i++) {
      open += "[<< /K ";
      close += " >>]";
    }
    return open + inner + close;
  };
  struct {
    std::string text;
    std::string skimmed;
  } cases[] = {
      {"<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>", "Link"},
      {"<</Subtype/Popup>>", "Popup"},
      {" % a comment\r\n<< /Subtype /Widget /A << /S /URI /URI (x(y)z\\)) >> >>", "Widget"},
      {"<< /Subtype /Link /K 7 /R [1 2 R 3 -4 .5 +6.] /D << /E [<< >> <41 42>] /F true >> /G null >>", "Link"},
      {"<< /Subtype /Link >> anything after the dictionary", "Link"},
      {"<< /Subtype /Link /Subtype /Widget >>", "Widget"},  // a later value replaces an earlier one
      {"<< /A " + std::string(31, '[') + std::string(31, ']') + " /Subtype /Link >>", "Link"},
      // runs longer than the skim looks back from the end for their ends
      {"<< /Subtype /Link /K" + std::string(100, ' ') + "1 >>", "Link"},
      {"<< /Subtype /Link /" + std::string(100, 'n') + " 1 >>", "Link"},
      {"<< /Subtype /Link /K [" + std::string(70, '7') + "] >>", "-"},
      // a link as files write them, with lines indented by more and fewer
      // than eight spaces, numbers of every form, and a string longer than
      // the bytes looked at at once, with marks at either side of them
      {"<< /Type /Annot\n   /Subtype /Link\n   /StructParent 1\n"
       "   /QuadPoints [ 42 749.75 43.3375 749.75 43.3375 746.75 42 746.75 ]\n   /Rect [ 42 746 44 750 ]\n"
       "   /A <<\n      /Type /Action\n      /S /URI\n      /URI (https://example.com/)\n   >>\n"
       "   /BS << /W 0 >>\n>>\n",
       "Link"},
      {"<<\n           /Subtype\t\r\n        /Link\f" + std::string(1, '\0') + "/A (0123456789abcdef\\)(0123456789abcdef)0\\\\)"
       "/N [+1 -2 .3 4. -.5 +6.7 12345678901234567890123456789012 1234567890123456789012345678901.]"
       "/K 1 %comment\r/L 2 0 R%\n>>",
       "Link"},
      {"<< /Subtype /Link /K 123456789012345678901234567890123 >>", "-"},
      {"<< /Subtype /Link /K 1234567890123456789012345678901.2 >>", "-"},
      {"<< /Subtype /Link /K - >>", "-"},
      {"<< /Subtype /Link /K +. >>", "-"},
      {"<< /Subtype /Link /K .. >>", "-"},
      {"<< /Subtype /Link /K 1.. >>", "-"},
      {"<< /Subtype /Link /K 1#2 >>", "-"},
      // escapes below the top level, and R against the next byte
      {"<< /A << /K#20 /V#41 >> /B [/#42 1 0 R/N 2 0 R] /Subtype /Link >>", "Link"},
      {"<< /Subtype /Link /B [1 0 Rx] >>", "-"},
      // a later value of the key, of any kind, replaces the name
      {"<< /Subtype /Link /Subtype 5 >>", "-"},
      {"<< /Subtype /Link /Subtype 5 0 R /Subtype /Popup >>", "Popup"},
      {"<< /Subtype /Link /Subtype [/Widget] >>", "-"},
      {"<< /Subtype /Link /Subtype << /Subtype /Widget >> >>", "-"},
      {"<< /Subtype /Link /Subtype (Widget) >>", "-"},
      {"<< /A << /Subtype /Widget >> /Subtype /Link /B [/Subtype /Popup] >>", "Link"},
      // no name, or one the skim does not take as it stands
      {"<< /Subtype /Link /Subtype null >>", "-"},
      {"<< /Subtype 5 0 R >>", "-"},
      {"<< /Sub#74ype /Link >>", "-"},
      {"<< /Subtype /Li#6Ek >>", "-"},
      {"<< /Type /Annot >>", "-"},
      {"[ /Subtype /Link ]", "-"},
      {"<< /A " + deep + " /Subtype /Link >>", "-"},
      {"<< /A " + mixed("<< >>") + " /Subtype /Link >>", "Link"},
      {"<< /A " + mixed("<< /B [] >>") + " /Subtype /Link >>", "-"},
      // texts the parser warns of or fails on
      {"<< /Subtype /Link /K 5 6 >>", "-"},
      {"<< /Subtype /Link /K 5 (s) >>", "-"},
      {"<< /Subtype /Link /K [1 R] >>", "-"},
      {"<< /Subtype /Link /V <4x> >>", "-"},
      {"<< /Subtype /Link /X >>", "-"},
      {"<< /Subtype /Link /N 1.2.3 >>", "-"},
      {"<< /Subtype /Link /N --1 >>", "-"},
      {"<< /Subtype /Link /K 3 ID >>", "-"},
      {"<< /Subtype /Link /K {} >>", "-"},
      {"<< /Subtype /Link /K (open", "-"},
      {"<< /Subtype /Link", "-"},
      {"<< /Subtype /" + std::string(127, 'n') + " >>", "-"},
      {"<< /Subtype /Link 5 /Link >>", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(skim(c.text), c.skimmed);
    if (c.skimmed != "-") {
      EXPECT_EQ(parse(c.text), c.skimmed);
    }
  }
  // Each text cut short anywhere either gets the whole text's answer or
  // none, and never one the parser would not give.
  for (const auto& c : cases) {
    for (size_t n = 0; n < c.text.size(); n++) {
      const std::string cut = c.text.substr(0, n);
      const std::string skimmed = skim(cut);
      if (skimmed != "-") {
        EXPECT_EQ(parse(cut), skimmed) << cut;
      }
    }
  }
}

}  // namespace
