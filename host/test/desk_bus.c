/* A stand-in for the desktop's session services on a private D-Bus session bus, for window
 * tests: a notification service that records every notification it is sent, and a
 * StatusNotifierWatcher that records the tray items that register with it.
 * Usage: lumora-desk-bus RECORD_FILE [CAPABILITIES]. CAPABILITIES is a comma-separated list for
 * GetCapabilities ("body" unless given). Prints "ready" once both names are owned. Each record
 * is one JSON line: {"kind":"notify",...}, {"kind":"caps"} for each GetCapabilities, or
 * {"kind":"item","sender":...,"path":...}. A notify record carries the id it is given ("id",
 * the replaced one's when it replaces one), "replaces", "timeout" and the action keys
 * ("keys"); {"kind":"close","id":n} records a CloseNotification, answered with
 * NotificationClosed.
 * Lines on standard input steer the notification service: "hold" keeps the answers to Notify
 * (each is still recorded when it arrives) until "release" sends them all; "invoke ID KEY"
 * emits ActionInvoked for notification ID with action KEY, as a person clicking it would
 * (NotificationClosed follows, as most servers close it then). Each is acknowledged with
 * "held", "released" or "invoked" on standard output once in force. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GDBus checks incoming calls against this description: a method or argument type not listed here
   is turned away before on_notify_call runs, which is why the handler reads params without checks
   of its own. */
static const char *notify_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

static const char *watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static FILE *record;
/* Starts at 1, since 0 in a Notify call means that nothing is replaced. */
static guint32 next_id = 1;
static int owned;
static GPtrArray *items;
static gchar **caps;
static gboolean holding;
/* held and held_ids run in step: the id at an index belongs to the unanswered call at the same
   index. They must be filled and emptied together. */
static GPtrArray *held;
static GArray *held_ids;
static GDBusConnection *conn;
/* Set LUMORA_DESK_BUS_NO_TRAY=1 for a session without a tray host (no watcher name). */
static int names = 2;

static void put_json_string(GString *out, const char *s) {
  g_string_append_c(out, '"');
  /* Read as unsigned, since a signed char would make UTF-8 bytes negative and the test against
     0x20 would take them for control characters. */
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      g_string_append_c(out, '\\');
      g_string_append_c(out, (char)*p);
    } else if (*p < 0x20) {
      g_string_append_printf(out, "\\u%04x", *p);
    } else {
      g_string_append_c(out, (char)*p);
    }
  }
  g_string_append_c(out, '"');
}

/* Takes over line and frees it. The flush lets a test that watches the file see the record at
   once. */
static void write_record(GString *line) {
  fputs(line->str, record);
  fputc('\n', record);
  fflush(record);
  g_string_free(line, TRUE);
}

