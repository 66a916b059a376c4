// Locales that a test run makes for itself, for code whose output depends
// on the character set (quoting marks, multibyte characters).
#pragma once

#include <string>

namespace testsupport {

// A directory holding the locales en_US.UTF-8 and zh_CN.GB18030, generated
// on first use; empty when they cannot be generated here. Switch to one
// with use_locale.
const std::string &generated_locales ();

// Sets the whole locale to NAME (looking in the generated locales too) and
// returns whether that worked.
bool use_locale (const char *name);

}  // namespace testsupport
