#include "attach/code_pages.h"

#include <cerrno>

#include "attach/attachment_text.h"

namespace tovarin {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string iconv_name(int code_page) {
  switch (code_page) {
    case 10000: return "MACINTOSH";
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 1361: return "JOHAB";
    default: return "CP" + std::to_string(code_page);
  }
}

}  // namespace

CodePageDecoder::~CodePageDecoder() {
  for (auto& [code_page, cd] : converters_)
    if (cd != kNoConverter) iconv_close(cd);
}

std::string CodePageDecoder::decode(int code_page, std::string_view bytes) {
  if (code_page == 1252) return decode_windows_1252(bytes);
  auto [it, fresh] = converters_.try_emplace(code_page, kNoConverter);
  if (fresh) it->second = iconv_open("UTF-8", iconv_name(code_page).c_str());
  if (it->second == kNoConverter) return decode_windows_1252(bytes);
  iconv(it->second, nullptr, nullptr, nullptr, nullptr);
  std::string result;
  char* src = const_cast<char*>(bytes.data());
  size_t left = bytes.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = iconv(it->second, &src, &left, &dst, &room);
    result.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // An undecodable byte stands for one unknown character.
      result.append("\xEF\xBF\xBD");
      ++src;
      --left;
    }
  }
  // Code pages that compose a letter with the accents after it hold the
  // last letter back until they know none follows.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(it->second, nullptr, nullptr, &dst, &room);
  result.append(buf, static_cast<size_t>(dst - buf));
  return result;
}

int language_code_page(uint16_t language) {
  switch (language) {  // by the whole identifier where a language has several scripts
    case 0x0404: case 0x0C04: case 0x1404: return 950;  // Chinese: Taiwan, Hong Kong, Macao
    case 0x0804: case 0x1004: return 936;               // Chinese: China, Singapore
    case 0x0C1A: case 0x1C1A: return 1251;              // Serbian and Bosnian in Cyrillic
    case 0x081A: case 0x141A: return 1250;              // Serbian and Bosnian in Latin
    case 0x0843: return 1251;                           // Uzbek in Cyrillic
    default: break;
  }
  switch (language & 0x3FF) {
    case 0x01: return 1256;  // Arabic
    case 0x29: return 1256;  // Persian
    case 0x20: return 1256;  // Urdu
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: case 0x3F: case 0x40: case 0x44: case 0x50:
      return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, Kyrgyz, Tatar, Mongolian
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24:
      return 1250;  // Czech, Hungarian, Polish, Romanian, Croatian, Slovak, Albanian, Slovenian
    case 0x08: return 1253;  // Greek
    case 0x1F: case 0x2C: return 1254;  // Turkish, Azeri
    case 0x0D: return 1255;  // Hebrew
    case 0x25: case 0x26: case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
    case 0x2A: return 1258;  // Vietnamese
    case 0x1E: return 874;   // Thai
    case 0x11: return 932;   // Japanese
    case 0x12: return 949;   // Korean
    default: return 1252;
  }
}

int charset_code_page(int charset, int fallback) {
  switch (charset) {
    case 2: return kSymbolCodePage;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return fallback;
  }
}

int mac_code_page(int windows_code_page) {
  switch (windows_code_page) {
    case 1251: return 10007;
    case 1250: return 10029;
    default: return 10000;
  }
}

}  // namespace tovarin
