// How the settings page gets its data and runs the window commands: the start
// sequence and its races, the permission reads, one action at a time with the
// status read back, the failures shown as alerts, and the connection form.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { READY_PERMISSIONS, pageTests, status } from "./support/harness.mjs";

const suite = pageTests();
const withPage = (options, body) => suite.withPage(options, body);

const NOT_ASKED = { microphone: "notDetermined", accessibility: false };

describe("start", () => {
  test("subscribes first, reads the permissions at once and the status only once subscribed", async () => {
    await withPage({ manual: ["plugin:event|listen"] }, async (settings) => {
      assert.deepEqual(await settings.calls(), [
        { id: 0, command: "plugin:event|listen", args: { event: "desktop-status" }, outcome: null },
        { id: 1, command: "get_permissions", args: {}, outcome: "resolved" },
      ]);
      await settings.resolve(await settings.waitForCall("plugin:event|listen"));
      const read = await settings.waitForCall("get_desktop_status");
      assert.deepEqual(read.args, {});
      assert.equal((await settings.snapshot()).statusLine, "Set up dictation");
      assert.equal(await settings.page.getByRole("button", { name: "Change" }).isEnabled(), true);
    });
  });

  test("an event during the first status read wins over its answer", async () => {
    await withPage({ manual: ["get_desktop_status"] }, async (settings) => {
      const read = await settings.waitForCall("get_desktop_status");
      await settings.emit(status({ phase: "recording", message: "From the event." }));
      await settings.resolve(read, status({ message: "From the read." }));
      const shown = await settings.snapshot();
      assert.deepEqual([shown.statusLine, shown.notice?.text], ["Listening", "From the event."]);
      await settings.emit(status({ message: "A later event." }));
      assert.equal((await settings.snapshot()).notice?.text, "A later event.");
    });
  });

  test("a failed subscription or first read shows as an alert", async () => {
    const cases = [
      { name: "subscription", command: "plugin:event|listen", reads: [] },
      { name: "first status read", command: "get_desktop_status", reads: ["get_desktop_status"] },
    ];
    for (const c of cases) {
      await withPage({ manual: [c.command] }, async (settings) => {
        await settings.reject(await settings.waitForCall(c.command), "The window could not be reached.");
        const shown = await settings.snapshot();
        assert.deepEqual(shown.notice, { text: "The window could not be reached.", class: "notice error", role: "alert" }, c.name);
        assert.deepEqual((await settings.calls("get_desktop_status")).map((r) => r.command), c.reads, c.name);
        assert.equal(shown.statusLine, "Set up dictation", c.name);
      });
    }
  });

  test("without a bridge the page says why nothing works", async () => {
    await withPage({ bridge: false }, async (settings) => {
      await settings.page.waitForSelector(".notice");
      const shown = await settings.snapshot();
      assert.deepEqual([shown.notice.class, shown.notice.role, shown.statusLine], ["notice error", "alert", "Set up dictation"]);
      assert.notEqual(shown.notice.text, "");
    });
  });
  test("when the view goes away it drops the subscription and stops reading", async () => {
    const hide = (settings) => settings.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
    await withPage({}, async (settings) => {
      await hide(settings);
      await settings.idle();
      await settings.emit(status({ message: "After the view went away." }));
      await settings.focusWindow();
      assert.equal((await settings.snapshot()).notice, null);
      assert.deepEqual((await settings.commands()).slice(-2), ["get_desktop_status", "plugin:event|unlisten"]);
    });
    await withPage({ manual: ["plugin:event|listen"] }, async (settings) => {
      await hide(settings);
      await settings.resolve(await settings.waitForCall("plugin:event|listen"));
      assert.deepEqual(await settings.commands(), ["plugin:event|listen", "get_permissions", "plugin:event|unlisten"]);
    });
  });
});

