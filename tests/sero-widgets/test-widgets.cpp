// The section and certificate widgets, built once against GTK 3 and once
// against GTK 4, under a private X server: structure, properties,
// precondition messages, layout on screen and the reveal button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "certificate-view.h"
#include "der.h"
#include "logged-messages.h"
#include "process.h"
#include "sero-certificate-widget-private.h"
#include "sero.h"
#include "widget-tree.h"
#include "xvfb.h"

#if GTK_CHECK_VERSION(4, 0, 0)
#include <gdk/x11/gdkx.h>
#else
#include <gdk/gdkx.h>
#endif

// A certificate that has no DER to give.
struct TestEmptyCertificate {
  // GObject requires an instance to start with its parent's instance, so the struct can be used as
  // a GObject.
  GObject parent_instance;
};
// The class struct likewise starts with its parent's class.
struct TestEmptyCertificateClass {
  GObjectClass parent_class;
};
// Declared ahead because the type-defining macro below refers to it.
static void test_empty_certificate_iface_init (SeroCertificateInterface *iface);
// Defines test_empty_certificate_get_type, which registers a plain GObject type that implements
// the certificate interface through the init function declared above.
G_DEFINE_TYPE_WITH_CODE (TestEmptyCertificate, test_empty_certificate, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (SERO_TYPE_CERTIFICATE,
                                                test_empty_certificate_iface_init))
static void
test_empty_certificate_class_init (TestEmptyCertificateClass *)
{}
static void
test_empty_certificate_init (TestEmptyCertificate *)
{}
// Reports zero length and no data. CertificatePropertyAndImportantSection checks that the widget
// then holds no certificate.
static const guchar *
test_empty_certificate_get_der_data (SeroCertificate *, gsize *n)
{
  *n = 0;
  return nullptr;
}
static void
test_empty_certificate_iface_init (SeroCertificateInterface *iface)
{
  // Only the DER getter is set.
  iface->get_der_data = test_empty_certificate_get_der_data;
}

namespace {

using namespace widgettest;

#if GTK_CHECK_VERSION(4, 0, 0)
// The directory name that the widget sources' warnings carry in their location prefix, and the
// library that nm inspects; there is one pair per toolkit.
constexpr const char *source_dir = "sero-gtk4";
constexpr const char *library = "sero-widgets/libsero-4-gtk4.so";
#else
constexpr const char *source_dir = "sero-gtk3";
constexpr const char *library = "sero-widgets/libsero-4-gtk3.so";
#endif

class WidgetsEnvironment : public GtkEnvironment {
 public:
  void SetUp () override
  {
    GtkEnvironment::SetUp ();
    // If the base set-up failed, for example because there is no display, there may be no default
    // settings to change, so it stops here.
    if (::testing::Test::HasFatalFailure ())
      return;
    // Reveal at once, so tests need not wait out the slide.
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, NULL);
  }
};

// Registered first, so googletest starts the X server before the widgets' environment and stops it
// after that environment.
[[maybe_unused]] auto *xvfb_env =
    ::testing::AddGlobalTestEnvironment (new testsupport::XvfbEnvironment);
[[maybe_unused]] auto *gtk_env = ::testing::AddGlobalTestEnvironment (new WidgetsEnvironment);

// A version 3 certificate with an Ed25519 key, to be changed where a test
// needs an unusual one (very long names, huge lists, chosen dates). The
// widgets never check the signature.
derb::Certificate
built_certificate ()
{
  using namespace derb;
  // Starts from an empty certificate; each field is filled with DER built by the derb helpers.
  Certificate c;
  c.algorithm = seq ({ oid ("1.3.101.112") });
  c.serial = integer ("\x01\x23");
  c.issuer = name ({ { "2.5.4.3", utf8 ("Built Issuer") } });
  c.not_before = generalized ("20250101000000Z");
  c.not_after = generalized ("20350101000000Z");
  c.subject = name ({ { "2.5.4.3", utf8 ("Built Certificate") } });
  // The key info reuses the signature's algorithm identifier, followed by 32 bytes of key; the key
  // and the signature do not belong together.
  c.spki = seq ({ c.algorithm, bits (Bytes (32, '\x5a')) });
  // 64 bytes that sign nothing.
  c.signature = bits (Bytes (64, '\x11'));
  return c;
}

// A certificate object over the DER encoding of the fields; each caller releases it.
SeroCertificate *
new_certificate (const derb::Certificate &c)
{
  const std::string der = derb::certificate (c);
  return sero_simple_certificate_new (reinterpret_cast<const guchar *> (der.data ()), der.size ());
}

class Widgets : public LoggedTest {
 protected:
  // Removes and returns what was logged so far.
  std::vector<LogRecord> take_log ()
  {
    // Swapping hands the records to the caller and leaves logged empty, so the fixture's check at
    // the end of the test does not fail on messages the test expected.
    std::vector<LogRecord> out;
    out.swap (logged);
    return out;
  }

  static SeroCertificate *certificate (const std::string &file)
  {
    // Fixtures for these tests live under sero/ in the test data.
    std::string der = testsupport::read_file (testsupport::data_path ("sero/" + file));
    // Files ending in .pem are converted, and one that does not decode gives empty data. The size
    // check keeps a name that is only ".pem" from counting as PEM.
    if (file.size () > 4 && file.substr (file.size () - 4) == ".pem")
      der = derb::der_of_pem (der).value_or ("");
    return sero_simple_certificate_new (reinterpret_cast<const guchar *> (der.data ()),
                                        der.size ());
  }
};

struct Margins {
  int start, end, top, bottom;
  // The defaulted comparison checks all four margins, so EXPECT_EQ compares them at once; the
  // operator below prints them when it fails.
  bool operator== (const Margins &) const = default;
};
std::ostream &
operator<< (std::ostream &out, const Margins &m)
{
  // Printed as start/end/top/bottom, for example 12/12/8/8.
  return out << m.start << "/" << m.end << "/" << m.top << "/" << m.bottom;
}
Margins
margins_of (GtkWidget *w)
{
  return { gtk_widget_get_margin_start (w), gtk_widget_get_margin_end (w),
           gtk_widget_get_margin_top (w), gtk_widget_get_margin_bottom (w) };
}
// The margins that every section, heading, caption and value label here is expected to have.
constexpr Margins row_margins = { 12, 12, 8, 8 };

// The parts of a section, found by walking its tree.
struct SectionParts {
  GtkWidget *label = nullptr, *frame = nullptr, *list_box = nullptr;
  // A section has exactly a heading label and a frame, in that order, and the frame's only child
  // is the list box. With any other count the failure is recorded and the members stay null.
  explicit SectionParts (GtkWidget *section)
  {
    auto kids = children (section);
    EXPECT_EQ (kids.size (), 2u);
    if (kids.size () != 2)
      return;
    label = kids[0];
    frame = kids[1];
    list_box = only_child (frame);
  }
  // Read afresh on each call, so rows added later are seen.
  std::vector<GtkWidget *> rows () const { return children (list_box); }
};

// The widgets of one row. This is not certview::Row, which holds texts and is named in full where
// it is used.
struct Row {
  GtkWidget *box, *caption, *value;
};
Row
row_parts (GtkWidget *row)
{
  // A list row holds one box, and the caption and the value are that box's two children, in that
  // order.
  GtkWidget *box = only_child (row);
  auto kids = children (box);
  EXPECT_EQ (kids.size (), 2u);
  // at () throws if the box has fewer than two children, after the EXPECT above has recorded why.
  return { box, kids.at (0), kids.at (1) };
}

TEST_F (Widgets, SectionIsBuiltAsSpecifiedForThisToolkit)
{
  GtkWidget *section = sero_section_new ("Subject Name");
  g_object_ref_sink (section);
  // GTK 4 builds the section as a plain widget with a grid layout, GTK 3 as a vertical grid.
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (section), "SeroSection");
#if GTK_CHECK_VERSION(4, 0, 0)
  EXPECT_EQ (g_type_parent (SERO_TYPE_SECTION), GTK_TYPE_WIDGET);
  EXPECT_TRUE (GTK_IS_GRID_LAYOUT (gtk_widget_get_layout_manager (section)));
#else
  EXPECT_EQ (g_type_parent (SERO_TYPE_SECTION), GTK_TYPE_GRID);
  EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (section)), GTK_ORIENTATION_VERTICAL);
