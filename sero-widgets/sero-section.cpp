/*
 * Builds one section: a heading label and a frame around a list box, placed through the
 * GTK-version shim. Each sero_section_add_child call appends one row, with a caption on the left
 * and the given value widget on the right. Every caption goes into this section's own horizontal
 * size group, so captions share a width and the values line up. The "title" property lives only in
 * the heading's text, and the list box is marked as labelled by the heading for assistive
 * technologies.
 */
#include "sero-widgets-private.h"

#include "sero-gtk-shim.h"
#include "sero-section.h"

#include <initializer_list>

// label and frame are handed to the shim's dispose step by address. list_box is the frame's child
// and not released here. size_group is owned and dropped in dispose.
struct _SeroSection {
  SeroSectionParent parent_instance;

  GtkWidget *frame;
  GtkWidget *label;
  GtkWidget *list_box;
  GtkSizeGroup *size_group;
};

enum {
  PROP_0,
  PROP_TITLE,
  N_PROPERTIES,
};

static GParamSpec *properties[N_PROPERTIES];

G_DEFINE_FINAL_TYPE (SeroSection, sero_section, sero_section_parent_type ())

namespace {

// 12 px at the sides and 8 px above and below, used for the heading, every caption, every value
// widget and the section itself.
void
set_margins (GtkWidget *widget)
{
  gtk_widget_set_margin_start (widget, 12);
  gtk_widget_set_margin_end (widget, 12);
  gtk_widget_set_margin_top (widget, 8);
  gtk_widget_set_margin_bottom (widget, 8);
}

}  // namespace

static void
sero_section_init (SeroSection *self)
{
  GtkWidget *widget = GTK_WIDGET (self);
  sero::shim::section_begin (widget);

  self->label = gtk_label_new (NULL);
  set_margins (self->label);
  // xalign 0 with START and hexpand: the heading spans the width while its text starts at the
  // left.
  gtk_label_set_xalign (GTK_LABEL (self->label), 0.0);
  gtk_widget_set_halign (self->label, GTK_ALIGN_START);
  gtk_widget_set_hexpand (self->label, TRUE);
  sero::shim::add_heading_classes (self->label);

  self->list_box = gtk_list_box_new ();
  // Rows show captions and values, not choices, so none can be selected.
  gtk_list_box_set_selection_mode (GTK_LIST_BOX (self->list_box), GTK_SELECTION_NONE);

  self->frame = gtk_frame_new (NULL);
  // Set by property name, which GtkFrame accepts in both GTK 3 and GTK 4, so no shim call is
  // needed.
  g_object_set (self->frame, "child", self->list_box, NULL);
  gtk_widget_set_hexpand (self->frame, TRUE);

  // Only captions join this group, one per row, so each takes the width of the longest caption in
  // this section alone.
  self->size_group = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);

  sero::shim::section_place (widget, self->label, self->frame);
  sero::shim::set_labelled_by (self->list_box, self->label);
  for (GtkWidget *part : { self->label, self->list_box, self->frame })
    sero::shim::show (part);

  set_margins (widget);
}

static void
sero_section_get_property (GObject *object, guint property_id, GValue *value, GParamSpec *pspec)
{
  SeroSection *self = SERO_SECTION (object);

  switch (property_id) {
    case PROP_TITLE:
      // Read back from the label, so a title set to NULL reads as "".
      g_value_set_string (value, gtk_label_get_text (GTK_LABEL (self->label)));
      break;
    default: _sero_warn_invalid_property (object, property_id, pspec, "sero-section"); break;
  }
}

static void
sero_section_set_property (GObject *object, guint property_id, const GValue *value,
                           GParamSpec *pspec)
{
  SeroSection *self = SERO_SECTION (object);

  switch (property_id) {
    case PROP_TITLE: {
      const gchar *title = g_value_get_string (value);
      // With G_PARAM_CONSTRUCT this runs at construction even without a title, after init has made
      // the label; NULL becomes an empty text.
      gtk_label_set_text (GTK_LABEL (self->label), title ? title : "");
      break;
    }
    default: _sero_warn_invalid_property (object, property_id, pspec, "sero-section"); break;
  }
}

static void
sero_section_dispose (GObject *object)
{
  SeroSection *self = SERO_SECTION (object);

  // g_clear_object leaves the field NULL, so a repeated dispose does not release the group twice.
  g_clear_object (&self->size_group);
  sero::shim::section_dispose (&self->label, &self->frame);

  G_OBJECT_CLASS (sero_section_parent_class)->dispose (object);
}

static void
sero_section_class_init (SeroSectionClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  _sero_widgets_init_i18n ();

  object_class->get_property = sero_section_get_property;
  object_class->set_property = sero_section_set_property;
  object_class->dispose = sero_section_dispose;

  properties[PROP_TITLE] = g_param_spec_string (
      "title", "Title", "The title of the section", NULL,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPERTIES, properties);

  sero::shim::section_class_init (GTK_WIDGET_CLASS (klass));
}

GtkWidget *
sero_section_new (const gchar *title)
{
  // title may be NULL; the setter turns it into an empty text.
  return GTK_WIDGET (g_object_new (SERO_TYPE_SECTION, "title", title, NULL));
}

void
sero_section_add_child (SeroSection *self, const gchar *caption, GtkWidget *child)
{
  g_return_if_fail (SERO_IS_SECTION (self));

  // Each call makes one row: a horizontal box with 12 px spacing holding the caption, then the
  // child.
  GtkWidget *row = gtk_list_box_row_new ();
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  sero::shim::set_row_child (row, box);

  GtkWidget *label = gtk_label_new (caption);
  gtk_label_set_xalign (GTK_LABEL (label), 0.0);
  set_margins (label);
  gtk_widget_set_halign (label, GTK_ALIGN_START);
  sero::shim::add_style_class (label, "caption");

  // The child's margins and halign are overwritten, so any the caller set on it are lost.
  set_margins (child);
  gtk_widget_set_halign (child, GTK_ALIGN_END);

  gtk_size_group_add_widget (self->size_group, label);
  // Assistive technologies announce the child under its caption.
  sero::shim::set_labelled_by (child, label);

  sero::shim::box_append (box, label);
  sero::shim::box_append (box, child);
  sero::shim::list_box_append (self->list_box, row);

  // The child is shown too, so on GTK 3 a caller need not show it first; the list box and frame
  // were shown at init.
  for (GtkWidget *part : { row, box, label, child })
    sero::shim::show (part);
}
