#include "attach/document_text.h"
namespace tovarin {
ExtractStatus extract_doc_text(std::string_view, PlainTextWriter&) { return ExtractStatus::Damaged; }
}
