#!/usr/bin/python3
"""The parts of a desktop session that a test machine lacks, on the session bus of the suite.

  fake_desktop.py serve
      Owns org.kde.StatusNotifierWatcher (the panel side of tray icons) and
      org.freedesktop.Notifications, and prints one JSON object per line on stdout:
        {"event": "ready"}
        {"event": "item", "service": ":1.7", "path": "/org/ayatana/NotificationItem/main"}
        {"event": "notify", "app_name": ..., "summary": ..., "body": ..., "id": n}
      Runs until stdin closes or it is signalled.

  fake_desktop.py item SERVICE PATH
      Prints the tray item's properties and its menu as JSON:
        {"id": ..., "title": ..., "status": ..., "menu": [{"id": n, "label": ..., "enabled": b,
         "visible": b}, ...]}

  fake_desktop.py click SERVICE PATH LABEL
      Clicks the menu entry with that label, as a panel does (com.canonical.dbusmenu.Event).

Needs Debian's python3-gi (GLib/Gio introspection); nothing else.
"""

import json
import sys

from gi.repository import Gio, GLib

CALL_TIMEOUT_MS = 5000

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def serve():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []
    next_id = [1]

    def watcher_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # KDE items pass their bus name, Ayatana ones their object path on the sender.
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(service + item_path)
            emit({"event": "item", "service": service, "path": item_path})
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service + item_path,)))
        invocation.return_value(None)

    def watcher_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def notifications_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = replaces or next_id[0]
            next_id[0] += 1
            emit({"event": "notify", "app_name": app_name, "summary": summary, "body": body,
                  "icon": icon, "id": nid})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "lumarth-e2e", "1", "1.2")))
        else:
            invocation.return_value(None)

    watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    notifications = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", watcher, watcher_call, watcher_get, None)
    bus.register_object("/org/freedesktop/Notifications", notifications, notifications_call,
                        None, None)

    wanted = ["org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"]
    owned = set()

    def acquired(conn, name):
        owned.add(name)
        if len(owned) == len(wanted):
            emit({"event": "ready"})

    def lost(conn, name):
        emit({"event": "error", "message": "could not own " + name})
        loop.quit()

    for name in wanted:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                       acquired, lost)

    # The test closes our stdin when it is done; that, or a signal, ends the service.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN | GLib.IOCondition.ERR,
                      lambda *_: (loop.quit(), False)[1])
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: (loop.quit(), False)[1])
    loop.run()


def call(bus, service, path, iface, method, params, reply_type=None):
    return bus.call_sync(service, path, iface, method, params,
                         GLib.VariantType.new(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)


def item_properties(bus, service, path):
    reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    return reply.unpack()[0]


def menu_entries(bus, service, menu_path):
    reply = call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _, (root_id, root_props, children) = reply.unpack()
    entries = []
    for child in children:
        child_id, props, _ = child
        entries.append({
            "id": child_id,
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "type": props.get("type", "standard"),
        })
    return entries


def item(service, path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = item_properties(bus, service, path)
    print(json.dumps({
        "id": props.get("Id"),
        "title": props.get("Title"),
        "status": props.get("Status"),
        "menu_path": props.get("Menu"),
        "menu": menu_entries(bus, service, props.get("Menu")),
    }))


def click(service, path, label):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu_path = item_properties(bus, service, path)["Menu"]
    matches = [e for e in menu_entries(bus, service, menu_path) if e["label"] == label]
    if len(matches) != 1:
        sys.exit("no single menu entry labelled %r" % label)
    # What a panel sends when the user picks an entry: the event, no data, a timestamp. Like a
    # panel it does not wait for an answer, which a "quit" entry may never send.
    message = Gio.DBusMessage.new_method_call(service, menu_path, "com.canonical.dbusmenu", "Event")
    message.set_body(GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0), 0)))
    message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
    bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
    bus.flush_sync(None)


def main(argv):
    if argv[1:2] == ["serve"]:
        serve()
    elif argv[1:2] == ["item"] and len(argv) == 4:
        item(argv[2], argv[3])
    elif argv[1:2] == ["click"] and len(argv) == 5:
        click(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