#endif
  EXPECT_EQ (margins_of (section), row_margins);

  SectionParts parts (section);
  ASSERT_TRUE (GTK_IS_LABEL (parts.label));
  EXPECT_EQ (label_text (parts.label), "Subject Name");
  EXPECT_EQ (margins_of (parts.label), row_margins);
  // The heading's text is left-aligned and the heading sits at the start of the section, yet it
  // takes any spare width.
  EXPECT_EQ (gtk_label_get_xalign (GTK_LABEL (parts.label)), 0.0f);
  EXPECT_EQ (gtk_widget_get_halign (parts.label), GTK_ALIGN_START);
  EXPECT_TRUE (gtk_widget_get_hexpand (parts.label));
#if GTK_CHECK_VERSION(4, 0, 0)
  // GTK 4 uses the caption-heading class and not heading; GTK 3 uses heading and h4.
  EXPECT_TRUE (has_class (parts.label, "caption-heading"));
  EXPECT_FALSE (has_class (parts.label, "heading"));
  GtkLayoutManager *layout = gtk_widget_get_layout_manager (section);
  // Under the grid layout the heading sits in row 0 and the frame in row 1.
  EXPECT_EQ (gtk_grid_layout_child_get_row (
                 GTK_GRID_LAYOUT_CHILD (gtk_layout_manager_get_layout_child (layout, parts.label))),
             0);
  EXPECT_EQ (gtk_grid_layout_child_get_row (
                 GTK_GRID_LAYOUT_CHILD (gtk_layout_manager_get_layout_child (layout, parts.frame))),
             1);
#else
  EXPECT_TRUE (has_class (parts.label, "heading"));
  EXPECT_TRUE (has_class (parts.label, "h4"));
#endif

  ASSERT_TRUE (GTK_IS_FRAME (parts.frame));
  // The frame draws only the border; the title lives in the heading label.
  EXPECT_EQ (gtk_frame_get_label (GTK_FRAME (parts.frame)), nullptr);
  EXPECT_TRUE (gtk_widget_get_hexpand (parts.frame));
  ASSERT_TRUE (GTK_IS_LIST_BOX (parts.list_box));
  // Rows cannot be selected.
  EXPECT_EQ (gtk_list_box_get_selection_mode (GTK_LIST_BOX (parts.list_box)), GTK_SELECTION_NONE);
  // A new section has no rows.
  EXPECT_TRUE (parts.rows ().empty ());
  g_object_unref (section);
}

TEST_F (Widgets, SectionRowsKeepTheirOrderAndLayout)
{
  // Not sunk: the window it is shown in below takes it over and destroys it.
  GtkWidget *section = sero_section_new ("Rows");
  const char *captions[] = { "Version", "Serial Number", "Not Valid Before" };
  std::vector<GtkWidget *> values;
  for (const char *caption : captions) {
    GtkWidget *value = create_value_label (caption);
    values.push_back (value);
    // Rows are appended in call order; each value label is kept so the row can be checked to hold
    // that very widget.
    sero_section_add_child (SERO_SECTION (section), caption, value);
  }

  auto rows = SectionParts (section).rows ();
  ASSERT_EQ (rows.size (), G_N_ELEMENTS (captions));
  for (size_t i = 0; i < rows.size (); i++) {
    SCOPED_TRACE (captions[i]);
    ASSERT_TRUE (GTK_IS_LIST_BOX_ROW (rows[i]));
    Row row = row_parts (rows[i]);
    ASSERT_TRUE (GTK_IS_BOX (row.box));
    // Caption and value sit side by side, 12 pixels apart.
    EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (row.box)),
               GTK_ORIENTATION_HORIZONTAL);
    EXPECT_EQ (gtk_box_get_spacing (GTK_BOX (row.box)), 12);
    EXPECT_EQ (label_text (row.caption), captions[i]);
    EXPECT_EQ (gtk_label_get_xalign (GTK_LABEL (row.caption)), 0.0f);
    EXPECT_EQ (gtk_widget_get_halign (row.caption), GTK_ALIGN_START);
    EXPECT_EQ (margins_of (row.caption), row_margins);
    EXPECT_TRUE (has_class (row.caption, "caption"));
    // The row holds the value widget itself, not a copy.
    EXPECT_EQ (row.value, values[i]);
    EXPECT_EQ (gtk_widget_get_halign (row.value), GTK_ALIGN_END);
    EXPECT_EQ (margins_of (row.value), row_margins);
  }

  // On screen: one caption width for the whole section, values at the end
  // of their rows, captions at the start.
  GtkWidget *window = show_in_window (section);
  // The first caption's width is the reference that every row's caption must match.
  const int caption_width = width (row_parts (rows[0]).caption);
  for (GtkWidget *r : rows)
    EXPECT_EQ (width (row_parts (r).caption), caption_width);
  Row first = row_parts (rows[0]);
  const double caption_x = origin_in (first.caption, first.box).x;
  const double value_x = origin_in (first.value, first.box).x;
  // The caption's left edge is its 12-pixel start margin inside the row box.
  EXPECT_EQ (caption_x, 12) << "caption sits at the start, after its margin";
  // The value's right edge plus its 12-pixel end margin reaches the box's right edge: in a
  // 400-pixel box, a 100-pixel value starts at 288.
  EXPECT_DOUBLE_EQ (value_x + width (first.value) + 12, width (first.box))
      << "value sits at the end";
  destroy_window (window);
}

TEST_F (Widgets, SectionTitleLivesInTheHeading)
{
  GParamSpec *pspec =
      g_object_class_find_property (G_OBJECT_CLASS (g_type_class_ref (SERO_TYPE_SECTION)), "title");
  ASSERT_NE (pspec, nullptr);
  EXPECT_EQ (G_PARAM_SPEC_VALUE_TYPE (pspec), G_TYPE_STRING);
  EXPECT_STREQ (g_param_spec_get_nick (pspec), "Title");
  EXPECT_STREQ (g_param_spec_get_blurb (pspec), "The title of the section");
  EXPECT_EQ (pspec->flags, G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS);
  EXPECT_EQ (G_PARAM_SPEC_STRING (pspec)->default_value, nullptr);

  // A null title at construction.
  GtkWidget *section = g_object_ref_sink (sero_section_new (nullptr));
  GtkWidget *heading = SectionParts (section).label;
  EXPECT_EQ (label_text (heading), "") << "no title shows an empty heading";

  // Setting NULL reads back as an empty string, not as NULL, and text with markup characters is
  // shown literally.
  struct Case {
    const char *set;
    const char *heading;
  } cases[] = {
    { "Issuer Name", "Issuer Name" }, { "", "" }, { nullptr, "" }, { "Zoë <b>", "Zoë <b>" }
  };
  for (const auto &c : cases) {
    // Set through the property; the heading and the property read back below must then agree.
    g_object_set (section, "title", c.set, NULL);
    EXPECT_EQ (label_text (heading), c.heading);
    gchar *title = nullptr;
    // g_object_get hands out a copy of the string, which must be freed.
    g_object_get (section, "title", &title, NULL);
    EXPECT_STREQ (title, c.heading);
    g_free (title);
  }
  // The title is the heading's text, not a copy kept beside it.
  gtk_label_set_text (GTK_LABEL (heading), "Changed behind its back");
  gchar *title = nullptr;
  g_object_get (section, "title", &title, NULL);
  EXPECT_STREQ (title, "Changed behind its back");
  g_free (title);
  g_object_unref (section);
}

