#pragma once
// The Markdown a note file holds: written so that any CommonMark renderer (GitHub's
// flavour included) shows every character of the text as it was typed or heard, line
// for line, while the file still reads as the plain text in an editor.

#include <string>
#include <string_view>

namespace pallimor {

// Lines end at "\n", "\r\n" or a lone "\r" (as Markdown reads them) and are written with
// "\n". Within a line:
// - "\", "`", "*", "_", "[", "]", "<", "~" and "|" are always backslash-escaped, and "&"
//   where it would start a character reference ("&amp;", "&#38;");
// - a first "#", ">", "-", "+" or "=", or the "." or ")" of a leading number followed by a
//   space or the end ("1. "), is escaped so it starts no block;
// - spaces and tabs at either end of the line become character references, which
//   Markdown neither strips nor reads as indentation or a line break.
// A line followed by a non-empty one ends in "\" (a hard line break); an empty line stays
// empty and so separates paragraphs (a run of them renders as one gap).
std::string noteMarkdown(std::string_view text);

}  // namespace pallimor
