// Word 97-2003 binaries (.doc): the text of the main document, then its text
// boxes, footnotes and endnotes, read through the piece table, so 8-bit and
// UTF-16 pieces mix freely and a character outside the Basic Multilingual
// Plane (a surrogate pair in the file) comes out as one character. Tables
// come from the paragraph properties (a cell's end mark versus a row's);
// fields show their result, never their code; pictures, comment anchors and
// note references leave nothing. Headers, footers and comments are left out.
// Word 6 and 95 documents are read as text without table rows, each run in
// the code page of its font's character set or else of the document's
// language (East Asian editions included); encrypted documents are refused.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "attach/attachment_text.h"
#include "attach/code_pages.h"
#include "attach/compound_file.h"
#include "attach/document_text.h"
#include "attach/field_instruction.h"
#include "attach/little_endian.h"
#include "attach/symbol_font.h"
#include "attach/word_fonts.h"
#include "attach/word_lists.h"
#include "attach/word_paragraphs.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr uint16_t kWordIdent = 0xA5EC, kWord6Ident = 0xA5DC;
// Word 6 and 95 of the East Asian editions, whose text is in a double-byte
// code page (0xA698 the Korean one's).
constexpr uint16_t kWord6FarEastIdents[] = {0xA697, 0xA698, 0xA699};
constexpr uint16_t kMacCharacterSet = 256;
constexpr uint16_t kWord6Fib = 101, kWord95Fib = 105, kWord97Fib = 0x00C0;
constexpr size_t kFibRgLwAt = 64;      // after FibBase (32 bytes), csw, fibRgW (28 bytes) and cslw
constexpr size_t kFibRgFcLcbAt = 154;  // after fibRgLw (88 bytes) and cbRgFcLcb
constexpr size_t kStshf = 1, kPlcfBteChpx = 12, kPlcfBtePapx = 13, kSttbfffn = 15, kClx = 33, kPlfLst = 73, kPlfLfo = 74;
// Word 6 and 95 keep their tables in the document stream, located here.
constexpr size_t kWord6Stshf = 0x60, kWord6PlcfBteChpx = 0xB8, kWord6Sttbfffn = 0xD0;
constexpr int kWindows1252 = 1252;

struct Piece {
  uint32_t cp_start, cp_end;
  uint32_t fc;  // byte offset of the piece's first character in the document stream
  bool compressed;
};

// Character counts of the subdocuments, in the order their text follows the
// main document's; both file generations keep them as consecutive counts.
struct Subdocuments {
  uint32_t text = 0, ftn = 0, hdd = 0, mcr = 0, atn = 0, edn = 0, txbx = 0;
};

Subdocuments subdocuments_at(std::string_view word, size_t at) {
  return {u32(word, at), u32(word, at + 4), u32(word, at + 8), u32(word, at + 12),
          u32(word, at + 16), u32(word, at + 20), u32(word, at + 24)};
}

// The piece table from the Clx: skips the property runs, then reads the
// character positions and piece descriptors. Word 6/95 pieces are all 8-bit
// and their offsets carry no flag.
std::optional<std::vector<Piece>> read_pieces(std::string_view clx, bool eight_bit) {
  size_t at = 0;
  while (at < clx.size() && clx[at] == 1) {
    at += 3 + u16(clx, at + 1);
  }
  if (at >= clx.size() || clx[at] != 2) return std::nullopt;
  const uint32_t lcb = u32(clx, at + 1);
  const std::string_view plc = clx.substr(std::min(at + 5, clx.size()));
  if (lcb < 4 || lcb > plc.size() || (lcb - 4) % 12 != 0) return std::nullopt;
  const size_t n = (lcb - 4) / 12;
  std::vector<Piece> pieces;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t start = u32(plc, 4 * i), end = u32(plc, 4 * (i + 1));
    const uint32_t fc = u32(plc, 4 * (n + 1) + 8 * i + 2);
    const bool compressed = eight_bit || (fc & 0x40000000) != 0;
    if (end < start) return std::nullopt;
    pieces.push_back({start, end, eight_bit ? fc : compressed ? (fc & 0x3FFFFFFF) / 2 : fc, compressed});
  }
  return pieces;
}

class WordText {
 public:
  // 8-bit pieces are in `code_page`, or in that their runs' `fonts` give.
  WordText(std::string_view word, const std::vector<Piece>& pieces, int code_page, WordFonts& fonts,
           ParagraphProperties& props, const StyleNumbering& styles, WordLists& lists, PlainTextWriter& out)
      : word_(word),
        pieces_(pieces),
        code_page_(code_page),
        fonts_(fonts),
        props_(props),
        styles_(styles),
        lists_(lists),
        out_(out),
        characters_left_(word.size()) {}