TEST_F (Widgets, PreconditionsAndUnknownPropertiesAreReported)
{
  // A plain label stands in where a section or a certificate widget is required; it is sunk so
  // that it can be released at the end.
  GtkWidget *not_a_section = g_object_ref_sink (gtk_label_new ("x"));
  GtkWidget *child = g_object_ref_sink (gtk_label_new ("value"));
  // Each call on the wrong type logs one critical and does nothing else: the child gets no parent,
  // and the getter below returns NULL.
  sero_section_add_child (reinterpret_cast<SeroSection *> (not_a_section), "Caption", child);
  EXPECT_EQ (gtk_widget_get_parent (child), nullptr);
  EXPECT_EQ (sero_certificate_widget_get_certificate (
                 reinterpret_cast<SeroCertificateWidget *> (not_a_section)),
             nullptr);
  sero_certificate_widget_set_certificate (
      reinterpret_cast<SeroCertificateWidget *> (not_a_section), nullptr);
  // Takes the three criticals now, so the check that follows sees only what constructing the real
  // widgets logs.
  auto log = take_log ();

  GtkWidget *section = g_object_ref_sink (sero_section_new ("S"));
  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (nullptr));
  // Making a section and an empty certificate widget logs nothing.
  EXPECT_EQ (logged.size (), 0u);
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_STRING);
  struct Target {
    GObject *object;
    const char *property;
    const char *unit;
  } targets[] = { { G_OBJECT (section), "title", "sero-section" },
                  { G_OBJECT (widget), "certificate", "sero-certificate-widget" } };
  for (const auto &t : targets) {
    // The real property spec is passed with ids that no property has, 99 for setting and 98 for
    // getting, so both functions reach their branch that warns about an invalid property id.
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (t.object), t.property);
    // Calling the class functions directly is what allows passing an arbitrary id; g_object_set
    // would take the id from the name's spec.
    G_OBJECT_GET_CLASS (t.object)->set_property (t.object, 99, &value, pspec);
    G_OBJECT_GET_CLASS (t.object)->get_property (t.object, 98, &value, pspec);
  }
  g_value_unset (&value);

  for (auto &r : take_log ())
    log.push_back (r);
  // Three criticals, then four warnings: set and get for each of the two targets.
  ASSERT_EQ (log.size (), 7u);
  const std::string expected[] = {
    "sero_section_add_child: assertion 'SERO_IS_SECTION (self)' failed",
    "sero_certificate_widget_get_certificate: assertion 'SERO_IS_CERTIFICATE_WIDGET (self)' failed",
    "sero_certificate_widget_set_certificate: assertion 'SERO_IS_CERTIFICATE_WIDGET (self)' failed",
  };
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ (log[i].domain, domain);
    EXPECT_EQ (log[i].level, G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ (log[i].message, expected[i]);
  }
  // The warnings come in the order section set, section get, widget set, widget get. i / 2 picks
  // the target and i % 2 the id, so log[4] is the section's get with id 98.
  for (int i = 0; i < 4; i++) {
    const auto &t = targets[i / 2];
    const auto &r = log[3 + i];
    EXPECT_EQ (r.domain, domain);
    EXPECT_EQ (r.level, G_LOG_LEVEL_WARNING);
    // The warning starts with the source location, for example sero-gtk4/sero-section.cpp:
    // followed by a line number.
    const std::string prefix = std::string (source_dir) + "/" + t.unit + ".cpp:";
    EXPECT_EQ (r.message.substr (0, prefix.size ()), prefix) << r.message;
    const std::string rest = std::string (": invalid property id ") + (i % 2 ? "98" : "99") +
                             " for \"" + t.property + "\" of type '" +
                             (i / 2 ? "GParamObject" : "GParamString") + "' in '" +
                             G_OBJECT_TYPE_NAME (t.object) + "'";
    EXPECT_NE (r.message.find (rest), std::string::npos) << r.message;
  }
  for (GtkWidget *w : { not_a_section, child, section, widget })
    g_object_unref (w);
}

struct WidgetParts {
  std::vector<GtkWidget *> important;
  GtkWidget *button = nullptr, *revealer = nullptr, *secondary_box = nullptr;
  // Sections before the button are important; the button and the revealer follow, and the
  // revealer's only child is the box of secondary sections. Any other child is a failure.
  explicit WidgetParts (GtkWidget *widget)
  {
    for (GtkWidget *c : children (widget)) {
      if (SERO_IS_SECTION (c)) {
        // A section after the button would be counted as important, so it is flagged.
        EXPECT_EQ (button, nullptr) << "an important section after the button";
        important.push_back (c);
      } else if (GTK_IS_BUTTON (c)) {
        button = c;
      } else if (GTK_IS_REVEALER (c)) {
        revealer = c;
        secondary_box = only_child (c);
      } else {
        ADD_FAILURE () << "unexpected child " << G_OBJECT_TYPE_NAME (c);
      }
    }
  }
  // Each section's heading text, in the order given.
  std::vector<std::string> titles (const std::vector<GtkWidget *> &sections) const
  {
    std::vector<std::string> out;
    for (GtkWidget *s : sections)
      out.push_back (label_text (SectionParts (s).label));
    return out;
  }
  // Read afresh on each call, so sections added later are counted.
  std::vector<GtkWidget *> secondary () const { return children (secondary_box); }
};

TEST_F (Widgets, CertificateWidgetFrame)
{
  SeroCertificate *cert = certificate ("rsa-2048.der");
  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (cert));
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (widget), "SeroCertificateWidget");
#if GTK_CHECK_VERSION(4, 0, 0)
  EXPECT_EQ (g_type_parent (SERO_TYPE_CERTIFICATE_WIDGET), GTK_TYPE_WIDGET);
  GtkLayoutManager *layout = gtk_widget_get_layout_manager (widget);
  ASSERT_TRUE (GTK_IS_BOX_LAYOUT (layout));
  EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (layout)), GTK_ORIENTATION_VERTICAL);
#else
  EXPECT_EQ (g_type_parent (SERO_TYPE_CERTIFICATE_WIDGET), GTK_TYPE_BOX);
  EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (widget)), GTK_ORIENTATION_VERTICAL);
#endif

  auto kids = children (widget);
  // One certificate gives exactly three children: its important section, the button and the
  // revealer.
  ASSERT_EQ (kids.size (), 3u);
  WidgetParts parts (widget);
  EXPECT_EQ (parts.titles (parts.important), std::vector<std::string> { "RSA Test" });
  ASSERT_NE (parts.button, nullptr);
  ASSERT_NE (parts.revealer, nullptr);
#if GTK_CHECK_VERSION(4, 0, 0)
  // GTK 4 keeps children in order: the button comes before the revealer.
  EXPECT_EQ (kids[1], parts.button) << "the button comes before the revealer";
  EXPECT_EQ (kids[2], parts.revealer);
#else
  // Both are packed at the end: the revealer last, so it lies above the button.
  for (GtkWidget *packed : { parts.button, parts.revealer }) {
    // Each output starts opposite to its expected value, so the checks prove that the query wrote
    // it.
    gboolean expand = TRUE, fill = FALSE;
    guint padding = 9;
    GtkPackType pack = GTK_PACK_START;
    gtk_box_query_child_packing (GTK_BOX (widget), packed, &expand, &fill, &padding, &pack);
    EXPECT_FALSE (expand);
    EXPECT_TRUE (fill);
    EXPECT_EQ (padding, 0u);
    EXPECT_EQ (pack, GTK_PACK_END);
  }
  gboolean expand = TRUE, fill = FALSE;
  guint padding = 9;
  GtkPackType pack = GTK_PACK_END;
  // The important section is packed at the start, unlike the button and the revealer.
  gtk_box_query_child_packing (GTK_BOX (widget), parts.important[0], &expand, &fill, &padding,
                               &pack);
  EXPECT_EQ (pack, GTK_PACK_START);
  EXPECT_FALSE (expand);
  EXPECT_TRUE (fill);
  EXPECT_EQ (padding, 0u);
#endif
  // The button's label is a single ellipsis character.
  EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (parts.button)), "\u2026");
  EXPECT_EQ (gtk_widget_get_halign (parts.button), GTK_ALIGN_CENTER);
  EXPECT_EQ (gtk_revealer_get_transition_type (GTK_REVEALER (parts.revealer)),
             GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  // The revealer starts collapsed.
  EXPECT_FALSE (gtk_revealer_get_reveal_child (GTK_REVEALER (parts.revealer)));
  ASSERT_TRUE (GTK_IS_BOX (parts.secondary_box));
  EXPECT_EQ (gtk_orientable_get_orientation (GTK_ORIENTABLE (parts.secondary_box)),
             GTK_ORIENTATION_VERTICAL);
  // The secondary sections stack vertically without spacing.
  EXPECT_EQ (gtk_box_get_spacing (GTK_BOX (parts.secondary_box)), 0);
  EXPECT_FALSE (parts.secondary ().empty ())
      << "the certificate's other sections wait in the revealer";

  g_object_unref (widget);
  g_object_unref (cert);
}

