/*
 * Supplies bilevel test pictures, their fax-coded form, and the raw stream bytes of a PDF object
 * for comparison. The picture generator fills a packed bitmap, which the encoder writes through
 * libtiff to a temporary file and reads back as undecoded strip data. The PDF lookup works by
 * plain text search and does not parse the file.
 */
#include "tests/support/image_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>

#include "tests/support/temp_folder.h"
#include "tests/support/test_support.h"

namespace image_support {

namespace {

// Offset of the object header at a line start, or npos.
size_t find_object(const std::string& pdf, const std::string& header) {
  // Looking for "5 0 obj" must not stop inside "15 0 obj", so the character before a match is
  // checked; 'j' admits a header directly after "endobj".
  size_t at = 0;
  while ((at = pdf.find(header, at)) != std::string::npos) {
    if (at == 0 || pdf[at - 1] == '\n' || pdf[at - 1] == '\r' || pdf[at - 1] == 'j') return at;
    at++;
  }
  return at;
}

}  // namespace

std::string pdf_stream_bytes(const std::string& path, const std::string& header) {
  const std::string pdf = test_support::read_file(path);
  size_t at = find_object(pdf, header);
  if (at == std::string::npos) return {};
  size_t s = pdf.find("stream", at);
  if (s == std::string::npos) return {};
  s += 6;
  if (pdf[s] == '\r') s++;
  if (pdf[s] == '\n') s++;
  size_t e = pdf.find("endstream", s);
  if (e == std::string::npos) return {};
  // At most one line end is removed, LF before CR, so that CRLF goes as a whole.
  if (e > s && pdf[e - 1] == '\n') e--;
  if (e > s && pdf[e - 1] == '\r') e--;
  return pdf.substr(s, e - s);
}

bitmap sample_image(int w, int h, unsigned seed) {
  bitmap b{w, h, std::string(static_cast<size_t>((w + 7) / 8) * h, '\0')};
  // The sequence depends on the seed alone, so equal arguments give equal pictures.
  auto rnd = [&seed] { return (seed = seed * 1103515245 + 12345) >> 8; };
  for (int r = 0; r < 12; r++) {
    // The divisions need w of at least 3 and h of at least 2, or the modulus is zero.
    int x0 = rnd() % w, y0 = rnd() % h, rw = 1 + rnd() % (w / 3), rh = 1 + rnd() % (h / 2);
    for (int y = y0; y < y0 + rh && y < h; y++)
      for (int x = x0 + (y - y0) / 3; x < x0 + rw && x < w; x++) b.set(x, y);
  }
  for (int y = 0; y < h; y += 7) {
    int x = 0, black = 0;
    while (x < w) {
      // About one run in five may reach 2999 pixels; a run of 0 just flips the colour.
      int run = rnd() % 5 == 0 ? rnd() % 3000 : rnd() % 70;
      if (black)
        for (int i = x; i < x + run && i < w; i++) b.set(i, y);
      x += run;
      black = !black;
    }
  }
  return b;
}

std::string tiff_encode(const bitmap& b, int compression, int g3options) {
  const test_support::temp_folder tmp;
  const std::string path = tmp / "fax.tif";
  TIFF* out = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, b.w);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, b.h);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // One strip holds the whole image, so reading strip 0 below returns all the coded data.
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, b.h);
  TIFFSetField(out, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(out, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, g3options);
  std::string row(b.stride(), '\0');
  for (int y = 0; y < b.h; y++) {
    row.assign(b.bits, y * b.stride(), b.stride());
    TIFFWriteScanline(out, row.data(), y, 0);
  }
  // Closing writes out the directory, which the reopening below depends on.
  TIFFClose(out);
  TIFF* in = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(in, nullptr);
  std::string raw(TIFFRawStripSize(in, 0), '\0');
  raw.resize(TIFFReadRawStrip(in, 0, raw.data(), raw.size()));
  TIFFClose(in);
  return raw;
}

}  // namespace image_support