  // The characters of [start, end), one subdocument.
  void read(uint32_t start, uint32_t end) {
    for (const Piece& p : pieces_) {
      const uint32_t from = std::max(start, p.cp_start), to = std::min(end, p.cp_end);
      uint32_t run_until = from;  // the character where the font run read last ends
      bool plain_run = true;      // that run's font changes nothing
      for (uint32_t cp = from; cp < to && !out_.full() && characters_left_ > 0; ++cp, --characters_left_) {
        const uint64_t offset = p.compressed ? uint64_t{p.fc} + (cp - p.cp_start) : uint64_t{p.fc} + 2ull * (cp - p.cp_start);
        if (offset + (p.compressed ? 1 : 2) > word_.size()) return;
        const auto at = static_cast<size_t>(offset);
        const char16_t stored = p.compressed ? static_cast<unsigned char>(word_[at]) : u16(word_, at);
        if (cp >= run_until) {
          run_ = fonts_.at(static_cast<uint32_t>(offset));
          plain_run = run_.code_page == kWindows1252 && run_.symbol == 0;
          const uint64_t left = run_.end - offset;  // bytes
          run_until = static_cast<uint32_t>(std::min<uint64_t>(cp + (p.compressed ? left : (left + 1) / 2), to));
        }
        if (!plain_run && font_character(p.compressed, stored, run_, offset)) continue;
        take(p.compressed ? compressed_char(static_cast<unsigned char>(stored)) : stored, static_cast<uint32_t>(offset));
      }
      flush_raw();
    }
    end_subdocument();
  }

 private:
  // A character of a run whose font changes what it is: true when it was
  // taken here.
  bool font_character(bool compressed, char16_t stored, const WordFonts::Run& run, uint64_t offset) {
    // A symbol inserted as such holds a placeholder in the text; its glyph
    // is in its properties.
    if (run.symbol != 0 && stored == 0x28) {
      flush_raw();
      flush_high();
      character(symbol_font_char(run.symbol, run.code_page == kSymbolFontCodePage));
      return true;
    }
    if (!compressed) {
      if (run.code_page != kSymbolFontCodePage || stored < 0x20 || instructions_ > 0) return false;
      flush_high();
      character(symbol_font_char(stored, true));
      return true;
    }
    if (run.code_page == kWindows1252) return false;
    if (run.code_page != raw_code_page_) {
      flush_raw();
      raw_code_page_ = run.code_page;
    }
    // Text bytes are decoded together, so that the two bytes of an East
    // Asian character meet (neither is ever a control).
    if (stored >= 0x20) {
      raw_.push_back(static_cast<char>(stored));
      return true;
    }
    take(stored, static_cast<uint32_t>(offset));
    return true;
  }

  static char16_t compressed_char(unsigned char b) {
    if (b < 0x80 || b > 0x9F) return b;
    const std::string one = decode_windows_1252(std::string_view(reinterpret_cast<const char*>(&b), 1));
    size_t at = 0;
    return static_cast<char16_t>(next_char(one, at));
  }

  void flush_raw() {
    if (raw_.empty()) return;
    const std::string text = raw_code_page_ == kSymbolCodePage || raw_code_page_ == kSymbolFontCodePage
                                 ? symbol_font_text(raw_, raw_code_page_ == kSymbolFontCodePage)
                                 : code_pages_.decode(raw_code_page_, raw_);
    raw_.clear();
    if (instructions_ == 1 && instruction_.size() < kFieldInstructionKept) {
      instruction_ += text.substr(0, kFieldInstructionKept - instruction_.size());
    } else if (instructions_ == 0 && paragraph_.size() <= out_.cap()) {
      paragraph_ += text;
    }
  }

