// Texts from outside (file names, and error texts that quote them) made
// safe to print and to show.
#pragma once

#include <glib.h>

namespace sero_viewer {

// Returns a new copy of TEXT with every control character written as
// \xHH (ESC as \x1b) and every byte that is not part of valid UTF-8 as
// \xHH, so that nothing in it can steer a terminal or break a label.
gchar *escape_controls (const gchar *text);

}  // namespace sero_viewer
