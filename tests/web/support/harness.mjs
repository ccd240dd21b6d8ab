// Shared set-up of the page tests: the page as the program serves it (files,
// media types and policy from page_export), a loopback server that serves
// exactly that, headless Chromium, and a SettingsPage that drives the stub
// bridge of stub_bridge.js from the test.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import assert from "node:assert/strict";
import { after, before } from "node:test";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const STUB_SOURCE = readFileSync(join(here, "stub_bridge.js"), "utf8");
// A bound for waits on the page, reached only when the page fails.
const WAIT_MS = 30000;

// Chromium as root in a closed network: no sandbox, and none of its own
// background connections, which this machine refuses.
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const WINDOW_SIZE = { width: 500, height: 660 };

export function status(fields = {}) {
  return {
    shortcut: "shift+super+Space",
    shortcutAvailable: true,
    backendUrl: "https://dictation.tellarine.test",
    connected: false,
    phase: "idle",
    message: null,
    pendingText: null,
    lastInsertionMs: null,
    ...fields,
  };
}

export const READY_PERMISSIONS = { microphone: "authorized", accessibility: true };

function exportPage() {
  const exporter = process.env.TELLARINE_PAGE_EXPORT;
  if (!exporter) throw new Error("TELLARINE_PAGE_EXPORT names no page_export program (run the tests through ctest)");
  const out = mkdtempSync(join(tmpdir(), "tellarine-page-"));
  execFileSync(exporter, [out]);
  return JSON.parse(readFileSync(join(out, "manifest.json"), "utf8")).map((file) => ({
    ...file,
    content: readFileSync(file.body),
  }));
}

// Serves the exported page on loopback and records every request it gets.
async function startPageServer() {
  const files = exportPage();
  const requests = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    requests.push(path);
    // Like the application scheme, any other path gets the document.
    const file = files.find((f) => f.path === path) ?? files.find((f) => f.path === "/index.html");
    const headers = { "content-type": file.mediaType, "cache-control": "no-store" };
    if (file.contentSecurityPolicy) headers["content-security-policy"] = file.contentSecurityPolicy;
    response.writeHead(200, headers).end(file.content);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    files,
    requests,
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function launchBrowser() {
  return chromium.launch({ executablePath: process.env.TELLARINE_CHROMIUM || "/usr/bin/chromium", args: CHROMIUM_ARGS });
}

// The commands the stub answers by itself unless a test says otherwise.
function defaultRules({ status: record, permissions }) {
  return {
    "plugin:event|listen": { resolve: null },
    "plugin:event|unlisten": { resolve: null },
    get_desktop_status: { resolve: record },
    get_permissions: { resolve: permissions },
    set_shortcut: { resolve: null },
    connect_backend: { resolve: null },
    disconnect_backend: { resolve: null },
    copy_pending_text: { resolve: null },
    request_microphone: { resolve: null },
    request_accessibility: { resolve: null },
  };
}

export class SettingsPage {
  // options: status, permissions (answers of the two reads), manual (commands
  // left open for the test), colorScheme, bridge (false: no bridge at all).
  static async open(browser, server, options = {}) {
    const context = await browser.newContext({ viewport: WINDOW_SIZE, colorScheme: options.colorScheme ?? "light" });
    const rules = defaultRules({ status: options.status ?? status(), permissions: options.permissions ?? READY_PERMISSIONS });
    for (const command of options.manual ?? []) delete rules[command];
    if (options.bridge !== false) {
      await context.addInitScript({
        content: `${STUB_SOURCE}\nfor (const [c, r] of ${JSON.stringify(Object.entries(rules))}) window.__stub.rule(c, r);`,
      });
    }
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector("main");
    const settings = new SettingsPage(context, page, errors);
    if (options.bridge !== false) await settings.idle();
    return settings;
  }

  constructor(context, page, errors) {
    this.context = context;
    this.page = page;
    this.errors = errors;
  }

  close() {
    return this.context.close();
  }

  idle() {
    return this.page.evaluate(() => window.__stub.idle());
  }

  async calls(command) {
    const all = await this.page.evaluate(() => window.__stub.calls());
    return command === undefined ? all : all.filter((c) => c.command === command);
  }

  // The names of the calls made so far, in order.
  async commands() {
    return (await this.calls()).map((c) => c.command);
  }

  // Waits for the n-th call (from 1) of a command and returns it.
  async waitForCall(command, n = 1) {
    await this.page.waitForFunction(
      ([name, count]) => window.__stub.calls().filter((c) => c.command === name).length >= count,
      [command, n],
      { timeout: WAIT_MS },
    );
    return (await this.calls(command))[n - 1];
  }

  rule(command, rule) {
    return this.page.evaluate(([c, r]) => window.__stub.rule(c, r), [command, rule]);
  }

  async resolve(call, value = null) {
    await this.page.evaluate(([id, v]) => window.__stub.resolve(id, v), [call.id, value]);
    await this.idle();
  }

  // A value of { errorMessage } rejects with an Error object of the page.
  async reject(call, value) {
    await this.page.evaluate(([id, v]) => window.__stub.reject(id, v), [call.id, value]);
    await this.idle();
  }

  async emit(payload, event = "desktop-status") {
    await this.page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
    await this.idle();
  }

  // What the view shows, in a form that compares whole.
  snapshot() {
    return this.page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const dot = q(".state-dot");
      const notice = q(".notice");
      return {
        statusLine: q(".state span:last-child").textContent,
        phase: dot.getAttribute("data-phase"),
        ready: dot.getAttribute("data-ready"),
        hint: q("header > p:not(.timing)")?.textContent ?? null,
        timing: q(".timing")?.textContent ?? null,
        notice: notice ? { text: notice.textContent, class: notice.className, role: notice.getAttribute("role") } : null,
        shortcut: q("kbd").textContent,
        capture: { text: q("#shortcut-heading + .row button").textContent, pressed: q("#shortcut-heading + .row button").getAttribute("aria-pressed") },
      };
    });
  }

  // The window gaining the keyboard focus, as the web view reports it.
  async focusWindow() {
    await this.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await this.idle();
  }

  // Clicks each named button although it is disabled (a disabled button
  // takes no click, so nothing may come of it) and lets the page settle.
  async clickDisabled(names) {
    for (const name of names) await this.page.getByRole("button", { name }).click({ force: true });
    await this.idle();
  }

  // Every button and field as "name: enabled" or "name: disabled", named by
  // its accessible label, else its text, else its field name.
  controls() {
    return this.page.evaluate(() =>
      [...document.querySelectorAll("button, input")].map(
        (c) => `${c.getAttribute("aria-label") ?? (c.localName === "input" ? c.name : c.textContent)}: ${c.disabled ? "disabled" : "enabled"}`,
      ),
    );
  }
}

export function artefactDir() {
  const dir = process.env.TELLARINE_WEB_ARTIFACTS || join(tmpdir(), "tellarine-web-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Registers the file's server and browser, and returns what the tests use:
// the server, and withPage(options, body), which opens the page, runs the
// body and then checks that nothing failed in the page.
export function pageTests() {
  const suite = {};
  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.withPage = async (options, body) => {
    const settings = await SettingsPage.open(suite.browser, suite.server, options);
    try {
      await body(settings);
      assert.deepEqual(settings.errors, [], "errors in the page");
    } finally {
      await settings.close();
    }
  };
  return suite;
}