TEST_F (Widgets, RevealButtonSlidesTheSecondarySectionsIntoView)
{
  // No certificate: only the sections added here are secondary.
  GtkWidget *widget = sero_certificate_widget_new (nullptr);
  // No certificate, so the only important section at first is "No certificate".
  auto *self = SERO_CERTIFICATE_WIDGET (widget);
  for (const char *title : { "Subject Name", "Issuer Name" }) {
    // A FALSE flag puts the section into the revealer's box after any already there; each section
    // gets one row so that it has a height.
    SeroSection *s = _sero_certificate_widget_add_section (self, title, FALSE);
    sero_section_add_child (s, "Caption", create_value_label (title));
  }
  // TRUE appends an important section after "No certificate", above the button.
  _sero_certificate_widget_add_section (self, "Second Important", TRUE);

  GtkWidget *window = show_in_window (widget);
  WidgetParts parts (widget);
  EXPECT_EQ (parts.titles (parts.important),
             (std::vector<std::string> { "No certificate", "Second Important" }));
  EXPECT_EQ (parts.titles (parts.secondary ()),
             (std::vector<std::string> { "Subject Name", "Issuer Name" }));

  // Collapsed: the button shows, the secondary sections do not, and the
  // revealer takes no room.
  EXPECT_TRUE (gtk_widget_get_mapped (parts.button));
  for (GtkWidget *s : parts.secondary ())
    EXPECT_FALSE (gtk_widget_get_mapped (s));
  // Collapsed, the revealer is at most one pixel tall.
  EXPECT_LE (height (parts.revealer), 1);
  // The important sections stack in order, above the button.
  EXPECT_LT (top_in (parts.important[0], widget), top_in (parts.important[1], widget));
  EXPECT_LT (top_in (parts.important[1], widget), top_in (parts.button, widget));

  click (parts.button);
  // Waits until the revealer reports its child as revealed and the last secondary section is
  // mapped.
  ASSERT_TRUE (wait_for ([&] {
    return gtk_revealer_get_child_revealed (GTK_REVEALER (parts.revealer)) &&
           gtk_widget_get_mapped (parts.secondary ().back ());
  }));
  // The button is hidden once it has revealed the sections.
  EXPECT_FALSE (gtk_widget_get_visible (parts.button));
  EXPECT_TRUE (gtk_revealer_get_reveal_child (GTK_REVEALER (parts.revealer)));
  auto secondary = parts.secondary ();
  for (GtkWidget *s : secondary)
    EXPECT_TRUE (gtk_widget_get_mapped (s));
  // Once laid out, the secondary sections stand below the important ones.
  EXPECT_TRUE (wait_for ([&] {
    return top_in (parts.important[1], widget) < top_in (secondary[0], widget) &&
           top_in (secondary[0], widget) < top_in (secondary[1], widget);
  })) << top_in (parts.important[1], widget)
      << " " << top_in (secondary[0], widget) << " " << top_in (secondary[1], widget);

  // A secondary section added while expanded shows at once; the button
  // stays hidden, even when everything is shown again.
  SeroSection *late = _sero_certificate_widget_add_section (self, "Signature", FALSE);
  // A section added while revealed is mapped without another click.
  ASSERT_TRUE (wait_for ([&] { return gtk_widget_get_mapped (GTK_WIDGET (late)); }));
  EXPECT_EQ (parts.titles (parts.secondary ()),
             (std::vector<std::string> { "Subject Name", "Issuer Name", "Signature" }));
#if !GTK_CHECK_VERSION(4, 0, 0)
  // In GTK 3, show_all shows hidden descendants; the button must stay hidden even then.
  gtk_widget_show_all (window);
#endif
  wait_for ([] { return true; });
  EXPECT_FALSE (gtk_widget_get_visible (parts.button));
  destroy_window (window);
}

TEST_F (Widgets, SectionsShareOneWidthPerWidget)
{
  // Two widgets side by side in one box, each aligned to the start so that it keeps its own
  // natural width instead of sharing the box's width.
  GtkWidget *pair = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget *widgets[2];
  // Only the first widget gets the long caption.
  const char *long_caption[] = { "A caption long enough to widen its section considerably",
                                 "Short" };
  for (int i = 0; i < 2; i++) {
    widgets[i] = sero_certificate_widget_new (nullptr);
    gtk_widget_set_halign (widgets[i], GTK_ALIGN_START);
    gtk_widget_set_valign (widgets[i], GTK_ALIGN_START);
    auto *self = SERO_CERTIFICATE_WIDGET (widgets[i]);
    // One important section with narrow content, and one secondary section whose width comes from
    // its caption.
    SeroSection *narrow = _sero_certificate_widget_add_section (self, "N", TRUE);
    sero_section_add_child (narrow, "A", create_value_label ("1"));
    SeroSection *wide = _sero_certificate_widget_add_section (self, "W", FALSE);
    sero_section_add_child (wide, long_caption[i], create_value_label ("2"));
#if GTK_CHECK_VERSION(4, 0, 0)
    gtk_box_append (GTK_BOX (pair), widgets[i]);
#else
    gtk_container_add (GTK_CONTAINER (pair), widgets[i]);
#endif
  }
  GtkWidget *window = show_in_window (pair);
  // Reveals both widgets so their secondary sections get laid out.
  for (GtkWidget *w : widgets)
    click (WidgetParts (w).button);
  // Waits until both last secondary sections are wider than one pixel.
  ASSERT_TRUE (wait_for ([&] {
    return width (WidgetParts (widgets[0]).secondary ().back ()) > 1 &&
           width (WidgetParts (widgets[1]).secondary ().back ()) > 1;
  }));
  int section_width[2];
  for (int i = 0; i < 2; i++) {
    WidgetParts parts (widgets[i]);
    GtkWidget *narrow = parts.important.back (), *wide = parts.secondary ().back ();
    // Within one widget, the narrow important section takes the width of the wide secondary
    // section.
    EXPECT_EQ (width (narrow), width (wide)) << "widget " << i;
    section_width[i] = width (wide);
  }
  // The first widget's width comes from its long caption; the second, with a short caption, must
  // be more than 100 pixels narrower, so the width is not shared across widgets.
  EXPECT_GT (section_width[0], section_width[1] + 100)
      << "the second widget has its own, narrower width";
  destroy_window (window);
}

TEST_F (Widgets, ValueLabelsWrapAndCanBeSelected)
{
  // Words of up to 64 characters wrap between words; a longer one makes
  // the label wrap anywhere. Beyond 4,096 characters a line is cut.
  const std::string words = "30 82 01 0A";
  // 64 characters is the longest word that keeps wrapping between words; 65 switches the label to
  // breaking anywhere.
  const std::string word_64 (64, 'w'), word_65 (65, 'w');
  const std::string spaced = word_64 + " " + word_64;
  // 4096 characters is the longest line kept whole; longer has two more and is cut to 4096 plus an
  // ellipsis.
  const std::string longest (4096, 'x'), longer = longest + "yz";
  // Two overlong lines, each cut on its own.
  const std::string two_long_lines = longer + "\n" + longer;
  // A short line, a line of exactly 4096 characters and a trailing newline: nothing is cut, but
  // the 4096-character word makes the mode character wrapping.
  const std::string lines = words + "\n" + longest + "\n";
  // 4096 two-byte characters, 8192 bytes in all: within the limit counted in characters, so shown
  // whole.
  std::string accents;
  for (int i = 0; i < 4096; i++)
    accents += "\u00e9";
  // 4000 copies of "word ", 20,000 characters with no long word: cut to 4096 characters plus an
  // ellipsis, still wrapping between words.
  const std::string spaced_longer = [] {
    std::string text;
    while (text.size () < 20000)
      text += "word ";
    return text;
  }();
  // The text passed, the text expected, and the wrap mode, which is word-then-character unless a
  // case gives another.
  struct Case {
    const char *text;
    std::string shown;
    PangoWrapMode mode = PANGO_WRAP_WORD_CHAR;
  } cases[] = {
    { words.c_str (), words },
    { nullptr, "" },
    { "", "" },
    { word_64.c_str (), word_64 },
    { spaced.c_str (), spaced },
    { word_65.c_str (), word_65, PANGO_WRAP_CHAR },
    { longest.c_str (), longest, PANGO_WRAP_CHAR },
    { longer.c_str (), longest + "\u2026", PANGO_WRAP_CHAR },
    { spaced_longer.c_str (), spaced_longer.substr (0, 4096) + "\u2026" },
    // Each line on its own: a list of short lines is kept whole.
    { two_long_lines.c_str (), longest + "\u2026\n" + longest + "\u2026", PANGO_WRAP_CHAR },
    { lines.c_str (), lines, PANGO_WRAP_CHAR },
    // Counted in characters, not bytes.
    { accents.c_str (), accents, PANGO_WRAP_CHAR },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.shown.substr (0, 70));
    // create_value_label returns a floating label; sinking it lets the test release it.
    GtkWidget *label = g_object_ref_sink (create_value_label (c.text));
    // A null text still gives a label, with empty text.
    ASSERT_TRUE (GTK_IS_LABEL (label));
    EXPECT_EQ (label_text (label), c.shown);
    // xalign 1 and halign end keep values at the right of their row.
    EXPECT_EQ (gtk_label_get_xalign (GTK_LABEL (label)), 1.0f);
    EXPECT_EQ (gtk_widget_get_halign (label), GTK_ALIGN_END);
    EXPECT_TRUE (gtk_widget_get_hexpand (label));
    EXPECT_TRUE (gtk_label_get_selectable (GTK_LABEL (label)));
#if GTK_CHECK_VERSION(4, 0, 0)
    EXPECT_TRUE (gtk_label_get_wrap (GTK_LABEL (label)));
    EXPECT_EQ (gtk_label_get_wrap_mode (GTK_LABEL (label)), c.mode);
#else
    EXPECT_TRUE (gtk_label_get_line_wrap (GTK_LABEL (label)));
    EXPECT_EQ (gtk_label_get_line_wrap_mode (GTK_LABEL (label)), c.mode);
#endif
    g_object_unref (label);
  }
}

