// The launcher window: the notice, a read-only log that grows with the
// window, the progress (file, bar, amounts, speed and time left) and
// "Cancelar" ("Fechar" once the update has ended). When the game does not
// start, the notice gives way to why and what to do, with the failure's
// buttons beside "Fechar". GTK is used from the main thread only: a timer shows what the
// worker has queued a few times a second, so the worker never waits for it.
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>

#include "app/log/display_text.h"
#include "app/ui/user_interface.h"
#include "app/ui/window_layout.h"
#include "app/update/transfer_progress.h"
#include "rsync/base/cancel.h"

namespace launcher {

namespace {

const char* const kNotice =
    "O Launcher está verificando se existem atualizações necessárias.\n"
    "Por favor, aguarde até que o processo seja concluído.";

// The program's icon: a green disc with a white arrow pointing down.
GdkPixbuf* makeIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  double s = size;
  cairo_arc(cr, s / 2, s / 2, s * 0.47, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.13, 0.55, 0.27);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, s * 0.42, s * 0.2, s * 0.16, s * 0.35);
  cairo_fill(cr);
  cairo_move_to(cr, s * 0.25, s * 0.5);
  cairo_line_to(cr, s * 0.75, s * 0.5);
  cairo_line_to(cr, s * 0.5, s * 0.8);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

class WindowInterface : public UserInterface {
 public:
  explicit WindowInterface(const std::string& title) : title_(title) {}

