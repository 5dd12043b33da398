// Small PDFs made at test time: one page per text, lines split on LF, in a
// standard font. Only printable ASCII is meant to go in.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tovarin::testing {

struct PdfOptions {
  // An Encrypt dictionary that no empty password opens: the document is locked.
  bool locked = false;
  double font_size = 10;
};

// Parentheses delimit a PDF string and the backslash escapes, so each gets a backslash: "Second
// (page)" becomes "Second \(page\)".
inline std::string pdf_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

inline std::string make_pdf(const std::vector<std::string>& pages, PdfOptions options = {}) {
  // Objects refer to each other by number, so the order of the push_back calls is fixed. Page i is
  // object 4 + 2i and its content 5 + 2i: the second page is 6 and 7.
  std::vector<std::string> objects;  // object i + 1
  const size_t n = pages.size();
  // 1 catalog, 2 pages, 3 font, then per page: page object and content stream.
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    char head[96];
    // TL sets the line step that T* moves down by, 12 points for the default size of 10.
    std::snprintf(head, sizeof head, "BT /F1 %.2f Tf %.2f TL 36 756 Td\n", options.font_size,
                  options.font_size * 1.2);
    std::string content = head;
    size_t at = 0;
    const std::string& text = pages[i];
    // The test is <= so that an empty page still writes one empty line. At the last line lf
    // becomes text.size(), which puts at one past it and ends the loop.
    while (at <= text.size()) {
      size_t lf = text.find('\n', at);
      if (lf == std::string::npos) lf = text.size();
      content += "(" + pdf_escape(text.substr(at, lf - at)) + ") Tj T*\n";
      at = lf + 1;
    }
    content += "ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  // This must stay the last object, because the trailer takes objects.size() as its number.
  if (options.locked) {
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'A') + "> /U <" +
                      std::string(64, 'B') + "> >>");
  }

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the cross-reference table needs the byte where it
    // starts.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, including the space before the line feed, because
    // readers find entries by multiplication.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (options.locked) {
    pdf += " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
           "<0123456789ABCDEF0123456789ABCDEF>]";
  }
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace tovarin::testing
