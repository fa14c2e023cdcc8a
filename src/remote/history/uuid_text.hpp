#pragma once

#include <string_view>

namespace tolvo::remote::history {

// Whether the text is a UUID in one of its four usual forms, hexadecimal digits in either
// case: 32 digits; the hyphenated 8-4-4-4-12 form; that form in braces; that form after
// "urn:uuid:".
bool is_uuid_text(std::string_view text);

}  // namespace tolvo::remote::history
