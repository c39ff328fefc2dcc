#include "tessalo/platform/shell.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include "tessalo/platform/env.hpp"

namespace platform {

using tessalo::fail;
using tessalo::Result;

struct Reply::State {
    Sink sink;
    std::atomic<bool> done{false};
};

Reply::Reply(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

void Reply::ok(std::string json_text) const {
    if (!m_state || m_state->done.exchange(true)) return;
    m_state->sink(true, std::move(json_text));
}

void Reply::err(std::string text) const {
    if (!m_state || m_state->done.exchange(true)) return;
    m_state->sink(false, std::move(text));
}

Shell::~Shell() = default;

void Shell::set_invoke_handler(InvokeHandler handler) { m_invoke = std::move(handler); }

Result<int> Shell::run(SetupStep setup, RunEventHandler on_event) {
    if (!setup) return fail("the shell needs a set-up step");
    return run_impl(std::move(setup), std::move(on_event));
}

void Shell::exit(int code) { exit_impl(code); }

void Shell::post(std::function<void()> task) {
    if (task) post_impl(std::move(task));
}

Result<void> Shell::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (has_window_impl(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    if (spec.page.empty() || spec.page.front() != '/') return fail("a window page is a path starting with /");
    return create_window_impl(spec);
}

bool Shell::has_window(std::string_view label) const { return has_window_impl(label); }

namespace {
Result<void> no_window(std::string_view label) { return fail("no window labelled " + std::string(label)); }
}  // namespace

Result<void> Shell::show_window(std::string_view label) {
    if (!has_window_impl(label)) return no_window(label);
    return show_window_impl(label);
}

Result<void> Shell::hide_window(std::string_view label) {
    if (!has_window_impl(label)) return no_window(label);
    return hide_window_impl(label);
}

Result<void> Shell::unminimize_window(std::string_view label) {
    if (!has_window_impl(label)) return no_window(label);
    return unminimize_window_impl(label);
}

Result<void> Shell::focus_window(std::string_view label) {
    if (!has_window_impl(label)) return no_window(label);
    return focus_window_impl(label);
}

Result<void> Shell::set_window_title(std::string_view label, std::string_view title) {
    if (!has_window_impl(label)) return no_window(label);
    return set_window_title_impl(label, title);
}

Result<void> Shell::on_close_requested(std::string_view label, CloseHandler handler) {
    if (!has_window_impl(label)) return no_window(label);
    if (!handler) return fail("a close handler is required");
    return on_close_requested_impl(label, std::move(handler));
}

Result<void> Shell::install_tray(TraySpec spec) {
    if (spec.id.empty()) return fail("a tray needs an id");
    if (has_tray_impl(spec.id)) return fail("a tray with id " + spec.id + " already exists");
    for (const auto& item : spec.menu)
        if (item.id.empty()) return fail("a tray menu item needs an id");
    return install_tray_impl(std::move(spec));
}

bool Shell::has_tray(std::string_view id) const { return has_tray_impl(id); }

bool Shell::tray_host_available() const { return tray_host_available_impl(); }

Result<void> Shell::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
    if (!has_tray_impl(id)) return fail("no tray with id " + std::string(id));
    for (const auto& item : menu)
        if (item.id.empty()) return fail("a tray menu item needs an id");
    return set_tray_menu_impl(id, std::move(menu));
}

Result<void> Shell::set_default_app_menu() { return set_default_app_menu_impl(); }

std::optional<Monitor> Shell::primary_monitor() const { return primary_monitor_impl(); }

void Shell::emit(std::string_view event, std::string payload_json) {
    if (event.empty()) return;
    if (payload_json.empty()) payload_json = "null";
    emit_impl(event, std::move(payload_json));
}

void Shell::show_dialog(DialogSpec spec, std::function<void(DialogAnswer)> done) {
    if (!done) done = [](DialogAnswer) {};
    show_dialog_impl(std::move(spec), std::move(done));
}

void prepare_web_view_environment() {
    // The snapshot is taken first, so the programs the manager starts get the user's own
    // environment, not these choices of the window's.
    (void)env::contains(k_disable_dmabuf_renderer);
    // A value the user set stays. Without a GPU the DMA-BUF renderer only adds threads and
    // memory to the window's process; with hardware acceleration off the page looks the same
    // either way. The console's script is start-up work and event handlers that run a few
    // times each: the JIT tiers cost the web process about 15 MB and made no start faster, so
    // the script runs in the interpreter (which also keeps writable executable memory out of
    // the web process).
    ::setenv(k_disable_dmabuf_renderer, "1", 0);
    ::setenv(k_javascript_jit, "0", 0);
}

Result<std::string> decompress_asset(const Asset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = asset.size;
    auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                      &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return fail("embedded file " + std::string(asset.path) + " does not decompress");
    return out;
}

std::string bridge_script(std::string_view handler) {
    // The page side of the bridge. Calls carry an id; the shell answers through __answer with
    // JSON text (or a rejection text) that is parsed here, so no answer is ever evaluated as code.
    std::string script = R"JS((function () {
  if (window.__TESSALO__) return;
  var post = function (message) {
    window.webkit.messageHandlers["@HANDLER@"].postMessage(JSON.stringify(message));
  };
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var nextListener = 1;
  function call(message) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      message.id = id;
      try { post(message); } catch (e) { pending.delete(id); reject(String(e)); }
    });
  }
  var api = {
    invoke: function (name, args) {
      return call({ kind: "invoke", cmd: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      var key = String(event);
      var id = nextListener++;
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key).set(id, handler);
      return Promise.resolve(function () {
        var set = listeners.get(key);
        if (set) set.delete(id);
      });
    },
    openDialog: function (options) {
      return call({ kind: "dialog", options: options === undefined ? {} : options });
    }
  };
  Object.defineProperty(api, "__answer", {
    value: function (id, ok, text) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (!ok) { entry.reject(text); return; }
      var value;
      try { value = JSON.parse(text); } catch (e) { entry.reject("invalid answer: " + e); return; }
      entry.resolve(value);
    }
  });
  Object.defineProperty(api, "__event", {
    value: function (event, text) {
      var set = listeners.get(event);
      if (!set || set.size === 0) return;
      var payload;
      try { payload = JSON.parse(text); } catch (e) { return; }
      Array.from(set.values()).forEach(function (handler) {
        try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  Object.freeze(api);
  // The document's first paint and the moment the console has drawn its first view with its
  // handlers attached (the page dispatches "tessalo:interactive"), each reported once so the
  // start-up benchmark can time them.
  var reportPaint = function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { try { post({ kind: "paint" }); } catch (e) {} });
    });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", reportPaint, { once: true });
  else reportPaint();
  window.addEventListener("tessalo:interactive", function () {
    try { post({ kind: "interactive" }); } catch (e) {}
  }, { once: true });
  Object.defineProperty(window, "__TESSALO__", { value: api, writable: false, configurable: false });
})();
)JS";
    const std::string marker = "@HANDLER@";
    script.replace(script.find(marker), marker.size(), handler);
    return script;
}

