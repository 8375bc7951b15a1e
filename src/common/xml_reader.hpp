#pragma once
// A pull reader over an XML document: start tags, end tags and content parts in
// document order, where a content part carries the name and attributes of the element
// that encloses it. Built for settings files written by hand or by older editors: it
// never throws, keeps everything read before a syntax error, takes a stray "&" as
// text, and keeps the bytes of values as they are (Windows-1252 files stay so).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class XmlPullReader {
 public:
  enum class Event { StartTag, EndTag, Content, End };

  /** Parses document; the reader keeps its own copy. */
  explicit XmlPullReader(std::string_view document);
  ~XmlPullReader();
  XmlPullReader(const XmlPullReader&) = delete;
  XmlPullReader& operator=(const XmlPullReader&) = delete;

  /** Moves to the next event. */
  Event Next();

  /** Element name of a tag, or of the element enclosing a content part. */
  std::string_view Name() const noexcept;
  /** The content part, trimmed, with inner runs of blanks and line breaks made one blank. */
  const std::string& Content() const noexcept;
  /** Attribute of the current element, matched exactly; empty when absent. */
  std::string Attribute(std::string_view name) const;
  /** Attribute of the current element, matched ignoring case; empty when absent. */
  std::string AttributeNoCase(std::string_view name) const;
  /** Nesting depth of the current element (the root is 1). */
  std::size_t Depth() const noexcept;
  /** True when the document was not well-formed (what came before the error is read). */
  bool HadError() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaly
