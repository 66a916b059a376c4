/*
 * Builds pa-data elements and two-slot lists in malloc blocks and frees them with free(), the way
 * the host does. test_pa_types is the zero-terminated pa-type list that both halves' tables point
 * to.
 */
#include "common.h"

#include <cstdlib>
#include <cstring>

#include "../lib/malloc-ptr.h"

krb5_preauthtype test_pa_types[] = { TEST_PA_TYPE, 0 };

krb5_pa_data *
make_pa (const char *contents, std::size_t len)
{
  // The host releases elements with free(), so they come from malloc.
  malloc_ptr<krb5_pa_data> pa (
      static_cast<krb5_pa_data *> (std::calloc (1, sizeof (krb5_pa_data))));
  if (!pa)
    return nullptr;
  // A one-byte block for len 0, so an empty element never fails as out of memory when malloc(0)
  // returns null.
  malloc_ptr<krb5_octet> copy (static_cast<krb5_octet *> (std::malloc (len > 0 ? len : 1)));
  if (!copy)
    return nullptr;
  if (len > 0)
    std::memcpy (copy.get (), contents, len);
  pa->magic = KV5M_PA_DATA;
  pa->pa_type = TEST_PA_TYPE;
  pa->length = static_cast<unsigned int> (len);
  pa->contents = copy.release ();
  return pa.release ();
}

krb5_pa_data **
make_pa_list (const char *contents, std::size_t len)
{
  // calloc zeroes slot 1, which is the list's terminator.
  malloc_ptr<krb5_pa_data *> list (
      static_cast<krb5_pa_data **> (std::calloc (2, sizeof (krb5_pa_data *))));
  if (!list)
    return nullptr;
  list.get ()[0] = make_pa (contents, len);
  if (!list.get ()[0])
    return nullptr;
  return list.release ();
}

void
free_pa (krb5_pa_data *pa)
{
  if (!pa)
    return;
  std::free (pa->contents);
  std::free (pa);
}

void
free_pa_list (krb5_pa_data **list)
{
  if (!list)
    return;
  // Stops at the first null slot, so a list without its terminator would be read past its end.
  for (krb5_pa_data **pa = list; *pa; ++pa)
    free_pa (*pa);
  std::free (list);
}