describe("permissions", () => {
  test("each answer replaces the last in the order the answers arrive", async () => {
    const granted = { microphone: "authorized", accessibility: true };
    const denied = { microphone: "denied", accessibility: false };
    for (const order of [
      ["start", "focus"],
      ["focus", "start"],
    ]) {
      await withPage({ manual: ["get_permissions"] }, async (settings) => {
        const atStart = await settings.waitForCall("get_permissions", 1);
        await settings.focusWindow();
        const onFocus = await settings.waitForCall("get_permissions", 2);
        const answers = { start: [atStart, granted], focus: [onFocus, denied] };
        for (const which of order) await settings.resolve(...answers[which]);
        const last = order[1] === "start" ? "Allowed" : "Allow";
        const side = await settings.page.locator(".permission").nth(1).locator("span, button").innerText();
        assert.equal(side, last, order.join(" then "));
      });
    }
  });

  test("coming back to the window reads them again", async () => {
    await withPage({ permissions: NOT_ASKED }, async (settings) => {
      await settings.rule("get_permissions", { resolve: { microphone: "notDetermined", accessibility: true } });
      await settings.focusWindow();
      assert.equal(await settings.page.locator(".permission").nth(1).innerText(), "Accessibility\nAllowed");
      assert.deepEqual(await settings.commands(), [
        "plugin:event|listen",
        "get_permissions",
        "get_desktop_status",
        "get_permissions",
      ]);

      await settings.rule("get_permissions", { reject: "Permissions are unavailable." });
      await settings.focusWindow();
      assert.equal((await settings.snapshot()).notice?.role, "alert");
    });
  });

  const requests = [
    { name: "microphone", button: "Allow microphone access", command: "request_microphone", row: 0 },
    { name: "Accessibility", button: "Allow Accessibility access", command: "request_accessibility", row: 1 },
  ];
  for (const r of requests) {
    test(`the ${r.name} row changes only once the request has completed and the permissions were read`, async () => {
      await withPage({ permissions: NOT_ASKED, manual: [r.command] }, async (settings) => {
        await settings.rule("get_permissions", { resolve: READY_PERMISSIONS });
        await settings.page.getByRole("button", { name: r.button }).click();
        const request = await settings.waitForCall(r.command);
        assert.deepEqual(request.args, {});
        await settings.idle();
        const row = settings.page.locator(".permission").nth(r.row);
        assert.equal(await row.getByRole("button").isDisabled(), true);
        assert.equal((await settings.calls("get_permissions")).length, 1);
        await settings.resolve(request);
        assert.equal(await row.locator(".allowed").innerText(), "Allowed");
        assert.deepEqual((await settings.commands()).slice(-2), [r.command, "get_permissions"]);
        assert.equal((await settings.calls("get_desktop_status")).length, 1, "no status read after a permission request");
      });
    });
  }
});

