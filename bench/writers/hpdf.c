/* libharu, the C writer of bench/make_writers.sh: pages of text line by
 * line in a standard font, or in one of the library's Japanese fonts (not
 * embedded); with an IMAGE other than -, a PNG and a few shapes first.
 *
 *   cc -O2 -o hpdf hpdf.c -lhpdf && ./hpdf LANG TEXT IMAGE OUT
 */
#include <hpdf.h>
#include <stdio.h>
#include <string.h>

static void on_error(HPDF_STATUS error, HPDF_STATUS detail, void *data) {
  (void)data;
  fprintf(stderr, "libharu error %04X, %u\n", (unsigned)error, (unsigned)detail);
}

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  int cjk = strcmp(argv[1], "ja") == 0;
  FILE *in = fopen(argv[2], "r");
  if (!in) return 1;
  HPDF_Doc pdf = HPDF_New(on_error, NULL);
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_Font font;
  if (cjk) {
    HPDF_UseJPFonts(pdf);
    HPDF_UseJPEncodings(pdf);
    HPDF_UseUTFEncodings(pdf);
    font = HPDF_GetFont(pdf, "MS-Mincho", "UTF-8");
  } else {
    font = HPDF_GetFont(pdf, "Times-Roman", "WinAnsiEncoding");
  }
  char line[4096];
  HPDF_Page page = NULL;
  float y = 0;
  int first = 1;
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!page || y < 50) {
      if (page) HPDF_Page_EndText(page);
      page = HPDF_AddPage(pdf);
      HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
      y = 790;
      if (first && strcmp(argv[3], "-") != 0) {
        HPDF_Image image = HPDF_LoadPngImageFromFile(pdf, argv[3]);
        HPDF_Page_DrawImage(page, image, 50, 600, 240, 160);
        HPDF_Page_SetRGBStroke(page, 0.2, 0.5, 0.2);
        HPDF_Page_Circle(page, 430, 680, 70);
        HPDF_Page_Stroke(page);
        y = 570;
      }
      first = 0;
      HPDF_Page_BeginText(page);
      HPDF_Page_SetFontAndSize(page, font, 9);
      HPDF_Page_MoveTextPos(page, 50, y);
    }
    HPDF_Page_ShowText(page, line);
    HPDF_Page_MoveTextPos(page, 0, -12);
    y -= 12;
  }
  if (page) HPDF_Page_EndText(page);
  fclose(in);
  HPDF_STATUS status = HPDF_SaveToFile(pdf, argv[4]);
  HPDF_Free(pdf);
  return status == HPDF_OK ? 0 : 1;
}
