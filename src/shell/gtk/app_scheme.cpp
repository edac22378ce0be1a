#include "shell/gtk/app_scheme.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "assets/policy.hpp"
#include "shell/gtk/app_origin.hpp"
#include "shell/gtk/shell_log.hpp"

namespace vesk::shell::gtk {
namespace {

// Sources of the page's policy that this shell does not serve: WebKitGTK
// resolves every *.localhost name to loopback, so naming them would let the
// page reach whatever listens there.
constexpr std::string_view kUnservedSources[] = {"ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"};

// `data` is the pointer given at registration. Each path through here finishes the request exactly
// once, with an error or a response.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serve_page = *static_cast<const PageServer*>(data);
  if (!names_app_origin(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path == nullptr || *raw_path == '\0' || std::string_view(raw_path) == "/"
                         ? std::string("/index.html")
                         : std::string(raw_path);
  // The query goes with the path: a development server tells modules apart by it.
  if (const char* query = std::strchr(webkit_uri_scheme_request_get_uri(request), '?')) path += query;
  assets::Served served = serve_page(path);
  // Not found is both fields empty. An empty file that has a type is still served, with status 200
  // and length 0.
  if (served.bytes.empty() && served.mime_type.empty()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the bytes: WebKit may read the stream after this function has returned and
  // `served` is gone.
  GBytes* bytes = g_bytes_new(served.bytes.data(), served.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.mime_type.c_str());
  if (served.content_security_policy) {
    const std::string policy = assets::without_sources(*served.content_security_policy, kUnservedSources);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and the stream hold their own references, so only ours are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// TRUE says the decision has been made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Covers frames and dropped files too: nothing leaves vesk://app.
      if (names_app_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        logger()->warn("refused navigation to another origin");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing the view cannot show turns into a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// The null test comes first because a string_view must not be built from a null pointer.
bool names_app_origin(const char* uri) { return uri != nullptr && is_app_uri(uri); }

void register_app_scheme(WebKitWebContext* context, const PageServer* serve_page) {
  // The cast only fits the untyped user data; the handler reads it back as const. No destroy
  // function is given, so the context never frees the server.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, const_cast<PageServer*>(serve_page),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// Connect before the view's first load, since a navigation decided earlier does not pass through
// these handlers.
void confine_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace vesk::shell::gtk