  void show(UpdateState& state) override {
    state_ = &state;
    state.notifyFinished = [this] { g_idle_add(&WindowInterface::finish, this); };
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), displayText(title_).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    GdkGeometry smallest{};
    smallest.min_width = kMinWidth;
    smallest.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &smallest, GDK_HINT_MIN_SIZE);
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) icons = g_list_append(icons, makeIcon(size));
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    notice_ = gtk_label_new(kNotice);
    gtk_label_set_xalign(GTK_LABEL(notice_), 0);
    // A failure's text takes as many lines as the width asks for.
    gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(notice_), PANGO_WRAP_WORD_CHAR);
    gtk_box_pack_start(GTK_BOX(box), notice_, FALSE, FALSE, 0);

    // The log grows with the window; the rest keeps its height.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    log_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(log_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(log_), FALSE);
    // A long line (a failure with its path) is wrapped, never cut.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(log_), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    endMark_ = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
    gtk_container_add(GTK_CONTAINER(scroller), log_);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(log_));
    g_signal_connect(scroll, "value-changed", G_CALLBACK(&WindowInterface::onScrolled), this);
    g_signal_connect(scroll, "changed", G_CALLBACK(&WindowInterface::onRangeChanged), this);
    g_signal_connect(scroller, "scroll-event", G_CALLBACK(&WindowInterface::onWheel), this);
    g_signal_connect(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)), "change-value",
                     G_CALLBACK(&WindowInterface::onScrollBar), this);
    g_signal_connect(log_, "key-press-event", G_CALLBACK(&WindowInterface::onKey), this);

    heading_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(heading_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(heading_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_pack_start(GTK_BOX(box), heading_, FALSE, FALSE, 0);
    bar_ = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);

    bottom_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    detail_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(detail_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(detail_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(bottom_), detail_, TRUE, TRUE, 0);
    cancel_ = gtk_button_new_with_mnemonic("_Cancelar");
    gtk_box_pack_end(GTK_BOX(bottom_), cancel_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bottom_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(cancel_, "clicked", G_CALLBACK(&WindowInterface::onCancel), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowInterface::onDelete), this);
    gtk_widget_show_all(window_);
    centerWindow();
    waitForFirstDraw();
    refreshTimer_ = g_timeout_add(kRefreshMilliseconds, &WindowInterface::onRefresh, this);
  }

  void runUntilFinished() override { gtk_main(); }

  void showError(const std::string& caption, const std::string& text) override {
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", displayText(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), displayText(caption).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  FailureChoice showFailure(const std::string& caption, const std::string& text, const std::string& logFolder,
                            bool offerRepair) override {
    if (window_ == nullptr) {
      showError(caption, text);
      return FailureChoice::kClose;
    }
    ended();
    showLines(lines_.takeAll());
    gchar* heading = g_markup_escape_text(displayText(caption).c_str(), -1);
    gchar* body = g_markup_escape_text(displayText(text).c_str(), -1);
    std::string markup = std::string("<b>") + heading + "</b>\n" + body;
    g_free(heading);
    g_free(body);
    gtk_label_set_markup(GTK_LABEL(notice_), markup.c_str());

    // Left to right: "Abrir pasta do log", "Verificar e reparar", "Fechar".
    if (offerRepair) {
      GtkWidget* repair = gtk_button_new_with_mnemonic("_Verificar e reparar");
      g_signal_connect(repair, "clicked", G_CALLBACK(&WindowInterface::onRepair), this);
      gtk_box_pack_end(GTK_BOX(bottom_), repair, FALSE, FALSE, 0);
      gtk_widget_show(repair);
    }
    logFolder_ = logFolder;
    GtkWidget* open = gtk_button_new_with_mnemonic("_Abrir pasta do log");
    g_signal_connect(open, "clicked", G_CALLBACK(&WindowInterface::onOpenLogFolder), this);
    gtk_box_pack_end(GTK_BOX(bottom_), open, FALSE, FALSE, 0);
    gtk_widget_show(open);
    // Enter closes.
    gtk_widget_set_can_default(cancel_, TRUE);
    gtk_widget_grab_default(cancel_);
    gtk_widget_grab_focus(cancel_);

    choice_ = FailureChoice::kClose;
    showingFailure_ = true;
    gtk_main();
    showingFailure_ = false;
    return choice_;
  }

  bool confirm(const std::string& caption, const std::string& question) override {
    return askYesNo(caption, question) == GTK_RESPONSE_YES;
  }

 private:
  static constexpr int kWidth = 560, kHeight = 340;
  static constexpr int kMinWidth = 400, kMinHeight = 260;

  // The window is on the screen, drawn, before the update starts: the player
  // sees it at once, and its first drawing (fonts, theme) does not compete
  // with the update for the processor. A second at most, in case nothing is
  // ever drawn.
  void waitForFirstDraw() {
    bool drawn = false;
    gulong handler = g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                              *static_cast<bool*>(flag) = true;
                                              return FALSE;
                                            }),
                                            &drawn);
    bool late = false;
    guint timer = g_timeout_add(
        1000,
        +[](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late);
    while (!drawn && !late) gtk_main_iteration();
    if (!late) g_source_remove(timer);
    g_signal_handler_disconnect(window_, handler);
  }

  // What has come since the last refresh: the lines in one insertion, and
  // the progress.
  void refresh() {
    showLines(lines_.takeAll());
    ProgressView view = display_.update(state_->progress.snapshot(), std::chrono::steady_clock::now());
    setLabel(heading_, view.heading);
    setLabel(detail_, view.detail);
    if (view.fraction >= 0) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), view.fraction);
  }

  static void setLabel(GtkWidget* label, const std::string& text) {
    std::string shown = displayText(text, LineBreaks::kAsSpaces);
    if (shown != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), shown.c_str());
  }

  void showLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
    std::string text;
    bool empty = gtk_text_buffer_get_char_count(buffer) == 0;
    for (size_t i = firstLineToShow(lines); i < lines.size(); ++i) {
      if (!empty || !text.empty()) text += '\n';
      text += displayText(lines[i]);
    }
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, text.c_str(), static_cast<gint>(text.size()));
    int extra = gtk_text_buffer_get_line_count(buffer) - static_cast<int>(kLogBoxLines);
    if (extra > 0) {
      GtkTextIter first, cut;
      gtk_text_buffer_get_start_iter(buffer, &first);
      gtk_text_buffer_get_iter_at_line(buffer, &cut, extra);
      gtk_text_buffer_delete(buffer, &first, &cut);
    }
    if (following_) gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(log_), endMark_);
  }

  // GTK measures new lines a few at a time and grows the range as it goes;
  // a log that follows stays at the end through all of it.
  static void onRangeChanged(GtkAdjustment* scroll, gpointer data) {
    if (!static_cast<WindowInterface*>(data)->following_) return;
    double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
    if (gtk_adjustment_get_value(scroll) < end) gtk_adjustment_set_value(scroll, end);
  }

  // The log follows its end until the player scrolls up to read (wheel,
  // scroll bar or keys), and again once they are back at the end. Only the
  // player's own moves stop it: GTK also moves the view as it measures new
  // lines, which says nothing about the player.
  static gboolean onWheel(GtkWidget*, GdkEvent* event, gpointer data) {
    double dx = 0, dy = 0;
    GdkScrollDirection direction = GDK_SCROLL_DOWN;
    bool up = (gdk_event_get_scroll_direction(event, &direction) && direction == GDK_SCROLL_UP) ||
              (gdk_event_get_scroll_deltas(event, &dx, &dy) && dy < 0);
    if (up) static_cast<WindowInterface*>(data)->following_ = false;
    return FALSE;
  }

  static gboolean onScrollBar(GtkRange* bar, GtkScrollType, gdouble value, gpointer data) {
    if (value < gtk_range_get_value(bar)) static_cast<WindowInterface*>(data)->following_ = false;
    return FALSE;
  }

  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    switch (event->keyval) {
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up:
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home:
        static_cast<WindowInterface*>(data)->following_ = false;
        break;
      default:
        break;
    }
    return FALSE;
  }

  static void onScrolled(GtkAdjustment* scroll, gpointer data) {
    auto* self = static_cast<WindowInterface*>(data);
    if (!self->following_ && gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
                                 gtk_adjustment_get_upper(scroll) - 1) {
      self->following_ = true;
    }
  }

  static gboolean onRefresh(gpointer self) {
    static_cast<WindowInterface*>(self)->refresh();
    return G_SOURCE_CONTINUE;
  }

  // The worker's last lines (the outcome) are shown before the loop ends.
  static gboolean finish(gpointer data) {
    auto* self = static_cast<WindowInterface*>(data);
    self->refresh();
    if (self->refreshTimer_ != 0) g_source_remove(self->refreshTimer_);
    self->refreshTimer_ = 0;
    self->ended();
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  // Nothing is left to cancel: the button closes.
  void ended() {
    if (ended_) return;
    ended_ = true;
    gtk_button_set_label(GTK_BUTTON(cancel_), "_Fechar");
  }

  // While the update runs, "Cancelar" and closing the window both ask and
  // nothing closes the window; once it has ended, both close the failure's
  // view without asking.
  void askToCancel() {
    if (ended_) {
      if (showingFailure_) gtk_main_quit();
      return;
    }
    if (state_->updateRunning.load() == 0) return;
    gint answer = askYesNo("Cancelar atualização", "Gostaria de cancelar a atualização em progresso?");
    // The job may have ended while the question was open: its finish then
    // ran inside the dialog's own loop and gtk_main returns once we do. A
    // "Sim" that comes after the end has nothing to cancel and must not keep
    // the game from starting.
    if (answer == GTK_RESPONSE_YES && state_->updateRunning.load() != 0) {
      rsync::cancelRequested = 1;
      state_->startGameOnExit = 0;
    }
  }

  // "Sim" and "Não", "Não" the default.
  gint askYesNo(const std::string& caption, const std::string& question) {
    GtkWidget* dialog =
        gtk_message_dialog_new(window_ != nullptr ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", displayText(question).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), displayText(caption).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Sim", GTK_RESPONSE_YES, "_Não", GTK_RESPONSE_NO, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer;
  }

  static void onRepair(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowInterface*>(data);
    self->choice_ = FailureChoice::kRepair;
    gtk_main_quit();
  }

  // The launcher's own folder, in the desktop's file manager. Without one
  // (or when it fails) the player is told where the folder is. With a
  // window GTK opens it later and keeps quiet about a failure then, so the
  // file manager is looked for first.
  static void onOpenLogFolder(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowInterface*>(data);
    GError* error = nullptr;
    GAppInfo* files = g_app_info_get_default_for_type("inode/directory", FALSE);
    gchar* uri = files == nullptr ? nullptr : g_filename_to_uri(self->logFolder_.c_str(), nullptr, &error);
    bool opened = uri != nullptr && gtk_show_uri_on_window(GTK_WINDOW(self->window_), uri, GDK_CURRENT_TIME, &error);
    g_free(uri);
    if (files != nullptr) g_object_unref(files);
    if (error != nullptr) g_error_free(error);
    if (opened) return;
    self->showError("Pasta do log", "Não foi possível abrir a pasta do log. Ela fica em:\n" + self->logFolder_);
  }

  static void onCancel(GtkWidget*, gpointer self) { static_cast<WindowInterface*>(self)->askToCancel(); }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WindowInterface*>(self)->askToCancel();
    return TRUE;
  }

  void centerWindow() {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    GdkRectangle screen{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    gdk_monitor_get_geometry(monitor, &screen);
    int x = 0, y = 0;
    centeredPosition(width, height, screen.width, screen.height, x, y);
    gtk_window_move(GTK_WINDOW(window_), screen.x + x, screen.y + y);
  }

  const std::string title_;
  UpdateState* state_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* notice_ = nullptr;
  GtkWidget* log_ = nullptr;
  GtkTextMark* endMark_ = nullptr;
  GtkWidget* heading_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* detail_ = nullptr;
  GtkWidget* bottom_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  bool ended_ = false;
  bool showingFailure_ = false;
  FailureChoice choice_ = FailureChoice::kClose;
  std::string logFolder_;
  guint refreshTimer_ = 0;
  bool following_ = true;
  ProgressDisplay display_;
};

}  // namespace

std::unique_ptr<UserInterface> createWindowInterface(int* argc, char*** argv, const std::string& title) {
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<WindowInterface>(title);
}

}  // namespace launcher
