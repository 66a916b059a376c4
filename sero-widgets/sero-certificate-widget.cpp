/*
 * Builds the certificate widget as a column of sections. Important sections are placed through the
 * GTK-version shim next to a reveal button; the others go into a box inside a slide-down revealer.
 * Sections come one at a time from _sero_certificate_widget_add_section, which puts every section
 * in one shared horizontal size group so they all take the same width. The "certificate" property
 * reads the stored pointer and writes through sero_certificate_widget_set_certificate, while
 * _sero_certificate_widget_store_certificate only swaps the reference and notifies.
 * create_value_label makes the value widgets that go into section rows.
 */
#include "sero-widgets-private.h"

#include "sero-certificate-widget-private.h"
#include "sero-gtk-shim.h"

#include <initializer_list>

// certificate is the one reference the widget holds and is dropped in dispose. size_group is owned
// by the widget and released in finalize. The button, revealer and secondary box are children,
// left to the shim's finalize step.
struct _SeroCertificateWidget {
  SeroCertificateWidgetParent parent_instance;

  SeroCertificate *certificate;
  GtkWidget *reveal_button;
  GtkWidget *revealer;
  GtkWidget *secondary_box;
  GtkSizeGroup *size_group;
};

enum {
  PROP_0,
  PROP_CERTIFICATE,
  N_PROPERTIES,
};

static GParamSpec *properties[N_PROPERTIES];

G_DEFINE_FINAL_TYPE (SeroCertificateWidget, sero_certificate_widget,
                     sero_certificate_widget_parent_type ())

static void
on_reveal_button_clicked (GtkWidget *button, gpointer user_data)
{
  // Clicking hides the button for good. Nothing here closes the revealer again, and add_section
  // shows the button only while the revealer is closed.
  SeroCertificateWidget *self = static_cast<SeroCertificateWidget *> (user_data);
  g_assert (SERO_IS_CERTIFICATE_WIDGET (self));

  gtk_widget_set_visible (button, FALSE);
  gtk_revealer_set_reveal_child (GTK_REVEALER (self->revealer), TRUE);
}

static void
sero_certificate_widget_init (SeroCertificateWidget *self)
{
  GtkWidget *widget = GTK_WIDGET (self);
  sero::shim::certificate_widget_begin (widget);
  tesk_gettext_check_language ();

  self->reveal_button = gtk_button_new_with_label ("\u2026");
  gtk_widget_set_halign (self->reveal_button, GTK_ALIGN_CENTER);
  sero::shim::certificate_widget_place_button (widget, self->reveal_button);
  // Hidden until there is a secondary section to reveal: a widget without
  // a certificate has none.
  gtk_widget_set_visible (self->reveal_button, FALSE);
  // The ellipsis says nothing to someone who cannot see it.
  _sero_set_tooltip_text (self->reveal_button, _ ("Show all details"));
  sero::shim::set_accessible_name (self->reveal_button, _ ("Show all details"));

  self->secondary_box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  // A GtkRevealer starts with reveal-child FALSE, so secondary sections stay out of view until the
  // button is clicked.
  self->revealer =
      GTK_WIDGET (g_object_new (GTK_TYPE_REVEALER, "child", self->secondary_box, "transition-type",
                                GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN, NULL));
  sero::shim::certificate_widget_place_revealer (widget, self->reveal_button, self->revealer);
  // On GTK 3, where widgets start hidden, opening the revealer would show nothing unless the box
  // and revealer were shown here.
  for (GtkWidget *part : { self->secondary_box, self->revealer })
    sero::shim::show (part);

  g_signal_connect (self->reveal_button, "clicked", G_CALLBACK (on_reveal_button_clicked), self);

  // gtk_size_group_new gives the widget its own reference, held until finalize, and every section
  // added later joins this group.
  self->size_group = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);
}

static void
sero_certificate_widget_get_property (GObject *object, guint property_id, GValue *value,
                                      GParamSpec *pspec)
{
  SeroCertificateWidget *self = SERO_CERTIFICATE_WIDGET (object);

  switch (property_id) {
    // Hands out the stored pointer; g_value_set_object takes the GValue's own reference.
    case PROP_CERTIFICATE: g_value_set_object (value, self->certificate); break;
    default:
      _sero_warn_invalid_property (object, property_id, pspec, "sero-certificate-widget");
      break;
  }
}

static void
sero_certificate_widget_set_property (GObject *object, guint property_id, const GValue *value,
                                      GParamSpec *pspec)
{
  SeroCertificateWidget *self = SERO_CERTIFICATE_WIDGET (object);

  switch (property_id) {
    case PROP_CERTIFICATE:
      // Goes through the public setter, so a certificate given at construction by
      // sero_certificate_widget_new fills the widget the same way as a later set. A NULL value
      // casts to NULL.
      sero_certificate_widget_set_certificate (self, SERO_CERTIFICATE (g_value_get_object (value)));
      break;
    default:
      _sero_warn_invalid_property (object, property_id, pspec, "sero-certificate-widget");
      break;
  }
}