struct Widths {
  // Minimum and natural horizontal size, measured without a given height.
  int minimum = 0, natural = 0;
};
Widths
widths_of (GtkWidget *widget)
{
  Widths w;
#if GTK_CHECK_VERSION(4, 0, 0)
  // GTK 4 measures with a for-size of -1, GTK 3 asks for the preferred width; both give the same
  // pair.
  gtk_widget_measure (widget, GTK_ORIENTATION_HORIZONTAL, -1, &w.minimum, &w.natural, nullptr,
                      nullptr);
#else
  gtk_widget_get_preferred_width (widget, &w.minimum, &w.natural);
#endif
  return w;
}

TEST_F (Widgets, ALongValueWithoutSpacesBreaksInsideTheWord)
{
  // The same certificate with one subject alternative name of different
  // lengths; the long ones have no place to break between words.
  struct Case {
    const char *what;
    // The context tag of the one alternative name: 0x82 for the DNS names, 0x86 for the URI, as
    // the cases' labels say.
    uint8_t tag;
    std::string name;
  } cases[] = {
    { "ordinary DNS name", 0x82, "www.example.test" },
    { "300-character URI", 0x86, "https://example.test/" + std::string (279, 'u') },
    { "200-character DNS name", 0x82, std::string (195, 'd') + ".test" },
  };
  // Their natural widths stay those of the unbroken text, as for every
  // long hex value; what must not grow is the width the widget insists on.
  struct Measured {
    // Widths before and after the reveal; ordinary holds the first case's widths, the baseline for
    // the others.
    Widths collapsed, revealed;
  } ordinary;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    derb::Certificate fields = built_certificate ();
    // Only the alternative name differs between the cases.
    fields.extensions = { derb::subject_alt_names ({ { c.tag, c.name } }) };
    SeroCertificate *cert = new_certificate (fields);
    // The window takes the widget over, and destroying the window releases it.
    GtkWidget *widget = sero_certificate_widget_new (cert);
    GtkWidget *window = show_in_window (widget);
    Measured m;
    // Measured while collapsed, before the reveal.
    m.collapsed = widths_of (widget);
    WidgetParts parts (widget);
    click (parts.button);
    ASSERT_TRUE (wait_for ([&] {
      return gtk_revealer_get_child_revealed (GTK_REVEALER (parts.revealer)) &&
             gtk_widget_get_mapped (parts.secondary ().back ());
    }));
    m.revealed = widths_of (widget);

    // The name is shown whole, only broken into lines.
    auto shown = certview::read_widget (widget);
    bool found = false;
    for (const auto &s : shown.secondary)
      for (const auto &r : s.rows)
        found |= r.value == c.name;
    EXPECT_TRUE (found);

    // The ordinary case runs first and sets the baseline, so the table's order matters.
    if (&c == &cases[0]) {
      ordinary = m;
    } else {
      // A long, unbreakable name must not raise the minimum width above the ordinary
      // certificate's, whether collapsed or revealed.
      EXPECT_LE (m.collapsed.minimum, ordinary.collapsed.minimum);
      EXPECT_LE (m.revealed.minimum, ordinary.revealed.minimum);
    }
    destroy_window (window);
    g_object_unref (cert);
  }
}

// The first secondary section of the title, or none.
const certview::Section *
find_section (const certview::Shown &shown, const std::string &title)
{
  // Returns a pointer into shown, valid only while shown lives. The first match wins, so after two
  // fills of one widget it is the first fill's section.
  for (const auto &s : shown.secondary)
    if (s.title == title)
      return &s;
  return nullptr;
}

// Names as long as a certificate's encoding allows: what the labels show
// is cut, titles and captions (which do not wrap) much shorter than
// values, and the widget is laid out in good time and no wider than the
// largest window the display server allows. Uncut, a 20,000-letter name
// kept the widget from being shown for minutes.
TEST_F (Widgets, LongNamesAreCutAndLaidOutInGoodTime)
{
  using derb::utf8;
  // 20,000 letters with no place to break.
  const std::string letters (20000, 'A');
  std::string words;
  // "word " until 25,000 characters: 5000 words.
  while (words.size () < 25000)
    words += "word ";
  // "1.2" plus 3000 arcs of ".123456", 21,003 characters: an attribute type that becomes a
  // caption.
  std::string arcs = "1.2";
  for (int i = 0; i < 3000; i++)
    arcs += ".123456";
  const std::string ellipsis = "\u2026";
  struct Case {
    const char *what;
    derb::Bytes subject;
    // The important section's title is cut to 128 characters plus an ellipsis, values to 4096, and
    // captions to 128.
    std::string title;       // of the important section
    certview::Row name_row;  // the last row of "Subject Name"
  } cases[] = {
    { "a common name of 20,000 letters",
      derb::name ({ { "2.5.4.3", utf8 (letters) } }),
      letters.substr (0, 128) + ellipsis,
      { "CN (Common Name)", letters.substr (0, 4096) + ellipsis } },
    { "an organization of 5,000 words",
      derb::name ({ { "2.5.4.3", utf8 ("Short") }, { "2.5.4.10", utf8 (words) } }),
      "Short",
      { "O (Organization)", words.substr (0, 4096) + ellipsis } },
    { "an attribute type of 3,000 arcs",
      derb::name ({ { "2.5.4.3", utf8 ("Short") }, { arcs, utf8 ("v") } }),
      "Short",
      { arcs.substr (0, 128) + ellipsis, "#0C0176" } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    derb::Certificate fields = built_certificate ();
    // Only the subject changes between the cases.
    fields.subject = c.subject;
    SeroCertificate *cert = new_certificate (fields);
    GtkWidget *widget = sero_certificate_widget_new (cert);
    // As the viewer shows it: in a window that scrolls vertically only.
#if GTK_CHECK_VERSION(4, 0, 0)
    GtkWidget *scrolled = gtk_scrolled_window_new ();
    gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (scrolled), widget);
#else
    GtkWidget *scrolled = gtk_scrolled_window_new (nullptr, nullptr);
    gtk_container_add (GTK_CONTAINER (scrolled), widget);
#endif
    // Never scrolling horizontally makes the widget's minimum width the window's.
    gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_NEVER,
                                    GTK_POLICY_AUTOMATIC);
    // Checked before showing, so a too-wide minimum fails here instead of asking for a window
    // beyond the server's limit.
    EXPECT_LT (widths_of (widget).minimum, 32768);
    GtkWidget *window = show_in_window (scrolled);
    WidgetParts parts (widget);
    click (parts.button);
    ASSERT_TRUE (wait_for ([&] {
      return gtk_revealer_get_child_revealed (GTK_REVEALER (parts.revealer)) &&
             gtk_widget_get_mapped (parts.secondary ().back ());
    }));

    auto shown = certview::read_widget (widget);
    ASSERT_EQ (shown.important.size (), 1u);
    EXPECT_EQ (shown.important[0].title, c.title);
    const auto *subject = find_section (shown, "Subject Name");
    ASSERT_NE (subject, nullptr);
    ASSERT_FALSE (subject->rows.empty ());
    // The last subject row: the cut value, or, for the long attribute type, a cut caption with the
    // value in hex.
    EXPECT_EQ (subject->rows.back (), c.name_row);
    destroy_window (window);
    g_object_unref (cert);
  }
}

