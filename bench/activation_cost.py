#!/usr/bin/python3
"""What a window switch costs while Tellarine runs beside it, measured from outside.

    activation_cost.py PROGRAM_PID RUNS PAGE "ITEM_NAME ITEM_PATH"

Chromium (with its accessibility switch) and Firefox ESR show PAGE (a large
page with no form field, tests/e2e/busy_page.py); each is activated RUNS
times after the GTK fields program of the tests had the focus, and the 12 s
after each activation are watched (tests/e2e/activation_probe.py):

- the program's CPU time (user and system, all threads, from /proc), and the
  same over 12 s without an activation;
- the requests the program sent to other applications on the accessibility
  bus (method calls from its connections, seen by a bus monitor; the
  browsers start without the socket for direct connections, so that every
  request passes the bus);
- in RUNS further activations, the longest wait of a read of the program's
  tray item (asked every 5 ms), which its main thread answers: the longest
  time the main thread was held (the reads cost CPU, hence activations of
  their own);
- the browser's own CPU time (all its processes), beside the same for one
  activation while the program is stopped (SIGSTOP).

Run by bench/activation_cost.sh, which starts the services and the program.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import json
import time

WINDOW_S = 12.0
HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = os.path.join(HERE, "..", "tests", "support", "fields.py")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from activation_probe import Watch, cpu_seconds  # noqa: E402
from program_memory import descendants  # noqa: E402


def windows_of(pattern):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", pattern], capture_output=True, text=True)
    return out.stdout.split()


def activate(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)


def wait_for(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return None


def browsers(page, home):
    profile = os.path.join(home, "chromium")
    yield "Chromium", ["/usr/bin/chromium", "--no-sandbox", "--force-renderer-accessibility",
                       f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                       "--password-store=basic", "--disable-gpu", "file://" + page], "chromium"
    profile = os.path.join(home, "firefox")
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for pref in ("browser.shell.checkDefaultBrowser", "browser.aboutwelcome.enabled",
                     "datareporting.policy.dataSubmissionEnabled", "browser.sessionstore.resume_from_crash"):
            f.write(f'user_pref("{pref}", false);\n')
        f.write('user_pref("browser.startup.homepage_override.mstone", "ignore");\n')
        f.write('user_pref("app.update.disabledForTesting", true);\n')
    yield "Firefox ESR", ["/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", profile,
                          "file://" + page], "firefox"


def measure(watch, browser_pids, fields_window, window, probing):
    """The figures of the 12 s after the window's activation."""
    activate(fields_window)
    time.sleep(3)
    browser_cpu = cpu_seconds(browser_pids())
    watch.start(probing)
    activate(window)
    time.sleep(WINDOW_S)
    figures = watch.stop()
    figures["browser_cpu"] = cpu_seconds(browser_pids()) - browser_cpu
    return figures


def main():
    program, runs, page = int(sys.argv[1]), int(sys.argv[2]), os.path.abspath(sys.argv[3])
    item = sys.argv[4].split(maxsplit=1)
    home = tempfile.mkdtemp(prefix="tellarine-activation-")
    env = dict(os.environ, HOME=home, GSETTINGS_BACKEND="memory")
    env.pop("NO_AT_BRIDGE", None)
    fields = subprocess.Popen([FIELDS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    # The browsers' accessibility bridge would make its socket for direct
    # connections in the runtime folder, and those requests would pass the
    # bus monitor by: a file in its place keeps every request on the bus.
    no_folder = os.path.join(home, "no-runtime-folder")
    open(no_folder, "w").close()
    env = dict(env, XDG_RUNTIME_DIR=no_folder)
    fields_window = str(json.loads(fields.stdout.readline())["xid"])
    watch = Watch(program, item[0], item[1])
    print(f"program {program}; {runs} activations each, {WINDOW_S:.0f} s after each; load {os.getloadavg()[0]:.1f}")
    print("| window activated | program CPU s | program CPU s, no activation | requests to applications |"
          " longest main-thread wait ms | browser CPU s | browser CPU s, program stopped |")
    print("|---|---|---|---|---|---|---|")
    for name, argv, pattern in browsers(page, home):
        browser = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        window = wait_for(lambda: windows_of(pattern), 90)
        if not window:
            print(f"| {name} | did not start | | | | | |")
            continue
        time.sleep(8)  # the page loaded and published
        pids = lambda: descendants(browser.pid)  # noqa: E731
        # The main thread is timed in activations of its own: answering
        # the probe every few milliseconds costs the program CPU too.
        rows = [measure(watch, pids, fields_window, window[0], False) for _ in range(runs)]
        probed = [measure(watch, pids, fields_window, window[0], True) for _ in range(runs)]
        watch.start(False)
        time.sleep(WINDOW_S)
        idle = watch.stop()
        os.kill(program, signal.SIGSTOP)
        activate(fields_window)
        time.sleep(3)
        before = cpu_seconds(pids())
        activate(window[0])
        time.sleep(WINDOW_S)
        alone = cpu_seconds(pids()) - before
        os.kill(program, signal.SIGCONT)

        def span(values, unit=1.0, digits=2):
            return f"{min(values) * unit:.{digits}f}-{max(values) * unit:.{digits}f}"

        print(f"| {name} | {span([r['cpu'] for r in rows])} | {idle['cpu']:.2f} | "
              f"{span([r['requests'] for r in rows], 1, 0)} | {span([r['longest_ms'] for r in probed], 1, 0)} | "
              f"{span([r['browser_cpu'] for r in rows])} | {alone:.2f} |", flush=True)
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait()
    watch.close()
    fields.kill()
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
