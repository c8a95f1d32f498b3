// The web process's part of the HTML view's window.external (the module libq7webext.so, loaded by WebKit
// into each web process): every main frame's window gets an object whose members are whatever the page
// names; calling one sends the name and the arguments to the view in the UI process as a user message
// and waits for the answer, serving the web process's own loop meanwhile, so the call is synchronous
// for the script. Which documents may reach the object is the UI process's decision: it answers a
// refused call with an error, which the script sees as an exception.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <string>

#include "platform/gtk/webkit_host.h"

namespace {

WebKitWebExtension* gExtension = nullptr;

struct Member {
  guint64 page;
  std::string name;
};

GVariant* ArgumentOf(JSCValue* value) {
  if (jsc_value_is_null(value)) return g_variant_new("(iv)", 1, g_variant_new_boolean(FALSE));
  if (jsc_value_is_boolean(value))
    return g_variant_new("(iv)", 2, g_variant_new_boolean(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return g_variant_new("(iv)", 3, g_variant_new_double(jsc_value_to_double(value)));
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    GVariant* v = g_variant_new("(iv)", 4, g_variant_new_string(text ? text : ""));
    g_free(text);
    return v;
  }
  return g_variant_new("(iv)", 0, g_variant_new_boolean(FALSE));  // undefined, and what a call cannot carry
}

JSCValue* ValueOf(JSCContext* context, GVariant* pair) {
  gint32 kind = 0;
  GVariant* value = nullptr;
  g_variant_get(pair, "(iv)", &kind, &value);
  JSCValue* out = nullptr;
  switch (kind) {
    case 1: out = jsc_value_new_null(context); break;
    case 2: out = jsc_value_new_boolean(context, g_variant_get_boolean(value)); break;
    case 3: out = jsc_value_new_number(context, g_variant_get_double(value)); break;
    case 4: out = jsc_value_new_string(context, g_variant_get_string(value, nullptr)); break;
    default: out = jsc_value_new_undefined(context); break;
  }
  g_variant_unref(value);
  return out;
}

struct Wait {
  bool done = false;
  WebKitUserMessage* reply = nullptr;
};

void OnReply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  wait->reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  wait->done = true;
}

JSCValue* Call(GPtrArray* args, gpointer data) {
  auto* member = static_cast<Member*>(data);
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page = webkit_web_extension_get_page(gExtension, member->page);
  if (!page) return jsc_value_new_undefined(context);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iv)"));
  for (guint i = 0; i < args->len; ++i)
    g_variant_builder_add_value(&builder, ArgumentOf(static_cast<JSCValue*>(g_ptr_array_index(args, i))));
  GVariant* body = g_variant_new("(sa(iv))", member->name.c_str(), &builder);
  WebKitUserMessage* message = webkit_user_message_new(plat::gtk::kExternalCallMessage, body);
  Wait wait;
  webkit_web_page_send_message_to_view(page, message, nullptr, &OnReply, &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  gint32 hr = -1;
  GVariant* result = nullptr;
  GVariant* answer = wait.reply ? webkit_user_message_get_parameters(wait.reply) : nullptr;
  if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE("(i(iv))"))) g_variant_get(answer, "(i@(iv))", &hr, &result);
  JSCValue* out = nullptr;
  if (hr < 0 || !result) {
    const std::string why = "window.external." + member->name + " failed (" + std::to_string(hr) + ")";
    jsc_context_throw(context, why.c_str());
    out = jsc_value_new_undefined(context);
  } else {
    out = ValueOf(context, result);
  }
  if (result) g_variant_unref(result);
  if (wait.reply) g_object_unref(wait.reply);
  return out;
}

void DeleteMember(gpointer data) { delete static_cast<Member*>(data); }

// Any property the page reads is a member it may call.
JSCValue* GetProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name) {
  auto* member = new Member{reinterpret_cast<guint64>(instance), name ? name : ""};
  return jsc_value_new_function_variadic(context, name, G_CALLBACK(&Call), member, &DeleteMember, JSC_TYPE_VALUE);
}

void OnWindowCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  static JSCClassVTable vtable{&GetProperty, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  JSCClass* cls = jsc_context_register_class(context, "Q7External", nullptr, &vtable, nullptr);
  JSCValue* external =
      jsc_value_new_object(context, reinterpret_cast<gpointer>(webkit_web_page_get_id(page)), cls);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "external", external);
  g_object_unref(global);
  g_object_unref(external);
  g_object_unref(context);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  gExtension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&OnWindowCleared), nullptr);
}