static void on_notify_call(GDBusConnection *c, const char *sender, const char *path,
                           const char *iface, const char *method, GVariant *params,
                           GDBusMethodInvocation *inv, gpointer data) {
  (void)c; (void)sender; (void)path; (void)iface; (void)data;
  if (strcmp(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    GVariant *actions, *hints;
    /* &s lends pointers into params, while @ gives new references to actions and hints, which are
       released further down. */
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    GString *line = g_string_new("{\"kind\":\"notify\",\"app\":");
    put_json_string(line, app);
    g_string_append(line, ",\"summary\":");
    put_json_string(line, summary);
    g_string_append(line, ",\"body\":");
    put_json_string(line, body);
    /* A replacement keeps its id and uses up no new one: two new notifications get 1 and 2, one
       replacing 1 stays 1, and the next new one is 3. */
    const guint32 id = replaces ? replaces : next_id++;
    g_string_append_printf(line, ",\"id\":%u,\"replaces\":%u,\"timeout\":%d,\"keys\":[",
                           (unsigned)id, (unsigned)replaces, (int)timeout);
    /* Actions come as key, label, key, label, so every second entry is a key. One button gives one
       entry in keys but counts 2 in actions. */
    for (gsize k = 0; k < g_variant_n_children(actions); k += 2) {
      const char *akey = NULL;
      g_variant_get_child(actions, k, "&s", &akey);
      if (k) g_string_append_c(line, ',');
      put_json_string(line, akey);
    }
    g_string_append_printf(line, "],\"actions\":%u,\"hints\":{", (unsigned)g_variant_n_children(actions));
    GVariantIter iter;
    const char *key;
    GVariant *value;
    gboolean first = TRUE;
    g_variant_iter_init(&iter, hints);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      /* A hint of any type is recorded as its GVariant text inside a JSON string; a byte of 1
         becomes 0x01. */
      gchar *text = g_variant_print(value, FALSE);
      if (!first) g_string_append_c(line, ',');
      first = FALSE;
      put_json_string(line, key);
      g_string_append_c(line, ':');
      put_json_string(line, text);
      g_free(text);
      g_variant_unref(value);
    }
    g_string_append(line, "}}");
    write_record(line);
    g_variant_unref(actions);
    g_variant_unref(hints);
    /* The record is already written, so a test sees a held call while its sender still waits. The
       invocation must be kept until it is answered. */
    if (holding) {
      g_ptr_array_add(held, inv);
      g_array_append_val(held_ids, id);
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    }
  } else if (strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    GString *line = g_string_new(NULL);
    g_string_printf(line, "{\"kind\":\"close\",\"id\":%u}", (unsigned)id);
    write_record(line);
    g_dbus_method_invocation_return_value(inv, NULL);
    /* Follows the reply, with reason 3 for a close by CloseNotification. No list of open
       notifications is kept, so any id is confirmed. */
    g_dbus_connection_emit_signal(c, NULL, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 3u), NULL);
  } else if (strcmp(method, "GetCapabilities") == 0) {
    write_record(g_string_new("{\"kind\":\"caps\"}"));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    /* What remains is GetServerInformation, as the interface lists no other method. */
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(ssss)", "lumora-desk-bus", "lumora", "1", "1.2"));
  }
}

