// Loading the certificate fixtures of tests/data/sero.
#pragma once

#include <glib.h>

#include <string>

#include "der.h"
#include "process.h"

namespace serotest {

inline std::string
fixture (const std::string &name)
{
  return testsupport::read_file (testsupport::data_path ("sero/" + name));
}

inline GBytes *
bytes (const std::string &data)
{
  return derb::bytes_new (data);
}

// The DER inside the first block of a PEM text.
inline std::string
pem_to_der (const std::string &pem)
{
  return derb::der_of_pem (pem, "").value_or ("");
}

// The same element with its outermost length in the indefinite form,
// which BER allows and DER does not; der must use a two-byte long length.
inline std::string
indefinite_length (const std::string &der)
{
  return der.substr (0, 1) + '\x80' + der.substr (4) + std::string (2, '\0');
}

}  // namespace serotest
