// A minimal Word 97 binary document made at test time: a compound file with
// a WordDocument stream (FIB and text) and a 1Table stream holding one piece,
// of 8-bit windows-1252 text (make_word97_doc) or of UTF-16 text
// (make_word97_doc_utf16). A paragraph mark is added.
#pragma once

#include <algorithm>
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

// Parts of the table stream beyond the piece table, each at its own offset
// and named by its index among the FIB's offset and size pairs.
struct TablePart {
  size_t fib_index;
  uint32_t at;
  std::string bytes;
};

// `text` holds the piece's bytes, `chars` its characters; `repeats` pieces
// in a row all point at those same bytes. `page` is put at offset 2048 of
// the WordDocument stream (a page of paragraph properties).
inline std::string make_word97_doc_piece(const std::string& text, uint32_t chars, bool compressed,
                                         uint32_t repeats = 1, const std::vector<TablePart>& parts = {},
                                         const std::string& page = "") {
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
  for (const TablePart& part : parts) {
    table.replace(part.at, part.bytes.size(), part.bytes);
    put32(wd, 154 + 8 * part.fib_index, part.at);
    put32(wd, 154 + 8 * part.fib_index + 4, static_cast<uint32_t>(part.bytes.size()));
  }
  wd.replace(2048, page.size(), page);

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

// A Word 97 document of 8-bit text whose runs name their fonts: the font
// table (names; character set 0 but for a symbol font's 2) and the runs of
// `text` ({bytes, font number or -1, and for an inserted symbol its glyph
// number, drawn in that font}).
struct Word97Run {
  size_t bytes;
  int font;
  uint16_t symbol = 0;
};
inline std::string make_word97_doc_fonts(const std::string& text, const std::vector<std::string>& fonts,
                                         const std::vector<Word97Run>& runs) {
  using namespace doc_detail;
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); };
  constexpr uint32_t text_at = 1024;
  const std::string body = text + "\r";

  std::string table = le16(static_cast<uint16_t>(fonts.size())) + le16(0);
  for (const auto& name : fonts) {
    std::string entry = std::string(3, '\0') + static_cast<char>(name == "Symbol" ? 2 : 0) + std::string(36, '\0');
    for (char c : name) entry += le16(static_cast<uint16_t>(c));
    entry += le16(0);
    table += static_cast<char>(entry.size() - 1) + entry.substr(1);
  }

  std::string fkp(512, '\0');
  uint32_t fc = text_at;
  for (size_t i = 0; i < runs.size(); ++i) {
    put32(fkp, 4 * i, fc);
    fc += static_cast<uint32_t>(runs[i].bytes);
    if (runs[i].font < 0) continue;
    const size_t chpx = 256 + 8 * i;
    const auto font = static_cast<uint16_t>(runs[i].font);
    const std::string grpprl = runs[i].symbol ? le16(0x6A09) + le16(font) + le16(runs[i].symbol) : le16(0x4A4F) + le16(font);
    fkp[4 * (runs.size() + 1) + i] = static_cast<char>(chpx / 2);
    fkp.replace(chpx, 1 + grpprl.size(), static_cast<char>(grpprl.size()) + grpprl);
  }
  put32(fkp, 4 * runs.size(), text_at + static_cast<uint32_t>(body.size()));
  fkp[511] = static_cast<char>(runs.size());
  const std::string bin_table = le32(text_at) + le32(text_at + static_cast<uint32_t>(body.size())) + le32(2048 / 512);
  return make_word97_doc_piece(body, static_cast<uint32_t>(body.size()), true, 1, {{12, 512, bin_table}, {15, 700, table}},
                               fkp);
}

// A Word 95 document whose text runs name their fonts: the font table
// ({character set, name} per font number), the runs of `text` ({bytes, font
// number}, -1 for none of its own) and the font of the Normal style.
struct Word95Font {
  uint8_t charset;
  std::string name;
};
struct Word95Run {
  size_t bytes;
  int font;
};
inline std::string make_word95_doc_fonts(const std::string& text, uint16_t language, uint16_t ident,
                                         const std::vector<Word95Font>& fonts, const std::vector<Word95Run>& runs,
                                         uint16_t normal_font) {
  using namespace doc_detail;
  std::string doc = make_word95_doc(text, language, false, ident);
  constexpr size_t wd = 1536, text_at = 1024, page = 2560, font_table = 3072, stsh_at = 3400, bin_at = 3600;
  const auto place = [&](size_t fib_at, size_t at, const std::string& bytes) {
    doc.replace(wd + at, bytes.size(), bytes);
    put32(doc, wd + fib_at, static_cast<uint32_t>(at));
    put32(doc, wd + fib_at + 4, static_cast<uint32_t>(bytes.size()));
  };
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); };

  std::string table;
  for (const auto& f : fonts) {
    const std::string entry = std::string(1, '\0') + le16(400) + static_cast<char>(f.charset) + '\0' + f.name + '\0';
    table += static_cast<char>(entry.size()) + entry;
  }
  place(0xD0, font_table, le16(static_cast<uint16_t>(table.size() + 2)) + table);

  // The style sheet: its header (the default font last), then the Normal
  // style: fixed part, name, paragraph properties (its style number) and
  // character properties (its font).
  std::string stshi = le16(1) + le16(8) + std::string(8, '\0') + le16(0);
  std::string normal = std::string(8, '\0') + '\6' + "Normal" + '\0' + le16(2) + le16(0) + le16(3) + '\x5D' +
                       le16(normal_font) + '\0';
  place(0x60, stsh_at, le16(static_cast<uint16_t>(stshi.size())) + stshi + le16(static_cast<uint16_t>(normal.size())) + normal);

  // One page of character properties: the runs' offsets, where each run's
  // properties are (in words), the properties (its font), the run count.
  std::string fkp(512, '\0');
  uint32_t fc = text_at;
  for (size_t i = 0; i < runs.size(); ++i) {
    put32(fkp, 4 * i, fc);
    fc += static_cast<uint32_t>(runs[i].bytes);
    const size_t chpx = 256 + 4 * i;
    if (runs[i].font >= 0) {
      fkp[4 * (runs.size() + 1) + i] = static_cast<char>(chpx / 2);
      fkp.replace(chpx, 4, std::string("\3\x5D", 2) + le16(static_cast<uint16_t>(runs[i].font)));
    }
  }
  put32(fkp, 4 * runs.size(), static_cast<uint32_t>(text_at + text.size() + 1));
  fkp[511] = static_cast<char>(runs.size());
  doc.replace(wd + page, fkp.size(), fkp);
  place(0xB8, bin_at, le32(text_at) + le32(static_cast<uint32_t>(text_at + text.size() + 1)) + le16(page / 512));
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

