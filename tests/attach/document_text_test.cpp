/*
 * Feeds small documents, typed in place or built by the fixtures, to the .docx, .odt, .rtf and
 * .doc text extractors and compares the status and the exact plain text, down to single tabs and
 * newlines. The extractors write into a PlainTextWriter, whose table layout and size cap are
 * tested first by themselves, so a change there can also show up in the later extractor tests.
 * run() gives one extraction a new writer and hands back both results; the date test calls the
 * extractor directly because it must pass the current day. Further tests cover telling a format
 * from its bytes, refusing damaged input and the inflation budget of a zip archive. The tests
 * share no state, so they can run in any order.
 */
#include "attach/document_text.h"

#include <gtest/gtest.h>

#include "attach/document_format.h"
#include "attach/odf_date_style.h"
#include "attach/zip_archive.h"
#include "doc_fixture.h"
#include "office_fixture.h"

namespace tovarin {
namespace {

using testing::make_docx;
using testing::make_odt;

// The text is kept whatever the status is, but the tests that expect Damaged compare the status
// alone and so say nothing about text written before a failure.
struct Extracted {
  ExtractStatus status;
  std::string text;
};

// The extractor comes in as a pointer to a function of exactly two parameters. A default argument
// is not part of a function's type, so an extractor that also accepts a date must keep a separate
// two-parameter overload to be usable here. The default cap is 1,048,576, far above any text these
// tests expect; only the test of long list labels passes a smaller one.
Extracted run(ExtractStatus (*extract)(std::string_view, PlainTextWriter&), const std::string& bytes,
              size_t cap = 1 << 20) {
  PlainTextWriter out(cap);
  // The extraction has to finish before take() is called, so its status is stored first and the
  // text is moved into the result afterwards.
  const ExtractStatus status = extract(bytes, out);
  return {status, out.take()};
}

// Drives the writer with the calls an extractor would make for a table. "Before" is never closed
// with paragraph_end(), yet the first row starts on a new line, so table_begin() ends an open line
// by itself; table_end() likewise leaves "After" on its own line.
TEST(PlainTextWriter, TablesAreTabSeparatedRows) {
  PlainTextWriter w(1000);
  w.text("Before");
  w.table_begin();
  // Three rows for three outcomes: {"a", "b"} gives cells with inner structure, {"", ""}
  // disappears, and {"c", ""} becomes "c" and a tab.
  for (const auto& row : std::vector<std::vector<std::string>>{{"a", "b"}, {"", ""}, {"c", ""}}) {
    w.row_begin();
    for (const auto& cell : row) {
      w.cell_begin();
      w.text(cell);
      // Inside a cell a tab or newline would be taken for a column or row boundary, so every break
      // turns into a space, and neighbouring breaks count once: a, paragraph end, a2, tab, line
      // break, a3 becomes "a a2 a3".
      if (cell == "a") {  // a second paragraph, a tab and a line break in one cell
        w.paragraph_end();
        w.text("a2");
        w.tab();
        w.line_break();
        w.text("a3");
      }
      // The nested table must not add tabs or rows of its own: its two cells and the text that
      // follows are joined by single spaces to "b in1 in2 after", and the outer row still has two
      // columns.
      if (cell == "b") {  // a table inside the cell is flattened into it
        w.table_begin();
        w.row_begin();
        w.cell_begin();
        w.text("in1");
        w.cell_end();
        w.cell_begin();
        w.text("in2");
        w.cell_end();
        w.row_end();
        w.table_end();
        w.text("after");
      }
      // Each cell ends with a paragraph end, which leaves no space before the next tab or newline:
      // a separator appears only once more text follows it in the same cell.
      w.paragraph_end();
      w.cell_end();
    }
    w.row_end();
  }
  w.table_end();
  w.text("After");
  // The row of empty cells leaves nothing; a row's trailing empty cell keeps
  // its tab so that columns stay where they are.
  EXPECT_EQ(w.take(), "Before\na a2 a3\tb in1 in2 after\nc\t\nAfter");

  // A table with nothing in it adds no newline either, even when it is the whole output.
  PlainTextWriter empty(1000);
  empty.table_begin();
  empty.row_begin();
  empty.cell_begin();
  empty.paragraph_end();
  empty.cell_end();
  empty.row_end();
  empty.table_end();
  EXPECT_EQ(empty.take(), "");
}

// The cap counts bytes, and one character beyond it may be stored. With a cap of 5, "abcd" leaves
// room; of "efgh" the letters e and f are kept, which makes 6 bytes, and the rest is dropped. A
// result longer than its cap therefore shows that text was cut off. Later calls such as
// text("ijkl") add nothing.
TEST(PlainTextWriter, HoldsNoMoreThanACharacterPastItsCap) {
  PlainTextWriter w(5);
  w.text("abcd");
  EXPECT_FALSE(w.full());
  w.text("efgh");
  EXPECT_TRUE(w.full());
  w.text("ijkl");
  EXPECT_EQ(w.take(), "abcdef");

  PlainTextWriter wide(5);  // a character that crosses the cap stays whole
  // é takes two bytes in UTF-8. After the four bytes of "abcd" the first é fills bytes 5 and 6, so
  // it crosses the cap but is written whole; the second é finds the writer full.
  wide.text("abcdéé");
  EXPECT_EQ(wide.take(), "abcdé");

  // Separators of empty cells and a long cell text count too.
  PlainTextWriter cells(100);
  cells.table_begin();
  cells.row_begin();
  // Without the cap these cells would come to about 200,000 bytes of letters and tabs. The tabs
  // are counted like text, so the output ends at 100 + 1 bytes however many cells follow.
  for (int i = 0; i < 100000; ++i) {
    cells.cell_begin();
    cells.text("x");
  }
  cells.cell_begin();
  // A single text of 1,000 bytes arrives when the writer is already full, and neither it nor the
  // text after the table may lengthen the result.
  cells.text(std::string(1000, 'x'));
  cells.row_end();
  cells.table_end();
  cells.text("after");
  EXPECT_EQ(cells.take().size(), 101u);
}

// One body holds many constructs in a row, so the expected string also checks how they meet: where
// a line ends, where a blank line stays and what leaves no trace. A new case added to the body has
// to be added at the same place in the expected text.
TEST(DocxText, FieldsBoxesTablesAndNotes) {
  const std::string body =
      // A hyperlink field: its code is hidden, its result shown; a simple field.
      R"(<w:p><w:r><w:t xml:space="preserve">See </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
      R"(<w:r><w:instrText> HYPERLINK "https://example.com" </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>the site</w:t></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r><w:fldSimple w:instr="PAGE"><w:r><w:t>, page 7</w:t></w:r></w:fldSimple></w:p>)"
      // A prompt with no stored result shows the text its instruction gives.
      R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>MACROBUTTON None [Name]</w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
      // A text box in both forms: read once.
      R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p>)"
      R"(</w:txbxContent></mc:Choice><mc:Fallback><w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent>)"
      R"(</mc:Fallback></mc:AlternateContent></w:r></w:p>)"
      // Tracked deletion, tab stops of the paragraph, a tab and a break in runs.
      R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:delText>gone</w:delText></w:r>)"
      R"(<w:moveFrom><w:r><w:t>moved away</w:t></w:r></w:moveFrom>)"
      R"(<w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t></w:r></w:p>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>h1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>h2</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(<w:tr><w:tc><w:p><w:r><w:t>v1</w:t></w:r></w:p><w:p><w:r><w:t>more</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>)"
      R"(<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>😀 end</w:t></w:r></w:p>)"
      // Numbered paragraphs: the label comes from the numbering part, not
      // from the properties the paragraph had before a tracked change.
      R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr><w:pPrChange><w:pPr><w:numPr>)"
      R"(<w:numId w:val="2"/></w:numPr></w:pPr></w:pPrChange></w:pPr><w:r><w:t>First</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>Second</w:t></w:r></w:p>)";
  // The label is found in two steps: numId 1 leads to abstractNum 5, whose level 0 counts in
  // decimal from 1 with the pattern "%1.". The second numbered paragraph has no w:ilvl, so it
  // counts on level 0 and becomes "2.". The numId 2 inside w:pPrChange has no definition here, so
  // following it would lose the label of "First".
  const std::string lists = R"(<w:abstractNum w:abstractNumId="5"><w:lvl w:ilvl="0"><w:start w:val="1"/>)"
                            R"(<w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>)"
                            R"(<w:num w:numId="1"><w:abstractNumId w:val="5"/></w:num>)";
  // The footnote of type separator has no text of its own, only the mark for the rule above the
  // notes. The real note is written after the whole body, not at the place of a reference.
  const std::string notes = R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                            R"(<w:footnote w:id="1"><w:p><w:r><w:t>A note.</w:t></w:r></w:p></w:footnote>)";
  const Extracted e = run(extract_docx_text, make_docx(body, notes, lists));
  EXPECT_EQ(e.status, ExtractStatus::Done);
  // "Boxed" is followed by a blank line because the paragraph inside the box ends first and then
  // the paragraph that holds the box. The two paragraphs of a cell are joined to "v1 more", the
  // empty cell beside it keeps its tab, and the table with one empty cell vanishes between that
  // row and the emoji.
  EXPECT_EQ(e.text,
            "See the site, page 7\n[Name]\nBoxed\n\nx\ty\nz\nh1\th2\nv1 more\t\n😀 end\n1. First\n2. Second\n\n\nA note.\n");
}

