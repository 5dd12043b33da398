// Rich Text Format: the body's text with its tables (cells end at \cell, rows
// at \row), fields as their result, \u characters (surrogate pairs joined)
// instead of their fallbacks, 8-bit text in the code page of its font (the
// default font's for text without one), the text boxes of drawing objects
// where they are anchored, and footnotes after the body. Headers, footers,
// comments, pictures, objects' data, bookmarks' names and every ignorable
// destination are left out.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attach/attachment_text.h"
#include "attach/code_pages.h"
#include "attach/document_text.h"
#include "attach/field_instruction.h"
#include "attach/rtf_lists.h"
#include "attach/symbol_font.h"

namespace tovarin {

namespace {

// Deeper nesting than any writer produces; a document beyond it is refused
// rather than holding a state per byte of input.
constexpr size_t kMaxGroupDepth = 10'000;

enum class Dest { Text, Skip, FontTable, Footnote, FieldInstruction };

// A group's font before any \f: the default font (\deff).
constexpr long kDefaultFont = -1;

struct GroupState {
  Dest dest = Dest::Text;
  int uc = 1;          // fallback characters that follow a \u
  long font = kDefaultFont;
  bool in_table = false;  // the paragraph is in a table (\intbl)
  // Where the shown part of a \upr group (its Unicode half) or of a drawing
  // object (its text box) goes.
  Dest outer = Dest::Text;
  bool in_drawing = false;  // inside a drawing object (\do)
  int ls = 0, ilvl = 0;     // the list override and level the paragraph is numbered by
};

// A font of the font table, as far as its text's code page goes.
struct Font {
  int charset = -1;  // \fcharset, when given
  int cpg = 0;       // \cpg, when given
  std::string name;
  bool name_done = false;  // the name ends at its ';'
  bool symbol = false;     // named Symbol: its bytes are that font's glyphs, whatever its \fcharset
};

// The character set that a font name's script suffix stands for ("Arial Cyr",
// "Times New Roman CE", "Courier New (Hebrew)"), as the font substitutes of
// the system that wrote them map those names; none without one.
std::optional<int> suffix_charset(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const size_t space = name.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string suffix(name.substr(space + 1));
  for (char& c : suffix)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::pair<std::string_view, int> kSuffixes[] = {
      {"CYR", 204},      {"CE", 238},         {"GREEK", 161},         {"TUR", 162},
      {"BALTIC", 186},   {"(HEBREW)", 177},   {"(ARABIC)", 178},      {"(VIETNAMESE)", 163},
      {"(THAI)", 222},
  };
  for (const auto& [word, charset] : kSuffixes)
    if (suffix == word) return charset;
  return std::nullopt;
}

// Whether a byte begins a two-byte character in an East Asian code page.
bool is_lead_byte(int codepage, unsigned char b) {
  switch (codepage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: return b >= 0x81 && b <= 0xFE;
    case 1361: return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xF9);
    default: return false;
  }
}

// Destinations whose content is not shown text.
bool is_skipped_destination(std::string_view w) {
  static constexpr std::array<std::string_view, 42> kSkipped = {
      "colortbl", "stylesheet", "info", "pict", "object", "objdata", "objclass", "objname",
      "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "annotation",
      "atnid", "atnauthor", "atrfstart", "atrfend", "bkmkstart", "bkmkend", "xe", "tc", "txe",
      "nonshppict", "sp", "sn", "sv", "listtable", "listoverridetable", "revtbl", "rsidtbl", "filetbl",
      "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "pntxta", "pntxtb", "themedata"};
  for (auto s : kSkipped)
    if (s == w) return true;
  return false;
}

class RtfReader {
 public:
  RtfReader(std::string_view in, PlainTextWriter& out, PlainTextWriter& notes) : in_(in), out_(out), notes_(notes) {}

  ExtractStatus run() {
    // A byte-order mark or blank lines before the header are tolerated.
    if (in_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\r' || in_[at_] == '\n')) ++at_;
    if (!in_.substr(at_).starts_with("{\\rtf")) return ExtractStatus::Damaged;
    stack_.push_back(GroupState{});
    while (at_ < in_.size() && !out_.full() && !notes_.full()) {
      const char c = in_[at_];
      if (c == '{') {
        flush_bytes();
        ++at_;
        if (stack_.size() >= kMaxGroupDepth) return ExtractStatus::Damaged;
        stack_.push_back(stack_.back());
        new_group_ = true;
        skipping_fallback_ = 0;
        continue;
      }
      if (c == '}') {
        flush_bytes();
        ++at_;
        if (stack_.size() > 1) {
          const Dest closed = stack_.back().dest;
          stack_.pop_back();
          if (closed == Dest::FieldInstruction && state().dest != Dest::FieldInstruction) instruction_end();
        }
        new_group_ = false;
        skipping_fallback_ = 0;
        continue;
      }
      if (c == '\\') {
        control();
        new_group_ = false;
        continue;
      }
      new_group_ = false;
      if (state().dest == Dest::Skip) {
        // Nothing of it is shown (a picture's hex data, most often): on to
        // the next control word or group.
        while (at_ < in_.size() && in_[at_] != '{' && in_[at_] != '}' && in_[at_] != '\\') ++at_;
        continue;
      }
      ++at_;
      if (c == '\r' || c == '\n') continue;
      if (consume_fallback()) continue;
      byte(static_cast<unsigned char>(c));
      // The second byte of a raw two-byte character is text whatever it is,
      // a brace or a backslash too.
      if (static_cast<unsigned char>(c) >= 0x81 && at_ < in_.size() &&
          is_lead_byte(codepage(), static_cast<unsigned char>(c)))
        byte(static_cast<unsigned char>(in_[at_++]));
    }
    flush_bytes();
    close_table_if_left();
    return ExtractStatus::Done;
  }

 private:
  GroupState& state() { return stack_.back(); }
  bool shown() const { return stack_.back().dest == Dest::Text || stack_.back().dest == Dest::Footnote; }
  PlainTextWriter& out() { return stack_.back().dest == Dest::Footnote ? notes_ : out_; }

  // One character of a \u fallback is eaten; true when it was.
  bool consume_fallback() {
    if (skipping_fallback_ == 0) return false;
    --skipping_fallback_;
    return true;
  }

  void control() {
    ++at_;  // the backslash
    if (at_ >= in_.size()) return;
    const char c = in_[at_];
    if (!is_letter(c)) {
      ++at_;
      symbol(c);
      return;
    }
    const size_t start = at_;
    while (at_ < in_.size() && is_letter(in_[at_]) && at_ - start < 32) ++at_;
    const std::string_view word = in_.substr(start, at_ - start);
    bool has_param = false;
    long param = 0;
    bool negative = false;
    if (at_ < in_.size() && in_[at_] == '-') {
      negative = true;
      ++at_;
    }
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') {
      if (param < 100'000'000) param = param * 10 + (in_[at_] - '0');
      has_param = true;
      ++at_;
    }
    if (negative) param = -param;
    if (at_ < in_.size() && in_[at_] == ' ') ++at_;
    const bool first_in_group = new_group_;
    new_group_ = false;
    word_control(word, has_param, param, first_in_group);
  }

  void symbol(char c) {
    if (c == '\'') {
      if (at_ + 2 > in_.size()) return;
      const int hi = hex(in_[at_]), lo = hex(in_[at_ + 1]);
      at_ += 2;
      if (hi < 0 || lo < 0) return;
      if (consume_fallback()) return;
      byte(static_cast<unsigned char>(hi * 16 + lo));
      return;
    }
    if (c == '*') {
      // Only a group that begins with it is an ignorable destination; met
      // later, it marks nothing and the group's text stays.
      starred_ = new_group_;
      return;
    }
    if (consume_fallback()) return;
    switch (c) {
      case '\\': case '{': case '}': return byte(static_cast<unsigned char>(c));
      case '~': return emit(0xA0);
      case '_': return emit('-');
      case '\r': case '\n': return paragraph();
      default: return;  // \- optional hyphen, \: index subentry, \| formula
    }
  }

  [[gnu::noinline]] void word_control(std::string_view w, bool has_param, long param, bool first_in_group) {
    const bool starred = starred_;
    starred_ = false;
    if (w == "bin") {
      flush_bytes();
      at_ += static_cast<size_t>(std::max<long>(0, std::min<long>(param, static_cast<long>(in_.size() - at_))));
      return;
    }
    if (w == "u" && has_param) {
      if (consume_fallback()) return;
      long u = param < 0 ? param + 65536 : param;
      emit_utf16(static_cast<char16_t>(u & 0xFFFF));
      skipping_fallback_ = state().uc;
      return;
    }
    if (consume_fallback()) return;
    if (w == "uc") {
      state().uc = static_cast<int>(std::clamp<long>(param, 0, 10));
      return;
    }
    if (first_in_group || starred) {
      if (w == "fonttbl") return set_dest(Dest::FontTable);
      // {\upr{8-bit text}{\*\ud{the same as \u characters}}}: only the second.
      if (w == "upr") {
        state().outer = state().dest;
        return set_dest(Dest::Skip);
      }
      if (w == "ud") return set_dest(state().outer);
      // {\*\do ...{\dptxbxtext text}...}: of a drawing object, only the text
      // of its text box.
      if (w == "do") {
        state().outer = state().dest;
        state().in_drawing = true;
        return set_dest(Dest::Skip);
      }
      if (w == "dptxbxtext" && state().in_drawing) return set_dest(state().outer);
      if (w == "fldinst") {
        const bool shows = shown();
        set_dest(shows ? Dest::FieldInstruction : Dest::Skip);
        if (shows) instruction_.clear();
        return;
      }
      if (w == "footnote") return set_dest(stack_.size() > 1 && shown() ? Dest::Footnote : Dest::Skip);
      // A word processor numbers lists from their definitions; the label a
      // writer stored beside them (\listtext) is for readers without them.
      if (w == "listtable" || w == "listoverridetable") return list_table(w == "listtable");
      if (w == "listtext" && !lists_.empty()) return set_dest(Dest::Skip);
      if (is_skipped_destination(w) || (starred && !is_kept_destination(w))) return set_dest(Dest::Skip);
    }
    if (state().dest == Dest::FontTable) {
      codepage_cache_.reset();
      if (w == "f") {
        font_ = param;
        fonts_[font_] = Font{};
      }
      if (w == "fcharset") fonts_[font_].charset = static_cast<int>(param);
      if (w == "cpg" && param > 0) fonts_[font_].cpg = static_cast<int>(param);
      return;
    }
    if (w == "ansicpg" && param > 0) {
      flush_bytes();
      ansi_codepage_ = static_cast<int>(param);
      codepage_cache_.reset();
      return;
    }
    if (w == "mac" || w == "pc" || w == "pca") {
      flush_bytes();
      ansi_codepage_ = w == "mac" ? 10000 : w == "pc" ? 437 : 850;
      codepage_cache_.reset();
    }
    if (w == "deff") {
      default_font_ = param;
      codepage_cache_.reset();
    }
    if (w == "f" || w == "plain") {
      flush_bytes();
      state().font = w == "f" ? param : kDefaultFont;
      return;
    }
    if (w == "pard") {
      state().in_table = false;
      state().ls = state().ilvl = 0;
    }
    if (w == "ls") state().ls = static_cast<int>(param);
    if (w == "ilvl") state().ilvl = static_cast<int>(param);
    if (w == "intbl") state().in_table = true;
    if (!shown()) return;
    if (w == "par") return paragraph();
    if (w == "line") return line();
    if (w == "tab") return tab();
    if (w == "cell") return cell();
    if (w == "row") return row();
    if (w == "nestcell" || w == "nestrow") return tab();
    if (w == "sect") return paragraph();
    if (w == "emdash") return emit(0x2014);
    if (w == "endash") return emit(0x2013);
    if (w == "emspace" || w == "enspace" || w == "qmspace") return emit(' ');
    if (w == "bullet") return emit(0x2022);
    if (w == "lquote") return emit(0x2018);
    if (w == "rquote") return emit(0x2019);
    if (w == "ldblquote") return emit(0x201C);
    if (w == "rdblquote") return emit(0x201D);
    if (w == "zwj") return emit(0x200D);
    if (w == "zwnj") return emit(0x200C);
  }

  static bool is_kept_destination(std::string_view w) {
    return w == "shpinst" || w == "shptxt" || w == "fldrslt" || w == "result" || w == "listtext" || w == "pntext";
  }

  // The code page of the group's font: its \cpg, its character set, the one
  // its name's script suffix implies, or the document's.
  // Asked for every byte of text, so the answer for the last font asked about
  // is kept until the font table, the default font or the ANSI code page change.
  int codepage() const {
    const long id = state_font();
    if (codepage_cache_ && codepage_cache_->first == id) return codepage_cache_->second;
    const int cp = font_codepage(id);
    codepage_cache_ = std::pair{id, cp};
    return cp;
  }
  int font_codepage(long id) const {
    const auto it = fonts_.find(id);
    if (it == fonts_.end()) return ansi_codepage_;
    const Font& f = it->second;
    if (f.symbol) return kSymbolFontCodePage;
    if (f.cpg > 0) return f.cpg;
    if (f.charset >= 0) return charset_code_page(f.charset, ansi_codepage_);
    if (const auto charset = suffix_charset(f.name)) return charset_code_page(*charset, ansi_codepage_);
    return ansi_codepage_;
  }
  long state_font() const { return stack_.back().font == kDefaultFont ? default_font_ : stack_.back().font; }

  void set_dest(Dest d) {
    flush_bytes();
    state().dest = d;
  }

  // Text of the document goes through here: it opens the table its paragraph
  // belongs to, or closes the one it has left.
  void before_text() {
    PlainTextWriter& w = out();
    bool& in_table = table_open_[&w == &notes_];
    if (state().in_table && !in_table) {
      w.table_begin();
      w.row_begin();
      w.cell_begin();
      in_table = true;
      cell_open_ = true;
    } else if (!state().in_table && in_table) {
      w.table_end();
      in_table = false;
    } else if (in_table && !cell_open_) {
      w.cell_begin();
      cell_open_ = true;
    }
    // A numbered paragraph's label comes before its first text.
    if (state().ls > 0 && label_due_[&w == &notes_]) label(w);
  }

  // Kept out of the reader's loop, as the rest of what lists need: they
  // are rare beside the words and bytes it reads.
  [[gnu::noinline]] void label(PlainTextWriter& w) {
    label_due_[&w == &notes_] = false;
    const std::string text = lists_.next_label(state().ls, state().ilvl);
    if (!text.empty()) {
      w.text(text);
      w.tab();
    }
  }

  // A list table is read apart, at once, and the reader goes on at its end.
  // The lists are made once both tables are read (the overrides name lists).
  [[gnu::noinline]] void list_table(bool lists) {
    const std::string_view table = rest_of_group();
    at_ += table.size();
    (lists ? list_table_ : override_table_) = table;
    if (!override_table_.empty() && !list_table_.empty()) lists_ = read_rtf_lists(list_table_, override_table_);
    set_dest(Dest::Skip);
  }

  // The text from here to the end of the group being read, braces inside
  // it included.
  std::string_view rest_of_group() const {
    int depth = 1;
    for (size_t i = at_; i < in_.size(); ++i) {
      if (in_[i] == '\\') ++i;
      else if (in_[i] == '{') ++depth;
      else if (in_[i] == '}' && --depth == 0) return in_.substr(at_, i - at_);
    }
    return in_.substr(at_);
  }

  void emit(char32_t c) {
    flush_bytes();
    if (!shown()) return;
    before_text();
    if (pending_high_) {
      out().character(0xFFFD);
      pending_high_ = 0;
    }
    out().character(c);
  }

  void emit_utf16(char16_t u) {
    flush_bytes();
    // A field's instruction keeps its \u characters: the text of a phonetic
    // guide is written that way.
    if (state().dest == Dest::FieldInstruction) {
      if ((u < 0xD800 || u > 0xDFFF) && instruction_.size() < kFieldInstructionKept) append_utf8(instruction_, u);
      return;
    }
    if (!shown()) return;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (pending_high_) out().character(0xFFFD);
      pending_high_ = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      char32_t c = 0xFFFD;
      if (pending_high_) c = 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) + (u - 0xDC00);
      pending_high_ = 0;
      before_text();
      out().character(c);
      return;
    }
    // A symbol written as a Unicode character stands for a glyph number.
    if (codepage() == kSymbolFontCodePage && u >= 0xF020 && u <= 0xF0FF) {
      before_text();
      if (pending_high_) out().character(0xFFFD);
      pending_high_ = 0;
      out().character(symbol_font_char(u, true));
      return;
    }
    emit(u);
  }

