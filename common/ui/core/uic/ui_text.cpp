/*
 * Turns the text form of a UI description into stream bytes and back. Compiling goes line by line:
 * Tokenize splits the line, then the single-letter tag decides how many operands must follow and
 * how they are appended. Dumping pulls records from CUIRecordReader and writes one indented line
 * for each, with Word and Quote producing escapes that Tokenize understands. Both directions keep
 * a stack of open "p" records and ask UIValueRefusal about integers, so they share the limits on
 * nesting and values. On failure the output is emptied and the error names a line or an offset.
 */
#include "common/ui/core/uic/ui_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/ui/core/ui_records.h"

namespace vrn::uic {

namespace {

// Counting the carriage return as blank lets lines ending in CR LF compile like those ending in
// LF. The newline is absent because lines are split before this is asked.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The flag outlives the quotes themselves: a quoted "q" must not pass for a tag, nor a quoted "5"
// for a number, though the text is the same.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits one line into tokens up to a comment; false with a message on a broken quoted text.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // A # starts a comment only where a token could begin; inside a bare word, as in A#1, it is an
    // ordinary character.
    if (i >= line.size() || line[i] == '#') return true;
    Token token;
    if (line[i] != '"') {
      while (i < line.size() && !IsBlank(line[i])) token.text.push_back(line[i++]);
      tokens.push_back(std::move(token));
      continue;
    }
    token.quoted = true;
    ++i;
    for (;;) {
      // A quoted text has to close on its own line; a line break inside it is written as \n.
      if (i >= line.size()) {
        error = "unterminated text";
        return false;
      }
      char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        token.text.push_back(c);
        continue;
      }
      // A backslash as the last character has nothing to escape, and this test keeps the next read
      // inside the line.
      if (i >= line.size()) {
        error = "unterminated text";
        return false;
      }
      char e = line[i++];
      if (e == '"' || e == '\\') {
        token.text.push_back(e);
      } else if (e == 'n') {
        token.text.push_back('\n');
      } else if (e == 'x' && i + 2 <= line.size() && HexDigit(line[i]) >= 0 && HexDigit(line[i + 1]) >= 0) {
        // Both digits were checked to exist and be valid before being read: \x41 gives 4 * 16 + 1
        // = 65, the letter A.
        token.text.push_back(static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
        i += 2;
      } else {
        error = e == 'x' ? "\\x needs two hexadecimal digits" : fmt::format("unknown escape \\{}", e);
        return false;
      }
    }
    // Refuses "a"b instead of splitting it into two tokens. A comment may follow the closing quote
    // directly.
    if (i < line.size() && !IsBlank(line[i]) && line[i] != '#') {
      error = "a quoted text runs into the next word";
      return false;
    }
    // Zero ends a text in the stream, so one inside, for example from \x00, would cut it short and
    // shift the records after it.
    if (token.text.find('\0') != std::string::npos) {
      error = "a text cannot hold a zero byte";
      return false;
    }
    tokens.push_back(std::move(token));
  }
}

// A decimal number with an optional minus sign, inside [low, high].
std::optional<std::int64_t> ParseNumber(const Token& token, std::int64_t low, std::int64_t high) {
  const std::string& s = token.text;
  if (token.quoted || s.empty()) return std::nullopt;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  // The limit is the larger of the two magnitudes. For signed 32-bit values it is 2147483648, so
  // the digits of -2147483648 get through the loop, and the range check at the end still refuses
  // the positive number.
  const std::int64_t limit = std::max(high, -low);
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
    if (value > limit) return std::nullopt;  // stops long before the 64 bits overflow
  }
  if (s[0] == '-') value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Low byte first, the order CUIRecordReader::ReadU32 expects: 59 is written as 3B 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The length of the UTF-8 sequence that starts at i, 0 when the bytes there are not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // C0, C1 and anything above F4 never begin a valid sequence, and a continuation byte cannot
  // begin one either.
  const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  // These second bytes pass the general test but are still not UTF-8: after E0 and F0 they would
  // be overlong forms, after ED surrogates, and after F4 code points above 10FFFF.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
    return 0;
  return n;
}

