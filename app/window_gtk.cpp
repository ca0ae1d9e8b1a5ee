// The launcher window: the notice, a read-only log and "Cancelar". GTK is
// used from the main thread only; the worker hands each line over and waits
// until it is shown.
#include <gtk/gtk.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "app/display_text.h"
#include "app/user_interface.h"
#include "app/window_layout.h"
#include "rsync/base/cancel.h"

namespace launcher {

namespace {

const char* const kTitle = "Launcher do Kelmo";
const char* const kNotice =
    "O Launcher está verificando se existem atualizações necessárias.\n"
    "Por favor, aguarde até que o processo seja concluído.";

// The program's icon: a green disc with a white arrow pointing down.
GdkPixbuf* makeIcon(int size) {
  // Every coordinate below is a fraction of size, so one drawing serves all the icon sizes. The
  // disc's radius of 0.47 leaves a thin transparent margin: about 4 pixels on each side at size
  // 128.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size;
  cairo_arc(cr, s / 2, s / 2, s * 0.47, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.13, 0.55, 0.27);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The shaft reaches down to 0.55 while the head starts at 0.5, so the two white shapes overlap
  // and no green seam shows between them.
  cairo_rectangle(cr, s * 0.42, s * 0.2, s * 0.16, s * 0.35);
  cairo_fill(cr);
  cairo_move_to(cr, s * 0.25, s * 0.5);
  cairo_line_to(cr, s * 0.75, s * 0.5);
  cairo_line_to(cr, s * 0.5, s * 0.8);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  // The pixbuf gets its own copy of the pixels, so the surface can go right after. The caller owns
  // the returned reference.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

class WindowInterface;

// One line on its way from the worker to the main thread. It lives on the stack of appendLine, so
// it may be touched only until that call has seen done.
struct PendingLine {
  WindowInterface* window;
  std::string text;
  std::mutex mutex;
  std::condition_variable shown;
  bool done = false;
};

class WindowInterface : public UserInterface {
 public:
  // Blocks until the main loop has run showLine. Calling it from the main thread would wait
  // forever, since that thread is the one that has to show the line.
  void appendLine(const std::string& line) override {
    PendingLine pending{this, line, {}, {}, false};
    // Not g_main_context_invoke: from a thread that can acquire the context
    // (the main thread not yet in its loop) it would run GTK code right here.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, &WindowInterface::showLine, &pending, nullptr);
    // showLine may have finished before this lock is taken; done is then already true and the wait
    // returns at once. The predicate also covers spurious wakeups.
    std::unique_lock<std::mutex> lock(pending.mutex);
    pending.shown.wait(lock, [&] { return pending.done; });
  }

  // Must run before the main loop handles any line: showLine needs log_, and the cancel handlers
  // need state_. The state is only pointed to, so it has to outlive the window's use.
  void show(SyncState& state) override {
    state_ = &state;
    // Only queues a call, so the worker does not wait here. If the job ends before gtk_main has
    // started, the source stays queued and ends the loop as soon as it runs.
    state.notifyFinished = [] { g_idle_add(&WindowInterface::quitLoop, nullptr); };
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), 450, 240);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) icons = g_list_append(icons, makeIcon(size));
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    // The window holds its own references to the icons; this frees the list and drops ours.
    g_list_free_full(icons, g_object_unref);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    GtkWidget* notice = gtk_label_new(kNotice);
    gtk_label_set_xalign(GTK_LABEL(notice), 0);
    gtk_box_pack_start(GTK_BOX(box), notice, FALSE, FALSE, 0);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    log_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(log_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(log_), FALSE);
    gtk_container_add(GTK_CONTAINER(scroller), log_);
    // Only the log expands: it takes the height that the notice and the button row leave over.
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancelar");
    gtk_container_add(GTK_CONTAINER(buttons), cancel);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(cancel, "clicked", G_CALLBACK(&WindowInterface::onCancel), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowInterface::onDelete), this);
    gtk_widget_show_all(window_);
    centerWindow();
  }

  void runUntilFinished() override { gtk_main(); }

  // gtk_dialog_run has a loop of its own, so this works outside gtk_main too. Before show, window_
  // is null and the dialog has no parent. The text goes through "%s" so that a percent sign in it
  // is not read as a format.
  void showError(const std::string& caption, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

 private:
  // Runs on the main thread, out of the main loop, while the worker is blocked in appendLine.
  static gboolean showLine(gpointer data) {
    auto* pending = static_cast<PendingLine*>(data);
    WindowInterface* self = pending->window;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(self->log_));
    std::string text = displayText(pending->text);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The break goes before each line but the first, so the log never ends in an empty row: "a"
    // then "b" gives "a\nb". Each insert moves end past the new text, so the next one follows on.
    if (gtk_text_buffer_get_char_count(buffer) > 0) gtk_text_buffer_insert(buffer, &end, "\n", 1);
    gtk_text_buffer_insert(buffer, &end, text.c_str(), static_cast<gint>(text.size()));
    GtkTextMark* mark = gtk_text_buffer_get_insert(buffer);
    // Moves the insert mark to the end, which gives the scroll below its target; a selection the
    // user had made is lost.
    gtk_text_buffer_place_cursor(buffer, &end);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(self->log_), mark);
    {
      // Notifying under the lock keeps the worker from returning, and so destroying pending,
      // before the mutex is released. Nothing after this block may use pending.
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->done = true;
      pending->shown.notify_all();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean quitLoop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  // "Cancelar" and closing the window both ask; nothing closes the window.
  void askToCancel() {
    // With no job running there is nothing to ask about, so the click or close request is ignored.
    if (state_->syncRunning.load() == 0) return;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "Gostaria de cancelar a atualização em progresso?");
    gtk_window_set_title(GTK_WINDOW(dialog), "Cancelar atualização");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Sim", GTK_RESPONSE_YES, "_Não", GTK_RESPONSE_NO, nullptr);
    // Enter answers "Não". Dismissing the dialog gives a response other than YES, so it counts as
    // a refusal as well.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // The job may have ended while the question was open: its quitLoop then
    // ran inside the dialog's own loop and gtk_main returns once we do. A
    // "Sim" that comes after the end has nothing to cancel and must not keep
    // the game from starting.
    if (answer == GTK_RESPONSE_YES && state_->syncRunning.load() != 0) {
      // Only flags are set; the window stays open until notifyFinished ends the loop.
      rsync::cancelRequested = 1;
      state_->startGameOnExit = 0;
    }
  }

  static void onCancel(GtkWidget*, gpointer self) { static_cast<WindowInterface*>(self)->askToCancel(); }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowInterface*>(self)->askToCancel();
    // TRUE stops GTK's default handling, which would destroy the window and leave window_ and log_
    // dangling.
    return TRUE;
  }

  void centerWindow() {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    GdkRectangle screen{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(window_);
    // Some display systems name no primary monitor; the first one is used then, and with none at
    // all the window stays where it was placed.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    gdk_monitor_get_geometry(monitor, &screen);
    int x = 0, y = 0;
    centeredPosition(width, height, screen.width, screen.height, x, y);
    // The position is relative to the monitor, so its origin is added: offset 700 on a monitor
    // starting at 1920 gives 2620.
    gtk_window_move(GTK_WINDOW(window_), screen.x + x, screen.y + y);
  }

  SyncState* state_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* log_ = nullptr;
};

}  // namespace

// Unlike gtk_init, gtk_init_check returns when no display can be opened, so the caller gets null
// and can turn to the console. It may remove GTK's own options from argv.
std::unique_ptr<UserInterface> createWindowInterface(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<WindowInterface>();
}

}  // namespace launcher
