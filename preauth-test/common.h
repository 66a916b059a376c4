// The pa-data format shared by the client and KDC halves of the test
// mechanism, the helpers that build and release elements of it, and the
// part of the hosts' tables that both halves fill alike.
#pragma once

#include <krb5/krb5.h>
#include <krb5/plugin.h>

#include <cstddef>
#include <memory>
#include <string_view>

// The only pa-type either half offers or accepts.
inline constexpr krb5_preauthtype TEST_PA_TYPE = -123;
// Key usage of the method data encrypted in the reply key.
inline constexpr krb5_keyusage TEST_KEY_USAGE = 1024;

// Returns a new element of type TEST_PA_TYPE holding a copy of the
// contents (a block of at least one byte, also when len is 0), allocated
// so that the host can free it; null when memory is exhausted.
krb5_pa_data *make_pa (const char *contents, std::size_t len);

// Returns a new null-terminated two-slot list holding make_pa of the
// contents, for the host to free; null when memory is exhausted.
krb5_pa_data **make_pa_list (const char *contents, std::size_t len);

// Releases an element made by make_pa, or a null-terminated list made by
// make_pa_list, the way the host would (free() on every block).
void free_pa (krb5_pa_data *pa);
void free_pa_list (krb5_pa_data **list);

// A unique_ptr deleter that hands the pointer to Release.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator() (T *pointer) const
  {
    Release (pointer);
  }
};

// Own what make_pa and make_pa_list return until the host takes it.
using pa_ptr = std::unique_ptr<krb5_pa_data, ReleaseWith<free_pa>>;
using pa_list_ptr = std::unique_ptr<krb5_pa_data *, ReleaseWith<free_pa_list>>;

// The pa-types list of both halves' tables.
extern krb5_preauthtype test_pa_types[];

// The bytes of an element.
inline std::string_view
contents_of (const krb5_pa_data *pa)
{
  return { reinterpret_cast<const char *> (pa->contents), pa->length };
}

// The host's table of minor version 1 for a mechanism named "test" with
// test_pa_types and no flags function, or null when the host's major
// version is not 1. The caller fills in its operations.
template <typename Vtable>
Vtable
test_vtable (int maj_ver, krb5_plugin_vtable vtable)
{
  if (maj_ver != 1)
    return nullptr;
  // Only the fields of minor version 1 exist in every host's table.
  auto vt = reinterpret_cast<Vtable> (vtable);
  vt->name = "test";
  vt->pa_type_list = test_pa_types;
  vt->flags = nullptr;
  return vt;
}
