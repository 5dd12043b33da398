/*
 * Runs an expat parser and passes its events to an XmlHandler. XmlStream registers itself as the
 * parser's user data, through which the static functions of XmlCallbacks find it again, call the
 * handler and note a stop or a refusal in its flags. parse looks at those flags before expat's
 * status, since a parser halted on purpose reports an error too. The flags are never cleared, so
 * later calls to feed or finish give the same answer without reaching expat.
 */
#include "attach/xml_stream.h"

#include <expat.h>

namespace tovarin {

namespace {

// Expat joins URI and local name with this character: "urn:a|p" splits into "urn:a" and "p".
constexpr char kNamespaceSeparator = '|';

XmlName split_xml_name(const char* name) {
  const std::string_view n(name);
  const size_t bar = n.find(kNamespaceSeparator);
  if (bar == std::string_view::npos) return {{}, n};
  return {n.substr(0, bar), n.substr(bar + 1)};
}

}  // namespace

std::optional<std::string_view> XmlAttributes::get(std::string_view ns, std::string_view local) const {
  // The views handed out point into expat's own strings, so a handler must copy what it keeps
  // beyond the start call.
  for (const char** a = pairs_; a && a[0]; a += 2) {
    if (split_xml_name(a[0]).is(ns, local)) return std::string_view(a[1]);
  }
  return std::nullopt;
}

struct XmlCallbacks {
  static XmlStream& self(void* data) { return *static_cast<XmlStream*>(data); }
  static void check_done(XmlStream& s) {
    if (!s.stopped_ && s.handler_.done()) {
      s.stopped_ = true;
      // Expat may still deliver a few events after this call, which is why each callback checks
      // stopped_ first.
      XML_StopParser(s.parser_, XML_FALSE);
    }
  }
  static void start(void* data, const XML_Char* name, const XML_Char** atts) {
    XmlStream& s = self(data);
    if (s.stopped_) return;
    s.handler_.start(split_xml_name(name), XmlAttributes(atts));
    check_done(s);
  }
  static void end(void* data, const XML_Char* name) {
    XmlStream& s = self(data);
    if (s.stopped_) return;
    s.handler_.end(split_xml_name(name));
    check_done(s);
  }
  static void text(void* data, const XML_Char* chars, int len) {
    XmlStream& s = self(data);
    if (s.stopped_) return;
    s.handler_.text(std::string_view(chars, static_cast<size_t>(len)));
    check_done(s);
  }
  static void doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    XmlStream& s = self(data);
    s.refused_ = true;
    XML_StopParser(s.parser_, XML_FALSE);
  }
};

XmlStream::XmlStream(XmlHandler& handler) : parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)), handler_(handler) {
  // Without a parser, every call to parse answers Malformed.
  if (!parser_) return;
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, XmlCallbacks::start, XmlCallbacks::end);
  XML_SetCharacterDataHandler(parser_, XmlCallbacks::text);
  XML_SetStartDoctypeDeclHandler(parser_, XmlCallbacks::doctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
  if (parser_) XML_ParserFree(parser_);
}

XmlResult XmlStream::parse(const char* data, size_t size, bool last) {
  if (!parser_ || refused_) return XmlResult::Malformed;
  if (stopped_) return XmlResult::Stopped;
  constexpr size_t kMaxPiece = 1 << 30;  // expat takes an int length
  while (size > kMaxPiece) {
    // Only the remainder after the loop carries the caller's last flag; 2.5 GiB goes in as two
    // full pieces and one half.
    const XmlResult r = parse(data, kMaxPiece, false);
    if (r != XmlResult::Done) return r;
    data += kMaxPiece;
    size -= kMaxPiece;
  }
  const XML_Status status = XML_Parse(parser_, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
  if (refused_) return XmlResult::Malformed;
  if (stopped_) return XmlResult::Stopped;
  return status == XML_STATUS_OK ? XmlResult::Done : XmlResult::Malformed;
}

XmlResult XmlStream::feed(std::string_view chunk) { return parse(chunk.data(), chunk.size(), false); }

// The empty final piece lets expat report a document that ends with elements still open.
XmlResult XmlStream::finish() { return parse(nullptr, 0, true); }

}  // namespace tovarin
