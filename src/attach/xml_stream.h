// A streaming XML reader for the office formats' parts: the document is fed
// in chunks and its elements and character data go to a handler as they are
// parsed, so memory stays flat whatever the part's size. Names arrive split
// into namespace URI and local name, so that prefixes chosen by the writer
// do not matter.
//
// A document type declaration is refused: office parts have none, and
// refusing it leaves no room for entity expansion.
//
// Thread affinity: none; one reader per part.
#pragma once

#include <optional>
#include <string_view>

struct XML_ParserStruct;

namespace tovarin {

struct XmlName {
  std::string_view ns;  // empty for names without a namespace
  std::string_view local;
  bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
};

// Attributes as expat passes them: name, value, name, value, ..., null.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
  std::optional<std::string_view> get(std::string_view ns, std::string_view local) const;

 private:
  const char** pairs_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(XmlName name, const XmlAttributes& attributes) = 0;
  virtual void end(XmlName name) = 0;
  virtual void text(std::string_view utf8) = 0;
  // Asked after every call above; true ends the parse early, as a success.
  virtual bool done() const { return false; }
};

enum class XmlResult { Done, Stopped, Malformed };

class XmlStream {
 public:
  explicit XmlStream(XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Continue feeding while the answer is Done.
  XmlResult feed(std::string_view chunk);
  XmlResult finish();

 private:
  XmlResult parse(const char* data, size_t size, bool last);

  XML_ParserStruct* parser_;
  XmlHandler& handler_;
  bool refused_ = false;
  bool stopped_ = false;

  friend struct XmlCallbacks;
};

}  // namespace tovarin
