// The text form of UI description streams, for writing and reading them by
// hand: one record per line, indentation free, "#" starts a comment.
//   [ NAME CLASS        create (NAME and CLASS bare, or quoted to hold blanks)
//   ]  p  o  q          add, push, pop, end
//   i ID VALUE          integer property (ID 0..4294967295, VALUE a signed 32-bit number)
//   s ID "TEXT"         text property (UTF-8; escapes \" \\ \n \xHH)
// The dump of a stream compiles back to the same bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vrn::uic {

// The bytes of the text; false with a message naming the line when the text is not a whole stream: an
// unknown record, a number out of range, "o" without "p", "p" without "o", no "q", or records after it.
bool CompileUIText(std::string_view text, std::string& bytes, std::string& error);

// The text of the bytes, in the layout the dump always uses; false with a message naming the offset of the
// first record that the compiler would not write back.
bool DumpUIBytes(std::span<const unsigned char> bytes, std::string& text, std::string& error);

}  // namespace vrn::uic
