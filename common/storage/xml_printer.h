// The printed layout of settings documents: one node per line, LF line ends,
// one space of indentation per level, CDATA sections at column 0, attribute
// values in double quotes with & < > " escaped.
#pragma once

#include <string>

#include <rapidxml.hpp>

namespace Storage {

void PrintXmlDocument(const rapidxml::xml_node<char>& document, std::string& out);

}  // namespace Storage
