// Reading what a certificate widget shows (every section's title and every
// row's caption and value) and computing, straight from a certificate's
// DER, the values the widget must show for it.
#pragma once

#include <dirent.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "der.h"
#include "sero-section.h"
#include "widget-tree.h"

namespace certview {

struct Row {
  std::string caption, value;
  bool operator== (const Row &) const = default;
};

struct Section {
  std::string title;
  std::vector<Row> rows;
  bool operator== (const Section &) const = default;
};

inline std::ostream &
operator<< (std::ostream &out, const Section &s)
{
  out << "[" << s.title << "]";
  for (const auto &r : s.rows)
    out << " {" << r.caption << ": " << r.value << "}";
  return out;
}

// The value widget of every row, with its section, in display order.
struct Shown {
  std::vector<Section> important, secondary;
  std::vector<GtkWidget *> secondary_values;  // value widgets of the secondary sections
};

inline Section
read_section (GtkWidget *section, std::vector<GtkWidget *> *values = nullptr)
{
  Section out;
  auto parts = widgettest::children (section);
  if (parts.size () != 2)
    return out;
  out.title = widgettest::label_text (parts[0]);
  for (GtkWidget *row : widgettest::children (widgettest::only_child (parts[1]))) {
    auto cells = widgettest::children (widgettest::only_child (row));
    if (cells.size () != 2)
      continue;
    out.rows.push_back ({ widgettest::label_text (cells[0]), GTK_IS_LABEL (cells[1])
                                                                 ? widgettest::label_text (cells[1])
                                                                 : std::string ("<not a label>") });
    if (values)
      values->push_back (cells[1]);
  }
  return out;
}

inline Shown
read_widget (GtkWidget *widget)
{
  Shown shown;
  for (GtkWidget *child : widgettest::children (widget)) {
    if (SERO_IS_SECTION (child)) {
      shown.important.push_back (read_section (child));
    } else if (GTK_IS_REVEALER (child)) {
      for (GtkWidget *s : widgettest::children (widgettest::only_child (child)))
        shown.secondary.push_back (read_section (s, &shown.secondary_values));
    }
  }
  return shown;
}

inline std::string
digest (GChecksumType type, derb::View data, bool upper, const char *delimiter)
{
  GChecksum *checksum = g_checksum_new (type);
  g_checksum_update (checksum, data.data (), data.size ());
  uint8_t buffer[64];
  gsize n = sizeof buffer;
  g_checksum_get_digest (checksum, buffer, &n);
  g_checksum_free (checksum);
  return derb::hex (derb::View (buffer, n), upper, delimiter);
}

// What the widget must show for a certificate, computed from its DER.
struct Expected {
  std::string sha1, md5;   // lower case, unseparated
  std::string key_sha1;    // of the subjectPublicKeyInfo
  std::string public_key;  // the subject public key's bytes
  std::string signature;   // the signature's bytes
  size_t extensions = 0;   // number of extensions
};

inline std::optional<Expected>
expected_from_der (derb::View der)
{
  using derb::Element;
  using derb::read_children;
  using derb::read_element;
  auto cert = read_element (der);
  if (!cert)
    return std::nullopt;
  auto top = read_children (cert->contents);
  if (top.size () != 3)
    return std::nullopt;
  auto tbs = read_children (top[0].contents);
  size_t i = (!tbs.empty () && tbs[0].tag == 0xa0) ? 1 : 0;  // the version is optional
  // serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
  if (tbs.size () < i + 6)
    return std::nullopt;
  const Element &spki = tbs[i + 5];
  auto key_parts = read_children (spki.contents);
  if (key_parts.size () != 2 || key_parts[1].contents.empty ())
    return std::nullopt;

  Expected e;
  e.sha1 = digest (G_CHECKSUM_SHA1, der, false, nullptr);
  e.md5 = digest (G_CHECKSUM_MD5, der, false, nullptr);
  e.key_sha1 = digest (G_CHECKSUM_SHA1, spki.whole, true, " ");
  // A bit string's first content byte counts the unused bits.
  e.public_key = derb::hex (key_parts[1].contents.substr (1), true, " ");
  if (top[2].contents.empty ())
    return std::nullopt;
  e.signature = derb::hex (top[2].contents.substr (1), true, " ");
  for (size_t j = i + 6; j < tbs.size (); j++) {
    if (tbs[j].tag == 0xa3) {  // [3] EXPLICIT Extensions
      auto list = read_element (tbs[j].contents);
      if (list)
        e.extensions = read_children (list->contents).size ();
    }
  }
  return e;
}

// Where the system keeps the certificates it trusts.
inline const char *const trust_store = "/etc/ssl/certs";

// The real paths of the PEM files of the trust store, sorted, without
// repeats; none when it cannot be read.
inline std::vector<std::string>
trust_store_files ()
{
  const std::string folder = trust_store;
  std::set<std::string> files;
  if (DIR *dir = opendir (folder.c_str ())) {
    while (dirent *entry = readdir (dir)) {
      const std::string name = entry->d_name;
      if (name.size () > 4 && name.substr (name.size () - 4) == ".pem") {
        if (char *real = realpath ((folder + "/" + name).c_str (), nullptr)) {
          files.insert (real);
          free (real);
        }
      }
    }
    closedir (dir);
  }
  return { files.begin (), files.end () };
}

}  // namespace certview