// Content controls bound to the document's data show the bound value, as a
// word processor refreshes them, not the text stored with them.
TEST(DocxText, BoundContentControlsShowTheirData) {
  const std::string rels_ns = R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string data_ns = "urn:example:order";
  // core_id names the store of the document's core properties. No part of the archive built below
  // declares that id, so the extractor has to know it and go to docProps/core.xml; item_id is
  // declared by itemProps1.xml.
  const std::string core_id = "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}", item_id = "{0A1B2C3D-0000-4000-8000-00000000000A}";
  // Builds a content control bound by store id and XPath. The prefixes in the path mean what
  // prefixMappings says, not what the data part uses: ns0 stands for urn:example:order, which
  // item1.xml declares as its default namespace without a prefix. Names must therefore be matched
  // by namespace. The arguments are pasted in unescaped, so a path or id must not contain a double
  // quote.
  const auto control = [&](const std::string& store, const std::string& xpath, const std::string& properties,
                           const std::string& content) {
    return "<w:sdt><w:sdtPr>" + properties + R"(<w:dataBinding w:prefixMappings="xmlns:ns0='urn:example:order' )"
           R"(xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:cp='urn:core'" w:xpath=")" + xpath +
           R"(" w:storeItemID=")" + store + R"("/></w:sdtPr><w:sdtContent>)" + content + "</w:sdtContent></w:sdt>";
  };
  // The text goes into the markup as it is; callers escape it themselves, as with the &gt; and
  // &lt; of the first control.
  const auto run_text = [](const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; };
  // Each control tests one rule. A bound value replaces the stored text, both inside a paragraph
  // and around a whole one. A drop-down list turns the value "d" into its display text "Done". A
  // path that finds nothing leaves the stored "Kept". An empty control is filled from the second
  // person's id attribute, "p2". A date control keeps its stored "6 March 2024" rather than
  // showing the raw 2024-03-06 of the data.
  const std::string body =
      "<w:p>" + run_text("Name: ") +
      control(item_id, "/ns0:order[1]/ns0:name[1]", "", run_text("&gt;&gt;&gt;INVALID VALUE&lt;&lt;&lt;")) + "</w:p>" +
      control(core_id, "/cp:coreProperties[1]/dc:title[1]", "", "<w:p>" + run_text("[Title]") + "</w:p>") +
      "<w:p>" + run_text("Status: ") +
      control(item_id, "/ns0:order[1]/ns0:status[1]",
              R"(<w:dropDownList><w:listItem w:displayText="Done" w:value="d"/></w:dropDownList>)", run_text("Open")) +
      "</w:p><w:p>" + control(item_id, "/ns0:order[1]/ns0:missing[1]", "", run_text("Kept")) + "</w:p>" +
      "<w:p>" + run_text("Who: ") + control(item_id, "/ns0:order[1]/ns0:person[2]/@id", "", "") + "</w:p>" +
      "<w:p>" + control(item_id, "/ns0:order[1]/ns0:due[1]", R"(<w:date w:fullDate="2024-03-06T00:00:00Z"/>)",
                        run_text("6 March 2024")) + "</w:p>";
  // The data is reached through a chain of relationships: the package names the main part and the
  // core properties, the main part names ../customXml/item1.xml, and that item names
  // itemProps1.xml, whose itemID must equal the storeItemID of a control. Targets are relative to
  // the folder of the part they belong to, so the first step leaves word/ while the second stays
  // in customXml/.
  const std::string docx = testing::make_zip({
      {"_rels/.rels", "<Relationships " + rels_ns + "><Relationship Id=\"r1\" Type=\"" + type +
                          "officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"r2\" Type=\"http://"
                          "schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                          "Target=\"docProps/core.xml\"/></Relationships>"},
      {"word/document.xml", "<w:document " + std::string(testing::kWordNs) + "><w:body>" + body + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels", "<Relationships " + rels_ns + "><Relationship Id=\"r3\" Type=\"" + type +
                                           "customXml\" Target=\"../customXml/item1.xml\"/></Relationships>"},
      {"customXml/item1.xml", "<order xmlns=\"" + data_ns + "\"><name>Ada Lovelace</name><status>d</status>"
                              "<person id=\"p1\"/><person id=\"p2\"/><due>2024-03-06</due></order>"},
      {"customXml/_rels/item1.xml.rels", "<Relationships " + rels_ns + "><Relationship Id=\"r4\" Type=\"" + type +
                                             "customXmlProps\" Target=\"itemProps1.xml\"/></Relationships>"},
      {"customXml/itemProps1.xml", "<ds:datastoreItem ds:itemID=\"" + item_id + "\" xmlns:ds=\"http://schemas."
                                   "openxmlformats.org/officeDocument/2006/customXml\"/>"},
      {"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:core\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                            "<dc:title>Report on Engines</dc:title></cp:coreProperties>"},
  });
  EXPECT_EQ(run(extract_docx_text, docx).text,
            "Name: Ada Lovelace\nReport on Engines\nStatus: Done\nKept\nWho: p2\n6 March 2024\n");
}