static void
sero_certificate_widget_dispose (GObject *object)
{
  SeroCertificateWidget *self = SERO_CERTIFICATE_WIDGET (object);

  // Dispose may run more than once. g_clear_object leaves the field NULL, so a second run does
  // nothing and get_certificate then returns NULL.
  g_clear_object (&self->certificate);

  G_OBJECT_CLASS (sero_certificate_widget_parent_class)->dispose (object);
}

static void
sero_certificate_widget_finalize (GObject *object)
{
  SeroCertificateWidget *self = SERO_CERTIFICATE_WIDGET (object);

  // Unlike the certificate, the size group is released only at finalize. The shim then removes
  // remaining children before chaining up.
  g_clear_object (&self->size_group);
  sero::shim::certificate_widget_finalize (GTK_WIDGET (self));

  G_OBJECT_CLASS (sero_certificate_widget_parent_class)->finalize (object);
}

static void
sero_certificate_widget_class_init (SeroCertificateWidgetClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  // Runs at class set-up, before any instance exists, so the translated tooltip and accessible
  // name in init are looked up afterwards.
  _sero_widgets_init_i18n ();

  object_class->get_property = sero_certificate_widget_get_property;
  object_class->set_property = sero_certificate_widget_set_property;
  object_class->dispose = sero_certificate_widget_dispose;
  object_class->finalize = sero_certificate_widget_finalize;

  // Not G_PARAM_CONSTRUCT, so the setter runs only when a value is passed.
  // sero_certificate_widget_new always passes one, even NULL.
  properties[PROP_CERTIFICATE] = g_param_spec_object (
      "certificate", "Certificate", "Certificate to display.", SERO_TYPE_CERTIFICATE,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPERTIES, properties);

  sero::shim::certificate_widget_class_init (GTK_WIDGET_CLASS (klass));
}

GtkWidget *
sero_certificate_widget_new (SeroCertificate *certificate)
{
  // Properties are set after init, so the setter finds the button, revealer and size group already
  // built.
  return GTK_WIDGET (g_object_new (SERO_TYPE_CERTIFICATE_WIDGET, "certificate", certificate, NULL));
}

SeroCertificate *
sero_certificate_widget_get_certificate (SeroCertificateWidget *self)
{
  g_return_val_if_fail (SERO_IS_CERTIFICATE_WIDGET (self), NULL);
  // Transfer none: the pointer stays valid only while the widget keeps this certificate.
  return self->certificate;
}

void
_sero_certificate_widget_store_certificate (SeroCertificateWidget *self,
                                            SeroCertificate *certificate)
{
  // g_set_object returns TRUE only when the pointer changes, so storing the same certificate, or
  // NULL over NULL, emits no notify. It refs the new object before unreffing the old, so passing
  // the current certificate does not free it.
  if (g_set_object (&self->certificate, certificate))
    g_object_notify_by_pspec (G_OBJECT (self), properties[PROP_CERTIFICATE]);
}

SeroSection *
_sero_certificate_widget_add_section (SeroCertificateWidget *self, const gchar *title,
                                      gboolean important)
{
  g_assert (SERO_IS_CERTIFICATE_WIDGET (self));

  GtkWidget *section = sero_section_new (title);
  // Important and secondary sections alike join the size group, so all of them request the width
  // of the widest.
  gtk_size_group_add_widget (self->size_group, section);
  if (important)
    sero::shim::certificate_widget_add_important (GTK_WIDGET (self), self->reveal_button, section);
  else {
    sero::shim::box_append (self->secondary_box, section);
    // Example: the first secondary section, added while the revealer is closed, shows the button.
    // After a click has opened the revealer, a further one appears directly and the button stays
    // hidden.
    if (!gtk_revealer_get_reveal_child (GTK_REVEALER (self->revealer)))
      gtk_widget_set_visible (self->reveal_button, TRUE);
  }
  sero::shim::show (section);
  // The section is a child of the widget; the caller fills it with sero_section_add_child.
  return SERO_SECTION (section);
}

GtkWidget *
create_value_label (const gchar *text)
{
  // A word that does not fit (a long name or URI) breaks inside rather
  // than widening the widget past the screen. Given at construction, the
  // text and the wrapping are set once, not set and then changed.
  const SeroValueText value = _sero_value_text (text);
  // value.text is the text to show and value.wrap_mode its wrap mode. value lives to the end of
  // the function, so c_str() stays valid while GtkLabel copies it. END alignment with xalign 1.0
  // keeps both the block and each wrapped line at the right edge.
  GtkWidget *label = GTK_WIDGET (g_object_new (
      GTK_TYPE_LABEL, "label", value.text.c_str (), "xalign", 1.0, "halign", GTK_ALIGN_END,
      "hexpand", TRUE, "selectable", TRUE, "wrap", TRUE, "wrap-mode", value.wrap_mode, NULL));
  // Shown here so that a caller on GTK 3 only has to add it.
  sero::shim::show (label);
  return label;
}