TEST_F (Widgets, RevealButtonShowsOnlyWhenThereIsSomethingToReveal)
{
  SeroCertificate *rsa = certificate ("rsa-2048.der");
  // A certificate object that gives no DER.
  auto *empty = SERO_CERTIFICATE (g_object_new (test_empty_certificate_get_type (), NULL));
  // Five bytes that do not read as a certificate.
  const std::string junk = "\x30\x03\x02\x01\x01";
  SeroCertificate *unreadable =
      sero_simple_certificate_new (reinterpret_cast<const guchar *> (junk.data ()), junk.size ());
  struct Case {
    const char *what;
    SeroCertificate *cert;
    bool button;
  } cases[] = {
    { "no certificate", nullptr, false },
    { "a certificate without DER", empty, false },
    { "data that is not a certificate", unreadable, false },
    { "a certificate", rsa, true },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    GtkWidget *widget = sero_certificate_widget_new (c.cert);
    GtkWidget *window = show_in_window (widget);
#if !GTK_CHECK_VERSION(4, 0, 0)
    // GTK 3's show_all must not bring a hidden button back.
    gtk_widget_show_all (window);
#endif
    wait_for ([] { return true; });
    WidgetParts parts (widget);
    ASSERT_NE (parts.button, nullptr);
    // Both visibility and mapping must match, so a hidden button is not merely unmapped.
    EXPECT_EQ (gtk_widget_get_visible (parts.button), c.button);
    EXPECT_EQ (gtk_widget_get_mapped (parts.button), c.button);
    destroy_window (window);
  }

  // A certificate given later brings the button with its sections.
  GtkWidget *widget = sero_certificate_widget_new (nullptr);
  GtkWidget *window = show_in_window (widget);
  // A certificate set after the widget is already shown.
  sero_certificate_widget_set_certificate (SERO_CERTIFICATE_WIDGET (widget), rsa);
  EXPECT_TRUE (wait_for ([&] { return gtk_widget_get_mapped (WidgetParts (widget).button); }));
  destroy_window (window);
  for (auto *c : { rsa, empty, unreadable })
    g_object_unref (c);
}

std::vector<std::string>
lines_of (const std::string &text)
{
  // Splits on newlines; a trailing newline adds no empty line, and empty text gives no lines.
  std::vector<std::string> out;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    out.push_back (line);
  return out;
}

TEST_F (Widgets, HugeListsShowTheirFirstEntriesAndHowManyMore)
{
  // Up to 200 entries of a list are shown, then one line with the count
  // of the rest. The subject's name has at most 1,000 parts: reading a
  // name takes long for many more, before the widget sees any of them.
  struct Case {
    // The entry count, how many are shown, and the count lines expected for the list and for the
    // subject. The subject stops at 1000 parts, so for 10000 entries it counts 800 more.
    size_t n;
    size_t shown;
    const char *more;
    const char *more_parts;
  } cases[] = {
    { 3, 3, nullptr, nullptr },
    { 200, 200, nullptr, nullptr },
    { 201, 200, "1 more entry not shown", "1 more entry not shown" },
    { 10000, 200, "9800 more entries not shown", "800 more entries not shown" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.n);
    std::vector<std::string> purposes;
    std::vector<std::pair<uint8_t, std::string>> names;
    std::vector<std::vector<derb::Bytes>> parts;
    // Numbered from 1, so entry i ends in "." followed by i, and its host name is "host" followed
    // by i.
    for (uint32_t i = 1; i <= c.n; i++) {
      purposes.push_back ("1.3.6.1.4.1.55555.4." + std::to_string (i));
      names.push_back ({ 0x82, "host" + std::to_string (i) + ".example.test" });
      // The subject has one part per entry, up to 1000.
      if (i <= 1000)
        parts.push_back ({ derb::ava ("2.5.4.3", derb::utf8 ("Part " + std::to_string (i))) });
    }
    derb::Certificate fields = built_certificate ();
    fields.subject = derb::rdn_sequence (parts);
    fields.extensions = { derb::extended_key_usage (purposes), derb::subject_alt_names (names) };
    SeroCertificate *cert = new_certificate (fields);
    GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (cert));
    const auto started = std::chrono::steady_clock::now ();
    // The huge one is also shown, revealed, under a hang guard (not a
    // timing check).
    GtkWidget *window = c.n > 1000 ? show_in_window (widget) : nullptr;
    if (window) {
      WidgetParts widget_parts (widget);
      click (widget_parts.button);
      ASSERT_TRUE (wait_for ([&] {
        return gtk_revealer_get_child_revealed (GTK_REVEALER (widget_parts.revealer)) &&
               gtk_widget_get_mapped (widget_parts.secondary ().back ());
      }));
      // The time taken to show and reveal is recorded in the XML output, not compared against a
      // limit.
      RecordProperty ("shown_ms", int (std::chrono::duration_cast<std::chrono::milliseconds> (
                                           std::chrono::steady_clock::now () - started)
                                           .count ()));
    }
    auto shown = certview::read_widget (widget);

    const auto *usage = find_section (shown, "Extended Key Usage");
    ASSERT_NE (usage, nullptr);
    ASSERT_FALSE (usage->rows.empty ());
    EXPECT_EQ (usage->rows[0].caption, "Allowed Purposes");
    auto lines = lines_of (usage->rows[0].value);
    // The shown lines plus one count line: 200 + 1 for 201 entries.
    ASSERT_EQ (lines.size (), c.shown + (c.more ? 1 : 0));
    EXPECT_EQ (lines.front (), "1.3.6.1.4.1.55555.4.1");
    EXPECT_EQ (lines[c.shown - 1], "1.3.6.1.4.1.55555.4." + std::to_string (c.shown));
    if (c.more) {
      EXPECT_EQ (lines.back (), c.more);
    }

    // Names: one row each, then the count, then "Critical".
    const auto *alt = find_section (shown, "Subject Alternative Names");
    const auto *subject = find_section (shown, "Subject Name");
    ASSERT_NE (alt, nullptr);
    ASSERT_NE (subject, nullptr);
    // One row per shown name, a count row if any, then Critical: 201 names give 202 rows.
    ASSERT_EQ (alt->rows.size (), c.shown + (c.more ? 1 : 0) + 1);
    EXPECT_EQ (alt->rows.front ().value, "host1.example.test");
    EXPECT_EQ (alt->rows[c.shown - 1].value, "host" + std::to_string (c.shown) + ".example.test");
    EXPECT_EQ (alt->rows.back ().caption, "Critical");
    // Three rows for 3 parts; for 201 parts, 200 rows plus one count row.
    ASSERT_EQ (subject->rows.size (), c.shown + (c.more_parts ? 1 : 0));
    EXPECT_EQ (subject->rows[c.shown - 1].value, "Part " + std::to_string (c.shown));
    if (c.more) {
      // A count row has an empty caption.
      EXPECT_EQ (alt->rows[c.shown], (certview::Row { "", c.more }));
      EXPECT_EQ (subject->rows.back (), (certview::Row { "", c.more_parts }));
    }
    if (window)
      destroy_window (window);
    g_object_unref (widget);
    g_object_unref (cert);
  }
}

// Every extension gets a section of its own: up to 200 of them, then one
// more section that counts the rest, then "Signature".
TEST_F (Widgets, ManyExtensionsShowTheFirstAndHowManyMore)
{
  struct Case {
    size_t n;
    const char *more;
  } cases[] = {
    { 3, nullptr },
    { 200, nullptr },
    { 201, "1 more entry not shown" },
    { 3000, "2800 more entries not shown" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.n);
    derb::Certificate fields = built_certificate ();
    for (size_t i = 1; i <= c.n; i++)
      fields.extensions.push_back (
          derb::extension ("1.3.6.1.4.1.55555.5." + std::to_string (i), "\x05\x00"));
    SeroCertificate *cert = new_certificate (fields);
    GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (cert));
    auto shown = certview::read_widget (widget);

    // Subject Name, Issuer Name, Issued Certificate, Certificate
    // Fingerprints and Public Key Info come first.
    const size_t first = 5, n_shown = std::min<size_t> (c.n, 200);
    // Five fixed sections, at most 200 extension sections, one count section if needed, then
    // Signature: 3000 extensions give 207 sections.
    ASSERT_EQ (shown.secondary.size (), first + n_shown + (c.more ? 1 : 0) + 1);
    EXPECT_EQ (shown.secondary[first].rows.front (),
               (certview::Row { "Identifier", "1.3.6.1.4.1.55555.5.1" }));
    EXPECT_EQ (shown.secondary[first + n_shown - 1].rows.front (),
               (certview::Row { "Identifier", "1.3.6.1.4.1.55555.5." + std::to_string (n_shown) }));
    if (c.more) {
      // The count section is titled like an extension and holds one uncaptioned row.
      EXPECT_EQ (shown.secondary[first + n_shown],
                 (certview::Section { "Extension", { { "", c.more } } }));
    }
    EXPECT_EQ (shown.secondary.back ().title, "Signature");
    g_object_unref (widget);
    g_object_unref (cert);
  }
}