// A label pattern can ask for far more text than the file contains. The pattern repeats "%1"
// 20,000 times and the number has 10 digits, so one label would be 200,000 characters and the 50
// items together 10 million. With a cap of 5,000 the result is 5,001 bytes, all of them from the
// first label, and being cut short still counts as Done.
TEST(DocxText, LongListLabelsStopAtTheCap) {
  std::string level_text;
  for (int i = 0; i < 20000; ++i) level_text += "%1";
  // The start value is the largest signed 32-bit integer, so counting on to a second item leaves
  // that range; the counter has to cope with it even though the output is already full.
  const std::string lists = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="2147483647"/>)"
                            R"(<w:numFmt w:val="decimal"/><w:lvlText w:val=")" + level_text + R"("/></w:lvl></w:abstractNum>)"
                            R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
  std::string body;
  for (int i = 0; i < 50; ++i)
    body += R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>Item</w:t></w:r></w:p>)";
  const Extracted e = run(extract_docx_text, make_docx(body, "", lists), 5000);
  EXPECT_EQ(e.status, ExtractStatus::Done);
  EXPECT_EQ(e.text.size(), 5001u);
  EXPECT_TRUE(e.text.starts_with("21474836472147483647"));
}

TEST(OdtText, FramesFieldsNotesAndTables) {
  std::string bookmarks;
  // A long row of empty elements between "d" and the end of its paragraph must neither add text
  // nor split the paragraph.
  for (int i = 0; i < 2360; ++i) bookmarks += "<text:bookmark text:name=\"b" + std::to_string(i) + "\"/>";
  // White space in the markup is collapsed: the heading's leading spaces go, and a double space or
  // a line break between words becomes one space. Real spaces are written as text:s, so text:c="3"
  // gives the three spaces in "a   b". Declarations, comments and tracked deletions contain text
  // or names that must stay out of the result.
  const std::string text =
      R"(<text:sequence-decls><text:sequence-decl text:name="Table"/></text:sequence-decls>)"
      R"(<text:h>  Title  of
  the letter</text:h>)"
      // A frame anchored in a paragraph; fields show their content.
      R"(<text:p>From <text:sender-firstname>Ana</text:sender-firstname><draw:frame><draw:text-box>)"
      R"(<text:p>In a frame</text:p></draw:text-box></draw:frame></text:p>)"
      R"(<text:p>a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d)" + bookmarks + R"(</text:p>)"
      R"(<text:p>Noted<text:note><text:note-citation>1</text:note-citation><text:note-body>)"
      R"(<text:p>The note.</text:p></text:note-body></text:note> here<office:annotation><text:p>comment</text:p>)"
      R"(</office:annotation>.</text:p>)"
      R"(<text:tracked-changes><text:changed-region><text:deletion><text:p>deleted</text:p></text:deletion>)"
      R"(</text:changed-region></text:tracked-changes>)"
      R"(<table:table><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>)"
      R"(<table:covered-table-cell/><table:table-cell><text:p>3</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell/></table:table-row></table:table>)";
  const Extracted e = run(extract_odt_text, make_odt(text));
  EXPECT_EQ(e.status, ExtractStatus::Done);
  // The frame's text follows "Ana" with no space, then the paragraph in the frame and the one
  // around it both end, hence the blank line. The note's citation stays in the line as "Noted1"
  // while its body moves to the end. The covered cell counts as an empty column, giving two tabs
  // between 1 and 3, and the row with one empty cell is dropped.
  EXPECT_EQ(e.text, "Title of the letter\nFrom AnaIn a frame\n\na   b\tc\nd\nNoted1 here.\n1\t\t3\n\nThe note.\n");
}

TEST(OdtText, ListLabelsFromListStyles) {
  // Level 2 shows two levels, so its label is the number of level 1, a dot, its own letter and its
  // suffix: "1.a)". The bullet is a private-use character, U+F0B7, which has to come out as
  // U+2022. One literal uses the delimiter x because its content contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::string styles =
      R"(<text:list-style style:name="N"><text:list-level-style-number text:level="1" style:num-format="1")"
      R"x( style:num-suffix="."/><text:list-level-style-number text:level="2" style:num-format="a" style:num-suffix=")")x"
      R"( text:display-levels="2"/></text:list-style>)"
      "<text:list-style style:name=\"B\"><text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"\uF0B7\"/>"
      "</text:list-style>";
  // The rules in order: a list header has no label; the stored "9." gives way to the computed
  // "1."; the inner list names no style and uses level 2 of the outer one; a second paragraph of
  // an item, "More", has no label; continue-numbering goes on to 3 across the paragraph between; a
  // start value sets 7.
  const std::string text =
      R"(<text:list text:style-name="N"><text:list-header><text:p>Heading</text:p></text:list-header>)"
      R"(<text:list-item><text:p><text:number>9.</text:number>One</text:p><text:list><text:list-item><text:p>Sub)"
      R"(</text:p></text:list-item><text:list-item><text:p>Sub two</text:p><text:p>More</text:p></text:list-item></text:list>)"
      R"(</text:list-item><text:list-item><text:p>Two</text:p></text:list-item></text:list>)"
      R"(<text:p>Between</text:p>)"
      R"(<text:list text:style-name="N" text:continue-numbering="true"><text:list-item><text:p>Three</text:p>)"
      R"(</text:list-item></text:list><text:list text:style-name="N"><text:list-item text:start-value="7"><text:p>Seven)"
      R"(</text:p></text:list-item></text:list><text:list text:style-name="B"><text:list-item><text:p>Dot</text:p>)"
      R"(</text:list-item></text:list>)";
  const Extracted e = run(extract_odt_text, make_odt(text, styles));
  EXPECT_EQ(e.status, ExtractStatus::Done);
  EXPECT_EQ(e.text, "Heading\n1. One\n1.a) Sub\n1.b) Sub two\nMore\n2. Two\nBetween\n3. Three\n7. Seven\n\u2022 Dot\n");
}

// Outline numbers follow the level a heading names, with no list around it. A heading on a higher
// level restarts the ones below, so "Tools" after "2 Method" is 2.1 and not 2.3.
TEST(OdtText, HeadingsHaveTheirOutlineNumbers) {
  const std::string styles =
      R"(<text:outline-style style:name="Outline"><text:outline-level-style text:level="1" style:num-format="1"/>)"
      R"(<text:outline-level-style text:level="2" style:num-format="1" text:display-levels="2"/>)"
      R"(<text:outline-level-style text:level="3" style:num-format=""/></text:outline-style>)";
  // "Plain" is on a level with an empty number format and shows no label. "Unnumbered" is marked
  // as a list header: it shows none and does not count, which is why "Method" is 2 rather than 3.
  // The last heading restarts its level at 7.
  const std::string text =
      R"(<text:h text:outline-level="1">Introduction</text:h><text:h text:outline-level="2">Scope</text:h>)"
      R"(<text:p>Body</text:p><text:h text:outline-level="2">Terms</text:h><text:h text:outline-level="3">Plain</text:h>)"
      R"(<text:h text:outline-level="1" text:is-list-header="true">Unnumbered</text:h>)"
      R"(<text:h text:outline-level="1">Method</text:h><text:h text:outline-level="2">Tools</text:h>)"
      R"(<text:h text:outline-level="1" text:restart-numbering="true" text:start-value="7">Seventh</text:h>)";
  EXPECT_EQ(run(extract_odt_text, make_odt(text, styles)).text,
            "1 Introduction\n1.1 Scope\nBody\n1.2 Terms\nPlain\nUnnumbered\n2 Method\n2.1 Tools\n7 Seventh\n");
  // Without an outline style, headings have no numbers.
  EXPECT_EQ(run(extract_odt_text, make_odt(text)).text,
            "Introduction\nScope\nBody\nTerms\nPlain\nUnnumbered\nMethod\nTools\nSeventh\n");
}