  void byte(unsigned char b) {
    if (state().dest == Dest::FontTable) return font_name_byte(b);
    if (state().dest == Dest::FieldInstruction) {
      if (bytes_.size() < kFieldInstructionKept) bytes_.push_back(static_cast<char>(b));
      return;
    }
    if (!shown()) return;
    if (b < 0x80 && bytes_.empty() && codepage() != kSymbolFontCodePage) {
      before_text();
      if (pending_high_) {
        out().character(0xFFFD);
        pending_high_ = 0;
      }
      const char c = static_cast<char>(b);
      out().text(std::string_view(&c, 1));
      return;
    }
    bytes_.push_back(static_cast<char>(b));
  }

  // A font's name runs up to its ';'.
  void font_name_byte(unsigned char b) {
    const auto it = fonts_.find(font_);
    if (it == fonts_.end() || it->second.name_done) return;
    if (b == ';') {
      it->second.name_done = true;
      codepage_cache_.reset();
      std::string_view name = it->second.name;
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      it->second.symbol = is_symbol_font_name(name);
    } else if (it->second.name.size() < 256) it->second.name.push_back(static_cast<char>(b));
  }

  // 8-bit text collected so far, decoded in its code page.
  void flush_bytes() {
    if (bytes_.empty()) return;
    std::string raw = std::move(bytes_);
    bytes_.clear();
    const int cp = codepage();
    std::string text = cp == kSymbolCodePage || cp == kSymbolFontCodePage
                           ? symbol_font_text(raw, cp == kSymbolFontCodePage)
                           : code_pages_.decode(cp, raw);
    if (state().dest == Dest::FieldInstruction) {
      if (instruction_.size() < kFieldInstructionKept) instruction_ += text;
      return;
    }
    before_text();
    out().text(text);
  }