  void take(char16_t u, uint32_t fc) {
    flush_raw();
    if (u >= 0xD800 && u <= 0xDBFF) {
      flush_high();
      high_ = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      char32_t c = 0xFFFD;
      if (high_) c = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00);
      high_ = 0;
      return character(c);
    }
    flush_high();
    switch (u) {
      case 0x13:  // field begin: its instruction follows
        fields_.push_back(true);
        ++instructions_;
        if (instructions_ == 1) instruction_.clear();
        return;
      case 0x14:  // field separator: its result follows
        if (!fields_.empty() && fields_.back()) {
          fields_.back() = false;
          if (--instructions_ == 0) {
            if (auto display = field_display_text(instruction_))
              displays_.push_back({fields_.size(), paragraph_.size(), std::move(*display)});
          }
        }
        return;
      case 0x15:  // field end
        if (!fields_.empty()) {
          if (fields_.back()) {
            if (--instructions_ == 0) {
              if (const auto display = field_display_text(instruction_)) paragraph_ += *display;
            }
          } else if (!displays_.empty() && displays_.back().depth == fields_.size()) {
            // An empty stored result: the field shows what its instruction says.
            if (instructions_ == 0 && paragraph_.size() == displays_.back().result_at) paragraph_ += displays_.back().text;
            displays_.pop_back();
          }
          fields_.pop_back();
        }
        return;
      default:
        break;
    }
    if (instructions_ > 0) {
      if (instructions_ == 1 && u >= 0x20 && instruction_.size() < kFieldInstructionKept) append_utf8(instruction_, u);
      return;
    }
    switch (u) {
      case 0x0D: return mark(fc, false);
      case 0x07: return mark(fc, true);
      case 0x09: paragraph_ += '\t'; return;
      case 0x0B: case 0x0E: paragraph_ += '\n'; return;  // a line break, a column break
      case 0x0C: return mark(fc, false);
      case 0x1E: paragraph_ += '-'; return;
      default: break;
    }
    if (u < 0x20 || u == 0x1F) return;  // pictures, anchors, note references, soft hyphens
    character(u);
  }

  void character(char32_t c) {
    if (instructions_ == 0 && paragraph_.size() <= out_.cap()) append_utf8(paragraph_, c);
  }

  void flush_high() {
    if (!high_) return;
    high_ = 0;
    character(0xFFFD);
  }

  // A paragraph ends: a cell's or a row's end mark (0x07) or a paragraph mark.
  void mark(uint32_t fc, bool cell_mark) {
    ParagraphKind kind = props_.at(fc);
    styles_.resolve(kind);
    if (kind.list.value_or(0) > 0) {
      const std::string label = lists_.next_label(*kind.list, kind.list_level.value_or(0));
      if (!label.empty()) paragraph_.insert(0, label + " ");
    }
    const bool in_table = kind.in_table || cell_mark;
    if (!in_table) {
      close_table();
      write_paragraph();
      out_.paragraph_end();
      return;
    }
    if (!table_open_) {
      out_.table_begin();
      out_.row_begin();
      table_open_ = true;
    }
    if (cell_mark && kind.row_end) {
      paragraph_.clear();
      out_.row_end();
      out_.row_begin();
      cell_open_ = false;
      return;
    }
    if (!cell_open_) {
      out_.cell_begin();
      cell_open_ = true;
    }
    write_paragraph();
    if (cell_mark && !kind.nested) {
      out_.cell_end();
      cell_open_ = false;
    } else {
      out_.paragraph_end();
    }
  }

  void write_paragraph() {
    if (!paragraph_.empty()) {
      if (table_open_) {
        for (char& c : paragraph_)
          if (c == '\t' || c == '\n') c = ' ';
      }
      out_.text(paragraph_);
    }
    paragraph_.clear();
  }

  void close_table() {
    if (!table_open_) return;
    out_.table_end();
    table_open_ = false;
    cell_open_ = false;
  }

  void end_subdocument() {
    flush_high();
    close_table();
    if (!paragraph_.empty()) {
      write_paragraph();
      out_.paragraph_end();
    }
    fields_.clear();
    displays_.clear();
    instructions_ = 0;
  }

  std::string_view word_;
  const std::vector<Piece>& pieces_;
  const int code_page_;
  WordFonts& fonts_;
  WordFonts::Run run_{0, 0, 0};  // the run of the last byte read
  CodePageDecoder code_pages_;
  std::string raw_;  // 8-bit text bytes not yet decoded
  int raw_code_page_ = kWindows1252;  // and their code page
  ParagraphProperties& props_;
  const StyleNumbering& styles_;
  WordLists& lists_;
  PlainTextWriter& out_;
  // Every character takes at least a byte of the stream: pieces that point
  // at the same text again and again stop there.
  size_t characters_left_;
  std::string paragraph_;
  char16_t high_ = 0;
  std::vector<bool> fields_;  // one per open field: true while in its instruction
  // Open fields in their result that would show a text of their instruction
  // were the result empty: at which depth, where the result began, the text.
  struct Display {
    size_t depth;
    size_t result_at;
    std::string text;
  };
  std::vector<Display> displays_;
  size_t instructions_ = 0;
  std::string instruction_;
  bool table_open_ = false;
  bool cell_open_ = false;
};

}  // namespace