// One fill shows some 32 KB of values with long lines; past that, lines
// are cut after 128 characters, so that hundreds of long names cannot
// keep GTK laying them out for minutes. Each fill has its own allowance.
TEST_F (Widgets, LongValuesBeyondAFillsAllowanceAreCutShorter)
{
  // name (i, length) is length copies of one letter chosen by i, repeating every 26 names.
  const auto name = [] (size_t i, size_t length) {
    return std::string (length, char ('a' + i % 26));
  };
  derb::Certificate many = built_certificate ();
  std::vector<std::pair<uint8_t, std::string>> names;
  // 200 names of 4096 characters, 819,200 characters in all, far past one fill's allowance.
  for (size_t i = 0; i < 200; i++)
    names.push_back ({ 0x82, name (i, 4096) });
  many.extensions = { derb::subject_alt_names (names) };
  derb::Certificate one = built_certificate ();
  // A certificate with just one such name.
  one.extensions = { derb::subject_alt_names ({ { 0x82, name (0, 4096) } }) };

  SeroCertificate *many_cert = new_certificate (many), *one_cert = new_certificate (one);
  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (many_cert));
  // A second fill of the same widget, and a fill of another widget.
  sero_certificate_widget_set_certificate (SERO_CERTIFICATE_WIDGET (widget), one_cert);
  GtkWidget *other = g_object_ref_sink (sero_certificate_widget_new (one_cert));
  // read_widget returns the sections of both fills; find_section below takes the first fill's.
  auto shown = certview::read_widget (widget);

  const auto *alt = find_section (shown, "Subject Alternative Names");
  ASSERT_NE (alt, nullptr);
  // 200 name rows plus Critical.
  ASSERT_EQ (alt->rows.size (), 201u);  // and "Critical"
  size_t full = 0, full_chars = 0;
  for (size_t i = 0; i < 200; i++) {
    SCOPED_TRACE (i);
    const std::string &value = alt->rows[i].value;
    // All full names must come before the cut ones.
    if (value == name (i, 4096)) {
      EXPECT_EQ (full, i) << "a full name after a cut one";
      full++;
      full_chars += value.size ();
    } else {
      // A cut name keeps 128 characters and gains an ellipsis.
      EXPECT_EQ (value, name (i, 128) + "\u2026");
    }
  }
  EXPECT_GT (full, 0u);
  EXPECT_LT (full, 200u);
  // Each full name has 4096 characters: eight reach 32768, and a ninth, the one that crosses the
  // allowance, brings the most allowed, 36,864.
  EXPECT_LE (full_chars, 32768u + 4096u) << "more than one line past the allowance";

  for (GtkWidget *w : { widget, other }) {
    auto again = certview::read_widget (w);
    ASSERT_FALSE (again.secondary.empty ());
    // Searching from the end finds the last fill's alternative-names section, whose only name must
    // be whole in both widgets.
    for (auto s = again.secondary.rbegin (); s != again.secondary.rend (); s++) {
      if (s->title == "Subject Alternative Names") {
        EXPECT_EQ (s->rows.front ().value, name (0, 4096));
        break;
      }
    }
  }
  g_object_unref (other);
  g_object_unref (widget);
  g_object_unref (one_cert);
  g_object_unref (many_cert);
}

// The value widget of the first row with the caption in a section.
GtkWidget *
value_in (GtkWidget *section, const std::string &caption)
{
  // The first row with a matching caption wins; NULL when none matches.
  for (GtkWidget *row : SectionParts (section).rows ()) {
    Row parts = row_parts (row);
    if (label_text (parts.caption) == caption)
      return parts.value;
  }
  return nullptr;
}

std::string
date_text (int year, int month, int day)
{
  // Midnight UTC of the given day, formatted with %x in the current locale, as the expected
  // reasons write the date.
  GDateTime *time = g_date_time_new_utc (year, month, day, 0, 0, 0);
  gchar *text = g_date_time_format (time, "%x");
  std::string out = text;
  g_free (text);
  g_date_time_unref (time);
  return out;
}

TEST_F (Widgets, DatesThatMakeTheCertificateInvalidAreMarked)
{
  const std::string expired = "Expired on " + date_text (2020, 1, 1);
  const std::string early = "Not yet valid, valid from " + date_text (2099, 1, 1);
  struct Case {
    const char *what, *from, *until;
    std::string expires, not_before, not_after;  // the reason each shows; empty: none
  } cases[] = {
    { "valid", "20250101000000Z", "20350101000000Z", "", "", "" },
    { "expired", "20100101000000Z", "20200101000000Z", expired, "", expired },
    { "not yet valid", "20990101000000Z", "21000101000000Z", early, early, "" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    derb::Certificate fields = built_certificate ();
    fields.not_before = derb::generalized (c.from);
    fields.not_after = derb::generalized (c.until);
    SeroCertificate *cert = new_certificate (fields);
    GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (cert));
    WidgetParts parts (widget);
    ASSERT_EQ (parts.important.size (), 1u);
    GtkWidget *issued = nullptr;
    for (GtkWidget *s : parts.secondary ())
      if (label_text (SectionParts (s).label) == "Issued Certificate")
        issued = s;
    ASSERT_NE (issued, nullptr);
    struct Shown {
      GtkWidget *label;
      // A reference into the case, which outlives the loop body.
      const std::string &reason;
    } shown[] = { { value_in (parts.important[0], "Expires"), c.expires },
                  { value_in (issued, "Not Valid Before"), c.not_before },
                  { value_in (issued, "Not Valid After"), c.not_after } };
    for (const auto &v : shown) {
      ASSERT_NE (v.label, nullptr);
      SCOPED_TRACE (label_text (v.label));
      // The error class marks exactly the labels that have a reason.
      EXPECT_EQ (has_class (v.label, "error"), !v.reason.empty ());
      EXPECT_TRUE (gtk_widget_get_visible (v.label));
#if GTK_CHECK_VERSION(4, 0, 0)
      // In GTK 4 the tooltip text is borrowed; in GTK 3 below it is a copy that must be freed.
      const char *tooltip = gtk_widget_get_tooltip_text (v.label);
      EXPECT_EQ (tooltip ? tooltip : "", v.reason);
      if (v.reason.empty ()) {
        // With no reason, the label has no accessible description at all.
        EXPECT_FALSE (gtk_test_accessible_has_property (GTK_ACCESSIBLE (v.label),
                                                        GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
      } else {
        char *error = gtk_test_accessible_check_property (
            GTK_ACCESSIBLE (v.label), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, v.reason.c_str ());
        EXPECT_EQ (error, nullptr) << error;
        g_free (error);
      }
#else
      gchar *tooltip = gtk_widget_get_tooltip_text (v.label);
      EXPECT_EQ (tooltip ? tooltip : "", v.reason);
      g_free (tooltip);
      // In GTK 3 the ATK description carries the same reason.
      const char *description = atk_object_get_description (gtk_widget_get_accessible (v.label));
      EXPECT_EQ (description ? description : "", v.reason);
#endif
    }
    g_object_unref (widget);
    g_object_unref (cert);
  }
}

// Filling a widget is work for this process alone. A request to the
// display server for every widget (a round trip when a new tooltip looks
// for the pointer) costs more than everything else the fill does.
TEST_F (Widgets, FillingAWidgetSendsNothingToTheDisplayServer)
{
  GdkDisplay *display = gdk_display_get_default ();
  if (!GDK_IS_X11_DISPLAY (display))
    GTEST_SKIP () << "not an X11 display";
  // The Xlib connection, whose request counter is read below.
  Display *xdisplay = gdk_x11_display_get_xdisplay (display);
  // Expired: its dates get tooltips, as the reveal button does.
  derb::Certificate fields = built_certificate ();
  // An expired certificate, so that its date labels get tooltips.
  fields.not_before = derb::generalized ("20100101000000Z");
  fields.not_after = derb::generalized ("20200101000000Z");
  SeroCertificate *cert = new_certificate (fields);
  // The first widget may set up what the process shares (styles, fonts).
  g_object_unref (g_object_ref_sink (sero_certificate_widget_new (cert)));

  // XNextRequest gives the serial that the next request will get; an unchanged value afterwards
  // means the fill queued no request.
  const unsigned long before = XNextRequest (xdisplay);
  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (cert));
  EXPECT_EQ (XNextRequest (xdisplay), before);
  g_object_unref (widget);
  g_object_unref (cert);
}

TEST_F (Widgets, AssistiveTechnologiesLearnWhatTheWidgetsShow)
{
  GtkWidget *section = g_object_ref_sink (sero_section_new ("Heading"));
  sero_section_add_child (SERO_SECTION (section), "Caption", create_value_label ("Value"));
  SectionParts parts (section);
  Row row = row_parts (parts.rows ().at (0));
  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (nullptr));
  GtkWidget *button = WidgetParts (widget).button;
  ASSERT_NE (button, nullptr);
  EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (button)), "\u2026");

  // A value is labelled by its caption, and the list box by its section's heading.
  struct Named {
    GtkWidget *widget, *label;
  } named[] = { { row.value, row.caption }, { parts.list_box, parts.label } };
