// The generic document interface: registering handlers, choosing one by a
// name's extension or a MIME type, opening through it (or as PDF), and the
// page, annotation and link operations over their slots.
#include "engine/foundation/document.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/memory.h"
#include "engine/image/image_document.h"
#include "engine/pdf/document.h"
#include "sdk/core/sdk.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_read_support.h"
#include "tests/support/temp_folder.h"

namespace {

using pdf_test::PdfBuilder;

// Binding a reference keeps the object's identity, so &image_handler in the table below compares
// equal to the pointer that the lookup returns.
const gf_document_handler& image_handler = gf_image_doc_handler;

struct DocumentInterfaceTest : pdf_test::PdfReadTest {
  // Returns null both when no handler claims the name and when the lookup throws. The expectation
  // inside tells the two apart, since a throw also marks the test as failed.
  const gf_document_handler* recognized(const char* name) {
    const gf_document_handler* h = nullptr;
    EXPECT_EQ(error_of([&] { h = gf_recognize_document(ctx, name); }), "(no error)") << name;
    return h;
  }
};

TEST_F(DocumentInterfaceTest, RegisteringKeepsOneEntryPerHandlerAndTenAtMost) {
  qm_register_document_handlers(ctx);
  qm_register_document_handlers(ctx);
  ASSERT_EQ(ctx->handlers->count, 2);
  EXPECT_EQ(ctx->handlers->handler[0], &pdf_document_handler);
  EXPECT_EQ(ctx->handlers->handler[1], &gf_image_doc_handler);

  // The loop starts at 2 because the two handlers registered above hold the first entries. That
  // fills the list while extra[0] stays unregistered, so its refusal below comes from lack of room
  // and not from being a duplicate.
  gf_document_handler extra[GF_MAX_DOCUMENT_HANDLERS] = {};
  for (int i = 2; i < GF_MAX_DOCUMENT_HANDLERS; i++) gf_register_document_handler(ctx, &extra[i]);
  EXPECT_EQ(error_of([&] { gf_register_document_handler(ctx, &extra[0]); }), "2 DOC73:文種過多");
  qm_register_document_handlers(ctx);  // present already: no addition, no error

  // The list is taken off the context just long enough to provoke the missing-list error, then put
  // back so that the context has its handlers again.
  gf_document_handler_context* list = ctx->handlers;
  ctx->handlers = nullptr;
  EXPECT_EQ(error_of([&] { qm_register_document_handlers(ctx); }), "2 DOC65:文種リスト無し");
  ctx->handlers = list;
}

TEST_F(DocumentInterfaceTest, HandlersAreChosenByExtensionOrMimeType) {
  // With nothing registered the lookup throws. Once handlers exist, a name that none of them
  // claims gives null instead, as the null rows below show.
  EXPECT_EQ(error_of([&] { gf_recognize_document(ctx, "a.pdf"); }), "2 DOC88:想定外文種");
  qm_register_document_handlers(ctx);
  struct Case {
    const char* name;
    const gf_document_handler* handler;
  } cases[] = {
      {"report.PDF", &pdf_document_handler},
      {"/some/folder/drawing.ai", &pdf_document_handler},
      {"scan.JPG", &image_handler},
      {"application/pdf", &pdf_document_handler},
      {"image/PNG", &image_handler},
      {"pdf", &pdf_document_handler},  // a name without a point is tried as an extension too
      {"archive.tar.gz", nullptr},
      {"README", nullptr},
      {"name.", nullptr},
      {"image/x.png", &image_handler},  // the text after the last point decides
      {"scan.jpg.txt", nullptr},
      {"report.pdf\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(recognized(c.name), c.handler) << c.name;
}

TEST_F(DocumentInterfaceTest, EqualScoresGoToTheHandlerRegisteredFirst) {
  static const char* const pdf_too[] = {"pdf", nullptr};
  // Static because the lambda must convert to a plain function pointer and so cannot capture a
  // local counter.
  static int asked = 0;
  // Offers 100 for any name through its callback and also lists the pdf extension, so it competes
  // with the PDF handler for x.pdf by both routes.
  static const gf_document_handler eager = {[](gf_context*, const char*) {
                                             ++asked;
                                             return 100;
                                           }, nullptr, nullptr,
                                            pdf_too, nullptr};
  static const gf_document_handler keener = {[](gf_context*, const char*) { return 101; }, nullptr, nullptr,
                                             nullptr, nullptr};
  qm_register_document_handlers(ctx);
  gf_register_document_handler(ctx, &eager);
  EXPECT_EQ(recognized("x.pdf"), &pdf_document_handler);
  EXPECT_EQ(recognized("x.unknown"), &eager);  // its own score claims any name
  // One call per lookup: the callback was asked about x.pdf too, although the handler registered
  // earlier won it.
  EXPECT_EQ(asked, 2);
  // Registered last yet chosen, because 101 beats the tied scores. Order of registration matters
  // just between equal scores.
  gf_register_document_handler(ctx, &keener);
  EXPECT_EQ(recognized("x.pdf"), &keener);
}

TEST_F(DocumentInterfaceTest, NamesNoHandlerClaimsOpenAsPdf) {
  qm_register_document_handlers(ctx);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The same page object is listed twice, so a count of 2 needs a single page object in the file.
  b.object(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page >>");
  b.startxref(b.xref_table("/Root 1 0 R"));
  test_support::temp_folder dir;
  // The first two names match no handler and reach the PDF opener as the fallback, while
  // report.PDF gets there by its extension.
  for (const char* name : {"README", "archive.tar.gz", "report.PDF"}) {
    std::string path = dir.write(name, b.str());
    gf_document* doc = nullptr;
    EXPECT_EQ(error_of([&] { doc = gf_open_document(ctx, path.c_str()); }), "(no error)") << name;
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->kind, GF_DOCUMENT_PDF) << name;
    EXPECT_EQ(gf_count_pages(ctx, doc), 2) << name;
    gf_drop_document(ctx, doc);
  }
  // The text content shows that the name alone picks the image handler and that opening does not
  // yet reject bad picture data.
  std::string picture = dir.write("scan.png", "not really a picture");
  gf_document* doc = gf_open_document(ctx, picture.c_str());
  EXPECT_EQ(doc->kind, GF_DOCUMENT_IMAGE);
  gf_drop_document(ctx, doc);

  EXPECT_EQ(error_of([&] { gf_open_document(ctx, nullptr); }), "2 DOC171:文書未指定");
  // The png extension finds a handler, so this error comes from opening the file and not from the
  // choice of handler.
  EXPECT_EQ(error_of([&] { gf_open_document(ctx, (dir / "missing.png").c_str()); }),
            "2 SO178:couldn't open file " + (dir / "missing.png") + ": No such file or directory");
}

// A document, page and annotation whose slots record their calls.
struct Recorder {
  // The slots are plain functions without room for user data, so they record into statics. These
  // outlive a test, so each test resets the counters it reads.
  static inline int layouts = 0, runs = 0, drops = 0;
  static inline int throw_code = 0;
  // Checks the default page size and em that counting passes, and that did_layout is still 0
  // during the call: the flag is not set ahead of the layout.
  static void layout(gf_context*, gf_document* doc, float w, float h, float em) {
    layouts++;
    EXPECT_EQ(w, 450);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(em, 12);
    EXPECT_EQ(doc->did_layout, 0);
  }
  static int count(gf_context*, gf_document*) { return 7; }
  // Shared by the page and annotation slots. The tests pass a null cookie and no matrix, so a = 1
  // and e = 0 fit an identity matrix. The run is counted before any throw, so failed runs count
  // too.
  static void run(gf_context* ctx, const gf_matrix* m, gf_cookie* cookie) {
    runs++;
    EXPECT_EQ(m->a, 1);
    EXPECT_EQ(m->e, 0);
    EXPECT_EQ(cookie, nullptr);
    if (throw_code) gf_throw(ctx, throw_code, "run failed");
  }
  static void run_page(gf_context* ctx, gf_page*, gf_device*, const gf_matrix* m, gf_cookie* c) { run(ctx, m, c); }
  static void run_annot(gf_context* ctx, gf_annot*, gf_device*, const gf_matrix* m, gf_cookie* c) { run(ctx, m, c); }
  static void drop_page(gf_context*, gf_page*) { drops++; }
};

TEST_F(DocumentInterfaceTest, CountingLaysAReflowableDocumentOutOnce) {
  EXPECT_EQ(gf_count_pages(ctx, nullptr), 0);
  // A zeroed document on the stack has every slot empty. It is not passed to a drop function,
  // which would treat it as heap memory.
  gf_document doc{};
  doc.refs = 1;
  EXPECT_EQ(gf_count_pages(ctx, &doc), 0);  // no count slot
  doc.layout = Recorder::layout;
  doc.count_pages = Recorder::count;
  Recorder::layouts = 0;
  EXPECT_EQ(gf_count_pages(ctx, &doc), 7);
  EXPECT_EQ(gf_count_pages(ctx, &doc), 7);
  // The second count finds did_layout set and skips the layout slot.
  EXPECT_EQ(Recorder::layouts, 1);
  EXPECT_EQ(doc.did_layout, 1);
}

TEST_F(DocumentInterfaceTest, RunsAbsorbAnAbortAndPassOtherErrorsOn) {
  // The page comes from the context's allocator because its last drop below releases it. The
  // annotation is not dropped and can live on the stack.
  gf_page* page = gf_malloc_struct<gf_page>(ctx);
  page->refs = 1;
  page->drop_page = Recorder::drop_page;
  gf_annot annot{};
  annot.refs = 1;
  Recorder::runs = Recorder::drops = 0;

  Recorder::throw_code = 0;
  gf_run_page_contents(ctx, nullptr, nullptr);
  gf_run_page_contents(ctx, page, nullptr);  // empty slots: nothing
  gf_run_annotation(ctx, &annot, nullptr);
  EXPECT_EQ(Recorder::runs, 0);

  page->run_page_contents = Recorder::run_page;
  annot.run_annot = Recorder::run_annot;
  // Only the abort code is swallowed by the run functions. The others come out with their code in
  // front of the message, such as 4 for try-later.
  struct Case {
    int code;
    const char* error;
  } cases[] = {{0, "(no error)"}, {GF_ERROR_ABORT, "(no error)"}, {GF_ERROR_TRY_LATER, "4 run failed"},
               {GF_ERROR_GENERIC, "2 run failed"}};
  for (const Case& c : cases) {
    Recorder::throw_code = c.code;
    EXPECT_EQ(error_of([&] { gf_run_page_contents(ctx, page, nullptr); }), c.error) << c.code;
    EXPECT_EQ(error_of([&] { gf_run_annotation(ctx, &annot, nullptr); }), c.error) << c.code;
  }
  // Four cases with one page run and one annotation run each make 8, including the six that threw.
  EXPECT_EQ(Recorder::runs, 8);
  // Cleared because the static would otherwise make later users of these slots throw.
  Recorder::throw_code = 0;

  EXPECT_EQ(gf_first_annot(ctx, page), nullptr);
  gf_rect r = gf_bound_page(ctx, page);
  EXPECT_TRUE(gf_is_empty_rect(r));
  // The count goes from 1 to 2 and back to 1, so the first drop leaves the page alone and the
  // second calls drop_page.
  gf_keep_page(ctx, page);
  gf_drop_page(ctx, page);
  EXPECT_EQ(Recorder::drops, 0);
  gf_drop_page(ctx, page);
  EXPECT_EQ(Recorder::drops, 1);
}

// What a reader under a page does when memory runs out: it takes the error
// for the end of its data and goes on.
void absorb_a_refusal(gf_context* ctx) {
  try {
    gf_try_scope guard(ctx);
    // The size of 100 reappears at the end of the expected error texts, which shows that the
    // refusal reported is this one.
    gf_free(ctx, gf_malloc(ctx, 100));
  } catch (const gf_error&) {
  }
}

// Memory that ran out while a page was loaded or run fails that work with
// the out-of-memory error, though the error was absorbed on the way: the
// page would pass for complete.
TEST_F(DocumentInterfaceTest, MemoryThatRanOutUnderAPageFailsIt) {
  struct Absorbing {
    static void run_page(gf_context* ctx, gf_page*, gf_device*, const gf_matrix*, gf_cookie*) { absorb_a_refusal(ctx); }
    static void run_annot(gf_context* ctx, gf_annot*, gf_device*, const gf_matrix*, gf_cookie*) {
      absorb_a_refusal(ctx);
    }
    // Makes two allocations, the page and then the absorbed one. Letting one succeed therefore
    // refuses the second, after a page already exists.
    static gf_page* load(gf_context* ctx, gf_document*, int) {
      gf_page* page = gf_malloc_struct<gf_page>(ctx);
      page->refs = 1;
      page->drop_page = Recorder::drop_page;
      absorb_a_refusal(ctx);
      return page;
    }
  };
  gf_document doc{};
  doc.refs = 1;
  doc.load_page = Absorbing::load;
  gf_annot annot{};
  annot.refs = 1;
  annot.run_annot = Absorbing::run_annot;
  gf_page* page = nullptr;
  // Loading and both runs first succeed with memory available, so the later failures can come only
  // from the refused allocation.
  ASSERT_EQ(error_of([&] { page = gf_load_page(ctx, &doc, 0); }), "(no error)");
  page->run_page_contents = Absorbing::run_page;
  EXPECT_EQ(error_of([&] { gf_run_page_contents(ctx, page, nullptr); }), "(no error)");
  EXPECT_EQ(error_of([&] { gf_run_annotation(ctx, &annot, nullptr); }), "(no error)");

  // Refuses the very next allocation. It is set again before each call that is meant to fail.
  fail_after(0);
  EXPECT_EQ(error_of([&] { gf_run_page_contents(ctx, page, nullptr); }), "1 M66:領域確保失敗 100");
  fail_after(0);
  EXPECT_EQ(error_of([&] { gf_run_annotation(ctx, &annot, nullptr); }), "1 M66:領域確保失敗 100");
  Recorder::drops = 0;
  fail_after(1);  // the page, and no more
  EXPECT_EQ(error_of([&] { gf_load_page(ctx, &doc, 0); }), "1 M66:領域確保失敗 100");
  EXPECT_EQ(Recorder::drops, 1);  // the page that was made is dropped
  gf_drop_page(ctx, page);
}

TEST_F(DocumentInterfaceTest, DroppingALinkChainStopsAtALinkStillHeld) {
  // The count of live blocks is taken before any link exists, so that matching it later proves
  // both links and their URI copies were released.
  long before = live_blocks();
  gf_link* first = gf_new_link(ctx, gf_rect{0, 0, 10, 10}, nullptr, "https://example.org/1");
  gf_link* second = gf_new_link(ctx, gf_rect{0, 10, 10, 20}, nullptr, "#page=2");
  first->next = second;
  // Raises second to 2 references, one of them belonging to the chain. Dropping first gives up
  // that one, leaving 1, and the walk stops there with the URI intact.
  gf_keep_link(ctx, second);  // held elsewhere too
  EXPECT_STREQ(first->uri, "https://example.org/1");
  gf_drop_link(ctx, first);
  EXPECT_EQ(second->refs, 1);
  EXPECT_STREQ(second->uri, "#page=2");
  gf_drop_link(ctx, second);
  EXPECT_EQ(live_blocks(), before);

  // The URI copy failing frees the link and passes the error on.
  EXPECT_EQ(error_of([&] {
              // The link itself is allocated and the URI copy is refused. That copy takes 4 bytes,
              // three letters and the terminator, hence the 4 in the message.
              fail_after(1);
              gf_new_link(ctx, gf_rect{}, nullptr, "uri");
            }),
            "1 M66:領域確保失敗 4");
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
