/*
 * Builds PNG and TIFF files in memory from values the caller chooses, without checking that they
 * make sense together, so damaged files are as easy to make as good ones. The PNG side nests:
 * header bytes and compressed rows become chunks, and the chunks are joined behind the signature.
 * The TIFF side is one pass that appends to a single string, leaves zero placeholders for offsets
 * not yet known, and patches them once their targets are placed.
 */
#include "tests/support/image_file_support.h"

#include <zlib.h>

namespace image_file_support {

namespace {

// PNG stores integers high byte first: 13 becomes 00 00 00 0D.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void le16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}

void le32(std::string* s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

// Overwrites four bytes that must already exist; it does not grow the string.
void put_le32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Bytes per value: 3 is SHORT, 4 LONG, 5 RATIONAL; other types count as one byte.
unsigned size_of(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

}  // namespace

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  // The CRC covers type and data but not the length field, so it is taken over body before the
  // length is put in front.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

std::string png_header(uint32_t w, uint32_t h, int depth, int color, int interlace) {
  return be32(w) + be32(h) + std::string{static_cast<char>(depth), static_cast<char>(color), 0, 0,
                                         static_cast<char>(interlace)};
}

std::string deflate(const std::string& data) {
  // compressBound gives the worst-case size; compress then sets len to the bytes really used, and
  // the resize cuts off the rest.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(len);
  return out;
}

std::string png_file(uint32_t w, uint32_t h, int depth, int color, const std::string& rows,
                     const std::string& chunks_before_idat) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", png_header(w, h, depth, color)) +
         chunks_before_idat + png_chunk("IDAT", deflate(rows)) + png_chunk("IEND", "");
}

std::string tiff_file(const std::vector<tiff_ifd>& ifds, const std::vector<int>& next_of) {
  std::string s = "II";
  le16(&s, 42);
  le32(&s, 0);  // patched below
  std::vector<size_t> ifd_at(ifds.size()), next_at(ifds.size());
  for (size_t i = 0; i < ifds.size(); i++) {
    const size_t data_at = s.size();
    s += ifds[i].data;
    // IFDs start on even offsets, so odd-sized data gets a padding byte.
    if (s.size() % 2) s.push_back(0);
    ifd_at[i] = s.size();
    const std::vector<tiff_entry>& entries = ifds[i].entries;
    le16(&s, static_cast<uint32_t>(entries.size()));
    std::vector<std::pair<size_t, size_t>> outside;  // entry value slot, index
    for (size_t k = 0; k < entries.size(); k++) {
      const tiff_entry& e = entries[k];
      // An explicit count may disagree with the values present; the placement below goes by the
      // values.
      const uint32_t count = e.count ? e.count : static_cast<uint32_t>(e.values.size());
      le16(&s, e.tag);
      le16(&s, e.type);
      le32(&s, count);
      const size_t slot = s.size();
      le32(&s, 0);
      // Two SHORTs (4 bytes) fit the slot; three (6 bytes) go after the IFD.
      if (e.values.size() * size_of(e.type) > 4) {
        outside.push_back({slot, k});
      } else {
        std::string inline_value;
        for (uint32_t v : e.values) {
          if (v == kData) v = static_cast<uint32_t>(data_at);
          if (size_of(e.type) == 1) inline_value.push_back(static_cast<char>(v));
          else if (size_of(e.type) == 2) le16(&inline_value, v);
          else le32(&inline_value, v);
        }
        for (size_t b = 0; b < inline_value.size() && b < 4; b++) s[slot + b] = inline_value[b];
      }
    }
    next_at[i] = s.size();
    le32(&s, 0);
    for (auto [slot, k] : outside) {
      // The slot receives the current end of the file, so it must be patched before the values are
      // appended. A RATIONAL v is written as v over 1.
      put_le32(&s, slot, static_cast<uint32_t>(s.size()));
      for (uint32_t v : entries[k].values) {
        if (v == kData) v = static_cast<uint32_t>(data_at);
        if (size_of(entries[k].type) == 1) s.push_back(static_cast<char>(v));
        else if (size_of(entries[k].type) == 2) le16(&s, v);
        else if (entries[k].type == 5) le32(&s, v), le32(&s, 1);
        else le32(&s, v);
      }
    }
  }
  // Bytes 4 to 7 of the header locate the first IFD, so ifds must not be empty.
  put_le32(&s, 4, static_cast<uint32_t>(ifd_at[0]));
  for (size_t i = 0; i < ifds.size(); i++) {
    // With two IFDs, {1, 0} makes a loop; a negative entry writes 0, which ends the chain.
    const int next = next_of.empty() ? (i + 1 < ifds.size() ? static_cast<int>(i + 1) : -1) : next_of[i];
    put_le32(&s, next_at[i], next < 0 ? 0 : static_cast<uint32_t>(ifd_at[next]));
  }
  return s;
}

}  // namespace image_file_support