// Each list goes on from its own counters: a list continued by id or as the
// last of its style, whatever lists came between; headings in lists named
// after the outline style share the outline's counters.
TEST(OdtText, EachListKeepsItsOwnCounters) {
  const std::string styles =
      R"(<text:outline-style style:name="Outline"><text:outline-level-style text:level="1" style:num-format="1"/>)"
      R"(<text:outline-level-style text:level="2" style:num-format="1" text:display-levels="2"/></text:outline-style>)"
      R"(<text:list-style style:name="N"><text:list-level-style-number text:level="1" style:num-format="1")"
      R"( style:num-suffix="."/></text:list-style>)"
      "<text:list-style style:name=\"B\"><text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"-\"/>"
      "</text:list-style>";
  // These three helpers nest: p() makes a paragraph, item() wraps content in a list item, and
  // list() wraps items and takes its attributes as raw markup. An empty attribute string gives a
  // list with no style of its own.
  const auto list = [](const std::string& attributes, const std::string& items) {
    return "<text:list " + attributes + ">" + items + "</text:list>";
  };
  const auto item = [](const std::string& content) { return "<text:list-item>" + content + "</text:list-item>"; };
  const auto p = [](const std::string& text) { return "<text:p>" + text + "</text:p>"; };
  // Follow the counters of style N. n1 reaches 1; the two "Fresh" items belong to a new list, so
  // n2, which continues n1, shows 2 and not 3. "Other" starts again at 1. The list that continues
  // n2 shows 3, and being then the last list of its style, it is the one continue-numbering picks
  // up for "4. Next". For the outline, "Scope" inside a list becomes 1.1 and the bare heading
  // "Terms" after it 1.2.
  const std::string text =
      list(R"(xml:id="h" text:style-name="Outline")", item(R"(<text:h text:outline-level="1">Intro</text:h>)")) +
      list(R"(text:style-name="B")", item(p("Dot")) + item(p("Dot"))) +
      list(R"(xml:id="n1" text:style-name="N")", item(p("One"))) +
      list(R"(text:style-name="Outline" text:continue-numbering="true")",
           item(list("", item(R"(<text:h text:outline-level="2">Scope</text:h>)")))) +
      R"(<text:h text:outline-level="2">Terms</text:h>)" +
      list(R"(text:style-name="N")", item(p("Fresh")) + item(p("Fresh"))) +
      list(R"(text:style-name="B" text:continue-numbering="true")", item(p("Dot"))) +
      list(R"(xml:id="n2" text:continue-list="n1" text:style-name="N")", item(p("Two"))) +
      list(R"(text:style-name="N")", item(p("Other"))) +
      list(R"(text:continue-list="n2" text:style-name="N")", item(p("Three"))) +
      list(R"(text:style-name="N" text:continue-numbering="true")", item(p("Next")));
  EXPECT_EQ(run(extract_odt_text, make_odt(text, styles)).text,
            "1 Intro\n- Dot\n- Dot\n1. One\n1.1 Scope\n1.2 Terms\n1. Fresh\n2. Fresh\n- Dot\n2. Two\n1. Other\n"
            "3. Three\n4. Next\n");
}

// A date field is written anew with the given day instead of its stored text, except where a
// document marks it as fixed. In a template even the fixed date shows the given day.
TEST(OdtText, DateFieldsShowTodayWhereAWordProcessorWould) {
  // N1 lists its parts in display order with the text between them. N2 asks for automatic order
  // and has its parts as year, month, day with nothing between; read literally it would give
  // "2026December6", while the expected text is "December 6, 2026".
  const std::string styles =
      R"(<number:date-style style:name="N1"><number:month number:textual="true" number:style="long"/>)"
      R"(<number:text> </number:text><number:day/><number:text>, </number:text><number:year number:style="long"/>)"
      R"(</number:date-style>)"
      R"(<number:date-style style:name="N2" number:automatic-order="true"><number:year number:style="long"/>)"
      R"(<number:month number:textual="true" number:style="long"/><number:day/></number:date-style>)";
  const std::string text =
      R"(<text:p><text:date style:data-style-name="N1" text:fixed="true">March 10, 2004</text:date></text:p>)"
      R"(<text:p><text:date style:data-style-name="N1">March 10, 2004</text:date></text:p>)"
      R"(<text:p><text:date style:data-style-name="N2">2004March10</text:date></text:p>)";
  // std::tm counts years from 1900 and months from 0, so these values are 6 December 2026. A fixed
  // day keeps the expected strings independent of the day the tests run.
  std::tm today{};
  today.tm_year = 2026 - 1900;
  today.tm_mon = 11;
  today.tm_mday = 6;
  // Each extraction has its own writer, so the two results cannot run into each other.
  PlainTextWriter document(1000), templ(1000);
  ASSERT_EQ(extract_odt_text(make_odt(text, styles), document, today), ExtractStatus::Done);
  EXPECT_EQ(document.take(), "March 10, 2004\nDecember 6, 2026\nDecember 6, 2026\n");
  // The same content and styles are used again; only the media type of the package differs, and
  // that alone makes the first, fixed field change.
  ASSERT_EQ(extract_odt_text(make_odt(text, styles, "application/vnd.oasis.opendocument.text-template"), templ, today),
            ExtractStatus::Done);
  EXPECT_EQ(templ.take(), "December 6, 2026\nDecember 6, 2026\nDecember 6, 2026\n");
  // A style without parts falls back to month, day and two-digit year.
  EXPECT_EQ(format_date({}, today), "12/06/26");

  // Automatic order: day, month and year in the order of the style's locale,
  // with the locale's separator where the style puts none.
  const auto part = [](DatePart::Kind kind, bool textual = false) { return DatePart{kind, true, textual, ""}; };
  const auto dot = DatePart{DatePart::Kind::Text, false, false, "."};
  // Year, month name and day with no separators. Kept in this order they give "2026December06"; in
  // automatic order the locale supplies both the order and the spaces or comma.
  const std::vector<DatePart> glued = {part(DatePart::Kind::Year), part(DatePart::Kind::Month, true),
                                       part(DatePart::Kind::Day)};
  // Here the style has separators of its own. Automatic order moves day, month and year but leaves
  // the dots between them, so one style gives 12.06.2026 with no language, 2026.12.06 for "ja" and
  // 06.12.2026 for "ru".
  const std::vector<DatePart> dotted = {part(DatePart::Kind::Day), dot, part(DatePart::Kind::Month), dot,
                                        part(DatePart::Kind::Year)};
  const struct {
    std::vector<DatePart> parts;
    bool automatic;
    const char* language;
    const char* want;
  } cases[] = {
      {glued, false, "", "2026December06"},
      {glued, true, "", "December 06, 2026"},
      {glued, true, "de", "06 December 2026"},
      {dotted, true, "", "12.06.2026"},
      {dotted, true, "ja", "2026.12.06"},
      {dotted, true, "ru", "06.12.2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_date({c.parts, c.automatic, c.language, ""}, today), c.want) << c.language << c.automatic;
}

TEST(RtfText, TablesUnicodeFieldsNotesAndCodePages) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\uc1{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 Cyr;}}"
      "{\\info{\\title Hidden title}}{\\header Running head\\par}"
      "\\pard Caf\\'e9 \\u55357\\'3f\\u56832\\'3f {\\f1 \\'cf\\'f0\\'e8}\\par "
      "See {\\field{\\*\\fldinst HYPERLINK \"https://example.com\"}{\\fldrslt the site}}."
      "{\\field{\\*\\fldinst MACROBUTTON None [Name]}} {\\*\\bkmkstart mark}x\\par "
      "Noted{\\footnote \\pard The note.\\par}.\\par "
      "\\trowd\\cellx1000\\cellx2000\\pard\\intbl h1\\cell h2\\par more\\cell\\row"
      "\\trowd\\cellx1000\\cellx2000\\pard\\intbl\\cell\\cell\\row"
      "\\pard After{\\upr{ansi}{\\*\\ud{\\u8364?}}}\\par}";
  const Extracted e = run(extract_rtf_text, rtf);
  EXPECT_EQ(e.status, ExtractStatus::Done);
  // A byte-order mark and a blank line may stand before the header. The text has no \par, so no
  // newline is added at the end.
  EXPECT_EQ(run(extract_rtf_text, "\xEF\xBB\xBF\r\n{\\rtf1 After a mark}").text, "After a mark");
  // Byte b7 in a font with the symbol character set is a bullet, not the middle dot it would be in
  // code page 1252. The tab of the stored label is kept.
  EXPECT_EQ(run(extract_rtf_text, "{\\rtf1{\\fonttbl{\\f2\\fcharset2 Symbol;}}{\\pntext\\f2\\'b7\\tab}Item}").text,
            "\u2022\tItem");
  // The text in the field that has no result, "[Name]", comes from its instruction. The row of two
  // empty cells is dropped, and the footnote waits until the body is finished, after a blank line.
  EXPECT_EQ(e.text, "Café 😀 При\nSee the site.[Name] x\nNoted.\nh1\th2 more\nAfter€\n\nThe note.\n");
  // A \* met inside a group marks no destination: the group's text stays.
  EXPECT_EQ(run(extract_rtf_text, "{\\rtf1\\ansi{\\f0\\i0\\*\\cs7 The quick brown fox}\\par}").text,
            "The quick brown fox\n");
}

