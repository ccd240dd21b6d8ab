// What the settings page shows for a given status and permission answer: the
// served document and its policy, the status line and dot, the shortcut label,
// the timing line, the notice, the transcript, the permission rows and the
// connection panel.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { describe, test } from "node:test";

import { READY_PERMISSIONS, pageTests, status } from "./support/harness.mjs";

const suite = pageTests();
const withPage = (options, body) => suite.withPage(options, body);

const LIGHT = {
  subtle: "rgb(92, 98, 110)",
  accent: "rgb(24, 88, 187)",
  ok: "rgb(24, 112, 70)",
  error: "rgb(154, 36, 44)",
};

describe("the served document", () => {
  test("is the document the page needs, with its script's hash in the policy and nothing inline", async () => {
    const document = suite.server.files.find((f) => f.path === "/index.html");
    const script = suite.server.files.find((f) => f.path.startsWith("/assets/index-") && f.path.endsWith(".js"));
    const style = suite.server.files.find((f) => f.path.startsWith("/assets/index-") && f.path.endsWith(".css"));
    assert.equal(suite.server.files.length, 3);
    assert.equal(script.mediaType, "text/javascript");
    assert.equal(style.mediaType, "text/css");
    const hash = createHash("sha256").update(script.content).digest("base64");
    assert.match(
      document.contentSecurityPolicy,
      new RegExp(`^default-src 'self'; connect-src \\S+ \\S+; script-src 'self' 'sha256-${hash.replace(/[+/]/g, "\\$&")}'$`),
    );

    await withPage({}, async (settings) => {
      const shape = await settings.page.evaluate((html) => {
        const parsed = new DOMParser().parseFromString(html, "text/html");
        const attributes = (e) => Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]));
        return {
          doctype: parsed.doctype?.name,
          lang: parsed.documentElement.getAttribute("lang"),
          head: [...parsed.head.children].map((e) => ({ tag: e.localName, ...attributes(e), text: e.textContent })),
          body: parsed.body.innerHTML.trim(),
          styleAttributes: parsed.querySelectorAll("[style]").length,
        };
      }, document.content.toString("utf8"));
      assert.deepEqual(shape, {
        doctype: "html",
        lang: "en",
        head: [
          { tag: "meta", charset: "utf-8", text: "" },
          { tag: "meta", name: "viewport", content: "width=device-width, initial-scale=1", text: "" },
          { tag: "title", text: "Tellarine" },
          { tag: "script", type: "module", crossorigin: "", src: script.path, text: "" },
          { tag: "link", rel: "stylesheet", crossorigin: "", href: style.path, text: "" },
        ],
        body: '<div id="root"></div>',
        styleAttributes: 0,
      });
    });
  });

  test("loads only its own files and keeps nothing in the browser", async () => {
    suite.server.requests.length = 0;
    await withPage({}, async (settings) => {
      await settings.page.getByRole("button", { name: "Change" }).click();
      await settings.page.keyboard.press("Control+KeyK");
      await settings.page.getByRole("button", { name: "Connect" }).click();
      await settings.idle();
      assert.deepEqual(
        suite.server.requests.filter((path) => path !== "/favicon.ico").sort(),
        suite.server.files.map((f) => f.path).sort(),
      );
      const kept = await settings.page.evaluate(async () => ({
        local: localStorage.length,
        session: sessionStorage.length,
        cookie: document.cookie,
        databases: (await indexedDB.databases()).length,
      }));
      assert.deepEqual(kept, { local: 0, session: 0, cookie: "", databases: 0 });
    });
  });
});

