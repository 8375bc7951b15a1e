#include "common/xml_reader.hpp"

#include <pugixml.hpp>

#include "common/text.hpp"

namespace tessaly {

struct XmlPullReader::Impl {
  pugi::xml_document doc;
  bool had_error = false;
  pugi::xml_node next;                  // node to visit next; empty once a level is done
  std::vector<pugi::xml_node> stack;    // open elements, innermost last
  pugi::xml_node current;               // element the current event refers to
  std::string content;
};

XmlPullReader::XmlPullReader(std::string_view document) : impl_(std::make_unique<Impl>()) {
  // encoding_utf8 keeps the bytes as they are: files without a declaration are
  // Windows-1252 and must come back unchanged. The tree holds what was read before
  // any syntax error.
  pugi::xml_parse_result result =
      impl_->doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  impl_->had_error = !result;
  impl_->next = impl_->doc.first_child();
}

XmlPullReader::~XmlPullReader() = default;

XmlPullReader::Event XmlPullReader::Next() {
  Impl& s = *impl_;
  for (;;) {
    if (s.next) {
      pugi::xml_node node = s.next;
      switch (node.type()) {
        case pugi::node_element:
          s.stack.push_back(node);
          s.current = node;
          s.next = node.first_child();
          return Event::StartTag;
        case pugi::node_pcdata:
        case pugi::node_cdata:
          s.next = node.next_sibling();
          s.content = CollapseBlanks(node.value());
          if (s.content.empty()) continue;
          s.current = s.stack.empty() ? pugi::xml_node() : s.stack.back();
          return Event::Content;
        default:  // comments, declarations, processing instructions
          s.next = node.next_sibling();
          continue;
      }
    }
    if (s.stack.empty()) {
      s.current = pugi::xml_node();
      return Event::End;
    }
    s.current = s.stack.back();
    s.stack.pop_back();
    s.next = s.current.next_sibling();
    return Event::EndTag;
  }
}

std::string_view XmlPullReader::Name() const noexcept { return impl_->current.name(); }
const std::string& XmlPullReader::Content() const noexcept { return impl_->content; }
std::size_t XmlPullReader::Depth() const noexcept { return impl_->stack.size(); }
bool XmlPullReader::HadError() const noexcept { return impl_->had_error; }

std::string XmlPullReader::Attribute(std::string_view name) const {
  for (pugi::xml_attribute a : impl_->current.attributes())
    if (name == a.name()) return a.value();
  return {};
}

std::string XmlPullReader::AttributeNoCase(std::string_view name) const {
  for (pugi::xml_attribute a : impl_->current.attributes())
    if (IEquals(name, a.name())) return a.value();
  return {};
}

}  // namespace tessaly