static gboolean on_control(GIOChannel *in, GIOCondition cond, gpointer data) {
  (void)cond; (void)data;
  gchar *line = NULL;
  /* At end of input the watch removes itself, while the services go on running. */
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  g_strstrip(line);
  if (strcmp(line, "hold") == 0) {
    holding = TRUE;
    printf("held\n");
  } else if (strcmp(line, "release") == 0) {
    holding = FALSE;
    /* Answers go out in order of arrival, each with the id already written in its record. */
    for (guint i = 0; i < held->len; ++i)
      g_dbus_method_invocation_return_value(g_ptr_array_index(held, i),
                                            g_variant_new("(u)", g_array_index(held_ids, guint32, i)));
    /* Answering uses up an invocation, so the lists are emptied to keep a second release from
       answering it again. */
    g_ptr_array_set_size(held, 0);
    g_array_set_size(held_ids, 0);
    printf("released\n");
  } else if (strncmp(line, "invoke ", 7) == 0) {
    /* Splits at the first space only, so a key may itself hold spaces: "3 open now" gives id 3 and
       the key "open now". */
    gchar **parts = g_strsplit(line + 7, " ", 2);
    if (parts[0] && parts[1] && conn) {
      const guint32 id = (guint32)g_ascii_strtoull(parts[0], NULL, 10);
      g_dbus_connection_emit_signal(conn, NULL, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked",
                                    g_variant_new("(us)", id, parts[1]), NULL);
      g_dbus_connection_emit_signal(conn, NULL, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "NotificationClosed",
                                    g_variant_new("(uu)", id, 2u), NULL);
      /* Pushes both signals out before the acknowledgement is printed. */
      g_dbus_connection_flush_sync(conn, NULL, NULL);
    }
    g_strfreev(parts);
    printf("invoked\n");
  }
  /* Output to a pipe is usually buffered, so without the flush a waiting test might not see the
     acknowledgement. */
  fflush(stdout);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void on_watcher_call(GDBusConnection *c, const char *sender, const char *path,
                            const char *iface, const char *method, GVariant *params,
                            GDBusMethodInvocation *inv, gpointer data) {
  (void)path; (void)iface; (void)data;
  const char *arg;
  g_variant_get(params, "(&s)", &arg);
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    GString *line = g_string_new("{\"kind\":\"item\",\"sender\":");
    put_json_string(line, sender);
    g_string_append(line, ",\"path\":");
    put_json_string(line, arg);
    g_string_append_c(line, '}');
    write_record(line);
    /* An item may register with an object path or a bus name. A path is joined to the sender, as
       in :1.7/StatusNotifierItem; for a name the sender alone is kept. */
    gchar *entry = g_strdup_printf("%s%s", sender, arg[0] == '/' ? arg : "");
    g_ptr_array_add(items, entry);
    g_dbus_connection_emit_signal(c, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant *on_watcher_property(GDBusConnection *c, const char *sender, const char *path,
                                     const char *iface, const char *name, GError **error,
                                     gpointer data) {
  (void)c; (void)sender; (void)path; (void)iface; (void)error; (void)data;
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&b, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&b);
}

static void on_acquired(GDBusConnection *c, const char *name, gpointer data) {
  (void)c; (void)name; (void)data;
  /* Both names share this handler, so the count reaches names once, when the last expected one
     arrives. */
  if (++owned == names) {
    printf("ready\n");
    fflush(stdout);
  }
}

/* Also runs when a name is already taken or the bus cannot be reached, so the program ends instead
   of running half set up. */
static void on_lost(GDBusConnection *c, const char *name, gpointer data) {
  (void)c; (void)data;
  fprintf(stderr, "lumora-desk-bus: lost %s\n", name);
  exit(1);
}

/* Runs once the bus is reached and before the notification name is requested, so the object is in
   place by the time callers can find it by name. */
static void on_bus(GDBusConnection *c, const char *name, gpointer data) {
  (void)name;
  conn = c;
  const GDBusInterfaceVTable notify_vt = {on_notify_call, NULL, NULL, {0}};
  const GDBusInterfaceVTable watcher_vt = {on_watcher_call, on_watcher_property, NULL, {0}};
  GDBusNodeInfo *n = g_dbus_node_info_new_for_xml(notify_xml, NULL);
  GDBusNodeInfo *w = g_dbus_node_info_new_for_xml(watcher_xml, NULL);
  g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", n->interfaces[0],
                                    &notify_vt, data, NULL, NULL);
  /* Exported even in a run without a tray; there it is the missing name that keeps clients from
     finding a watcher. */
  g_dbus_connection_register_object(c, "/StatusNotifierWatcher", w->interfaces[0], &watcher_vt,
                                    data, NULL, NULL);
  g_dbus_node_info_unref(n);
  g_dbus_node_info_unref(w);
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: lumora-desk-bus RECORD_FILE [CAPABILITIES]\n");
    return 2;
  }
  record = fopen(argv[1], "a");
  if (!record) {
    perror(argv[1]);
    return 1;
  }
  /* Owns the strings that on_watcher_call adds. held has no free function, since answering an
     invocation takes it over. */
  items = g_ptr_array_new_with_free_func(g_free);
  held = g_ptr_array_new();
  held_ids = g_array_new(FALSE, FALSE, sizeof(guint32));
  /* "body,actions" gives two capabilities, and an empty argument gives an empty list. */
  caps = g_strsplit(argc == 3 ? argv[2] : "body", ",", -1);
  GIOChannel *control = g_io_channel_unix_new(0);
  /* HUP and ERR are watched too, so that a closed input reaches on_control. */
  g_io_add_watch(control, G_IO_IN | G_IO_HUP | G_IO_ERR, on_control, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_acquired, on_lost, NULL, NULL);
  const char *no_tray = getenv("LUMORA_DESK_BUS_NO_TRAY");
  if (no_tray && strcmp(no_tray, "1") == 0) {
    /* Still in time although the first name is already requested: on_acquired runs only from the
       main loop below. */
    names = 1;
  } else {
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                   NULL, on_acquired, on_lost, NULL, NULL);
  }
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  /* Nothing here quits the loop; the program ends through on_lost or when it is killed. */
  g_main_loop_run(loop);
  return 0;
}