// 8-bit text in the code page its font implies: the default font's for text
// with no font of its own or after \plain, a script suffix's for a font with
// no character set; a raw two-byte character whose second byte is RTF's own.
TEST(RtfText, CodePagesOfTheDefaultFontAndOfFontNames) {
  // In the suffix case "CE" makes \'8a\'e8 read as Šč even though a nested \falt group follows the
  // name, while font 2 states character set 0, which outranks its "Cyr" and gives é. In the
  // Shift-JIS case 83 5c, 95 5c and 81 7d are whole characters: their second bytes are the codes
  // of a backslash and a closing brace, and taking them as RTF syntax would swallow text or close
  // the group before " end".
  const struct {
    const char* what;
    std::string rtf;
    std::string text;
  } cases[] = {
      {"default font", "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset204 Times New Roman;}}"
                       "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
       "Привет"},
      {"after \\plain", "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial;}}"
                         "\\f0 caf\\'e9 \\plain \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
       "café Привет"},
      {"script suffixes", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial Cyr;}{\\f1\\froman Times New Roman CE{\\*\\falt Times};}"
                          "{\\f2\\fcharset0 Arial Cyr;}}\\f0 \\'cf\\'f0\\'e8 \\f1 \\'8a\\'e8 \\f2 caf\\'e9}",
       "При Šč café"},
      {"raw Shift-JIS", "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \x83\\\x95\\\x81} end}",
       "ソ表± end"},
      {"text box of a drawing object",
       "{\\rtf1\\ansi Body {\\*\\do\\dobxcolumn\\dptxbx{\\dptxbxtext\\pard Boxed\\par}\\dpx0}after\\par}",
       "Body Boxed\nafter\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(extract_rtf_text, c.rtf).text, c.text) << c.what;
}

TEST(DocText, CharactersOutsideThePlaneFieldsAndAnchors) {
  // A surrogate pair per character; a hyperlink field; a comment anchor
  // (0x05) and a picture (0x01) inside the paragraph.
  const std::u16string text = u"Hello 😀, 𝐀 and 𠀀.\r"
                              u"\x13 HYPERLINK \"https://example.com\" \x14the site\x15 and a note\x05 here\x01.\r"
                              u"\x13MACROBUTTON None [Name]\x15";
  // In the character stream 0x13 begins a field, 0x14 divides the instruction from its result and
  // 0x15 ends it. The hyperlink therefore shows only "the site", while the last field has no 0x14
  // and shows the prompt from its instruction.
  const Extracted e = run(extract_doc_text, testing::make_word97_doc_utf16(text));
  EXPECT_EQ(e.status, ExtractStatus::Done);
  EXPECT_EQ(e.text, "Hello 😀, 𝐀 and 𠀀.\nthe site and a note here.\n[Name]\n");
  // Byte 0x80 is the euro sign in windows-1252 but a control character in Latin-1, so this tells
  // the two apart. The Word 95 fixture below must give the same text.
  const Extracted narrow = run(extract_doc_text, testing::make_word97_doc("Caf\xE9 \x80"));
  EXPECT_EQ(narrow.text, "Café €\n");
  const Extracted word95 = run(extract_doc_text, testing::make_word95_doc("Caf\xE9 \x80"));
  EXPECT_EQ(word95.text, "Café €\n");
}

TEST(DocText, Word95TextInTheCodePageOfItsLanguage) {
  const struct {
    const char* what;
    // The Czech literal is split after \xE8 because the next letter, e, is a hexadecimal digit and
    // would otherwise become part of the escape.
    std::string bytes;
    uint16_t language;
    // One language maps to different tables on the two platforms: the Russian capital П is 0xCF in
    // the Windows case and 0x8F in the Mac case, while the two letters after it have the same
    // bytes in both.
    bool mac;
    // The file's identification number: 0xA5DC in the cases with one byte per character, 0xA697
    // and 0xA699 in the East Asian ones.
    uint16_t ident;
    const char* want;
  } cases[] = {
      {"Russian", "\xCF\xF0\xE8\xE2\xE5\xF2", 0x0419, false, 0xA5DC, "Привет\n"},
      {"Czech", "P\xF8\xEDli\x9A \xE8" "ern\xFD", 0x0405, false, 0xA5DC, "Příliš černý\n"},
      {"French on a Mac", "Caf\x8E \x88 la cr\x8Fme", 0x040C, true, 0xA5DC, "Café à la crème\n"},
      {"Russian on a Mac", "\x8F\xF0\xE8", 0x0419, true, 0xA5DC, "При\n"},
      {"English", "Caf\xE9 \x80", 0x0409, false, 0xA5DC, "Café €\n"},
      // East Asian editions: two-byte characters, trail bytes in the ASCII
      // range included (\xA4\x40 is 一).
      {"Traditional Chinese", "\xA4\xA4\xA4\xE5 \xA4\x40 Word", 0x0404, false, 0xA697, "中文 一 Word\n"},
      {"Japanese", "\x93\xFA\x96\x7B\x8C\xEA", 0x0411, false, 0xA699, "日本語\n"},
  };
  for (const auto& c : cases) {
    const Extracted e = run(extract_doc_text, testing::make_word95_doc(c.bytes, c.language, c.mac, c.ident));
    EXPECT_EQ(e.status, ExtractStatus::Done) << c.what;
    EXPECT_EQ(e.text, c.want) << c.what;
  }
}

TEST(DocText, Word95RunsInTheCodePageOfTheirFont) {
  // A Korean edition's file (0xA698) whose header says US English: Latin
  // text in an ANSI font, Korean text left to the Normal style's Hangul
  // font, Big5 text in a Chinese font, and a letter in the Symbol font.
  const std::string latin = "Caf\xE9 ", korean = "\xC7\xD1\xB1\xB9\xBE\xEE ", chinese = "\xA4\xA4\xA4\xE5 ";
  // The numbers are Windows character sets: 0 for ANSI, 129 for Hangul, 136 for Big5 and 2 for
  // symbols. The runs below refer to fonts by their position in this list.
  const std::vector<testing::Word95Font> fonts = {{0, "Arial"}, {129, "Gulim"}, {136, "MingLiU"}, {2, "Symbol"}};
  // Each run is a length in bytes and a font index, and the lengths have to add up to the text: 5
  // + 7 + 5 + 1 = 18. The Korean run has -1, no font of its own, so it falls back to the last
  // argument, font 1, the Normal style's Gulim. The single "a" in font 3 is drawn as α.
  const std::string doc = testing::make_word95_doc_fonts(
      latin + korean + chinese + "a", 0x0409, 0xA698, fonts,
      {{latin.size(), 0}, {korean.size(), -1}, {chinese.size(), 2}, {1, 3}}, 1);
  const Extracted e = run(extract_doc_text, doc);
  EXPECT_EQ(e.status, ExtractStatus::Done);
  EXPECT_EQ(e.text, "Café 한국어 中文 α\n");
  // A font entry too short to hold a name leaves the text readable.
  std::string damaged = doc;
  // 1536 is where the WordDocument stream begins in the fixture's file, and the rest is an offset
  // into that stream. The position depends on the layout the fixture writes and has to move with
  // it. Only the status is checked, since the text may be decoded differently without the font.
  damaged[1536 + 3072 + 2] = '\0';
  EXPECT_EQ(run(extract_doc_text, damaged).status, ExtractStatus::Done);
}

TEST(DocText, ColumnBreaksAndStreamNamesInAnyCase) {
  // A column break ends a line, inside a table cell too.
  EXPECT_EQ(run(extract_doc_text, testing::make_word97_doc("webpage.url\x0E" "Education")).text,
            "webpage.url\nEducation\n");
  std::string upper = testing::make_word97_doc("Shouted");
  // Stream names are stored in UTF-16, two bytes per letter, so the 12 letters take 24 bytes. The
  // explicit length is needed because the string would otherwise stop at its first zero byte.
  const std::string name("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0", 24);
  // Both names have the same length, so nothing after them moves and the offsets in the file stay
  // valid. If the name were not found, replace() would throw and the test would fail at this line.
  upper.replace(upper.find(name), name.size(), std::string("W\0O\0R\0D\0D\0O\0C\0U\0M\0E\0N\0T\0", 24));
  EXPECT_EQ(run(extract_doc_text, upper).text, "Shouted\n");
}

// Whatever its name said, a document is read as the format its content has.
TEST(DocumentFormat, TheContentDecides) {
  const std::string word_body = "<w:p><w:r><w:t>Word body</w:t></w:r></w:p>";
  // The recognised format and the outcome of the extraction are separate answers. Bytes that are
  // neither a compound file, a readable zip nor RTF are called Text, and it is the text reader
  // that then refuses the ones with a zero byte or the stump of a zip. An intact zip with neither
  // a Word nor an OpenDocument body is Unknown. Plain text keeps its \r\n as it is.
  const struct {
    const char* what;
    std::string bytes;
    DocumentFormat format;
    std::optional<std::string> text;  // none: Damaged
  } cases[] = {
      {"compound file", testing::make_word97_doc("Word 97"), DocumentFormat::Doc, "Word 97\n"},
      {"zip with a Word body", testing::make_docx(word_body), DocumentFormat::Docx, "Word body\n\n"},
      {"zip with an OpenDocument body", testing::make_odt("<text:p>ODF body</text:p>"), DocumentFormat::Odt,
       "ODF body\n"},
      {"RTF after a byte-order mark and a blank line", "\xEF\xBB\xBF\r\n{\\rtf1 RTF body}", DocumentFormat::Rtf,
       "RTF body"},
      {"windows-1252 text", "Plain notes,\r\nsaved as .doc \x80", DocumentFormat::Text,
       "Plain notes,\r\nsaved as .doc \u20ac"},
      {"UTF-16 text", std::string("\xFF\xFEH\0i\0", 6), DocumentFormat::Text, "Hi"},
      {"neither a compound file nor text", std::string("ab\0cd", 5), DocumentFormat::Text, std::nullopt},
      {"a zip cut short", testing::make_docx(word_body).substr(0, 60), DocumentFormat::Text, std::nullopt},
      {"zip of another kind", testing::make_zip({{"xl/workbook.xml", "<workbook/>"}}), DocumentFormat::Unknown,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_format_of(c.bytes), c.format) << c.what;
    // No file name is passed, so the bytes are all the extractor has to choose a reader by.
    const Extracted e = run(extract_document_text, c.bytes);
    if (c.text) {
      EXPECT_EQ(e.status, ExtractStatus::Done) << c.what;
      EXPECT_EQ(e.text, *c.text) << c.what;
    } else {
      EXPECT_EQ(e.status, ExtractStatus::Damaged) << c.what;
    }
  }
}

TEST(DocumentText, PhoneticGuidesKeepTheirBaseText) {
  // In a .doc, an EQ field with no result, or with an empty one.
  const std::u16string ruby = u"EQ \\* jc2 \\* \"Font:MS Mincho\" \\* hps10 \\o\\ad(\\s\\up 9(とうきょう),東京)";
  // The instruction overprints the reading above the base, and the output turns this round to
  // base(reading). The first paragraph's field ends without a 0x14, the second has one with
  // nothing behind it; both must fall back to the instruction.
  const Extracted doc =
      run(extract_doc_text, testing::make_word97_doc_utf16(u"\x13" + ruby + u"\x15へ\r\x13" + ruby + u"\x14\x15へ"));
  EXPECT_EQ(doc.text, "東京(とうきょう)へ\n東京(とうきょう)へ\n");
  // In a .docx, w:ruby: the reading comes first in the markup.
  const Extracted docx = run(extract_docx_text,
      make_docx(R"(<w:p><w:r><w:ruby><w:rubyPr><w:hps w:val="10"/></w:rubyPr><w:rt><w:r><w:t>とうきょう</w:t></w:r></w:rt>)"
                R"(<w:rubyBase><w:r><w:t>東京</w:t></w:r></w:rubyBase></w:ruby></w:r><w:r><w:t>へ</w:t></w:r></w:p>)"));
  EXPECT_EQ(docx.text, "東京(とうきょう)へ\n\n");  // the fixture names a notes part it lacks
  // In an .odt, text:ruby: the base comes first in the markup.
  const Extracted odt = run(extract_odt_text,
      make_odt("<text:p><text:ruby><text:ruby-base>東京</text:ruby-base><text:ruby-text>とうきょう</text:ruby-text>"
               "</text:ruby>へ<text:ruby><text:ruby-base>京</text:ruby-base><text:ruby-text/></text:ruby></text:p>"));
  EXPECT_EQ(odt.text, "東京(とうきょう)へ京\n");
  // In an .rtf, the EQ field: its instruction's \\u characters, or 8-bit text
  // in the code page of its font.
  const std::string rtf_head = "{\\rtf1\\ansi\\ansicpg1252\\uc2{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 ";
  const std::string unicode_eq = "{\\field{\\*\\fldinst EQ \\\\* jc2 \\\\o\\\\ad(\\\\s\\\\up 9("
                                 "\\u12392\\'82\\'c6\\u12358\\'82\\'a4),\\u26481\\'93\\'8c\\u20140\\'8b\\'9e)}{\\fldrslt }}";
  const std::string narrow_eq = "{\\field{\\*\\fldinst EQ \\\\o\\\\ad(\\\\s\\\\up 9(\\'82\\'c6\\'82\\'a4),"
                                "{\\'93\\'8c\\'8b\\'9e})}{\\fldrslt }}";
  EXPECT_EQ(run(extract_rtf_text, rtf_head + unicode_eq + "\\u12408\\'82\\'d6\\par " + narrow_eq + "}").text,
            "東京(とう)へ\n東京(とう)");
}

TEST(DocText, HeadingsNumberedThroughTheirStyles) {
  // Heading styles carry the list; the third level's paragraph names its
  // own, and a Normal paragraph has none.
  const std::vector<testing::DocStyle> styles = {{}, {0, 1, 0}, {1, -1, 1}, {2, -1, 2}};
  // After the text come the style and, where given, the paragraph's own list and level. "Scope"
  // has only style 2, whose list entry is -1, and still becomes 1.1. "Detail" has the unnumbered
  // style 0 but names list 1 and level 2, hence 2.1.1. "Unnumbered" has a numbered style but names
  // list 0, which switches the number off.
  const std::vector<testing::DocParagraph> paragraphs = {
      {"Intro", 1}, {"Scope", 2}, {"Terms", 2}, {"Method", 1}, {"Tools", 2}, {"Detail", 0, 1, 2}, {"Body", 0},
      {"Unnumbered", 1, 0}};
  EXPECT_EQ(run(extract_doc_text, testing::make_word97_doc_numbered(paragraphs, styles)).text,
            "1 Intro\n1.1 Scope\n1.2 Terms\n2 Method\n2.1 Tools\n2.1.1 Detail\nBody\nUnnumbered\n");
}

TEST(DocumentText, ListNumbersInEveryScript) {
  // .docx: counting forms, words, and a custom zero-padded format that
  // alternate content gives older readers as plain decimal; a list that
  // starts at 0, and one whose start is negative.
  const std::string numbering =
      R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="japaneseCounting"/>)"
      "<w:lvlText w:val=\"%1\u3001\"/></w:lvl></w:abstractNum>"
      R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="ordinalText"/><w:lvlText w:val="%1:"/>)"
      R"(</w:lvl></w:abstractNum><w:abstractNum w:abstractNumId="2"><w:lvl w:ilvl="0"><w:start w:val="0"/>)"
      R"(<mc:AlternateContent><mc:Choice Requires="w14"><w:numFmt w:val="custom" w:format="001, 002, 003, ..."/>)"
      R"(</mc:Choice><mc:Fallback><w:numFmt w:val="decimal"/></mc:Fallback></mc:AlternateContent>)"
      R"(<w:lvlText w:val="%1."/></w:lvl></w:abstractNum><w:abstractNum w:abstractNumId="3"><w:lvl w:ilvl="0">)"
      R"x(<w:start w:val="-2147483648"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1)"/></w:lvl></w:abstractNum>)x"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
      R"(<w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num><w:num w:numId="4"><w:abstractNumId w:val="3"/></w:num>)";
  std::string body;
  // Two paragraphs for each list show both where it starts and how it goes on.
  for (const char* num : {"1", "1", "2", "2", "3", "3", "4", "4"})
    body += std::string(R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val=")") + num +
            R"("/></w:numPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)";
  // The first two lists have no w:start and begin at 1. The custom format pads to three digits, so
  // a start of 0 gives 000 and then 001; plain "0." would mean that the fallback was read instead
  // of the choice. The start of -2147483648 is treated as 0.
  EXPECT_EQ(run(extract_docx_text, make_docx(body, "", numbering)).text,
            "一、 x\n二、 x\nFirst: x\nSecond: x\n000. x\n001. x\n0) x\n1) x\n\n");

  // .odt: list styles name their format by a row of sample labels.
  std::string styles = "<text:list-style style:name=\"L\">";
  const char* formats[] = {"一, 二, 三, ...", "α, β, γ, ...", "001, 002, 003, ...", "ア, イ, ウ, ..."};
  // List levels count from 1 and the array from 0, so level 3 takes formats[2] and gives "001". No
  // level sets text:display-levels, so a label shows only its own number.
  for (int level = 1; level <= 4; ++level)
    styles += "<text:list-level-style-number text:level=\"" + std::to_string(level) + "\" style:num-format=\"" +
              formats[level - 1] + "\" style:num-suffix=\".\"/>";
  styles += "</text:list-style>";
  const std::string text =
      R"(<text:list text:style-name="L"><text:list-item><text:p>a</text:p></text:list-item><text:list-item>)"
      R"(<text:p>b</text:p><text:list><text:list-item><text:p>c</text:p></text:list-item><text:list-item><text:p>d)"
      R"(</text:p><text:list><text:list-item><text:p>e</text:p><text:list><text:list-item><text:p>f</text:p>)"
      R"(</text:list-item></text:list></text:list-item></text:list></text:list-item></text:list></text:list-item>)"
      R"(</text:list>)";
  EXPECT_EQ(run(extract_odt_text, make_odt(text, styles)).text, "一. a\n二. b\nα. c\nβ. d\n001. e\nア. f\n");

  // .rtf: labels from the list table, not the stored ones ("1." here, as
  // a converter that knew no counting forms wrote them); a second level
  // "%1.%2)", and a bullet written as a private-use character.
  const std::string rtf =
      "{\\rtf1{\\*\\listtable{\\list\\listtemplateid5{\\listlevel\\levelnfc11\\levelstartat1{\\leveltext\\'02\\'00\\u12289 ?;}"
      "{\\levelnumbers\\'01;}}{\\listlevel\\levelnfc58\\levelstartat1{\\leveltext\\'04\\'00.\\'01);}}{\\listname ;}"
      "\\listid7}{\\list\\listsimple{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3913 ?;}}\\listid9}}"
      "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}{\\listoverride\\listid9\\ls2}}"
      "{\\listtext 1.\\tab}\\pard\\ls1 One\\par{\\listtext 1.1)\\tab}\\pard\\ls1\\ilvl1 Sub\\par"
      "{\\listtext 2.\\tab}\\pard\\ls1 Two{\\footnote\\pard Note\\par} too\\par\\pard\\ls2 Dot\\par\\pard Plain\\par}";
  EXPECT_EQ(run(extract_rtf_text, rtf).text, "一、\tOne\n一.а)\tSub\n二、\tTwo too\n\u2022\tDot\nPlain\n\nNote\n");

  // .doc: format codes of the list table; a bullet level whose text holds
  // a number's placeholder shows no control character; a start of
  // 0xFFFFFFFF counts from 0.
  const std::vector<testing::DocParagraph> items = {{"x", 0, 1, 0}, {"y", 0, 1, 0}};
  // The level is made of its start, its number format code and its text, in which u'\0' marks the
  // place of the first level's number. Both items are on that level, so the second label shows the
  // step after the start.
  const auto doc_labels = [&](testing::DocListLevel level) {
    return run(extract_doc_text, testing::make_word97_doc_numbered(items, {{}}, level)).text;
  };
  EXPECT_EQ(doc_labels({1, 11, {u'\0', u'\u3001'}}), "一、 x\n二、 y\n");      // Japanese counting
  // Starting at 9 makes the second label 十, a character of its own for ten rather than two digits.
  EXPECT_EQ(doc_labels({9, 37, {u'\0'}}), "九 x\n十 y\n");                 // Chinese counting
  EXPECT_EQ(doc_labels({1, 58, {u'\0', u')'}}), "а) x\nб) y\n");               // Russian letters
  EXPECT_EQ(doc_labels({1, 23, {u'\0', u'\1', u'\uF0B7'}}), "\u2022 x\n\u2022 y\n");  // a bullet with placeholders
  EXPECT_EQ(doc_labels({-1, 0, {u'\0', u'.'}}), "0. x\n1. y\n");
  // The lowest 32-bit value must behave like -1 above: it counts from 0, and the second item still
  // gets 1.
  EXPECT_EQ(doc_labels({INT32_MIN, 0, {u'\0', u'.'}}), "0. x\n1. y\n");
}

