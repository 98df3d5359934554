#include "engine/pdf/optional_content.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/content/interpret.h"
#include "engine/pdf/document.h"
#include "tests/support/nav_support.h"

namespace {

using pdf_test::NavTest;

// Groups 10 (on), 11 (off by the D configuration), 12 (off, but its usage
// turns it on for viewing); 13 is not listed in OCGs.
NavTest::Objects layers(const std::string& extra_config = "") {
  return {
      {1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] "
          "/D << /OFF [11 0 R 12 0 R] " + extra_config + " >> >> >>"},
      {10, "<< /Type /OCG /Name (on) >>"},
      {11, "<< /Type /OCG /Name (off) >>"},
      {12, "<< /Type /OCG /Name (shown) /Usage << /View << /ViewState /ON >> /Print << /PrintState /OFF >> >> >>"},
      {13, "<< /Type /OCG /Name (unlisted) >>"},
  };
}

struct OptionalContentTest : NavTest {
  pdf_document* load(const Objects& objects) {
    pdf_document* d = doc_of(objects);
    pdf_load_optional_content(ctx, d);
    return d;
  }
  int hidden(pdf_document* d, int num, const char* usage = "View") {
    return pdf_is_hidden_content(ctx, d->ocg, PDF_NULL, usage, ref(d, num));
  }
};

TEST_F(OptionalContentTest, NoOptionalContentHidesNothing) {
  pdf_document* d = load({{1, "<< /Type /Catalog >>"}, {10, "<< /Type /OCG /Name (x) >>"}});
  EXPECT_EQ(d->ocg, nullptr);
  EXPECT_EQ(hidden(d, 10), 0);
  // OCProperties without an OCGs array makes no descriptor either.
  d = load({{1, "<< /Type /Catalog /OCProperties << /D << >> >> >>"}});
  EXPECT_EQ(d->ocg, nullptr);
}

TEST_F(OptionalContentTest, DefaultConfigurationStatesAndUsageDecideGroups) {
  pdf_document* d = load(layers());
  ASSERT_NE(d->ocg, nullptr);
  ASSERT_EQ(d->ocg->count, 3);
  EXPECT_EQ(d->ocg->groups[0].state, 1);
  EXPECT_EQ(d->ocg->groups[1].state, 0);
  EXPECT_EQ(hidden(d, 10), 0);
  EXPECT_EQ(hidden(d, 11), 1);
  EXPECT_EQ(hidden(d, 12, "View"), 0);   // ViewState ON beats the OFF state
  EXPECT_EQ(hidden(d, 12, "Print"), 1);  // PrintState OFF
  EXPECT_EQ(hidden(d, 12, "Export"), 1);  // no Export usage: the state
  EXPECT_EQ(hidden(d, 13), 0);           // not listed: visible
  EXPECT_EQ(pdf_is_hidden_content(ctx, d->ocg, PDF_NULL, nullptr, ref(d, 11)), 0);
  EXPECT_EQ(pdf_is_hidden_content(ctx, nullptr, PDF_NULL, "View", ref(d, 11)), 0);
}

TEST_F(OptionalContentTest, BaseStateThenOnThenOffLists) {
  struct Case {
    const char* config;
    int states[3];
  } cases[] = {
      {"/BaseState /OFF /ON [10 0 R]", {1, 0, 0}},
      {"/BaseState /Unchanged", {1, 0, 0}},  // from the D lists anyway
      {"/BaseState /OFF /ON [10 0 R 11 0 R]", {1, 0, 0}},  // OFF after ON
  };
  for (const Case& c : cases) {
    pdf_document* d = load(layers(c.config));
    for (int i = 0; i < 3; i++) EXPECT_EQ(d->ocg->groups[i].state, c.states[i]) << c.config << " group " << i;
  }
  // Configs' first entry is preferred over D; BaseState Unchanged keeps the
  // earlier states when the configuration is selected again.
  pdf_document* d = load({{1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R] "
                              "/Configs [<< /BaseState /OFF /ON [11 0 R] >>] /D << /OFF [11 0 R] >> >> >>"},
                          {10, "<< /Type /OCG /Name (a) >>"},
                          {11, "<< /Type /OCG /Name (b) >>"}});
  EXPECT_EQ(d->ocg->groups[0].state, 0);
  EXPECT_EQ(d->ocg->groups[1].state, 1);
}

