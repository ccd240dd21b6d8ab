// The page at the window's size in both themes: screenshots kept as artefacts
// for a person to look at (never compared pixel by pixel), and the few layout
// facts a screenshot would show wrong: the theme's colours, nothing wider than
// the window, each row's two ends apart.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { WINDOW_SIZE, artefactDir, pageTests, status } from "./support/harness.mjs";

const suite = pageTests();

const SCENES = [
  {
    name: "ready",
    options: {
      status: status({
        connected: true,
        lastInsertionMs: 412.5,
        message: "Tellarine could not insert the text, so it is kept for copying.",
        pendingText: "Meet me at the station at half past nine.\nBring the tickets.",
      }),
      permissions: { microphone: "authorized", accessibility: true },
    },
  },
  {
    name: "setup",
    options: {
      status: status({ phase: "error", message: "Could not register shift+super+Space. Choose another shortcut in Settings.", shortcutAvailable: false }),
      permissions: { microphone: "notDetermined", accessibility: false },
    },
    async act(settings) {
      await settings.page.locator("input[name=password]").fill("demo");
      await settings.page.getByRole("button", { name: "Change" }).click();
    },
  },
];

const THEMES = {
  light: { page: "rgb(245, 245, 247)", text: "rgb(30, 32, 39)", panel: "rgb(255, 255, 255)" },
  dark: { page: "rgb(32, 33, 38)", text: "rgb(244, 244, 246)", panel: "rgb(40, 42, 49)" },
};

for (const scene of SCENES) {
  for (const [theme, colours] of Object.entries(THEMES)) {
    test(`${scene.name} in the ${theme} theme`, async () => {
      await suite.withPage({ ...scene.options, colorScheme: theme }, async (settings) => {
        await scene.act?.(settings);
        const file = join(artefactDir(), `settings-${scene.name}-${theme}.png`);
        await settings.page.screenshot({ path: file });

        const layout = await settings.page.evaluate(() => {
          const style = (e) => getComputedStyle(e);
          const box = (e) => e.getBoundingClientRect();
          return {
            page: style(document.documentElement).backgroundColor,
            text: style(document.body).color,
            panel: style(document.querySelector(".panel")).backgroundColor,
            widest: document.documentElement.scrollWidth,
            main: box(document.querySelector("main")).width,
            // Each row's last item ends where the row's padding begins.
            rowEnds: [...document.querySelectorAll(".row")].map((row) => {
              const last = row.lastElementChild;
              const inner = box(row).right - parseFloat(style(row).paddingRight) - parseFloat(style(row).borderRightWidth);
              return Math.round(inner - box(last).right);
            }),
          };
        });
        assert.deepEqual({ page: layout.page, text: layout.text, panel: layout.panel }, colours);
        assert.equal(layout.widest, WINDOW_SIZE.width);
        assert.equal(layout.main, WINDOW_SIZE.width);
        assert.deepEqual(layout.rowEnds, layout.rowEnds.map(() => 0));
      });
    });
  }
}
