#include "host/gtk_style.h"

#include <wx/defs.h>
#include <wx/window.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace pelmar::host {

#ifdef __WXGTK3__
namespace {

// Buttons, entries and the drop-down lists' buttons lose their minimum
// height and most of their padding; sizes then come from the layout table.
constexpr char kCompactCss[] =
    "button { min-height: 0; min-width: 0; padding: 0 1px; }\n"
    "entry { min-height: 0; padding: 0 3px; }\n"
    "combobox button { min-height: 0; padding: 0 4px; }\n"
    "combobox arrow { min-height: 0; min-width: 12px; }\n";

}  // namespace

void UseCompactControls() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, kCompactCss, -1, nullptr)) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

void WrapButtonCaption(wxWindow* button) {
  GtkWidget* widget = button->GetHandle();
  if (widget == nullptr || !GTK_IS_BIN(widget)) return;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child == nullptr || !GTK_IS_LABEL(child)) return;
  GtkLabel* label = GTK_LABEL(child);
  gtk_label_set_line_wrap(label, TRUE);
  gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD);
  gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
}

void TakeInputBesideTheModalDialog(wxWindow* window) {
  GtkWidget* widget = window->GetHandle();
  if (widget == nullptr) return;
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(widget));
  g_object_unref(group);  // the window keeps it
}
#else
void UseCompactControls() {}
void WrapButtonCaption(wxWindow*) {}
void TakeInputBesideTheModalDialog(wxWindow*) {}
#endif

}  // namespace pelmar::host
