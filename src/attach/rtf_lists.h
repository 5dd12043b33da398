// The list definitions of an RTF document: its list table ({\*\listtable
// {\list {\listlevel \levelnfc0 \levelstartat1 {\leveltext \'02\'00.;} ...}
// \listid7} ...}) and its override table ({\*\listoverridetable
// {\listoverride \listid7 \ls1} ...}), read into the lists of a Word
// document, whose paragraphs name them the same way (\ls1 \ilvl0).
#pragma once

#include <string_view>

#include "attach/word_lists.h"

namespace tovarin {

// Each argument is the text of its table's group, after the group's
// destination word; a table not given is empty. What cannot be read is
// left out.
WordLists read_rtf_lists(std::string_view list_table, std::string_view override_table);

}  // namespace tovarin
