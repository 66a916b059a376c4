/*
 * Generates the two test locales with localedef into a scratch directory once per process, and
 * points the C library at them through LOCPATH when switching locales.
 */
#include "locales.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "process.h"

namespace testsupport {

namespace {

struct GeneratedLocales {
  std::unique_ptr<TempDir> dir;
  std::string path;

  GeneratedLocales ()
  {
    dir = std::make_unique<TempDir> ();
    bool ok = true;
    // Each spec holds the source locale, the charmap and the output name; if any localedef fails,
    // path stays empty and use_locale relies on the system's locales.
    for (const char *spec : { "en_US UTF-8 en_US.UTF-8", "zh_CN GB18030 zh_CN.GB18030" }) {
      char input[16], charmap[16], name[32];
      sscanf (spec, "%15s %15s %31s", input, charmap, name);
      RunOptions options;
      options.timeout = 300;
      auto r = run ({ "localedef", "-i", input, "-f", charmap, *dir / name }, options);
      if (r.status != 0)
        ok = false;
    }
    if (ok)
      path = dir->path ();
  }
};

}  // namespace

const std::string &
generated_locales ()
{
  // As a function-local static, localedef runs only on the first call and the directory lives
  // until exit.
  static GeneratedLocales locales;
  return locales.path;
}

bool
use_locale (const char *name)
{
  const std::string &dir = generated_locales ();
  if (!dir.empty ())
    setenv ("LOCPATH", dir.c_str (), 1);
  bool ok = setlocale (LC_ALL, name) != nullptr;
  if (!ok) {
    // The built-in locales are found without the search path.
    unsetenv ("LOCPATH");
    ok = setlocale (LC_ALL, name) != nullptr;
  }
  return ok;
}

}  // namespace testsupport