TEST(DocumentText, SymbolFontsShowTheCharactersTheyDraw) {
  // RTF: bytes in the font named Symbol, whatever its character set, and
  // one as a private-use character; another symbol font keeps its bullet;
  // a SYMBOL field shows its stored result once.
  EXPECT_EQ(run(extract_rtf_text,
                "{\\rtf1{\\fonttbl{\\f1\\fcharset2 Symbol;}{\\f2\\fnil Symbol;}{\\f3\\fcharset2 Wingdings;}}"
                "p {\\f1 \\'a3} 0.05, {\\f2 a}{\\f1\\u61538\\'62} {\\f3\\'a7}"
                "{\\field{\\*\\fldinst SYMBOL 179 \\\\f \"Symbol\" \\\\s 12}{\\fldrslt\\f1 \\'b3}}\\par}").text,
            "p ≤ 0.05, αβ ▪≥\n");
  // .docx: runs in the Symbol font, w:sym characters, and SYMBOL fields
  // with no stored result.
  const Extracted docx = run(extract_docx_text, make_docx(
      R"(<w:p><w:r><w:t xml:space="preserve">p </w:t></w:r><w:r><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/>)"
      R"(</w:rPr><w:t>£</w:t></w:r><w:r><w:t xml:space="preserve"> 0.05, </w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F061"/>)"
      R"(<w:sym w:font="Arial" w:char="2264"/></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r>)"
      R"(<w:instrText xml:space="preserve"> SYMBOL 0x70 \f "Symbol" </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>SYMBOL 8364 \u</w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"));
  EXPECT_EQ(docx.text, "p ≤ 0.05, α≤π€\n\n");
  // .doc: a run in the Symbol font, a symbol inserted as such (a
  // placeholder with its font and glyph number), and a SYMBOL field with no
  // result.
  const std::string doc = testing::make_word97_doc_fonts(
      "p \xA3 0.05, ( \x13SYMBOL 165 \\f \"Symbol\"\x15", {"Arial", "Symbol"},
      {{2, 0}, {1, 1}, {7, 0}, {1, 1, 0xF061}, {30, -1}});
  // The runs are again lengths with a font index: "p " is 2, the byte A3 is 1 in Symbol, " 0.05, "
  // is 7. The "(" is only a placeholder and is replaced by glyph 0xF061 of its font, α. The
  // field's 165 is 0xA5, which Symbol draws as ∞.
  EXPECT_EQ(run(extract_doc_text, doc).text, "p ≤ 0.05, α ∞\n");
}