  // The end of a field's instruction: a field that shows its instruction's
  // text shows it here, where its result would stand.
  void instruction_end() {
    // A SYMBOL field's result is stored, drawn in its font: shown as it is.
    const auto display = field_display_text(instruction_);
    if (!display || !shown() || is_symbol_field(instruction_)) return;
    before_text();
    out().text(*display);
  }

  void paragraph() {
    flush_bytes();
    if (!shown()) return;
    before_text();
    out().paragraph_end();
    label_due_[&out() == &notes_] = true;
  }
  void line() {
    flush_bytes();
    if (!shown()) return;
    before_text();
    out().line_break();
  }
  void tab() {
    flush_bytes();
    if (!shown()) return;
    before_text();
    out().tab();
  }
  void cell() {
    flush_bytes();
    if (!shown()) return;
    state().in_table = true;
    before_text();
    out().cell_end();
    cell_open_ = false;
    label_due_[&out() == &notes_] = true;
  }
  void row() {
    flush_bytes();
    if (!shown()) return;
    PlainTextWriter& w = out();
    if (table_open_[&w == &notes_]) {
      w.row_end();
      w.row_begin();
    }
    cell_open_ = false;
  }

  void close_table_if_left() {
    if (table_open_[0]) out_.table_end();
    if (table_open_[1]) notes_.table_end();
  }

  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view in_;
  size_t at_ = 0;
  PlainTextWriter& out_;
  PlainTextWriter& notes_;
  std::vector<GroupState> stack_;
  bool new_group_ = false;
  bool starred_ = false;
  int skipping_fallback_ = 0;
  char16_t pending_high_ = 0;
  std::string bytes_;
  int ansi_codepage_ = 1252;
  long font_ = 0;  // the font table's entry being read
  long default_font_ = kDefaultFont;
  mutable std::optional<std::pair<long, int>> codepage_cache_;  // font id and its code page
  std::map<long, Font> fonts_;
  CodePageDecoder code_pages_;
  std::string instruction_;  // the field instruction being read (its start)
  bool table_open_[2] = {false, false};  // body, notes
  bool cell_open_ = false;
  std::string_view list_table_, override_table_;
  WordLists lists_ = read_rtf_lists({}, {});
  bool label_due_[2] = {true, true};  // no text of the paragraph written yet: body, notes
};

}  // namespace

ExtractStatus extract_rtf_text(std::string_view bytes, PlainTextWriter& out) {
  PlainTextWriter notes(out.cap());
  const ExtractStatus status = RtfReader(bytes, out, notes).run();
  if (status != ExtractStatus::Done) return status;
  const std::string note_text = notes.take();
  if (note_text.find_first_not_of(" \t\n") != std::string::npos) {
    out.paragraph_end();
    out.text(note_text);
  }
  return ExtractStatus::Done;
}

}  // namespace tovarin
