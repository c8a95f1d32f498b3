#include "common/storage/xml_printer.h"

#include <string>
#include <string_view>

namespace Storage {

namespace {

using Node = rapidxml::xml_node<char>;

// Bytes XML 1.0 has no character for (NUL and the other controls but tab,
// line feed and carriage return). Written raw they would make the document
// unreadable, so they go out as character references, which the reader decodes.
bool Unwritable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

void AppendReference(std::string& out, char c) {
  out += "&#";
  out += std::to_string(static_cast<unsigned char>(c));
  out += ';';
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (Unwritable(c)) {
      AppendReference(out, c);
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void AppendAttributes(std::string& out, const Node& node) {
  for (const auto* a = node.first_attribute(); a; a = a->next_attribute()) {
    out += ' ';
    out.append(a->name(), a->name_size());
    out += "=\"";
    AppendEscaped(out, std::string_view(a->value(), a->value_size()));
    out += '"';
  }
}

// Content holding the end marker "]]>" is split into adjacent sections on one
// line, which readers join again; a byte CDATA cannot hold stands between two
// sections as a character reference.
void AppendCData(std::string& out, std::string_view text) {
  bool open = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Unwritable(text[i])) {
      if (open) out += "]]>";
      open = false;
      AppendReference(out, text[i]);
      any = true;
      continue;
    }
    if (!open) out += "<![CDATA[";
    open = any = true;
    if (text.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>";
      i += 2;
      continue;
    }
    out += text[i];
  }
  if (!any) out += "<![CDATA[";
  if (open || !any) out += "]]>";
  out += '\n';
}

void PrintNode(std::string& out, const Node& node, int depth) {
  switch (node.type()) {
    case rapidxml::node_element: {
      out.append(std::size_t(depth), ' ');
      out += '<';
      out.append(node.name(), node.name_size());
      AppendAttributes(out, node);
      if (!node.first_node()) {
        out += "/>\n";
        break;
      }
      out += ">\n";
      for (const Node* child = node.first_node(); child; child = child->next_sibling())
        PrintNode(out, *child, depth + 1);
      out.append(std::size_t(depth), ' ');
      out += "</";
      out.append(node.name(), node.name_size());
      out += ">\n";
      break;
    }
    case rapidxml::node_cdata:
      AppendCData(out, std::string_view(node.value(), node.value_size()));
      break;
    case rapidxml::node_data:
      out.append(std::size_t(depth), ' ');
      AppendEscaped(out, std::string_view(node.value(), node.value_size()));
      out += '\n';
      break;
    case rapidxml::node_declaration:
      out.append(std::size_t(depth), ' ');
      out += "<?xml";
      AppendAttributes(out, node);
      out += "?>\n";
      break;
    default:
      break;  // the writers make no other kinds of node
  }
}

}  // namespace

void PrintXmlDocument(const Node& document, std::string& out) {
  for (const Node* n = document.first_node(); n; n = n->next_sibling()) PrintNode(out, *n, 0);
}

}  // namespace Storage
