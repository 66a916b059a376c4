/*
 * Runs the viewer application on the command line and returns its exit status.
 */
#include "sero-viewer-application.h"

int
main (int argc, char **argv)
{
  g_autoptr (GtkApplication) application = sero_viewer_application_new ();
  return g_application_run (G_APPLICATION (application), argc, argv);
}