ExtractStatus extract_doc_text(std::string_view bytes, PlainTextWriter& out) {
  const auto file = CompoundFile::open(bytes);
  if (!file) return ExtractStatus::Damaged;
  const auto word = file->stream(u"WordDocument");
  if (!word || word->size() < kFibRgFcLcbAt + 8 * (kClx + 1)) return ExtractStatus::Damaged;
  const uint16_t ident = u16(*word, 0), nfib = u16(*word, 2), flags = u16(*word, 0x0A);
  const bool word97 = ident == kWordIdent && nfib >= kWord97Fib;
  const bool word95 = (ident == kWord6Ident || ident == kWordIdent || std::ranges::find(kWord6FarEastIdents, ident) != std::end(kWord6FarEastIdents)) &&
                      nfib >= kWord6Fib && nfib <= kWord95Fib;
  if ((!word97 && !word95) || (flags & 0x0100) != 0) return ExtractStatus::Damaged;  // unknown, or encrypted

  std::optional<std::string> table;
  std::optional<std::vector<Piece>> pieces;
  std::string_view papx, style_sheet, list_table, list_overrides;
  WordFonts::Tables font_tables;
  Subdocuments ccp;
  int code_page = kWindows1252;  // of Word 97's 8-bit pieces, always
  if (word97) {
    table = file->stream((flags & 0x0200) != 0 ? u"1Table" : u"0Table");
    if (!table) return ExtractStatus::Damaged;
    const auto slice = [&](size_t index) -> std::string_view {
      if (index >= u16(*word, kFibRgFcLcbAt - 2)) return {};  // beyond the pairs this file has
      const uint32_t fc = u32(*word, kFibRgFcLcbAt + 8 * index), lcb = u32(*word, kFibRgFcLcbAt + 8 * index + 4);
      if (fc > table->size() || lcb > table->size() - fc) return {};
      return std::string_view(*table).substr(fc, lcb);
    };
    pieces = read_pieces(slice(kClx), false);
    papx = slice(kPlcfBtePapx);
    style_sheet = slice(kStshf);
    font_tables = {slice(kSttbfffn), style_sheet, slice(kPlcfBteChpx)};
    list_overrides = slice(kPlfLfo);
    // The list table's level definitions follow it beyond its stated length.
    const std::string_view lists = slice(kPlfLst);
    if (!lists.empty()) list_table = std::string_view(*table).substr(static_cast<size_t>(lists.data() - table->data()));
    ccp = subdocuments_at(*word, kFibRgLwAt + 4 * 3);
  } else {
    // Word 6 and 95: 8-bit text, the piece table (if any) in the document
    // stream itself, paragraph properties in an older form that is not read
    // (so table rows are not told apart).
    ccp = subdocuments_at(*word, 0x34);
    const auto table = [&](size_t fib_at) -> std::string_view {
      const uint32_t fc = u32(*word, fib_at), lcb = u32(*word, fib_at + 4);
      if (fc > word->size() || lcb > word->size() - fc) return {};
      return std::string_view(*word).substr(fc, lcb);
    };
    font_tables = {table(kWord6Sttbfffn), table(kWord6Stshf), table(kWord6PlcfBteChpx)};
    // The text is in the code page of the document's language, as Word
    // reads it, or of that language's Mac code page when written on a Mac.
    code_page = language_code_page(u16(*word, 0x06));
    if (u16(*word, 0x14) == kMacCharacterSet) code_page = mac_code_page(code_page);
    if ((flags & 0x0004) != 0) {
      const uint32_t fc = u32(*word, 0x160), lcb = u32(*word, 0x164);
      if (fc > word->size() || lcb > word->size() - fc) return ExtractStatus::Damaged;
      pieces = read_pieces(std::string_view(*word).substr(fc, lcb), true);
    } else {
      const uint32_t fc_min = u32(*word, 0x18), fc_mac = u32(*word, 0x1C);
      if (fc_mac < fc_min) return ExtractStatus::Damaged;
      pieces = std::vector<Piece>{{0, fc_mac - fc_min, fc_min, true}};
    }
  }
  if (!pieces) return ExtractStatus::Damaged;
  ParagraphProperties props(*word, papx);
  const StyleNumbering styles(style_sheet);
  WordLists lists(list_table, list_overrides);
  WordFonts fonts(*word, font_tables, word97, code_page);
  WordText text(*word, *pieces, code_page, fonts, props, styles, lists, out);

  const uint64_t ftn = ccp.text, edn = uint64_t{ftn} + ccp.ftn + ccp.hdd + ccp.mcr + ccp.atn, txbx = edn + ccp.edn;
  const auto range = [&](uint64_t start, uint32_t length) {
    if (length > 0 && start + length <= UINT32_MAX) text.read(static_cast<uint32_t>(start), static_cast<uint32_t>(start + length));
  };
  range(0, ccp.text);
  range(txbx, ccp.txbx);
  range(ftn, ccp.ftn);
  range(edn, ccp.edn);
  return ExtractStatus::Done;
}

}  // namespace tovarin