describe("actions", () => {
  test("one at a time: every control is disabled while one runs, and a click then calls nothing", async () => {
    const start = status({ pendingText: "Kept text", connected: true });
    await withPage({ status: start, permissions: NOT_ASKED, manual: ["copy_pending_text"] }, async (settings) => {
      await settings.page.getByRole("button", { name: "Copy text" }).click();
      const copy = await settings.waitForCall("copy_pending_text");
      await settings.idle();
      assert.deepEqual(await settings.controls(), [
        "Copy text: disabled",
        "Change: disabled",
        "Allow microphone access: disabled",
        "Allow Accessibility access: disabled",
        "Disconnect: disabled",
      ]);
      await settings.clickDisabled(["Copy text", "Change", "Allow microphone access", "Disconnect"]);
      assert.deepEqual(await settings.commands(), [
        "plugin:event|listen",
        "get_permissions",
        "get_desktop_status",
        "copy_pending_text",
      ]);
      await settings.rule("get_desktop_status", { resolve: status({ connected: true, message: "Tellarine copied the transcript." }) });
      await settings.resolve(copy);
      assert.equal((await settings.snapshot()).notice?.text, "Tellarine copied the transcript.");
      assert.equal(await settings.page.getByRole("button", { name: "Disconnect" }).isEnabled(), true);
    });
  });

  test("the status read after an action wins over the events that came meanwhile", async () => {
    await withPage({ status: status({ connected: true }) }, async (settings) => {
      await settings.rule("get_desktop_status", null);
      await settings.page.getByRole("button", { name: "Disconnect" }).click();
      const read = await settings.waitForCall("get_desktop_status", 2);
      await settings.emit(status({ connected: true, message: "From an event." }));
      await settings.resolve(read, status({ message: "From the read." }));
      assert.equal((await settings.snapshot()).notice?.text, "From the read.");
      assert.equal(await settings.page.locator("form.connect-form").count(), 1);
      await settings.emit(status({ message: "A later event." }));
      assert.equal((await settings.snapshot()).notice?.text, "A later event.");
    });
  });

  test("while dictation runs nothing acts; after a failed dictation everything does", async () => {
    const phases = [
      { phase: "holding", enabled: false },
      { phase: "recording", enabled: false },
      { phase: "processing", enabled: false },
      { phase: "error", enabled: true },
      { phase: "idle", enabled: true },
    ];
    await withPage({ permissions: NOT_ASKED }, async (settings) => {
      for (const p of phases) {
        await settings.emit(status({ phase: p.phase, pendingText: "Kept text" }));
        const controls = await settings.controls();
        const wanted = p.enabled ? "enabled" : "disabled";
        assert.deepEqual(
          controls.filter((c) => !c.endsWith(wanted)),
          [],
          p.phase,
        );
      }
      await settings.emit(status({ phase: "recording", pendingText: "Kept text" }));
      await settings.clickDisabled(["Copy text"]);
      assert.deepEqual(await settings.calls("copy_pending_text"), []);
      await settings.emit(status({ phase: "error", message: "The microphone stopped.", pendingText: "Kept text" }));
      await settings.page.getByRole("button", { name: "Copy text" }).click();
      await settings.waitForCall("copy_pending_text");
    });
  });
});

describe("failures", () => {
  // What the page shows for a rejection of the command.
  const rejections = [
    { name: "a message text", value: "Could not copy the transcript.", text: "Could not copy the transcript." },
    { name: "an error object", value: { errorMessage: "Bridge closed." }, text: "Bridge closed." },
    { name: "an object with a message", value: { message: "Not an error." }, text: "Tellarine could not complete the action." },
    { name: "null", value: null, text: "Tellarine could not complete the action." },
    { name: "a number", value: 7, text: "Tellarine could not complete the action." },
  ];

  test("a rejection shows as an alert in place of the status message, until the next action", async () => {
    const start = status({ pendingText: "Kept text", message: "Transcript kept for copying." });
    await withPage({ status: start }, async (settings) => {
      for (const r of rejections) {
        await settings.rule("copy_pending_text", { reject: r.value });
        await settings.page.getByRole("button", { name: "Copy text" }).click();
        await settings.idle();
        assert.deepEqual((await settings.snapshot()).notice, { text: r.text, class: "notice error", role: "alert" }, r.name);
      }
      // Events and reads leave it.
      await settings.emit(status({ pendingText: "Kept text", message: "An event." }));
      await settings.focusWindow();
      assert.equal((await settings.snapshot()).notice?.role, "alert");

      await settings.rule("copy_pending_text", { resolve: null });
      await settings.rule("get_desktop_status", { resolve: status({ message: "Tellarine copied the transcript." }) });
      await settings.page.getByRole("button", { name: "Copy text" }).click();
      await settings.idle();
      assert.deepEqual((await settings.snapshot()).notice, {
        text: "Tellarine copied the transcript.",
        class: "notice",
        role: "status",
      });
    });
  });

  test("a failed read after a successful command fails the action", async () => {
    await withPage({ status: status({ pendingText: "Kept text" }) }, async (settings) => {
      await settings.rule("get_desktop_status", { reject: "The status could not be read." });
      await settings.page.getByRole("button", { name: "Copy text" }).click();
      await settings.idle();
      assert.deepEqual((await settings.snapshot()).notice, {
        text: "The status could not be read.",
        class: "notice error",
        role: "alert",
      });
      assert.equal(await settings.page.getByRole("button", { name: "Copy text" }).isEnabled(), true);
    });
  });
});

