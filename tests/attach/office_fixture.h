// Zip packages made at test time: .docx and .odt documents from XML parts
// the test writes, so every case shows exactly the markup it is about.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace tovarin::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The package's bytes; the parts are stored deflated, in the given order.
inline std::string make_zip(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : parts) {
    zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);  // the contents are copied here, while `parts` lives
  std::string out;
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  out.resize(st.size);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

inline constexpr char kWordNs[] =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// A .docx whose main part is `body` (the content of w:body), with optional
// footnotes (the content of w:footnotes) and list definitions (the content
// of w:numbering).
inline std::string make_docx(const std::string& body, const std::string& footnotes = "",
                             const std::string& numbering = "") {
  const std::string rels_ns = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Parts parts = {
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships " + rels_ns + "><Relationship Id=\"r1\" Type=\"" + type +
                          "officeDocument\" Target=\"doc/main.xml\"/></Relationships>"},
      {"doc/main.xml", "<?xml version=\"1.0\"?><w:document " + std::string(kWordNs) + "><w:body>" + body +
                           "</w:body></w:document>"},
  };
  parts.push_back({"doc/_rels/main.xml.rels", "<?xml version=\"1.0\"?><Relationships " + rels_ns +
                                                  "><Relationship Id=\"r2\" Type=\"" + type +
                                                  "footnotes\" Target=\"notes.xml\"/><Relationship Id=\"r3\" Type=\"" +
                                                  type + "numbering\" Target=\"../numbering.xml\"/></Relationships>"});
  if (!footnotes.empty())
    parts.push_back({"doc/notes.xml", "<?xml version=\"1.0\"?><w:footnotes " + std::string(kWordNs) + ">" + footnotes +
                                          "</w:footnotes>"});
  if (!numbering.empty())
    parts.push_back({"numbering.xml", "<?xml version=\"1.0\"?><w:numbering " + std::string(kWordNs) + ">" + numbering +
                                          "</w:numbering>"});
  return make_zip(parts);
}

inline constexpr char kOdfNs[] =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\"";

// An .odt whose content.xml holds `styles` (automatic styles) and `text`
// (the content of office:text).
inline std::string make_odt(const std::string& text, const std::string& styles = "",
                            const std::string& mimetype = "application/vnd.oasis.opendocument.text") {
  return make_zip({
      {"mimetype", mimetype},
      {"content.xml", "<?xml version=\"1.0\"?><office:document-content " + std::string(kOdfNs) +
                          "><office:automatic-styles>" + styles + "</office:automatic-styles><office:body><office:text>" +
                          text + "</office:text></office:body></office:document-content>"},
  });
}

}  // namespace tovarin::testing