TEST_F(OptionalContentTest, ListsMatchGroupsByValueTheFirstEqualOneWinning) {
  // Groups 10 and 11 are equal dictionaries: both answer to group 10's
  // state. 12 differs from them only in an integer.
  pdf_document* d = load({{1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] "
                              "/D << /OFF [<< /Type /OCG /Name (a) /N 1 >> 11 0 R] >> >> >>"},
                          {10, "<< /Type /OCG /Name (a) /N 1 >>"},
                          {11, "<< /Type /OCG /Name (a) /N 1 >>"},
                          {12, "<< /Type /OCG /Name (a) /N 2 >>"}});
  EXPECT_EQ(d->ocg->groups[0].state, 0);
  EXPECT_EQ(d->ocg->groups[1].state, 1);
  EXPECT_EQ(d->ocg->groups[2].state, 1);
  EXPECT_EQ(hidden(d, 11), 1);
  EXPECT_EQ(hidden(d, 12), 0);
}

TEST_F(OptionalContentTest, BrokenConfigurationsThrowTheirErrors) {
  pdf_document* d = doc_of({{1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R] /Configs 5 >> >>"},
                            {10, "<< /Type /OCG >>"}});
  EXPECT_EQ(error_of([&] { pdf_load_optional_content(ctx, d); }), "2 LAYER713:不正設定値");
  EXPECT_EQ(d->ocg, nullptr);

  d = doc_of({{1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R] /Configs [null] >> >>"},
              {10, "<< /Type /OCG >>"}});
  EXPECT_EQ(error_of([&] { pdf_load_optional_content(ctx, d); }), "2 LAYER235:既定設定不明");
  // The descriptor stays, every group on and no intent.
  ASSERT_NE(d->ocg, nullptr);
  EXPECT_EQ(d->ocg->groups[0].state, 1);
  EXPECT_EQ(d->ocg->intent, PDF_NULL);
}

TEST_F(OptionalContentTest, IntentsOfConfigurationAndGroup) {
  struct Case {
    const char* config_intent;  // "" for none
    const char* group_intent;
    int hidden;
  } cases[] = {
      {"", "/Design", 1},           {"/Intent /All", "/Design", 0},
      {"/Intent [/View /Design]", "/Design", 0}, {"/Intent /Design", "/Design", 0},
      {"/Intent /Design", "", 1},  // no group intent: needs View
      {"", "", 0},                  {"", "[/Design /View]", 0},
      {"", "[]", 1},                {"/Intent 5", "/All", 0},
      {"/Intent 5", "/View", 1},    {"", "/view", 1},  // case counts
  };
  for (const Case& c : cases) {
    pdf_document* d = load({{1, std::string("<< /Type /Catalog /OCProperties << /OCGs [10 0 R] /D << ") +
                                    c.config_intent + " >> >> >>"},
                            {10, std::string("<< /Type /OCG ") + (*c.group_intent ? "/Intent " : "") +
                                     c.group_intent + " >>"}});
    EXPECT_EQ(hidden(d, 10), c.hidden) << c.config_intent << " | " << c.group_intent;
  }
}

// Group 10 is visible, 11 hidden.
NavTest::Objects membership(const std::string& ocmd) {
  NavTest::Objects objects = layers();
  objects[20] = ocmd;
  return objects;
}

