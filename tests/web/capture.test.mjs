// Picking a new shortcut by pressing it on the focused "Change" button: which
// key-downs send which text, which end the capture, and what shows after.
import assert from "node:assert/strict";
import { test } from "node:test";

import { pageTests, status } from "./support/harness.mjs";

const suite = pageTests();
const withPage = (options, body) => suite.withPage(options, body);

const change = (settings) => settings.page.locator("#shortcut-heading + .row > button");

// Turns the capture on with a click and starts noting, for every key-down,
// whether the page prevented the document's own action.
async function startCapture(settings) {
  await settings.page.evaluate(() => {
    window.prevented = [];
    window.onkeydown = (event) => window.prevented.push(event.defaultPrevented);
  });
  await change(settings).click();
  assert.equal(await change(settings).getAttribute("aria-pressed"), "true");
}

// A key-down (or, with type "keyup", a key-up) with fields a real keyboard
// cannot give here, dispatched on the button.
function dispatchKey(settings, { type = "keydown", ...init }) {
  return change(settings).evaluate((button, [eventType, fields]) => {
    button.dispatchEvent(new KeyboardEvent(eventType, { bubbles: true, cancelable: true, ...fields }));
  }, [type, init]);
}

// One step of a case: keys through the keyboard, a dispatched key event, or
// the window losing the focus.
async function step(settings, s) {
  if (s.press) await settings.page.keyboard.press(s.press);
  else if (s.windowBlur) await settings.page.evaluate(() => window.dispatchEvent(new Event("blur")));
  else await dispatchKey(settings, s);
}

// Super as WebKitGTK reports it: its own code and key, and never metaKey.
const SUPER_DOWN = { key: "Super", code: "OSLeft" };
const SUPER_UP = { type: "keyup", key: "Super", code: "OSLeft" };

test("key-downs while capturing", async () => {
  // press: keys for the keyboard, key: the fields of one dispatched key-down,
  // or steps: several of these in turn.
  const cases = [
    { name: "Command, Shift and D", press: "Meta+Shift+KeyD", sent: "Super+Shift+KeyD" },
    { name: "every modifier in the fixed order", press: "Shift+Alt+Meta+Control+KeyK", sent: "Super+Control+Alt+Shift+KeyK" },
    { name: "a function key alone", press: "F5", sent: "F5" },
    { name: "space with modifiers", press: "Meta+Shift+Space", sent: "Super+Shift+Space" },
    { name: "enter", press: "Enter", sent: "Enter" },
    { name: "Shift alone", press: "Shift", sent: null, capturing: true },
    { name: "Command alone", press: "Meta", sent: null, capturing: true },
    { name: "the right Control", key: { key: "Control", code: "ControlRight", ctrlKey: true }, sent: null, capturing: true },
    { name: "the right Option", key: { key: "Alt", code: "AltRight", altKey: true }, sent: null, capturing: true },
    { name: "no code", key: { key: "a", code: "" }, sent: null, capturing: true },
    { name: "an unidentified key", key: { key: "Unidentified", code: "Unidentified" }, sent: null, capturing: true },
    { name: "a key the program does not know", key: { key: "\\", code: "IntlBackslash" }, sent: "IntlBackslash" },
    { name: "a plain Escape", press: "Escape", sent: null },
    { name: "Shift and Escape", press: "Shift+Escape", sent: "Shift+Escape" },
    { name: "Control and Tab", press: "Control+Tab", sent: "Control+Tab" },
    { name: "Option and Tab", press: "Alt+Tab", sent: "Alt+Tab" },
    { name: "Command and Tab", press: "Meta+Tab", sent: "Super+Tab" },
    { name: "a repeat", key: { key: "d", code: "KeyD", repeat: true }, sent: null, capturing: true },
    { name: "Tab", press: "Tab", sent: null, prevented: false, focusMoves: true },
    { name: "Shift and Tab", press: "Shift+Tab", sent: null, prevented: false, focusMoves: true },
    { name: "Control, Option and K", press: "Control+Alt+KeyK", sent: "Control+Alt+KeyK" },
    { name: "Command alone, then a letter", steps: [{ press: "Meta" }, { press: "KeyL" }], sent: "KeyL" },
    // The same keys as WebKitGTK reports them.
    {
      name: "WebKitGTK: Super, Shift and D",
      steps: [SUPER_DOWN, { key: "Shift", code: "ShiftLeft", shiftKey: true }, { key: "D", code: "KeyD", shiftKey: true }, SUPER_UP],
      sent: "Super+Shift+KeyD",
    },
    { name: "WebKitGTK: Super held, then a letter", steps: [SUPER_DOWN, { key: "l", code: "KeyL" }, SUPER_UP], sent: "Super+KeyL" },
    { name: "WebKitGTK: Super alone, then a letter", steps: [SUPER_DOWN, SUPER_UP, { key: "l", code: "KeyL" }], sent: "KeyL" },
    { name: "WebKitGTK: the right Super alone", steps: [{ key: "Super", code: "OSRight" }], sent: null, capturing: true },
    { name: "WebKitGTK: Super held and Escape", steps: [SUPER_DOWN, { key: "Escape", code: "Escape" }, SUPER_UP], sent: "Super+Escape" },
    { name: "WebKitGTK: Super held and Tab", steps: [SUPER_DOWN, { key: "Tab", code: "Tab" }, SUPER_UP], sent: "Super+Tab" },
    { name: "WebKitGTK: Super let go while the window had no focus", steps: [SUPER_DOWN, { windowBlur: true }, { key: "l", code: "KeyL" }], sent: "KeyL" },
    // A dispatched key-down has no default action, so the focus stays.
    { name: "WebKitGTK: Shift and Tab", key: { key: "Unidentified", code: "Tab", shiftKey: true }, sent: null, prevented: false, capturing: true },
    { name: "an Escape known by its code alone", key: { key: "Unidentified", code: "Escape" }, sent: null },
  ];
  await withPage({ status: status({ pendingText: "Kept text" }) }, async (settings) => {
    for (const c of cases) {
      await startCapture(settings);
      const before = (await settings.calls("set_shortcut")).length;
      for (const s of c.steps ?? [c.press ? { press: c.press } : c.key]) await step(settings, s);
      await settings.idle();
      const sent = (await settings.calls("set_shortcut")).slice(before).map((call) => call.args);
      assert.deepEqual(sent, c.sent === null ? [] : [{ shortcut: c.sent }], c.name);
      const capturing = c.capturing ?? false;
      assert.equal(await change(settings).getAttribute("aria-pressed"), String(capturing), c.name);
      assert.equal(await change(settings).innerText(), capturing ? "Press shortcut…" : "Change", c.name);
      const prevented = await settings.page.evaluate(() => window.prevented);
      assert.equal(prevented.at(-1), c.prevented ?? true, c.name);
      // Sending disables the button for a moment, which may take its focus.
      const focused = await change(settings).evaluate((button) => document.activeElement === button);
      if (c.focusMoves) assert.equal(focused, false, c.name);
      if (capturing) assert.equal(focused, true, c.name);
      if (capturing) await change(settings).click();
    }
  });
});

