/*
 * Writes list labels in many scripts and finds the format name that a sample of labels stands for.
 * A format name is looked up in one table whose entries bind a shared algorithm (repeating
 * letters, cycling signs, digit substitution, place-value counting, number words) to a set of
 * signs. Those algorithms expect a value of at least 1, and the formatter keeps that promise by
 * answering zero and negatives in decimal before the lookup. Values beyond a form's range, and
 * format names the table does not hold, fall back to plain decimal as well. The functions keep no
 * state: counting from item to item is the caller's job, helped by the start and next functions.
 */
#include "attach/list_number.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "attach/attachment_text.h"

namespace tovarin {

namespace {

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Takes the largest entry that still fits, again and again. The subtractive pairs sit in the table
// between the plain letters, so no special case is needed: 1994 becomes m, cm, xc, iv. The table
// must stay in descending order. The length grows with the value past 1000, so the callers stop at
// 3999.
std::string roman(int value, bool upper) {
  static constexpr std::pair<int, const char*> kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                           {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                           {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                           {1, "i"}};
  std::string out;
  for (const auto& [n, s] : kRoman) {
    for (; value >= n; value -= n) out += s;
  }
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  // Shifting by 'A' - 'a' is enough because the table holds nothing but lowercase ASCII letters.
  return out;
}

// Letters of an alphabet: past the last letter the first comes again,
// doubled ("aa", "bb"), as word processors count on past z.
std::string alphabetic(int value, std::u32string_view letters) {
  const auto n = static_cast<int>(letters.size());
  // Subtracting 1 makes the value zero-based: with 26 letters, 26 gives "z", 27 "aa" and 28 "bb".
  // A value of 0 would give a negative index.
  const char32_t letter = letters[static_cast<size_t>((value - 1) % n)];
  // The modulo keeps a huge list number from building a huge label: the letter is written at most
  // 100 times, and 2601 in a 26-letter alphabet starts again with a single "a".
  return utf8(std::u32string(static_cast<size_t>((value - 1) / n % 100 + 1), letter));
}

// Signs that go round: after the last the first again.
std::string cyclic(int value, std::u32string_view signs) {
  // With the twelve branches, 12 gives the last sign and 13 the first again.
  return utf8(signs.substr(static_cast<size_t>((value - 1) % static_cast<int>(signs.size())), 1));
}

// Each decimal digit written with the script's own ten digits.
std::string digit_by_digit(int value, std::u32string_view digits) {
  std::u32string out;
  // The value must not be negative, since a minus sign would index outside the ten digits. 105
  // with the Han digits gives "一〇五".
  for (char d : std::to_string(value)) out += digits[static_cast<size_t>(d - '0')];
  return utf8(out);
}

// Numbers 1 to 20 drawn in one sign each (circled, in parentheses...).
std::string enclosed(int value, char32_t one, int last) {
  // Relies on the signs for 1 to `last` being consecutive code points, so that `one` plus an
  // offset reaches each of them. Past `last` the number is written in plain decimal.
  return value <= last ? utf8(std::u32string(1, static_cast<char32_t>(one + value - 1))) : std::to_string(value);
}

// East Asian counting: digits before the units ten, hundred, thousand and
// ten thousand ("二十三", "一百零五").
struct CountingSystem {
  std::u32string_view digits;  // 0 to 9
  std::u32string_view units;   // ten, hundred, thousand, ten thousand
  bool zero;                   // a skipped place writes digit 0 once ("一百零五")
  // When 1 is written before a unit: always (the legal forms, "壹拾"), not
  // before a leading ten ("十一" but "一百"), or never ("十", "百", "千").
  enum class One { Always, NotLeadingTen, Never } one;
};

// Splits the value into the part above ten thousand and the part below it, and writes both with
// the same four-place routine. A value of 0 would give an empty text.
std::string counting(int value, const CountingSystem& s) {
  // The upper part has four places too, so 9999 times ten thousand plus 9999 is the largest value
  // that fits.
  if (value > 99'999'999) return std::to_string(value);
  std::u32string out;
  // Set while zero places have been passed since the last written digit. The zero is written when
  // a later digit follows, so a run of zeros gives one sign and trailing zeros give none: 1005 is
  // "一千零五" and 1500 "一千五百" in Chinese counting.
  bool skipped = false;
  const auto group = [&](int g) {
    for (int place = 3, power = 1000; place >= 0; --place, power /= 10) {
      const int d = g / power % 10;
      if (d == 0) {
        // Places before the first written digit are leading zeros and do not count as skipped.
        skipped = !out.empty();
        continue;
      }
      if (skipped && s.zero) out += s.digits[0];
      skipped = false;
      const bool unit = place > 0;
      // Applies to a 1 in front of a unit and not to one in the last place, so Japanese 111 is
      // "百十一". In the NotLeadingTen systems `out` must still be empty: 11 is "十一", but 110 is
      // "一百一十".
      const bool silent_one = d == 1 && unit &&
                              (s.one == CountingSystem::One::Never ||
                               (s.one == CountingSystem::One::NotLeadingTen && place == 1 && out.empty()));
      if (!silent_one) out += s.digits[static_cast<size_t>(d)];
      // `units` starts at ten, which belongs to place 1, hence the shift by one.
      if (unit) out += s.units[static_cast<size_t>(place - 1)];
    }
  };
  if (value >= 10'000) {
    group(value / 10'000);
    out += s.units[3];
    // Sets the flag afresh for the lower part, because a zero at the end of the upper part must
    // not leak into it. Chinese 105000 is "十万五千" with no zero between, while 10005 has an empty
    // thousands place and becomes "一万零五".
    skipped = value % 10'000 < 1000;
  }
  group(value % 10'000);
  return utf8(out);
}

// In each digit string the position is the digit's value, so the order must not change. The 〇
// shows in the digit-by-digit forms; the counting systems that use this string have `zero` off and
// do not write it.
constexpr std::u32string_view kHanDigits = U"〇一二三四五六七八九";
constexpr CountingSystem kJapaneseCounting{kHanDigits, U"十百千万", false, CountingSystem::One::Never};
constexpr CountingSystem kJapaneseLegal{U"〇壱弐参四伍六七八九", U"拾百阡萬", false, CountingSystem::One::Always};
// This system and the Chinese legal one share their rules for the zero but not for the 1: 10 is
// "十" here and "壹拾" there.
constexpr CountingSystem kChineseCounting{U"零一二三四五六七八九", U"十百千万", true, CountingSystem::One::NotLeadingTen};
constexpr CountingSystem kChineseLegal{U"零壹贰叁肆伍陆柒捌玖", U"拾佰仟万", true, CountingSystem::One::Always};
constexpr CountingSystem kTaiwaneseCounting{U"零一二三四五六七八九", U"十百千萬", true, CountingSystem::One::NotLeadingTen};
constexpr CountingSystem kTraditionalLegal{U"零壹貳參肆伍陸柒捌玖", U"拾佰仟萬", true, CountingSystem::One::Always};
constexpr std::u32string_view kHangulDigits = U"영일이삼사오육칠팔구";
constexpr CountingSystem kKoreanCounting{kHangulDigits, U"십백천만", false, CountingSystem::One::Never};
constexpr CountingSystem kHanjaCounting{kHanDigits, U"十百千萬", false, CountingSystem::One::Never};

// Native Korean numbers ("하나", "열둘"), below 100; Sino-Korean past it.
std::string korean_native(int value) {
  static constexpr std::u32string_view kNativeOnes[] = {U"", U"하나", U"둘", U"셋", U"넷", U"다섯", U"여섯", U"일곱", U"여덟", U"아홉"};
  static constexpr std::u32string_view kNativeTens[] = {U"", U"열", U"스물", U"서른", U"마흔", U"쉰", U"예순", U"일흔", U"여든", U"아흔"};
  if (value >= 100) return counting(value, kKoreanCounting);
  // The empty entries at index 0 let round tens and single digits use the same sum: 10 is the ten
  // alone, 5 the one alone, and 12 is "열" followed by "둘".
  return utf8(std::u32string(kNativeTens[value / 10]) + std::u32string(kNativeOnes[value % 10]));
}

// Hebrew numerals: letters whose values add up, 15 and 16 written as 9 + 6
// and 9 + 7.
std::string hebrew_numeral(int value) {
  if (value > 999) return std::to_string(value);
  std::u32string out;
  // The highest letter stands for 400, so larger hundreds repeat it: 900 is written as 400, 400
  // and 100. What remains is below 400 and picks one of three letters.
  for (; value >= 400; value -= 400) out += U'ת';
  if (value >= 100) out += U"קרש"[value / 100 - 1];
  value %= 100;
  // Tested once the hundreds are gone, so 115 and 316 get the special spelling too.
  if (value == 15 || value == 16) return utf8(out + (value == 15 ? U"טו" : U"טז"));
  if (value >= 10) out += U"יכלמנסעפצ"[value / 10 - 1];
  if (value % 10 > 0) out += U"אבגדהוזחט"[value % 10 - 1];
  return utf8(out);
}

// Indexed by the number itself. The teens are included because English gives them words of their
// own; from 20 on a tens word and a ones word are joined.
constexpr std::string_view kOnes[] = {"",        "one",     "two",       "three",    "four",     "five",    "six",
                                      "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                      "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// English number words, "one hundred twenty-three", below a million.
std::string cardinal_words(int value) {
  std::string out;
  const auto below_thousand = [&](int n) {
    if (n >= 100) {
      out.append(kOnes[n / 100]).append(" hundred");
      n %= 100;
      // Spaces are added just when more words follow, so 100 and 1000 end without one.
      if (n > 0) out += ' ';
    }
    if (n >= 20) {
      out += kTens[n / 10];
      if (n % 10 > 0) out.append("-").append(kOnes[n % 10]);
    } else if (n > 0) {
      out += kOnes[n];
    }
  };
  if (value >= 1000) {
    below_thousand(value / 1000);
    out += " thousand";
    if (value % 1000 > 0) out += ' ';
  }
  below_thousand(value % 1000);
  return out;
}

// English changes just the last word, so the cardinal is built first and its end rewritten: 21
// goes from "twenty-one" to "twenty-first", 20 to "twentieth" and 100 to "one hundredth".
std::string ordinal_words(int value) {
  std::string words = cardinal_words(value);
  const size_t last = words.find_last_of(" -") + 1;  // npos + 1: the whole text
  static constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
      {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  const std::string_view word = std::string_view(words).substr(last);
  for (const auto& [cardinal, ordinal] : kIrregular)
    if (word == cardinal) return words.replace(last, std::string::npos, ordinal);
  if (words.ends_with('y')) return words.replace(words.size() - 1, 1, "ieth");
  return words + "th";
}

std::string capitalised(std::string words) {
  // Expects a lowercase ASCII letter in front, which the number words have.
  if (!words.empty()) words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words;
}

std::string ordinal(int value) {
  const int tens = value % 100, ones = value % 10;
  // The teens are tested first, because they end in 1, 2 or 3 and still take "th": 111 is "111th",
  // but 121 is "121st".
  const char* suffix = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
  return std::to_string(value) + suffix;
}

std::string zero_padded(int value, size_t digits) {
  std::string number = std::to_string(value);
  // Pads and never cuts: with two digits, 5 becomes "05" and 123 stays as it is. Negative numbers
  // are left alone, since the zeros would land in front of the minus sign.
  if (value >= 0 && number.size() < digits) number.insert(0, digits - number.size(), '0');
  return number;
}

// In these sign tables the position is the number and the length is the point where the letters
// start to double or the cycle starts again. Adding or removing one sign therefore changes every
// label after it. Each sign must be a single code point.
constexpr std::u32string_view kAiueo = U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン";
constexpr std::u32string_view kAiueoHalf = U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝ";
constexpr std::u32string_view kIroha = U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセス";
constexpr std::u32string_view kIrohaHalf = U"ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳｲﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼｴﾋﾓｾｽ";
constexpr std::u32string_view kGanada = U"가나다라마바사아자차카타파하";
constexpr std::u32string_view kChosung = U"ㄱㄴㄷㄹㅁㅂㅅㅇㅈㅊㅋㅌㅍㅎ";
constexpr std::u32string_view kHeavenlyStems = U"甲乙丙丁戊己庚辛壬癸";
constexpr std::u32string_view kEarthlyBranches = U"子丑寅卯辰巳午未申酉戌亥";
constexpr std::u32string_view kHebrewLetters = U"אבגדהוזחטיכלמנסעפצקרשת";
constexpr std::u32string_view kArabicAlpha = U"أبتثجحخدذرزسشصضطظعغفقكلمنهوي";
constexpr std::u32string_view kArabicAbjad = U"أبجدهوزحطيكلمنسعفصقرشتثخذضظغ";
constexpr std::u32string_view kThaiLetters = U"กขคงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรลวศษสหฬอฮ";
// Leaves out ё, й, ъ, ы and ь, so the tenth label is к.
constexpr std::u32string_view kRussianLower = U"абвгдежзиклмнопрстуфхцчшщэюя";
constexpr std::u32string_view kRussianUpper = U"АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЭЮЯ";
// Has no final sigma, which keeps it in step with the 24 capitals.
constexpr std::u32string_view kGreekLower = U"αβγδεζηθικλμνξοπρστυφχψω";
constexpr std::u32string_view kGreekUpper = U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ";

}  // namespace

// A negative start counts as 0.
int list_start(int start) { return std::max(start, 0); }

// Stays at the largest int, because adding 1 there would be undefined behaviour.
int next_list_number(int last) { return last < INT_MAX ? last + 1 : last; }

std::string bullet_text(std::string_view text) {
  if (text.empty()) return "\u2022";
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // These three-byte sequences are U+F000 to U+F0FF, the private use range where symbol fonts keep
  // their glyphs. Without that font such a character would show as an empty box, so U+F0A7 becomes
  // a small square and the others a round bullet. Other text passes unchanged.
  if (text.size() == 3 && b(0) == 0xEF && (b(1) == 0x80 || b(1) == 0x81 || b(1) == 0x82 || b(1) == 0x83))
    return b(1) == 0x82 && b(2) == 0xA7 ? "\u25AA" : "\u2022";
  return std::string(text);
}

// The zero-padded forms come before the test for values below 1, since they can write 0 as "00".
std::string format_list_number(int value, std::string_view f) {
  if (f == "none" || f == "bullet") return "";
  if (f == "decimalZero") return zero_padded(value, 2);
  // "decimalZero" has 11 characters, so the twelfth is the width: "decimalZero3" writes 7 as
  // "007".
  if (f.starts_with("decimalZero") && f.size() == 12 && f[11] >= '3' && f[11] <= '5')
    return zero_padded(value, static_cast<size_t>(f[11] - '0'));
  // No other form has a sign for zero or below: those stay decimal.
  if (value < 1) return std::to_string(value);
  using Form = std::string (*)(int);
  // The lambdas capture nothing and so convert to plain function pointers, which lets the table be
  // constexpr. Each entry guards its own upper limit, either here or inside the function it calls.
  static constexpr std::pair<std::string_view, Form> kForms[] = {
      {"lowerLetter", [](int v) { return alphabetic(v, U"abcdefghijklmnopqrstuvwxyz"); }},
      {"upperLetter", [](int v) { return alphabetic(v, U"ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }},
      {"lowerRoman", [](int v) { return v < 4000 ? roman(v, false) : std::to_string(v); }},
      {"upperRoman", [](int v) { return v < 4000 ? roman(v, true) : std::to_string(v); }},
      {"ordinal", ordinal},
      {"cardinalText", [](int v) { return v < 1'000'000 ? capitalised(cardinal_words(v)) : std::to_string(v); }},
      {"ordinalText", [](int v) { return v < 1'000'000 ? capitalised(ordinal_words(v)) : std::to_string(v); }},
      {"numberInDash", [](int v) { return "- " + std::to_string(v) + " -"; }},
      {"decimalFullWidth", [](int v) { return digit_by_digit(v, U"０１２３４５６７８９"); }},
      {"decimalFullWidth2", [](int v) { return digit_by_digit(v, U"０１２３４５６７８９"); }},
      {"ideographDigital", [](int v) { return digit_by_digit(v, kHanDigits); }},
      {"taiwaneseDigital", [](int v) { return digit_by_digit(v, kHanDigits); }},
      {"japaneseDigitalTenThousand", [](int v) { return digit_by_digit(v, kHanDigits); }},
      {"japaneseCounting", [](int v) { return counting(v, kJapaneseCounting); }},
      {"japaneseLegal", [](int v) { return counting(v, kJapaneseLegal); }},
      {"chineseCounting", [](int v) { return counting(v, kChineseCounting); }},
      {"chineseCountingThousand", [](int v) { return counting(v, kChineseCounting); }},
      {"chineseLegalSimplified", [](int v) { return counting(v, kChineseLegal); }},
      {"taiwaneseCounting", [](int v) { return counting(v, kTaiwaneseCounting); }},
      {"taiwaneseCountingThousand", [](int v) { return counting(v, kTaiwaneseCounting); }},
      {"ideographLegalTraditional", [](int v) { return counting(v, kTraditionalLegal); }},
      {"ideographTraditional", [](int v) { return cyclic(v, kHeavenlyStems); }},
      {"ideographZodiac", [](int v) { return cyclic(v, kEarthlyBranches); }},
      // The sixty-year cycle: a stem, then a branch.
      {"ideographZodiacTraditional", [](int v) { return cyclic(v, kHeavenlyStems) + cyclic(v, kEarthlyBranches); }},
      {"decimalEnclosedCircle", [](int v) { return enclosed(v, U'①', 20); }},
      {"decimalEnclosedCircleChinese", [](int v) { return enclosed(v, U'①', 20); }},
      {"decimalEnclosedFullstop", [](int v) { return enclosed(v, U'⒈', 20); }},
      {"decimalEnclosedParen", [](int v) { return enclosed(v, U'⑴', 20); }},
      {"ideographEnclosedCircle", [](int v) { return enclosed(v, U'㈠', 10); }},
      {"aiueo", [](int v) { return alphabetic(v, kAiueoHalf); }},
      {"aiueoFullWidth", [](int v) { return alphabetic(v, kAiueo); }},
      {"iroha", [](int v) { return alphabetic(v, kIrohaHalf); }},
      {"irohaFullWidth", [](int v) { return alphabetic(v, kIroha); }},
      {"ganada", [](int v) { return alphabetic(v, kGanada); }},
      {"chosung", [](int v) { return alphabetic(v, kChosung); }},
      {"koreanDigital", [](int v) { return counting(v, kKoreanCounting); }},
      {"koreanCounting", [](int v) { return digit_by_digit(v, kHangulDigits); }},
      {"koreanLegal", korean_native},
      {"koreanDigital2", [](int v) { return counting(v, kHanjaCounting); }},
      {"hebrew1", hebrew_numeral},
      {"hebrew2", [](int v) { return alphabetic(v, kHebrewLetters); }},
      {"arabicAlpha", [](int v) { return alphabetic(v, kArabicAlpha); }},
      {"arabicAbjad", [](int v) { return alphabetic(v, kArabicAbjad); }},
      {"thaiLetters", [](int v) { return alphabetic(v, kThaiLetters); }},
      {"thaiNumbers", [](int v) { return digit_by_digit(v, U"๐๑๒๓๔๕๖๗๘๙"); }},
      {"hindiNumbers", [](int v) { return digit_by_digit(v, U"०१२३४५६७८९"); }},
      {"russianLower", [](int v) { return alphabetic(v, kRussianLower); }},
      {"russianUpper", [](int v) { return alphabetic(v, kRussianUpper); }},
      {"lowerGreek", [](int v) { return alphabetic(v, kGreekLower); }},
      {"upperGreek", [](int v) { return alphabetic(v, kGreekUpper); }},
  };
  for (const auto& [name, form] : kForms)
    if (name == f) return form(value);
  // "decimal" has no entry and is answered here, together with unknown names.
  return std::to_string(value);
}

// Recognises a format by its first label, and by later ones where several formats begin alike. The
// result points at string literals, so it stays valid after the sample is gone.
std::string_view list_format_of_sample(std::string_view sample) {
  // Skips n commas and takes the text up to the next. When the sample has too few labels the
  // result is empty, which matches none of the later comparisons.
  const auto item = [&](size_t n) {  // the nth label of the sample, trimmed
    std::string_view rest = sample;
    for (size_t i = 0; i < n && !rest.empty(); ++i) {
      const size_t comma = rest.find(',');
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    rest = rest.substr(0, rest.find(','));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    return rest;
  };
  const std::string_view first = item(0);
  if (first.empty()) return "none";
  static constexpr std::pair<std::string_view, std::string_view> kByFirst[] = {
      {"1", "decimal"}, {"a", "lowerLetter"}, {"A", "upperLetter"}, {"i", "lowerRoman"}, {"I", "upperRoman"},
      {"01", "decimalZero"}, {"001", "decimalZero3"}, {"0001", "decimalZero4"}, {"00001", "decimalZero5"},
      {"1st", "ordinal"}, {"One", "cardinalText"}, {"one", "cardinalText"}, {"First", "ordinalText"},
      {"first", "ordinalText"}, {"一", "chineseCounting"}, {"壱", "japaneseLegal"},     {"〇", "ideographDigital"},
      {"甲", "ideographTraditional"}, {"甲子", "ideographZodiacTraditional"}, {"子", "ideographZodiac"},
      {"①", "decimalEnclosedCircle"}, {"⑴", "decimalEnclosedParen"}, {"⒈", "decimalEnclosedFullstop"},
      {"㈠", "ideographEnclosedCircle"}, {"１", "decimalFullWidth"}, {"ア", "aiueoFullWidth"},
      {"ｱ", "aiueo"}, {"イ", "irohaFullWidth"}, {"ｲ", "iroha"}, {"가", "ganada"}, {"ㄱ", "chosung"},
      {"일", "koreanDigital"}, {"하나", "koreanLegal"}, {"ก", "thaiLetters"}, {"๑", "thaiNumbers"},
      {"१", "hindiNumbers"}, {"а", "russianLower"}, {"А", "russianUpper"}, {"α", "lowerGreek"},
      {"Α", "upperGreek"}};
  for (const auto& [label, format] : kByFirst)
    if (first == label) return format;
  // Samples that share their first label differ further on.
  if (first == "壹") return item(1) == "貳" ? "ideographLegalTraditional" : "chineseLegalSimplified";
  // The two letters together are 10 + 1, the additive way to write 11. The alphabetic form has a
  // single letter there, so the pair shows up just in a sample of the additive form that reaches
  // 11.
  if (first == "א") return sample.find("יא") != std::string_view::npos ? "hebrew1" : "hebrew2";
  // The first two letters are the same in both orders; the third is ج in the abjad and ت in the
  // alphabet.
  if (first == "أ") return item(2) == "ج" ? "arabicAbjad" : "arabicAlpha";
  return "decimal";
}

}  // namespace tovarin