TEST_F(OptionalContentTest, MembershipPoliciesOverVisibleAndHiddenGroups) {
  struct Case {
    const char* ocmd;
    int hidden;
  } cases[] = {
      {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>", 1},
      {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOn >>", 0},
      {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] >>", 0},  // AnyOn by default
      {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AnyOff >>", 0},
      {"<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOff >>", 1},
      {"<< /Type /OCMD /OCGs [11 0 R] /P /AllOff >>", 0},
      {"<< /Type /OCMD /OCGs [] /P /AllOn >>", 0},
      {"<< /Type /OCMD /OCGs [] /P /AllOff >>", 0},
      {"<< /Type /OCMD /OCGs [] /P /AnyOn >>", 1},
      {"<< /Type /OCMD /OCGs [] /P /AnyOff >>", 1},
      {"<< /Type /OCMD /OCGs 11 0 R >>", 1},  // a single group
      {"<< /Type /OCMD /P /AllOn >>", 0},     // missing: one visible member
      {"<< /Type /OCMD /P /AnyOff >>", 1},
      {"<< /Type /OCMD /OCGs [11 0 R] /VE [/And 11 0 R] >>", 0},  // not evaluated
      {"<< /Type /OCMD /OCGs [20 0 R 11 0 R] /P /AnyOn >>", 0},   // itself counts as visible
      {"<< /Type /OCMD /OCGs [20 0 R 11 0 R] /P /AllOn >>", 1},
      {"<< /Type /Other /OCGs [11 0 R] >>", 0},
  };
  for (const Case& c : cases) {
    pdf_document* d = load(membership(c.ocmd));
    EXPECT_EQ(hidden(d, 20), c.hidden) << c.ocmd;
    EXPECT_EQ(object(d, 20)->flags & PDF_FLAG_MARKED, 0) << c.ocmd;
  }
}

TEST_F(OptionalContentTest, NamesAreLookedUpInTheResourcesProperties) {
  pdf_document* d = load(layers());
  pdf_holder res(ctx, pdf_new_dict(ctx, d, 1));
  pdf_holder props(ctx, pdf_new_dict(ctx, d, 1));
  pdf_dict_put(ctx, props.get(), name("L1"), ref(d, 11));
  pdf_dict_put(ctx, res.get(), PDF_NAME(Properties), props.get());
  EXPECT_EQ(pdf_is_hidden_content(ctx, d->ocg, res.get(), "View", name("L1")), 1);
  EXPECT_EQ(pdf_is_hidden_content(ctx, d->ocg, res.get(), "View", name("Missing")), 0);
  EXPECT_EQ(pdf_is_hidden_content(ctx, d->ocg, PDF_NULL, "View", name("L1")), 0);
}

TEST_F(OptionalContentTest, EndlessNestingStopsAtTheTryLimitWithMarksCleared) {
  Objects objects = layers();
  const int depth = 1000;
  for (int i = 0; i < depth; i++)
    objects[100 + i] = "<< /Type /OCMD /OCGs [" + std::to_string(101 + i) + " 0 R] >>";
  objects[100 + depth] = "<< /Type /OCMD /OCGs [11 0 R] >>";
  pdf_document* d = load(objects);
  // At the limit either an object no longer loads (a warning, and the member
  // counts as visible) or the walk's own try is refused.
  int h = -1;
  std::string err = error_of([&] { h = hidden(d, 100); });
  EXPECT_TRUE((err == "(no error)" && h == 0) || err == "2 exception stack overflow!") << err << " " << h;
  for (int i = 0; i <= depth; i++) ASSERT_EQ(object(d, 100 + i)->flags & PDF_FLAG_MARKED, 0) << i;
  // Well inside the limit the expression is evaluated.
  EXPECT_EQ(hidden(d, 100 + depth - 50), 1);
}

TEST_F(OptionalContentTest, SharedSubexpressionsDoNotMultiplyTheWork) {
  // Each level names the next twice: 2^40 paths if every one were walked.
  Objects objects = layers();
  const int levels = 40;
  for (int i = 0; i < levels; i++) {
    std::string next = std::to_string(101 + i) + " 0 R";
    objects[100 + i] = "<< /Type /OCMD /P /AllOn /OCGs [" + next + " " + next + "] >>";
  }
  objects[100 + levels] = "<< /Type /OCMD /OCGs [11 0 R] >>";
  pdf_document* d = load(objects);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hidden(d, 100), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(warning(), "optional content membership too complex; treating as visible");
  // A few levels are evaluated in full.
  EXPECT_EQ(hidden(d, 100 + levels - 4), 1);
}

TEST_F(OptionalContentTest, IntentTest) {
  pdf_document* d = load(layers("/Intent [/Design]"));
  EXPECT_EQ(pdf_is_ocg_intent_enabled(ctx, d->ocg, "All"), 1);
  EXPECT_EQ(pdf_is_ocg_intent_enabled(ctx, d->ocg, "Design"), 1);
  EXPECT_EQ(pdf_is_ocg_intent_enabled(ctx, d->ocg, "View"), 0);
  EXPECT_EQ(pdf_is_ocg_intent_enabled(ctx, nullptr, "View"), 1);
  EXPECT_EQ(pdf_is_ocg_intent_enabled(ctx, nullptr, "Design"), 0);
}

TEST_F(OptionalContentTest, DropReleasesTheDescriptor) {
  pdf_document* d = load(layers("/Intent /View"));
  long before = live_blocks();
  pdf_drop_optional_content(ctx, d);
  EXPECT_EQ(d->ocg, nullptr);
  EXPECT_LT(live_blocks(), before);
  pdf_drop_optional_content(ctx, d);  // nothing left: no effect
}

// The interpreter asks the document's descriptor: a section marked with a
// hidden group is drawn hidden, one with a shown group is not.
struct HiddenLog : pdf_processor {
  std::string log;
};

TEST_F(OptionalContentTest, MarkedContentOfAHiddenGroupIsHiddenWhileItRuns) {
  Objects objects = layers();
  objects[30] = "<< /Properties << /Off 11 0 R /On 10 0 R >> >>";
  pdf_document* d = load(objects);
  HiddenLog proc{};
  proc.usage = "View";
  proc.op_Tj = [](gf_context*, pdf_processor* p, const char* s, size_t n) {
    static_cast<HiddenLog*>(p)->log += std::string(s, n) + (p->hidden > 0 ? "(hidden) " : " ");
  };
  const std::string content = "/OC /Off BDC (a) Tj EMC /OC /On BDC (b) Tj EMC (c) Tj";
  gf_stream_holder stm(ctx, pdf_test::open_bytes(ctx, content, false));
  pdf_process_content_stream(ctx, &proc, d, object(d, 30), stm.get());
  EXPECT_EQ(proc.log, "a(hidden) b c ");
}

}  // namespace
