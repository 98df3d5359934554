// Small image files built byte by byte, for the cases that no producer
// writes: damaged headers, hostile sizes, rare codings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_file_support {

// A PNG chunk with its length and CRC.
std::string png_chunk(const std::string& type, const std::string& data);
// IHDR's 13 bytes.
std::string png_header(uint32_t w, uint32_t h, int depth, int color, int interlace = 0);
// zlib-compressed data.
std::string deflate(const std::string& data);
// Signature, IHDR, the chunks given, IDAT of the rows (each with its filter
// byte) and IEND.
std::string png_file(uint32_t w, uint32_t h, int depth, int color, const std::string& rows,
                     const std::string& chunks_before_idat = "");

// A little-endian TIFF of one or more IFDs. Each entry is (tag, type,
// values); values that do not fit the entry go after the IFD. The strip
// data follows the header; StripOffsets (273) entries whose value is given
// as kData point at it.
struct tiff_entry {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
  uint32_t count = 0;  // 0: the number of values
};
constexpr uint32_t kData = 0xDA7A0000;
struct tiff_ifd {
  std::vector<tiff_entry> entries;
  std::string data;
};
// next_of[i] is the IFD that IFD i names as its next (-1 none, or any index
// to make a loop); by default each names the one after it.
std::string tiff_file(const std::vector<tiff_ifd>& ifds, const std::vector<int>& next_of = {});

}  // namespace image_file_support