TEST(DocText, PiecesThatRepeatOneTextStopAtTheStreamSize) {
  // 4,800 characters claimed through 300 pieces over the same 16 bytes of a
  // 4,096-byte stream: no more characters are read than the stream holds.
  const std::string text = "abcdefghijklmno ";
  const Extracted e = run(extract_doc_text, testing::make_word97_doc_piece(text, 16, true, 300));
  // Reaching the limit ends the reading but does not make the document damaged.
  EXPECT_EQ(e.status, ExtractStatus::Done);
  EXPECT_EQ(e.text.size(), 4096u + 1);  // and the end of the subdocument's paragraph
  // Two copies in a row show that pieces over the same bytes are read again and not skipped as
  // repeats.
  EXPECT_TRUE(e.text.starts_with(text + text));
}

TEST(DocumentText, DamagedOrHostileInputIsRefused) {
  std::string encrypted = testing::make_word97_doc("secret");
  encrypted[1536 + 0x0B] |= 0x01;  // fEncrypted in the FIB, at the WordDocument stream's start
  // 20,000 groups are opened and none is closed, so the nesting has to be limited by the reader
  // itself.
  std::string deep = "{\\rtf1 ";
  deep += std::string(20000, '{');
  // Each row names its own extractor. The one row that expects Done is an OpenDocument text whose
  // package has styles but no content: it counts as an empty document, while a package of another
  // media type without content is damaged. A document type declaration is refused as such, even
  // though its entity is a single letter.
  const struct {
    const char* what;
    ExtractStatus (*extract)(std::string_view, PlainTextWriter&);
    std::string bytes;
    ExtractStatus want;
  } cases[] = {
      {"docx not a zip", extract_docx_text, "PK not really", ExtractStatus::Damaged},
      {"docx without its main part", extract_docx_text, testing::make_zip({{"other.xml", "<a/>"}}),
       ExtractStatus::Damaged},
      {"docx with a document type", extract_docx_text,
       testing::make_zip({{"word/document.xml", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><d>&e;</d>"}}),
       ExtractStatus::Damaged},
      {"docx cut in its XML", extract_docx_text,
       testing::make_zip({{"word/document.xml", "<w:document " + std::string(testing::kWordNs) + "><w:body><w:p>"}}),
       ExtractStatus::Damaged},
      {"odt without content", extract_odt_text, testing::make_zip({{"mimetype", "text/plain"}}),
       ExtractStatus::Damaged},
      {"odt of styles only", extract_odt_text,
       testing::make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"styles.xml", "<a/>"}}),
       ExtractStatus::Done},
      {"doc truncated", extract_doc_text, testing::make_word97_doc("cut").substr(0, 2000), ExtractStatus::Damaged},
      {"doc encrypted", extract_doc_text, encrypted, ExtractStatus::Damaged},
      {"rtf without its header", extract_rtf_text, "{\\rt nothing}", ExtractStatus::Damaged},
      {"rtf nested beyond reason", extract_rtf_text, deep, ExtractStatus::Damaged},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.extract, c.bytes).status, c.want) << c.what;
}

TEST(ZipArchive, InflationBeyondTheBudgetIsRefused) {
  const std::string zip = testing::make_zip({{"a.xml", std::string(5000, ' ')}, {"b.xml", std::string(5000, ' ')}});
  auto archive = ZipArchive::open(zip, 8000);
  // The archive is dereferenced below, so the test has to stop here if it did not open.
  ASSERT_TRUE(archive);
  size_t seen = 0;
  // The count runs on across all reads of the archive, which is how the last check can tell what
  // the refused entry delivered.
  const auto count = [&](std::string_view chunk) {
    seen += chunk.size();
    return true;
  };
  // The order of the reads matters: the first entry uses 5,000 of the 8,000 bytes, and the second,
  // of the same size, no longer fits in the 3,000 left.
  EXPECT_EQ(archive->read("a.xml", count), ZipRead::Done);
  EXPECT_EQ(archive->read("b.xml", count), ZipRead::TooLarge);  // the budget is the archive's, not the entry's
  EXPECT_EQ(archive->read("c.xml", count), ZipRead::Missing);
  // The total is still that of the first entry, so the refused one passed no bytes to the
  // callback.
  EXPECT_EQ(seen, 5000u);
}

}  // namespace
}  // namespace tovarin