#if GTK_CHECK_VERSION(4, 0, 0)
  // In GTK 4 the tooltip text is borrowed, not freed.
  EXPECT_STREQ (gtk_widget_get_tooltip_text (button), "Show all details");
  char *error = gtk_test_accessible_check_property (
      GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Show all details");
  EXPECT_EQ (error, nullptr) << error;
  g_free (error);
  for (const auto &n : named) {
    error = gtk_test_accessible_check_relation (GTK_ACCESSIBLE (n.widget),
                                                GTK_ACCESSIBLE_RELATION_LABELLED_BY, n.label, NULL);
    EXPECT_EQ (error, nullptr) << error;
    g_free (error);
  }
#else
  gchar *tooltip = gtk_widget_get_tooltip_text (button);
  EXPECT_STREQ (tooltip, "Show all details");
  g_free (tooltip);
  // In GTK 3 the button's accessible name is the same text.
  EXPECT_STREQ (atk_object_get_name (gtk_widget_get_accessible (button)), "Show all details");
  // Both ends know of the pair: the value or list is labelled by its
  // caption or heading, and that is the label for it.
  auto expect_related = [] (GtkWidget *from, AtkRelationType type, GtkWidget *to) {
    // The relation set is a new reference, dropped at the end; an ASSERT returns only from this
    // lambda.
    AtkRelationSet *set = atk_object_ref_relation_set (gtk_widget_get_accessible (from));
    AtkRelation *relation = atk_relation_set_get_relation_by_type (set, type);
    ASSERT_NE (relation, nullptr) << atk_relation_type_get_name (type);
    GPtrArray *targets = atk_relation_get_target (relation);
    // Exactly one target, the counterpart widget's accessible.
    ASSERT_EQ (targets->len, 1u);
    EXPECT_EQ (targets->pdata[0], gtk_widget_get_accessible (to));
    g_object_unref (set);
  };
  for (const auto &n : named) {
    expect_related (n.widget, ATK_RELATION_LABELLED_BY, n.label);
    expect_related (n.label, ATK_RELATION_LABEL_FOR, n.widget);
  }
#endif
  g_object_unref (widget);
  g_object_unref (section);
}

TEST_F (Widgets, CertificatePropertyAndImportantSection)
{
  GParamSpec *pspec = g_object_class_find_property (
      G_OBJECT_CLASS (g_type_class_ref (SERO_TYPE_CERTIFICATE_WIDGET)), "certificate");
  ASSERT_NE (pspec, nullptr);
  EXPECT_EQ (G_PARAM_SPEC_VALUE_TYPE (pspec), SERO_TYPE_CERTIFICATE);
  EXPECT_STREQ (g_param_spec_get_nick (pspec), "Certificate");
  EXPECT_STREQ (g_param_spec_get_blurb (pspec), "Certificate to display.");
  // No G_PARAM_CONSTRUCT, unlike the section's title.
  EXPECT_EQ (pspec->flags, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

  SeroCertificate *rsa = certificate ("rsa-2048.der");
  SeroCertificate *no_cn = certificate ("no-cn.pem");
  auto *empty = SERO_CERTIFICATE (g_object_new (test_empty_certificate_get_type (), NULL));

  GtkWidget *widget = g_object_ref_sink (sero_certificate_widget_new (rsa));
  auto *self = SERO_CERTIFICATE_WIDGET (widget);
  EXPECT_EQ (sero_certificate_widget_get_certificate (self), rsa);
  // The test's reference and the widget's.
  EXPECT_EQ (G_OBJECT (rsa)->ref_count, 2u) << "the widget holds one reference";
  SeroCertificate *got = nullptr;
  // g_object_get adds a reference, which is released next.
  g_object_get (widget, "certificate", &got, NULL);
  EXPECT_EQ (got, rsa);
  g_object_unref (got);

  // Each call appends its important section; none is removed.
  struct Step {
    SeroCertificate *set;
    // The getter's result after the step: the certificate without DER is not kept.
    SeroCertificate *held;  // what the widget holds afterwards
    const char *title;
  } steps[] = {
    { rsa, rsa, "RSA Test" },
    { no_cn, no_cn, "Certificate" },
    { nullptr, nullptr, "No certificate" },
    { empty, nullptr, "No certificate" },
  };
  // Titles accumulate: each set appends one important section.
  std::vector<std::string> titles = { "RSA Test" };
  for (const auto &s : steps) {
    // The secondary count before the set, compared after it.
    const size_t secondary_before = WidgetParts (widget).secondary ().size ();
    g_object_set (widget, "certificate", s.set, NULL);
    titles.push_back (s.title);
    EXPECT_EQ (sero_certificate_widget_get_certificate (self), s.held);
    WidgetParts parts (widget);
    EXPECT_EQ (parts.titles (parts.important), titles);
    // Without a certificate to show, the one important section is all.
    if (s.held)
      EXPECT_GT (parts.secondary ().size (), secondary_before);
    else
      EXPECT_EQ (parts.secondary ().size (), secondary_before);
  }
  // After the last step the widget holds no certificate, so each one is back to the test's single
  // reference.
  EXPECT_EQ (G_OBJECT (rsa)->ref_count, 1u);
  EXPECT_EQ (G_OBJECT (no_cn)->ref_count, 1u);
  EXPECT_EQ (G_OBJECT (empty)->ref_count, 1u) << "a certificate without DER is dropped";

  g_object_unref (widget);
  for (auto *c : { rsa, no_cn, empty })
    g_object_unref (c);
}

TEST_F (Widgets, DestroyingTheWidgetReleasesEverything)
{
  SeroCertificate *cert = certificate ("rsa-2048.der");
  // Not sunk: the window it is shown in takes it over.
  GtkWidget *widget = sero_certificate_widget_new (cert);
  auto *self = SERO_CERTIFICATE_WIDGET (widget);
  // Weak pointers, each set to NULL when its object is finalized.
  std::vector<gpointer> watched = { widget };
  for (gboolean important : { gboolean (TRUE), gboolean (FALSE) }) {
    SeroSection *s = _sero_certificate_widget_add_section (self, "S", important);
    GtkWidget *value = create_value_label ("v");
    sero_section_add_child (s, "Caption", value);
    watched.push_back (s);
    watched.push_back (value);
  }
  WidgetParts parts (widget);
  watched.push_back (parts.button);
  watched.push_back (parts.revealer);
  // Each p refers into the vector, which must not grow after this loop, or the stored addresses
  // would move.
  for (auto &p : watched)
    g_object_add_weak_pointer (G_OBJECT (p), &p);

  GtkWidget *window = show_in_window (widget);
  // Revealed first, so the secondary part has been shown as well before everything is destroyed.
  click (parts.button);
  wait_for ([] { return true; });
  destroy_window (window);
  for (size_t i = 0; i < watched.size (); i++)
    EXPECT_EQ (watched[i], nullptr) << "object " << i << " outlived the window";
  // The widget has let go of the certificate.
  EXPECT_EQ (G_OBJECT (cert)->ref_count, 1u);
  g_object_unref (cert);
}

TEST_F (Widgets, LibraryExportsOnlyTheDocumentedNames)
{
  // nm -D --defined-only lists the dynamic symbols that the library itself defines.
  auto outcome =
      testsupport::run ({ "nm", "-D", "--defined-only", testsupport::build_path (library) });
  ASSERT_EQ (outcome.status, 0) << outcome.err;
  std::vector<std::string> names;
  std::istringstream lines (outcome.out);
  std::string address, kind, name;
  // Each line is read as address, kind and name; the names are then sorted to compare with the
  // sorted list.
  while (lines >> address >> kind >> name)
    names.push_back (name);
  std::sort (names.begin (), names.end ());
  const std::vector<std::string> expected = {
    "sero_certificate_widget_get_certificate",
    "sero_certificate_widget_get_type",
    "sero_certificate_widget_new",
    "sero_certificate_widget_set_certificate",
    "sero_section_add_child",
    "sero_section_get_type",
    "sero_section_new",
  };
  // The GTK 3 library may also carry the secure entry buffer.
  std::vector<std::string> widget_names;
  // rfind starting at position 0 tests for the prefix only.
  for (const auto &n : names)
    if (n.rfind ("sero_secure_entry_buffer_", 0) != 0)
      widget_names.push_back (n);
  EXPECT_EQ (widget_names, expected);
}

}  // namespace