describe("the status line and the dot", () => {
  test("before the first status arrives nothing can act", async () => {
    const permissions = { microphone: "notDetermined", accessibility: false };
    await withPage({ manual: ["get_desktop_status"], permissions }, async (settings) => {
      assert.deepEqual(await settings.snapshot(), {
        statusLine: "Set up dictation",
        phase: null,
        ready: "false",
        hint: null,
        timing: null,
        notice: null,
        shortcut: "Set a shortcut",
        capture: { text: "Change", pressed: "false" },
      });
      assert.equal(await settings.page.locator("input[name=server]").inputValue(), "");
      assert.deepEqual(await settings.controls(), [
        "Change: disabled",
        "Allow microphone access: disabled",
        "Allow Accessibility access: disabled",
        "server: disabled",
        "password: disabled",
        "Connect: disabled",
      ]);
      await settings.clickDisabled(["Change", "Allow microphone access", "Allow Accessibility access", "Connect"]);
      assert.deepEqual(await settings.commands(), ["plugin:event|listen", "get_permissions", "get_desktop_status"]);
    });
  });

  // Each phase with and without readiness: the line, the dot's colour, the
  // hint and whether the controls act.
  const rows = [];
  for (const [phase, line] of [
    ["idle", null],
    ["holding", "Hold to start"],
    ["recording", "Listening"],
    ["processing", "Finishing dictation"],
    ["error", "Dictation needs attention"],
  ]) {
    for (const ready of [true, false]) {
      const colour = { holding: "accent", processing: "accent", recording: "error", error: "error" }[phase] ?? (ready ? "ok" : "subtle");
      rows.push({
        name: `${phase}, ${ready ? "ready" : "not ready"}`,
        status: status({ phase, connected: ready, message: phase === "error" ? "The backend closed the connection." : null }),
        expected: {
          line: line ?? (ready ? "Ready to dictate" : "Set up dictation"),
          ready: String(ready),
          colour: LIGHT[colour],
          hint: ready ? "Hold Shift + Command + Space to speak. Release to insert text." : null,
          change: ["holding", "recording", "processing"].includes(phase) ? "disabled" : "enabled",
        },
      });
    }
  }

  test("follows the phase and the readiness", async () => {
    await withPage({ permissions: READY_PERMISSIONS }, async (settings) => {
      for (const row of rows) {
        await settings.emit(row.status);
        const shown = await settings.snapshot();
        const colour = await settings.page.locator(".state-dot").evaluate((dot) => getComputedStyle(dot).backgroundColor);
        const change = (await settings.controls()).find((c) => c.startsWith("Change:")).split(": ")[1];
        assert.deepEqual(
          { line: shown.statusLine, ready: shown.ready, colour, hint: shown.hint, change },
          row.expected,
          row.name,
        );
        assert.equal(shown.phase, row.status.phase, row.name);
      }
    });
  });

  test("is ready only with a connection, a registered shortcut, the microphone and Accessibility", async () => {
    const cases = [
      { name: "all four", status: status({ connected: true }), permissions: READY_PERMISSIONS, ready: "true" },
      { name: "not connected", status: status(), permissions: READY_PERMISSIONS, ready: "false" },
      {
        name: "shortcut not registered",
        status: status({ connected: true, shortcutAvailable: false }),
        permissions: READY_PERMISSIONS,
        ready: "false",
      },
      {
        name: "microphone not determined",
        status: status({ connected: true }),
        permissions: { microphone: "notDetermined", accessibility: true },
        ready: "false",
      },
      {
        name: "no Accessibility",
        status: status({ connected: true }),
        permissions: { microphone: "authorized", accessibility: false },
        ready: "false",
      },
      { name: "no permission answer yet", status: status({ connected: true }), permissions: null, ready: "false" },
    ];
    for (const c of cases) {
      const manual = c.permissions === null ? ["get_permissions"] : [];
      await withPage({ status: c.status, permissions: c.permissions, manual }, async (settings) => {
        const shown = await settings.snapshot();
        assert.equal(shown.ready, c.ready, c.name);
        assert.equal(shown.statusLine, c.ready === "true" ? "Ready to dictate" : "Set up dictation", c.name);
      });
    }
  });
});

