// The nesting scan that guards TinyXML's recursive parser: a table of texts
// with their depths (markup that holds no levels, and markup that must not
// hide levels from the scan), and generated texts read by TinyXML itself,
// which must never reach deeper than the scan says.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstddef>
#include <random>
#include <string>

#include "hid/xml_nesting.h"
#include "tv_info_store_fixture.h"

namespace {

using tv_info_testing::Repeated;

TEST(XmlNestingTest, DepthOfTexts) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"text only", "no markup here", 0},
      {"a root alone", "<tv_basicinfo/>", 1},
      {"an empty root", "<tv_basicinfo></tv_basicinfo>", 1},
      {"the store's basic document",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tv_basicinfo>\n    <id>P1</id>\n    <hardware>\n"
       "        <cpu>A73</cpu>\n        <ram />\n    </hardware>\n</tv_basicinfo>\n",
       3},
      {"siblings do not add up", "<r>" + Repeated("<u><on>1</on><off>2</off></u>", 50) + "</r>", 3},
      {"unclosed start tags", "<r>" + Repeated("<a>", 40000), 40001},
      {"a self-closing tag counts its own level", "<r><a><b/></a></r>", 3},
      {"a self-closing tag with a value", "<r><a b=\"x\"/><a b=x/></r>", 2},
      {"end tags never go below the top", "</x></x></x><r><a></a></r>", 2},
      {"stray end tags inside", "<r></x></x><a><b></b></a>", 2},
      {"a comment holds no levels", "<r><!-- <a><b><c> --></r>", 1},
      {"an unclosed comment", "<r><!-- <a><b><c>", 1},
      {"a '>' inside a comment", "<r><!-- > <a> --><a></a></r>", 2},
      {"CDATA holds no levels", "<r><![CDATA[<a><b><c>]]></r>", 1},
      {"CDATA with '>' and ']'", "<r><![CDATA[>]>]]<a>]]><a/></r>", 2},
      {"a processing instruction ends at its first '>'", "<r><?pi <a> ?><b/></r>", 2},
      {"a DOCTYPE ends at its first '>'", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r/>", 1},
      {"'<' before no name", "<r>< a><b/></r>", 2},
      {"a quoted '>' and '/>' are values", "<r><a b=\"/>\"><c d='>'><e/></c></a></r>", 4},
      {"a quoted comment opener is a value", "<r a=\"<!--\"><b><c/></b></r>", 3},
      {"a declaration inside an element", "<r><?xml version=\"1.0\"?><a/></r>", 2},
      {"a declaration's quoted value holds '>'", "<?xml version=\"><!--\" ?><r><a/></r>", 2},
      {"a declaration's other words end at '>'", "<?xml foo=\"<!--><r><a/></r>", 2},
      {"the declaration read without a space", "<?xmlversion=&#><r><a/></r>", 2},
      {"upper-case declaration", "<?XML version=\"1.0\"?><r/>", 1},
      // A character reference runs to the first ';', whatever lies between:
      // what a scan would take for a comment is text to the parser.
      {"a reference over a comment opener in text", "<r>&#x<!--x41;<a><b/></a>--></r>", 3},
      {"a reference over a quote in a value", "<r b=\"&#x\"><!--\"x41;\"><a><b/></a>--></r>", 3},
      {"a reference over a quote in a declaration", "<?xml version=\"&#x\"><!--\"x41;\" ?><r><a/></r>", 2},
      {"a decimal reference over a CDATA opener", "<r>&#<![CDATA[#65;<a/>]]></r>", 2},
      {"a reference the parser refuses", "<r>&#x<!--zz;<a><b/></a>--></r>", 1},
      {"high bytes are letters", "<r><\xB5\xE7><\xCA\xD3/></\xB5\xE7></r>", 3},
      {"underscore names", "<_r><_a/></_r>", 2},
      {"the scan ends at a zero byte", std::string("<r>\0<a><b><c>", 13), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.depth, hid::XmlNestingDepth(c.text));
  }
}

// The deepest element of what TinyXML built; what it read before a fault in
// the text stays in the tree, so this is the depth its recursion reached.
std::size_t TreeDepth(const TiXmlNode& node) {
  std::size_t deepest = 0;
  for (const TiXmlElement* e = node.FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    deepest = std::max(deepest, TreeDepth(*e) + 1);
  }
  return deepest;
}

// Texts from fragments of every kind of markup, well formed or not, read
// the way the store reads its files: the scan never says less than the
// parser reached.
TEST(XmlNestingTest, NeverShallowerThanTinyXml) {
  const char* fragments[] = {"<a>", "</a>", "<b/>", "<c d=\"", "\"", "'", ">", "/>", "<!--", "-->", "<![CDATA[",
                             "]]>", "<?xml", " version=", "<?pi", "<!X", "&#x", "&#", "x41;", "65;", ";", "#", "&amp;",
                             " ", "\n", "text", "=", "<", "</b>", "<e f='v'>"};
  std::mt19937 random(20240506);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  const bool condense = TiXmlBase::IsWhiteSpaceCondensed();
  TiXmlBase::SetCondenseWhiteSpace(false);
  for (int round = 0; round < 20000; ++round) {
    std::string text = "<r>";
    for (int n = length(random); n > 0; --n) text += fragments[pick(random)];
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    const std::size_t reached = TreeDepth(doc);
    const std::size_t scanned = hid::XmlNestingDepth(text);
    if (scanned < reached) {
      ADD_FAILURE() << "scan " << scanned << " < parser " << reached << " for: " << text;
      break;
    }
  }
  TiXmlBase::SetCondenseWhiteSpace(condense);
}

}  // namespace