test("a click toggles the capture, and keys are left alone while it is off", async () => {
  await withPage({}, async (settings) => {
    await startCapture(settings);
    await change(settings).click();
    assert.deepEqual([await change(settings).getAttribute("aria-pressed"), await change(settings).innerText()], ["false", "Change"]);
    await settings.page.keyboard.press("Control+KeyK");
    await settings.idle();
    assert.deepEqual(await settings.calls("set_shortcut"), []);
    assert.deepEqual(await settings.page.evaluate(() => window.prevented), [false, false]);
  });
});

test("the button losing the focus ends the capture", async () => {
  await withPage({}, async (settings) => {
    await startCapture(settings);
    await settings.page.locator("h1").click();
    assert.equal(await change(settings).getAttribute("aria-pressed"), "false");
    await change(settings).focus();
    await settings.page.keyboard.press("Control+KeyK");
    await settings.idle();
    assert.deepEqual(await settings.calls("set_shortcut"), []);
  });
});

test("a key held since before the capture sends one shortcut, not one per repeat", async () => {
  await withPage({}, async (settings) => {
    await change(settings).focus();
    await settings.page.keyboard.down("KeyD");
    await startCapture(settings);
    await settings.page.keyboard.down("KeyD");
    await settings.page.keyboard.down("KeyD");
    await settings.idle();
    assert.deepEqual(await settings.calls("set_shortcut"), []);
    await settings.page.keyboard.up("KeyD");
    await settings.page.keyboard.down("KeyD");
    await settings.page.keyboard.down("KeyD");
    await settings.page.keyboard.up("KeyD");
    await settings.idle();
    assert.deepEqual((await settings.calls("set_shortcut")).map((c) => c.args), [{ shortcut: "KeyD" }]);
  });
});

// Sending disables the button, which takes its focus and so ends the capture
// too: read in the same task as the key-down, the capture is off already.
test("an accepted key ends the capture at once, before its call is answered", async () => {
  await withPage({ manual: ["set_shortcut"] }, async (settings) => {
    await startCapture(settings);
    const shown = await change(settings).evaluate((button) => {
      button.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "k", code: "KeyK", ctrlKey: true }));
      return [button.getAttribute("aria-pressed"), button.textContent];
    });
    assert.deepEqual(shown, ["false", "Change"]);
    assert.deepEqual((await settings.waitForCall("set_shortcut")).args, { shortcut: "Control+KeyK" });
  });
});

test("the new label shows once the status is read back; a refusal shows as an alert and changes nothing", async () => {
  await withPage({ manual: ["set_shortcut"] }, async (settings) => {
    await startCapture(settings);
    await settings.page.keyboard.press("Control+KeyK");
    const accepted = await settings.waitForCall("set_shortcut");
    await settings.idle();
    assert.equal((await settings.snapshot()).shortcut, "Shift + Command + Space");
    assert.equal(await change(settings).isDisabled(), true);
    await settings.rule("get_desktop_status", { resolve: status({ shortcut: "control+KeyK" }) });
    await settings.resolve(accepted);
    assert.equal((await settings.snapshot()).shortcut, "Control + K");

    await startCapture(settings);
    await dispatchKey(settings, { key: "\\", code: "IntlBackslash" });
    await settings.reject(await settings.waitForCall("set_shortcut", 2), "Choose a supported keyboard shortcut.");
    const shown = await settings.snapshot();
    assert.deepEqual(shown.notice, { text: "Choose a supported keyboard shortcut.", class: "notice error", role: "alert" });
    assert.equal(shown.shortcut, "Control + K");
    assert.equal((await settings.calls("get_desktop_status")).length, 2);
  });
});
