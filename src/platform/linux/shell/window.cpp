// The GTK shell's window and web view, its close requests and focus, the
// page under the application scheme, and script evaluation in the page.
#include <libsoup/soup.h>

#include "config/scheme.hpp"
#include "config/serve_page.hpp"
#include "platform/linux/shell/impl.hpp"
#include "platform/linux/shell/webview_settings.hpp"

namespace tellarine::platform::gtk {
namespace {

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = config::serve_page_asset(*impl.context, path != nullptr ? path : "");
  if (!served.ok()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct DestroyedWindow {
  GtkShell::Impl* impl;
  std::string label;
};

struct ClosingWindow {
  std::weak_ptr<GtkShell::Impl> impl;
  std::string label;
};

// The window manager's close request (WM_DELETE_WINDOW): the window event
// handler decides; a cancelled close leaves the window as it is.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* closing = static_cast<ClosingWindow*>(data);
  auto impl = closing->impl.lock();
  if (!impl || !impl->window_handler) return FALSE;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  auto window = window_handle(impl, closing->label);
  // A copy: the handler may replace itself.
  auto handler = impl->window_handler;
  handler(*window, event);
  return event.close_prevented() ? TRUE : FALSE;
}

void set_accessory_hints(GtkWidget* window) {
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
}

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(std::weak_ptr<GtkShell::Impl> impl, std::string label)
      : impl_(std::move(impl)), label_(std::move(label)) {}

  std::optional<bool> is_focused() override {
    auto* entry = find();
    if (entry == nullptr) return std::nullopt;
    // Not gtk_window_is_active: while the shortcut's key is grabbed, X has
    // sent the window a grab-mode focus-out and GTK reports it inactive.
    if (auto focused = x11_input_focus_within(entry->window)) return focused;
    return gtk_window_is_active(GTK_WINDOW(entry->window)) != FALSE;
  }
  Status show() override {
    return with_window([](GtkWidget* window) { gtk_widget_show(window); });
  }
  Status hide() override {
    return with_window([](GtkWidget* window) { gtk_widget_hide(window); });
  }
  Status unminimize() override {
    return with_window([](GtkWidget* window) { gtk_window_deiconify(GTK_WINDOW(window)); });
  }
  Status set_focus() override {
    return with_window([](GtkWidget* window) { gtk_window_present(GTK_WINDOW(window)); });
  }

 private:
  GtkShell::Impl::WindowEntry* find() {
    auto impl = impl_.lock();
    return impl ? impl->find_window(label_) : nullptr;
  }
  template <class Action>
  Status with_window(Action action) {
    auto* entry = find();
    if (entry == nullptr) return Failure{"The window " + label_ + " no longer exists."};
    action(entry->window);
    return {};
  }

  std::weak_ptr<GtkShell::Impl> impl_;
  std::string label_;
};

}  // namespace

void register_app_scheme(GtkShell::Impl& impl) {
  impl.web_context = new_web_context();
  WebKitWebContext* context = impl.web_context;
  const std::string scheme(config::APP_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::shared_ptr<Window> window_handle(const std::shared_ptr<GtkShell::Impl>& impl, std::string label) {
  return std::make_shared<GtkWindowHandle>(impl, std::move(label));
}

Status GtkShell::create_window(const config::WindowSettings& settings) {
  if (impl_->find_window(settings.label) != nullptr) {
    return Failure{"A window labelled " + settings.label + " exists already."};
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, settings.title.c_str());
  gtk_window_set_default_size(gtk_window, settings.size.width, settings.size.height);
  gtk_window_set_resizable(gtk_window, settings.resizable);
  gtk_window_set_decorated(gtk_window, settings.decorations);
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_size) {
    geometry.min_width = settings.min_size->width;
    geometry.min_height = settings.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_size) {
    geometry.max_width = settings.max_size->width;
    geometry.max_height = settings.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (settings.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);

  // The pixbuf refers to the icon's constant pixels in place.
  const auto icon = impl_->context->default_window_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(gtk_window, pixbuf);
  g_object_unref(pixbuf);

  // A content manager of its own, so that its bridge serves this view alone.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  apply_webview_settings(view);
#ifndef NDEBUG
  // Developer tools follow the kind of build: on in debug builds only.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
#endif
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  impl_->windows[settings.label] = Impl::WindowEntry{window, view};
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* destroyed = static_cast<DestroyedWindow*>(data);
        destroyed->impl->windows.erase(destroyed->label);
      }),
      new DestroyedWindow{impl_.get(), settings.label},
      [](gpointer data, GClosure*) { delete static_cast<DestroyedWindow*>(data); }, GConnectFlags{});
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(on_delete_event), new ClosingWindow{impl_, settings.label},
      [](gpointer data, GClosure*) { delete static_cast<ClosingWindow*>(data); }, GConnectFlags{});
  if (impl_->accessory) set_accessory_hints(window);
  connect_page_bridge(impl_, view, settings.label);

  const std::string start = std::string(config::LOCAL_ORIGIN) + "/" + settings.start_page;
  webkit_web_view_load_uri(view, start.c_str());
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focused) gtk_window_present(gtk_window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  return {};
}

Status GtkShell::set_accessory_policy() {
  impl_->accessory = true;
  for (auto& [label, entry] : impl_->windows) set_accessory_hints(entry.window);
  return {};
}

void GtkShell::evaluate_script(std::string_view label, std::string body,
                               std::function<void(Result<std::string>)> done) {
  auto* entry = impl_->find_window(label);
  if (entry == nullptr) {
    done(Failure{"The window " + std::string(label) + " does not exist."});
    return;
  }
  using Done = std::function<void(Result<std::string>)>;
  webkit_web_view_call_async_javascript_function(
      entry->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "The script failed.";
          if (error != nullptr) g_error_free(error);
          (*done)(Failure{message});
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(text);
      },
      new Done(std::move(done)));
}

}  // namespace tellarine::platform::gtk