// Keeps valid UTF-8 readable and escapes other bytes outside printable ASCII, so the text survives
// Tokenize unchanged. The pair C3 A9 is copied as it is, a lone C3 becomes \xC3 and a tab becomes
// \x09.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (std::size_t n = c >= 0x80 ? Utf8Length(s, i) : 0; n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    } else {
      out += fmt::format("\\x{:02X}", c);
    }
    ++i;
  }
  return out + "\"";
}

// Names and class names stand bare when they are one plain word.
std::string Word(std::string_view s) {
  // An empty name must be quoted or its token would vanish from the line, and a leading # would
  // turn the rest into a comment.
  bool bare = !s.empty() && s[0] != '#';
  for (char c : s) bare = bare && c > 0x20 && c < 0x7F && c != '"' && c != '\\';
  return bare ? std::string(s) : Quote(s);
}

}  // namespace

bool CompileUIText(std::string_view text, std::string& bytes, std::string& error) {
  bytes.clear();
  error.clear();
  std::vector<std::size_t> openPushes;  // lines of the "p" records not yet closed
  std::optional<std::size_t> endLine;
  std::vector<Token> tokens;
  std::size_t lineNo = 0;
  auto fail = [&](std::size_t line, const std::string& message) {
    error = fmt::format("line {}: {}", line, message);
    bytes.clear();
    return false;
  };
  while (!text.empty() || lineNo == 0) {
    ++lineNo;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Once the last newline is removed nothing is left, so it does not count as starting another
    // line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string message;
    if (!Tokenize(line, tokens, message)) return fail(lineNo, message);
    if (tokens.empty()) {
      if (text.empty()) break;
      continue;
    }
    // Tested after the check for empty lines, which is why blank lines and comments may follow the
    // q.
    if (endLine) return fail(lineNo, fmt::format("records after the end record q of line {}", *endLine));
    const Token& tag = tokens[0];
    const std::size_t operands = tokens.size() - 1;
    auto arity = [&](std::size_t n, const char* shape) {
      if (operands == n) return true;
      message = fmt::format("\"{}\" takes {}", tag.text, shape);
      return false;
    };
    // One unquoted character is required, so the switch can look at the first character alone.
    if (tag.quoted || tag.text.size() != 1) return fail(lineNo, fmt::format("unknown record \"{}\"", tag.text));
    switch (tag.text[0]) {
      case '[':
        if (!arity(2, "a name and a class name")) return fail(lineNo, message);
        bytes.push_back(vrn::ui::kTagCreate);
        bytes += tokens[1].text;
        bytes.push_back('\0');
        bytes += tokens[2].text;
        bytes.push_back('\0');
        break;
      case ']':
      case 'p':
      case 'o':
      case 'q':
        if (!arity(0, "nothing")) return fail(lineNo, message);
        if (tag.text[0] == 'p') {
          if (openPushes.size() >= kMaxUINesting)
            return fail(lineNo, fmt::format("\"p\" nests deeper than {} levels", kMaxUINesting));
          openPushes.push_back(lineNo);
        }
        if (tag.text[0] == 'o') {
          if (openPushes.empty()) return fail(lineNo, "\"o\" without an open \"p\"");
          openPushes.pop_back();
        }
        if (tag.text[0] == 'q') {
          // The innermost open "p" is the one named, being the last on the stack.
          if (!openPushes.empty())
            return fail(openPushes.back(), fmt::format("\"p\" is not closed by an \"o\" before the q of line {}",
                                                       lineNo));
          endLine = lineNo;
        }
        bytes.push_back(tag.text[0]);
        break;
      case 'i':
      case 's': {
        const bool isInt = tag.text[0] == 'i';
        if (!arity(2, isInt ? "an id and a value" : "an id and a quoted text")) return fail(lineNo, message);
        const std::optional<std::int64_t> id = ParseNumber(tokens[1], 0, 0xFFFFFFFFLL);
        if (!id) return fail(lineNo, fmt::format("the id \"{}\" is no number from 0 to 4294967295", tokens[1].text));
        // Tag and id are appended before the operand is checked; if that fails, the fail helper
        // clears the partial record with the rest.
        bytes.push_back(tag.text[0]);
        PutU32(bytes, static_cast<std::uint32_t>(*id));
        if (isInt) {
          const std::optional<std::int64_t> value = ParseNumber(tokens[2], INT32_MIN, INT32_MAX);
          if (!value)
            return fail(lineNo, fmt::format("the value \"{}\" is no signed 32-bit number", tokens[2].text));
          if (const std::string why = UIValueRefusal(static_cast<std::uint32_t>(*id), static_cast<std::int32_t>(*value));
              !why.empty())
            return fail(lineNo, why);
          PutU32(bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(*value)));
        } else {
          if (!tokens[2].quoted) return fail(lineNo, "the text of \"s\" is written in double quotes");
          bytes += tokens[2].text;
          bytes.push_back('\0');
        }
        break;
      }
      default: return fail(lineNo, fmt::format("unknown record \"{}\"", tag.text));
    }
    if (text.empty()) break;
  }
  if (!endLine) return fail(lineNo, "the text ends without the end record q");
  return true;
}

