#pragma once

#include <string>
#include <string_view>

namespace lumarth::mail {

// Readable text of an HTML body: the text of the document with line breaks where blocks, rows and
// breaks were, without scripts, styles or the title.
std::string html_to_text(std::string_view html);

}  // namespace lumarth::mail
