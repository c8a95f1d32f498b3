// The printed layout of settings documents: one node per line, LF line ends,
// one space of indentation per level, CDATA sections at column 0, attribute
// values in double quotes with & < > " escaped. Control bytes XML 1.0 cannot
// carry (all below 0x20 but tab, LF and CR) are written as character
// references ("&#1;"), inside content between two CDATA sections.
#pragma once

#include <string>

#include <rapidxml.hpp>

namespace Storage {

void PrintXmlDocument(const rapidxml::xml_node<char>& document, std::string& out);

}  // namespace Storage
