// How deep the elements of an XML text nest, found by a small scan before the
// TV information store hands the text to TinyXML, whose parser recurses once
// per level with no limit of its own. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace hid {

// The deepest nesting of elements in the text, as TinyXML's parser in its
// legacy mode would meet them: a root alone is 1, an empty text 0. Comments,
// CDATA sections, declarations, processing instructions, other "<!" and "<?"
// markup, quoted attribute values and end tags count for nothing; a
// self-closing tag counts for its own level only; an end tag outside any
// element is ignored. Where the text is not well formed, the parser stops at
// the fault and the count may go on past it, so the result is never lower
// than the depth the parser reaches. The scan ends at a zero byte, where the
// parser does.
std::size_t XmlNestingDepth(std::string_view text);

}  // namespace hid