test("the shortcut label", async () => {
  const cases = [
    { name: "the default", shortcut: "shift+super+Space", label: "Shift + Command + Space" },
    { name: "letter key", shortcut: "control+KeyD", label: "Control + D" },
    { name: "digit key", shortcut: "alt+Digit5", label: "Option + 5" },
    { name: "numpad keeps its name", shortcut: "alt+Numpad5", label: "Option + Numpad5" },
    { name: "function key alone", shortcut: "F5", label: "F5" },
    {
      name: "every modifier word in any case, in the order of the text",
      shortcut: "CTRL+cmd+META+Alt+SHIFT+Command+control+super+KeyK",
      label: "Control + Command + Command + Option + Shift + Command + Control + Command + K",
    },
    { name: "an underscore after the prefix", shortcut: "shift+Key_", label: "Shift + _" },
    { name: "two characters after the prefix", shortcut: "shift+KeyAB", label: "Shift + KeyAB" },
    { name: "the prefix in another case", shortcut: "shift+keyd", label: "Shift + keyd" },
    { name: "two digits", shortcut: "Digit55", label: "Digit55" },
    { name: "a name that is no modifier word", shortcut: "constructor+toString", label: "constructor + toString" },
    { name: "empty", shortcut: "", label: "Set a shortcut" },
  ];
  await withPage({ permissions: READY_PERMISSIONS }, async (settings) => {
    for (const c of cases) {
      await settings.emit(status({ shortcut: c.shortcut, connected: true }));
      const shown = await settings.snapshot();
      assert.equal(shown.shortcut, c.label, c.name);
      assert.equal(shown.hint, `Hold ${c.label} to speak. Release to insert text.`, c.name);
    }
    await settings.emit(status({ shortcutAvailable: false }));
    assert.equal((await settings.snapshot()).shortcut, "Shift + Command + Space (unavailable)");
  });
});

test("the timing line rounds halves upwards", async () => {
  const cases = [
    { lastInsertionMs: 412.5, timing: "Last insertion 413 ms" },
    { lastInsertionMs: 412.49, timing: "Last insertion 412 ms" },
    { lastInsertionMs: 1.5, timing: "Last insertion 2 ms" },
    { lastInsertionMs: 999.5, timing: "Last insertion 1000 ms" },
    { lastInsertionMs: 0, timing: "Last insertion 0 ms" },
    { lastInsertionMs: null, timing: null },
  ];
  await withPage({}, async (settings) => {
    for (const c of cases) {
      await settings.emit(status({ lastInsertionMs: c.lastInsertionMs }));
      assert.equal((await settings.snapshot()).timing, c.timing, String(c.lastInsertionMs));
    }
  });
});

test("the notice shows the status message", async () => {
  const cases = [
    {
      name: "a result",
      status: status({ message: "Tellarine copied the transcript." }),
      notice: { text: "Tellarine copied the transcript.", class: "notice", role: "status" },
    },
    {
      name: "a failure",
      status: status({ phase: "error", message: "The backend did not answer in time." }),
      notice: { text: "The backend did not answer in time.", class: "notice error", role: "status" },
    },
    { name: "an empty message", status: status({ message: "" }), notice: null },
    { name: "no message", status: status({ phase: "error" }), notice: null },
  ];
  await withPage({}, async (settings) => {
    for (const c of cases) {
      await settings.emit(c.status);
      assert.deepEqual((await settings.snapshot()).notice, c.notice, c.name);
    }
  });
});

test("the transcript waits to be copied, its line breaks kept", async () => {
  await withPage({}, async (settings) => {
    await settings.emit(status({ pendingText: "First line\nsecond line" }));
    const section = settings.page.getByRole("region", { name: "Transcript" });
    assert.equal(await section.locator(".panel.transcript > p").innerText(), "First line\nsecond line");
    assert.equal(await section.getByRole("button", { name: "Copy text" }).getAttribute("type"), "button");
    await settings.emit(status({ pendingText: "" }));
    assert.equal(await settings.page.locator("#transcript-heading").count(), 0);
  });
});