bool is_console_uri(std::string_view uri, const ShellConfig& config) {
    const std::string origin = config.scheme + "://" + config.host + "/";
    return uri.substr(0, origin.size()) == origin;
}

namespace {

std::string text_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Result<DialogSpec> parse_dialog_options(std::string_view json_text) {
    auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail("dialog options must be a JSON object");
    DialogSpec spec;
    const std::string kind = text_of(parsed, "kind");
    if (kind.empty() || kind == "open")
        spec.kind = DialogKind::open;
    else if (kind == "save")
        spec.kind = DialogKind::save;
    else if (kind == "message")
        spec.kind = DialogKind::message;
    else if (kind == "ask")
        spec.kind = DialogKind::ask;
    else if (kind == "confirm")
        spec.kind = DialogKind::confirm;
    else
        return fail("unknown dialog kind " + kind);
    spec.title = text_of(parsed, "title");
    spec.message = text_of(parsed, "message");
    spec.directory = flag_of(parsed, "directory");
    spec.multiple = flag_of(parsed, "multiple");
    spec.default_path = text_of(parsed, "defaultPath");
    if (auto it = parsed.find("filters"); it != parsed.end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_object()) continue;
            DialogSpec::Filter filter{text_of(f, "name"), {}};
            if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                for (const auto& e : *ext)
                    if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            spec.filters.push_back(std::move(filter));
        }
    }
    return spec;
}

std::string dialog_answer_json(const DialogSpec& spec, const DialogAnswer& answer) {
    switch (spec.kind) {
        case DialogKind::message:
        case DialogKind::ask:
        case DialogKind::confirm:
            return answer.confirmed ? "true" : "false";
        case DialogKind::open:
        case DialogKind::save:
            break;
    }
    if (answer.paths.empty()) return "null";
    if (spec.kind == DialogKind::open && spec.multiple) return nlohmann::json(answer.paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json(answer.paths.front()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform
