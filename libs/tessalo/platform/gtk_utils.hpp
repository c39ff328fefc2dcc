#pragma once
// Ownership of GLib objects for the GTK shell: every reference the shell owns lives in one of
// these aliases, so nothing else in the shell calls g_object_unref/g_free by hand.

#include <memory>
#include <string>

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

namespace platform::gtk {

struct g_object_deleter {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
/// An owned GObject reference (of any GObject type T).
template <class T>
using g_object_ptr = std::unique_ptr<T, g_object_deleter>;

struct g_free_deleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
/// An owned g_malloc'd string.
using g_str_ptr = std::unique_ptr<gchar, g_free_deleter>;

struct g_error_deleter {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using g_error_ptr = std::unique_ptr<GError, g_error_deleter>;

struct g_bytes_deleter {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using g_bytes_ptr = std::unique_ptr<GBytes, g_bytes_deleter>;

struct webkit_user_script_deleter {
    void operator()(WebKitUserScript* script) const {
        if (script) webkit_user_script_unref(script);
    }
};
/// An owned user script (a boxed type, not a GObject).
using user_script_ptr = std::unique_ptr<WebKitUserScript, webkit_user_script_deleter>;

/// Takes a floating or full reference as owned (sinks floating ones).
template <class T>
[[nodiscard]] g_object_ptr<T> adopt(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return g_object_ptr<T>(object);
}

/// A new owned reference to an object someone else owns.
template <class T>
[[nodiscard]] g_object_ptr<T> share(T* object) {
    if (object) g_object_ref(object);
    return g_object_ptr<T>(object);
}

/// The text of an owned GError (empty when none).
[[nodiscard]] inline std::string message_of(const g_error_ptr& error) {
    return error && error->message ? std::string(error->message) : std::string();
}

}  // namespace platform::gtk
