#pragma once

namespace tolvo::remote::main {

// The connector's language for the titles and labels it makes.
enum class DisplayLanguage { kEnglish, kKorean };

// The process-wide display language: English until start-up settles it.
DisplayLanguage display_language();

// Settles the display language; start-up calls it once, before any worker runs.
void set_display_language(DisplayLanguage language);

}  // namespace tolvo::remote::main
