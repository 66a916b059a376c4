#include "copy-options.h"

void
cp_options_default (struct cp_options *x)
{
  *x = cp_options {};
}
