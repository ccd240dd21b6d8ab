// The GTK shell's page bridge: `window.__TELLARINE__` injected as a user
// script before any page script runs, and the page's envelopes received
// through a script message handler.
#include "platform/linux/shell/impl.hpp"

namespace tellarine::platform::gtk {
namespace {

constexpr const char* MESSAGE_CHANNEL = "tellarine";

// invoke(command, args) sends one envelope {id, document, command, args} and
// settles with the one answer for that id in this document: the ids start
// again at 1 in every document, and an answer to a call of the document
// before a reload is dropped. The arguments come last, so that the id and
// the command can be read even where they cannot. listen(event, handler) subscribes through
// the shell's event commands and resolves to the function that undoes it; the
// handler stops hearing events as soon as that function is called.
// __TELLARINE_IPC__ is where native code answers calls and delivers events.
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  if (window.__TELLARINE__) return;
  const channel = window.webkit.messageHandlers.tellarine;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;
  const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, document: documentId, command, args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }
  async function listen(event, handler) {
    const handlerId = nextHandler++;
    handlers.set(handlerId, handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler: handlerId });
    } catch (error) {
      handlers.delete(handlerId);
      throw error;
    }
    let removed = null;
    return () => {
      if (removed === null) {
        handlers.delete(handlerId);
        removed = invoke('plugin:event|unlisten', { event, eventId });
      }
      return removed;
    };
  }
  Object.defineProperty(window, '__TELLARINE_IPC__', { value: Object.freeze({
    answer(document, id, resolved, value) {
      if (document !== documentId) return;
      const call = pending.get(id);
      if (call === undefined) return;
      pending.delete(id);
      (resolved ? call.resolve : call.reject)(value);
    },
    event(handlerId, payload) {
      const handler = handlers.get(handlerId);
      if (handler !== undefined) handler(payload);
    },
  }) });
  Object.defineProperty(window, '__TELLARINE__', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();)js";

struct BridgedView {
  std::weak_ptr<GtkShell::Impl> impl;
  std::string label;
};

// The origin of the document the view shows: scheme, host and port if any.
std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin = g_uri_get_scheme(parsed);
  origin += "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bridged = static_cast<BridgedView*>(data);
  auto impl = bridged->impl.lock();
  if (!impl) return;
  auto* entry = impl->find_window(bridged->label);
  if (entry == nullptr) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string envelope = text != nullptr ? text : "";
  g_free(text);
  impl->bridge->receive(envelope, PageOrigin{origin_of(entry->view), bridged->label, bridged->label});
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  // A new document has none of the old one's handlers.
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridged = static_cast<BridgedView*>(data);
  if (auto impl = bridged->impl.lock()) impl->bridge->forget_page(bridged->label);
}

void delete_bridged(gpointer data, GClosure*) { delete static_cast<BridgedView*>(data); }

}  // namespace

void connect_page_bridge(const std::shared_ptr<GtkShell::Impl>& impl, WebKitWebView* view, const std::string& label) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + MESSAGE_CHANNEL;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new BridgedView{impl, label},
                        delete_bridged, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(manager, MESSAGE_CHANNEL);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new BridgedView{impl, label},
                        delete_bridged, GConnectFlags{});
}

}  // namespace tellarine::platform::gtk