describe("the connection form", () => {
  test("only a filled field holding a URL is submitted", async () => {
    const cases = [
      { name: "empty", url: "", sent: null },
      { name: "not a URL", url: "dictation.tellarine.test", sent: null },
      { name: "a URL", url: "https://dictation.tellarine.test:8443", sent: "https://dictation.tellarine.test:8443" },
    ];
    for (const c of cases) {
      await withPage({}, async (settings) => {
        await settings.page.locator("input[name=server]").fill(c.url);
        await settings.page.locator("input[name=password]").fill("demo secret");
        await settings.page.getByRole("button", { name: "Connect" }).click();
        await settings.idle();
        const sent = (await settings.calls("connect_backend")).map((call) => call.args);
        assert.deepEqual(sent, c.sent === null ? [] : [{ url: c.sent, password: "demo secret" }], c.name);
      });
    }
  });

  test("a failed connection keeps the typed URL; a successful one shows the URL as the program normalised it", async () => {
    await withPage({ manual: ["connect_backend"] }, async (settings) => {
      const server = settings.page.locator("input[name=server]");
      await server.fill("HTTPS://Typed.Tellarine.TEST/");
      await settings.page.getByRole("button", { name: "Connect" }).click();
      const first = await settings.waitForCall("connect_backend");
      await settings.idle();
      assert.equal(await settings.page.locator("button.primary").innerText(), "Connecting…");
      assert.equal(await server.isDisabled(), true);
      await settings.reject(first, "Could not connect to the backend: connection refused.");
      assert.equal((await settings.snapshot()).notice?.role, "alert");
      assert.equal(await settings.page.locator("button.primary").innerText(), "Connect");
      assert.equal(await server.inputValue(), "HTTPS://Typed.Tellarine.TEST/");
      // The typed text stays also when a status arrives meanwhile.
      await settings.emit(status({ backendUrl: "https://dictation.tellarine.test" }));
      assert.equal(await server.inputValue(), "HTTPS://Typed.Tellarine.TEST/");

      await settings.rule("get_desktop_status", { resolve: status({ connected: true, backendUrl: "https://typed.tellarine.test" }) });
      await settings.page.getByRole("button", { name: "Connect" }).click();
      await settings.resolve(await settings.waitForCall("connect_backend", 2));
      assert.equal(await settings.page.locator(".connection-info p").innerText(), "https://typed.tellarine.test");

      await settings.rule("get_desktop_status", { resolve: status({ backendUrl: "https://typed.tellarine.test" }) });
      await settings.page.getByRole("button", { name: "Disconnect" }).click();
      await settings.idle();
      assert.equal(await server.inputValue(), "https://typed.tellarine.test");
    });
  });

  test("a successful connection whose status read fails keeps the typed URL", async () => {
    await withPage({}, async (settings) => {
      const server = settings.page.locator("input[name=server]");
      await server.fill("https://typed.tellarine.test");
      await settings.rule("get_desktop_status", { reject: "The status could not be read." });
      await settings.page.getByRole("button", { name: "Connect" }).click();
      await settings.idle();
      assert.equal((await settings.snapshot()).notice?.text, "The status could not be read.");
      await settings.emit(status({ backendUrl: "https://dictation.tellarine.test" }));
      assert.equal(await server.inputValue(), "https://typed.tellarine.test");
    });
  });
});