test("the permission rows", async () => {
  const rows = (settings) =>
    settings.page.locator(".row.permission").evaluateAll((elements) =>
      elements.map((row) => {
        const [about, side] = row.children;
        const parts = [...about.children].map((e) => e.textContent);
        if (side?.localName === "button") {
          parts.push(`[${side.getAttribute("aria-label")}: ${side.textContent}${side.disabled ? ", disabled" : ""}]`);
        } else if (side) {
          parts.push(`<${side.className}: ${side.textContent}>`);
        }
        return parts.join(" | ");
      }),
    );
  const ACCESSIBILITY_ALLOW = "Accessibility | Allows Tellarine to insert text into the active app. | [Allow Accessibility access: Allow]";
  const cases = [
    {
      name: "before the first answer",
      permissions: null,
      rows: ["Microphone", `${ACCESSIBILITY_ALLOW.slice(0, -1)}, disabled]`],
    },
    { name: "both allowed", permissions: READY_PERMISSIONS, rows: ["Microphone | <allowed: Allowed>", "Accessibility | <allowed: Allowed>"] },
    {
      name: "never asked",
      permissions: { microphone: "notDetermined", accessibility: false },
      rows: ["Microphone | [Allow microphone access: Allow]", ACCESSIBILITY_ALLOW],
    },
    {
      name: "unknown",
      permissions: { microphone: "unknown", accessibility: false },
      rows: ["Microphone | [Allow microphone access: Allow]", ACCESSIBILITY_ALLOW],
    },
    {
      name: "denied",
      permissions: { microphone: "denied", accessibility: true },
      rows: [
        "Microphone | Enable Tellarine in System Settings under Privacy & Security → Microphone.",
        "Accessibility | <allowed: Allowed>",
      ],
    },
    {
      name: "restricted",
      permissions: { microphone: "restricted", accessibility: true },
      rows: ["Microphone | Microphone access is restricted on this Mac.", "Accessibility | <allowed: Allowed>"],
    },
  ];
  for (const c of cases) {
    const manual = c.permissions === null ? ["get_permissions"] : [];
    await withPage({ permissions: c.permissions, manual }, async (settings) => {
      assert.deepEqual(await rows(settings), c.rows, c.name);
    });
  }
});

test("the connection panel", async () => {
  await withPage({ status: status({ connected: true, backendUrl: "https://dictation.tellarine.test" }) }, async (settings) => {
    const section = settings.page.getByRole("region", { name: "Connection" });
    assert.deepEqual(await section.locator(".panel.row > .connection-info > *").allTextContents(), [
      "Connected",
      "https://dictation.tellarine.test",
    ]);
    assert.equal(await section.getByRole("button", { name: "Disconnect" }).isEnabled(), true);
    assert.equal(await section.locator("form").count(), 0);

    await settings.emit(status({ backendUrl: "wss://other.tellarine.test" }));
    const form = section.locator("form.panel.connect-form");
    const fields = await form.evaluate((f) =>
      [...f.querySelectorAll("label")].map((label) => {
        const input = label.querySelector("input");
        return {
          label: label.firstChild.textContent,
          attributes: Object.fromEntries([...input.attributes].map((a) => [a.name, a.value])),
          value: input.value,
        };
      }),
    );
    assert.deepEqual(fields, [
      { label: "Backend URL", attributes: { name: "server", type: "url", required: "" }, value: "wss://other.tellarine.test" },
      { label: "Demo password", attributes: { name: "password", type: "password", autocomplete: "off" }, value: "" },
    ]);
    const submit = form.locator("button");
    assert.deepEqual(
      [await submit.getAttribute("type"), await submit.getAttribute("class"), await submit.innerText()],
      ["submit", "primary", "Connect"],
    );
  });
});

test("every section is named by its heading and every other button is a plain button", async () => {
  await withPage({ status: status({ pendingText: "Text", connected: true }), permissions: { microphone: "notDetermined", accessibility: false } }, async (settings) => {
    const shape = await settings.page.evaluate(() => ({
      sections: [...document.querySelectorAll("main > section")].map((s) => {
        const heading = document.getElementById(s.getAttribute("aria-labelledby"));
        return `${heading?.localName} ${heading?.parentElement === s ? "inside" : "elsewhere"}: ${heading?.textContent}`;
      }),
      buttons: [...document.querySelectorAll("button")].map((b) => `${b.textContent}: ${b.getAttribute("type")}`),
      capture: document.querySelector("#shortcut-heading + .panel.row > button").getAttribute("aria-pressed"),
      header: [...document.querySelector("main > header").children].map((e) => `${e.localName}.${e.className}`),
    }));
    assert.deepEqual(shape, {
      sections: ["h2 inside: Transcript", "h2 inside: Shortcut", "h2 inside: Permissions", "h2 inside: Connection"],
      buttons: ["Copy text: button", "Change: button", "Allow: button", "Allow: button", "Disconnect: button"],
      capture: "false",
      header: ["h1.", "div.state"],
    });
  });
});
