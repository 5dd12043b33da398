// A minimal Word 97 binary document made at test time: a compound file with
// a WordDocument stream (FIB and text) and a 1Table stream holding one piece,
// of 8-bit windows-1252 text (make_word97_doc) or of UTF-16 text
// (make_word97_doc_utf16). A paragraph mark is added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovarin::testing {

namespace doc_detail {
inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace doc_detail

// `text` holds the piece's bytes, `chars` its characters; `repeats` pieces
// in a row all point at those same bytes.
inline std::string make_word97_doc_piece(const std::string& text, uint32_t chars, bool compressed,
                                         uint32_t repeats = 1) {
  using namespace doc_detail;
  constexpr size_t kStream = 4096;  // at the mini-stream cutoff: plain sectors
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  const uint32_t text_at = 1024;

  std::string wd(kStream, '\0');
  put16(wd, 0, 0xA5EC);  // wIdent
  put16(wd, 2, 0x00C1);  // nFib: Word 97
  put16(wd, 0x0A, 0x0200);  // the table stream is "1Table"
  put32(wd, 0x18, text_at);
  put32(wd, 0x1C, text_at + static_cast<uint32_t>(text.size()));
  put16(wd, 32, 14);   // csw
  put16(wd, 62, 22);   // cslw
  put32(wd, 64, kStream);
  put32(wd, 0x4C, chars * repeats);  // ccpText
  put16(wd, 152, 0x5D);  // cbRgFcLcb
  wd.replace(text_at, text.size(), text);

  // Clx: the character positions, then one descriptor per piece.
  std::string plc(4 * (repeats + 1) + 8 * repeats, '\0');
  for (uint32_t i = 0; i <= repeats; ++i) put32(plc, 4 * i, chars * i);
  for (uint32_t i = 0; i < repeats; ++i)
    put32(plc, 4 * (repeats + 1) + 8 * i + 2, compressed ? (text_at * 2) | 0x40000000 : text_at);
  std::string clx(5, '\0');
  clx[0] = 2;
  put32(clx, 1, static_cast<uint32_t>(plc.size()));
  clx += plc;
  std::string table(kStream, '\0');
  table.replace(0, clx.size(), clx);
  put32(wd, 0x1A2, 0);
  put32(wd, 0x1A6, static_cast<uint32_t>(clx.size()));

  // Sector 0 the FAT, 1 the directory, then the two streams.
  const uint32_t per = kStream / 512, wd_start = 2, tb_start = wd_start + per;
  std::vector<uint32_t> fat = {kFatSect, kEnd};
  for (uint32_t i = 0; i < per; ++i) fat.push_back(i + 1 < per ? wd_start + i + 1 : kEnd);
  for (uint32_t i = 0; i < per; ++i) fat.push_back(i + 1 < per ? tb_start + i + 1 : kEnd);
  fat.resize(128, kFree);

  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(header, 0x18, 0x3E);
  put16(header, 0x1A, 3);
  put16(header, 0x1C, 0xFFFE);
  put16(header, 0x1E, 9);  // 512-byte sectors
  put16(header, 0x20, 6);
  put32(header, 0x2C, 1);  // one FAT sector
  put32(header, 0x30, 1);  // directory at sector 1
  put32(header, 0x38, kStream);
  put32(header, 0x3C, kEnd);
  put32(header, 0x44, kEnd);
  put32(header, 0x4C, 0);  // the FAT's sector
  for (int i = 1; i < 109; ++i) put32(header, 0x4C + 4 * i, kFree);

  std::string fat_sector(512, '\0');
  for (size_t i = 0; i < fat.size(); ++i) put32(fat_sector, 4 * i, fat[i]);

  const auto entry = [&](const std::u16string& name, uint8_t type, uint32_t left, uint32_t child, uint32_t start,
                         uint32_t size) {
    std::string e(128, '\0');
    for (size_t i = 0; i < name.size(); ++i) put16(e, 2 * i, name[i]);
    put16(e, 0x40, static_cast<uint16_t>(2 * (name.size() + 1)));
    e[0x42] = static_cast<char>(type);
    e[0x43] = 1;
    put32(e, 0x44, left);
    put32(e, 0x48, kNone);
    put32(e, 0x4C, child);
    put32(e, 0x74, start);
    put32(e, 0x78, size);
    return e;
  };
  std::string dir = entry(u"Root Entry", 5, kNone, 1, kEnd, 0) + entry(u"WordDocument", 2, 2, kNone, wd_start, kStream) +
                    entry(u"1Table", 2, kNone, kNone, tb_start, kStream) + entry(u"", 0, kNone, kNone, 0, 0);
  return header + fat_sector + dir + wd + table;
}

inline std::string make_word97_doc(const std::string& text1252) {
  const std::string text = text1252 + "\r";
  return make_word97_doc_piece(text, static_cast<uint32_t>(text.size()), true);
}

// The same text as a Word 95 document: the older FIB, text stored in one run
// from fcMin, no piece table; the text in the code page of `language` (a
// Windows language identifier), or of its Mac code page, as Word 95 keeps it.
inline std::string make_word95_doc(const std::string& text1252, uint16_t language = 0, bool mac = false,
                                   uint16_t ident = 0xA5DC) {
  using namespace doc_detail;
  std::string doc = make_word97_doc(text1252);
  constexpr size_t wd = 1536;  // the WordDocument stream's first sector
  for (size_t at = 0x34; at < 0x54; ++at) doc[wd + at] = '\0';
  put16(doc, wd + 0, ident);
  put16(doc, wd + 0x06, language);
  put16(doc, wd + 0x14, mac ? 256 : 0);
  put16(doc, wd + 2, 104);
  put16(doc, wd + 0x0A, 0);
  put32(doc, wd + 0x34, static_cast<uint32_t>(text1252.size() + 1));  // ccpText
  return doc;
}

inline std::string make_word97_doc_utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text + u"\r") {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return make_word97_doc_piece(bytes, static_cast<uint32_t>(text.size() + 1), false);
}

}  // namespace tovarin::testing