namespace tovarin::testing {

// A paragraph of a Word 97 document with its style and, where it has them,
// its own list override (1-based) and level.
struct DocParagraph {
  std::string text;
  uint16_t style = 0;
  int list = -1, level = -1;  // -1: left to the style
};
// A paragraph style: the style it is based on, its list override and level.
struct DocStyle {
  uint16_t base = 0x0FFF;
  int list = -1, level = -1;
};

// The first level of the list, where a case needs another: its start, its
// number format code, its level text (placeholders 0 to 8), if not "%1".
struct DocListLevel {
  int32_t start = 1;
  uint8_t format = 0;
  std::u16string text;
};

// A Word 97 document of 8-bit paragraphs with styles and one list of three
// levels (override 1), whose labels are "1", "1.1" and "1.1.1".
inline std::string make_word97_doc_numbered(const std::vector<DocParagraph>& paragraphs,
                                            const std::vector<DocStyle>& styles, const DocListLevel& first = {}) {
  using namespace doc_detail;
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); };
  const auto sprms = [&](int list, int level) {
    std::string g;
    if (list >= 0) g += le16(0x460B) + le16(static_cast<uint16_t>(list));
    if (level >= 0) g += le16(0x260A) + static_cast<char>(level);
    if (g.size() % 2) g.push_back('\0');
    return g;
  };
  constexpr uint32_t kTextAt = 1024;

  // The page of paragraph properties: one run per paragraph.
  std::string text, page(512, '\0');
  std::vector<uint32_t> fcs = {kTextAt};
  for (const auto& p : paragraphs) {
    text += p.text + "\r";
    fcs.push_back(kTextAt + static_cast<uint32_t>(text.size()));
  }
  const size_t runs = paragraphs.size();
  size_t papx_at = 4 * (runs + 1) + 13 * runs;
  papx_at += papx_at & 1;
  for (size_t i = 0; i <= runs; ++i) put32(page, 4 * i, fcs[i]);
  for (size_t i = 0; i < runs; ++i) {
    const std::string props = le16(paragraphs[i].style) + sprms(paragraphs[i].list, paragraphs[i].level);
    page[4 * (runs + 1) + 13 * i] = static_cast<char>(papx_at / 2);
    page[papx_at] = 0;
    page[papx_at + 1] = static_cast<char>(props.size() / 2);
    page.replace(papx_at + 2, props.size(), props);
    papx_at += 2 + props.size();
  }
  page[511] = static_cast<char>(runs);
  const std::string bin_table = le32(fcs.front()) + le32(fcs.back()) + le32(2048 / 512);

  // The style sheet: its header, then each style's fixed part, a one-letter
  // name and its paragraph properties.
  std::string sheet = le16(18) + le16(static_cast<uint16_t>(styles.size())) + le16(10) + std::string(14, '\0');
  for (const auto& st : styles) {
    const std::string props = le16(0) + sprms(st.list, st.level);
    std::string entry = le16(0) + le16(static_cast<uint16_t>(1 | (st.base << 4))) + le16(0x20) + le16(0) + le16(0) +
                        le16(1) + le16('S') + le16(0) + le16(static_cast<uint16_t>(props.size())) + props + le16(0);
    sheet += le16(static_cast<uint16_t>(entry.size())) + entry;
  }

  // One list of three levels, "%1", "%1.%2", "%1.%2.%3", decimal from 1.
  std::string lists = le16(1) + le32(7) + std::string(24, '\0');
  for (int level = 0; level < 9; ++level) {
    std::u16string number;
    for (int l = 0; l <= std::min(level, 2); ++l) {
      if (l > 0) number.push_back(u'.');
      number.push_back(static_cast<char16_t>(l));
    }
    if (level == 0 && !first.text.empty()) number = first.text;
    lists += le32(static_cast<uint32_t>(level == 0 ? first.start : 1)) +
             static_cast<char>(level == 0 ? first.format : 0) + std::string(23, '\0');
    lists += le16(static_cast<uint16_t>(number.size()));
    for (char16_t c : number) lists += le16(c);
  }
  const std::string overrides = le32(1) + le32(7) + std::string(12, '\0');

  return make_word97_doc_piece(text, static_cast<uint32_t>(text.size()), true, 1,
                               {{13, 512, bin_table}, {1, 600, sheet}, {73, 1400, lists}, {74, 2800, overrides}}, page);
}

}  // namespace tovarin::testing