bool DumpUIBytes(std::span<const unsigned char> bytes, std::string& text, std::string& error) {
  text.clear();
  error.clear();
  vrn::ui::CUIRecordReader reader(bytes);
  vrn::ui::UIRecord record;
  // Equals the number of open pushes and sets the indent. The flag below adds one step for
  // properties between "[" and "]": at depth 1 inside a control they are indented by four spaces.
  std::size_t depth = 0;
  bool inControl = false;
  std::vector<std::size_t> openPushes;
  auto fail = [&](std::size_t offset, const std::string& message) {
    error = fmt::format("offset 0x{:X}: {}", offset, message);
    text.clear();
    return false;
  };
  auto put = [&](std::size_t indent, const std::string& line) {
    text.append(indent * 2, ' ');
    text += line;
    text += '\n';
  };
  for (;;) {
    switch (reader.Next(record)) {
      case vrn::ui::UIReadResult::kEndOfData:
        return fail(reader.Position(), "the stream ends without the end record q");
      case vrn::ui::UIReadResult::kUnknownTag:
        return fail(record.offset, fmt::format("unknown record tag 0x{:02X}", record.tag));
      case vrn::ui::UIReadResult::kTruncated:
        return fail(record.offset, fmt::format("the \"{}\" record is cut short", static_cast<char>(record.tag)));
      case vrn::ui::UIReadResult::kRecord: break;
    }
    switch (record.tag) {
      case vrn::ui::kTagCreate:
        put(depth, "[ " + Word(record.name) + " " + Word(record.className));
        inControl = true;
        break;
      case vrn::ui::kTagInt:
        // Refused here as well, so that the dumper does not write a line the compiler would turn
        // down.
        if (const std::string why = UIValueRefusal(record.id, record.value); !why.empty())
          return fail(record.offset, why);
        put(depth + inControl, fmt::format("i {} {}", record.id, record.value));
        break;
      case vrn::ui::kTagString:
        put(depth + inControl, fmt::format("s {} {}", record.id, Quote(record.name)));
        break;
      case vrn::ui::kTagAdd:
        put(depth, "]");
        inControl = false;
        break;
      case vrn::ui::kTagPush:
        // The builder stops at this depth: deeper, the indents alone grow with the square of the records.
        if (openPushes.size() >= kMaxUINesting)
          return fail(record.offset, fmt::format("\"p\" nests deeper than {} levels", kMaxUINesting));
        // The indent grows after the "p" is written and shrinks before the "o" is, which puts both
        // in the same column.
        put(depth++, "p");
        openPushes.push_back(record.offset);
        inControl = false;
        break;
      case vrn::ui::kTagPop:
        if (openPushes.empty()) return fail(record.offset, "\"o\" without an open \"p\"");
        openPushes.pop_back();
        put(--depth, "o");
        inControl = false;
        break;
      case vrn::ui::kTagEnd:
        if (!openPushes.empty()) return fail(openPushes.back(), "\"p\" is not closed before the end record");
        // The reader has already moved past the q, so its position must equal the length.
        if (reader.Position() != bytes.size())
          return fail(reader.Position(), "data follows the end record");
        put(0, "q");
        return true;
    }
  }
}

}  // namespace vrn::uic
