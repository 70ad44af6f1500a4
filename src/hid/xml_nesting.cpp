// The nesting scan. It follows TinyXML's legacy-mode reading wherever that
// decides what is markup: a scan that took text for a comment, say, where the
// parser sees elements, would miss levels that the parser then recurses into.
#include "hid/xml_nesting.h"

#include <algorithm>
#include <cctype>

namespace hid {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// In the legacy mode every byte above 126 counts as a letter.
bool IsLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalpha(u) != 0;
}

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  const std::string_view part = text.substr(at, prefix.size());
  return part.size() == prefix.size() && std::equal(part.begin(), part.end(), prefix.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The position just past `end` searched from `at`, or the end of the text.
std::size_t After(std::string_view text, std::size_t at, std::string_view end) {
  const std::size_t found = text.find(end, at);
  return found == kNone ? text.size() : found + end.size();
}

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// A character reference "&#...;" or "&#x...;" as the parser reads it: from
// the '&' to the first ';', accepted when the characters just before the ';'
// back to the nearest '#' (or 'x') are digits, whatever comes between. The
// position past the reference, or kNone where the parser would not take it
// (it then stops reading the document there).
std::size_t CharacterReferenceEnd(std::string_view text, std::size_t amp) {
  if (!StartsWith(text, amp, "&#") || amp + 2 >= text.size()) return kNone;
  const bool hex = text[amp + 2] == 'x';
  const std::size_t semicolon = text.find(';', amp + (hex ? 3 : 2));
  if (semicolon == kNone) return kNone;
  for (std::size_t k = semicolon - 1; text[k] != (hex ? 'x' : '#'); --k) {
    const auto u = static_cast<unsigned char>(text[k]);
    if (!(hex ? std::isxdigit(u) : std::isdigit(u))) return kNone;
  }
  return semicolon + 1;
}

// Text read up to the first `stop` character outside a character reference:
// element text (stop '<') and quoted attribute values. The position of that
// character, or the end of the text.
std::size_t TextEnd(std::string_view text, std::size_t at, char stop) {
  while (at < text.size() && text[at] != stop) {
    const std::size_t reference = text[at] == '&' ? CharacterReferenceEnd(text, at) : kNone;
    at = reference == kNone ? at + 1 : reference;
  }
  return at;
}

// A start tag from its name on: quoted values are read as text, the first
// '>' outside them ends it, and "/>" closes the element at once.
std::size_t SkipStartTag(std::string_view text, std::size_t at, bool* selfClosing) {
  char previous = '\0';
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>') {
      *selfClosing = previous == '/';
      return at + 1;
    }
    at = (c == '"' || c == '\'') ? TextEnd(text, at + 1, c) + 1 : at + 1;
    previous = c;
  }
  return text.size();
}

// One "version", "encoding" or "standalone" part of a declaration: the name,
// '=' and a quoted or bare value. kNone where the parser stops on it.
std::size_t SkipDeclarationPart(std::string_view text, std::size_t at) {
  while (at < text.size() && IsNameChar(text[at])) ++at;
  at = SkipSpace(text, at);
  if (at >= text.size() || text[at] != '=') return kNone;
  at = SkipSpace(text, at + 1);
  if (at >= text.size()) return kNone;
  const char quote = text[at];
  if (quote == '"' || quote == '\'') {
    const std::size_t end = TextEnd(text, at + 1, quote);
    return end < text.size() ? end + 1 : kNone;
  }
  while (at < text.size() && !IsSpace(text[at]) && text[at] != '/' && text[at] != '>') {
    if (text[at] == '"' || text[at] == '\'') return kNone;
    ++at;
  }
  return at;
}

// A declaration after its "<?xml": it ends at the first '>' between its
// parts; a word that is not one of the three parts is passed over up to white
// space or '>'.
std::size_t SkipDeclaration(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == '>') return at + 1;
    at = SkipSpace(text, at);
    if (StartsWithNoCase(text, at, "version") || StartsWithNoCase(text, at, "encoding") ||
        StartsWithNoCase(text, at, "standalone")) {
      at = SkipDeclarationPart(text, at);
      if (at == kNone) return text.size();
    } else {
      while (at < text.size() && text[at] != '>' && !IsSpace(text[at])) ++at;
    }
  }
  return text.size();
}

}  // namespace

std::size_t XmlNestingDepth(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t at = text.find('<');
  while (at < text.size()) {
    std::size_t next;
    if (StartsWithNoCase(text, at, "<?xml")) {
      next = SkipDeclaration(text, at + 5);
    } else if (StartsWith(text, at, "<!--")) {
      next = After(text, at + 4, "-->");
    } else if (StartsWith(text, at, "<![CDATA[")) {
      next = After(text, at + 9, "]]>");
    } else if (StartsWith(text, at, "</")) {
      next = After(text, at + 2, ">");
      if (depth > 0) --depth;
    } else if (at + 1 < text.size() && (IsLetter(text[at + 1]) || text[at + 1] == '_')) {
      bool selfClosing = false;
      next = SkipStartTag(text, at + 1, &selfClosing);
      deepest = std::max(deepest, depth + 1);
      if (!selfClosing) ++depth;
    } else {
      // "<!DOCTYPE", "<?pi", "< " and the like: up to the first '>'.
      next = After(text, at + 1, ">");
    }
    // Inside an element, text runs to the next '<' outside a character reference.
    next = depth > 0 ? TextEnd(text, next, '<') : text.find('<', next);
    at = next;
  }
  return deepest;
}

}  // namespace hid
