#!/usr/bin/python3
# What a program following the focus over the accessibility bus costs while
# the user works in other applications, measured from outside it:
#   activation_probe.py PID ITEM_NAME ITEM_PATH SECONDS
# prints "ready" once it watches, then after SECONDS one JSON object:
#   {"cpu": the CPU time (user and system, all threads) of process PID,
#    "requests": the method calls its connections sent to other applications
#                on the accessibility bus, seen by a bus monitor,
#    "longest_ms": the longest wait of a read of its tray item (session bus,
#                  property "Title" at ITEM_NAME ITEM_PATH, asked every 5 ms),
#                  which its main thread answers: the longest time the main
#                  thread was held}
import json
import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PING_EVERY_S = 0.005
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return total / TICK


class RequestCounter:
    """Counts method calls from the connections of process `pid` on the accessibility bus."""

    def __init__(self, pid):
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), 0, 5000).unpack()[0]
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.pid = pid
        self.pids = {}
        self.count = 0
        self.lock = threading.Lock()
        self.monitor = subprocess.Popen(["dbus-monitor", "--address", address, "--profile", "type='method_call'"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        # The monitor's own name comes first; what follows is watched.
        self.monitor.stdout.readline()
        threading.Thread(target=self.read, daemon=True).start()

    def pid_of(self, name):
        if name not in self.pids:
            try:
                self.pids[name] = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                     GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"), 0,
                                                     2000).unpack()[0]
            except GLib.Error:
                self.pids[name] = None
        return self.pids[name]

    def read(self):
        for line in self.monitor.stdout:
            parts = line.split("\t")
            if len(parts) < 5 or parts[0] != "mc" or parts[4] == "org.freedesktop.DBus":
                continue
            if self.pid_of(parts[3]) == self.pid and self.pid_of(parts[4]) != self.pid:
                with self.lock:
                    self.count += 1

    def take(self):
        with self.lock:
            count, self.count = self.count, 0
        return count

    def stop(self):
        self.monitor.terminate()
        self.monitor.wait()


class MainThreadProbe:
    """Times reads of a tray item, answered by its program's main thread."""

    def __init__(self, name, path):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.name, self.path = name, path
        self.longest = 0.0
        self.running = False
        self.thread = None

    def ask(self):
        start = time.monotonic()
        try:
            self.bus.call_sync(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), None, 0, 10000)
        except GLib.Error:
            pass
        return time.monotonic() - start

    def run(self):
        while self.running:
            self.longest = max(self.longest, self.ask())
            time.sleep(PING_EVERY_S)

    def start(self):
        self.longest, self.running = 0.0, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.running = False
        self.thread.join()
        return self.longest


class Watch:
    """The figures of one span of time: start(), then stop() -> dict."""

    def __init__(self, pid, item_name, item_path):
        self.pid = pid
        self.counter = RequestCounter(pid)
        self.probe = MainThreadProbe(item_name, item_path)
        self.cpu = 0.0
        self.probing = False

    def start(self, probing=True):
        """Without `probing` the main thread is not asked: its answers cost CPU too."""
        self.counter.take()
        self.cpu = cpu_seconds([self.pid])
        self.probing = probing
        if probing:
            self.probe.start()

    def stop(self):
        longest = self.probe.stop() if self.probing else None
        figures = {"cpu": cpu_seconds([self.pid]) - self.cpu, "requests": self.counter.take()}
        if longest is not None:
            figures["longest_ms"] = longest * 1000
        return figures

    def close(self):
        self.counter.stop()


def main():
    pid, name, path, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    watch = Watch(pid, name, path)
    watch.start()
    print("ready", flush=True)
    time.sleep(seconds)
    print(json.dumps(watch.stop()), flush=True)
    watch.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
