#pragma once
// The copy of an SVG picture that the desktop may open: the file read as
// strict XML and written out again with only drawing elements and
// attributes, so that nothing in it can run (scripts, event attributes,
// animations that set links, foreign content) or fetch anything (links and
// style references other than to the picture's own parts). The received
// file stays as it came.
#include <string>
#include <string_view>

namespace mailbox {

// The copy, or empty with Why set when the file is no well-formed SVG
// (damaged XML, another character set than UTF-8, entities it does not
// define, no svg element at the root).
std::string SafeSvg(std::string_view svg, std::string& why);

// Writes SafeSvg of the file beside it ("x_view.svg" for "x.svg", the whole
// name kept for any other: "x.SVG_view.svg"), never over a file that is not
// such a copy; the copy's path, or empty with Why set.
std::string WriteSvgCopy(const std::string& path, std::string& why);

}  // namespace mailbox
