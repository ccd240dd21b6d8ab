// The settings window: shows where dictation stands and runs the window
// commands. It reaches the native side only through the bridge the shell
// injects (window.__TELLARINE__: invoke and listen) and keeps everything in
// memory; the view is a function of the page state, patched into the document
// after every change of that state.

const PHASE_LABELS = {
  holding: "Hold to start",
  recording: "Listening",
  processing: "Finishing dictation",
  error: "Dictation needs attention",
};

const DICTATION_PHASES = new Set(["holding", "recording", "processing"]);

// The modifier words of the shortcut's text form, as the user reads them.
const KEY_WORDS = new Map([
  ["alt", "Option"],
  ["control", "Control"],
  ["ctrl", "Control"],
  ["cmd", "Command"],
  ["command", "Command"],
  ["meta", "Command"],
  ["super", "Command"],
  ["shift", "Shift"],
]);

// The Command key is the Super key. Chromium names it Meta and sets metaKey
// while it is down; WebKitGTK names it OSLeft or OSRight and never sets
// metaKey, so whether it is held is read from its own key-downs and key-ups.
const COMMAND_CODES = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

const MODIFIER_CODES = new Set([
  "AltLeft",
  "AltRight",
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  ...COMMAND_CODES,
]);

const GENERIC_FAILURE = "Tellarine could not complete the action.";

// ---------------------------------------------------------------------------
// Rules that turn the state into what is shown.

function shortcutLabel(text) {
  return text
    .split("+")
    .map((part) => {
      const word = KEY_WORDS.get(part.toLowerCase());
      if (word !== undefined) return word;
      const plain = /^(?:Key|Digit)([A-Za-z0-9_])$/.exec(part);
      return plain ? plain[1] : part;
    })
    .join(" + ");
}

// The modifiers held at a key-down; `commandDown` says whether a Command key
// is down by its own key events.
function heldModifiers(event, commandDown) {
  return { command: event.metaKey || commandDown, control: event.ctrlKey, option: event.altKey, shift: event.shiftKey };
}

// Tab and Escape by what they are: WebKitGTK gives Shift+Tab the key
// "Unidentified", and the physical code names it in every engine.
const isKey = (event, name) => event.key === name || event.code === name;

// A key-down as the shortcut's text form: the held modifiers in a fixed order,
// then the key's physical code. None for a modifier key on its own.
function shortcutFromKey(event, held) {
  const code = event.code;
  if (!code || code === "Unidentified" || MODIFIER_CODES.has(code)) return null;
  const parts = [];
  if (held.command) parts.push("Super");
  if (held.control) parts.push("Control");
  if (held.option) parts.push("Alt");
  if (held.shift) parts.push("Shift");
  parts.push(code);
  return parts.join("+");
}

function errorText(rejection) {
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  return GENERIC_FAILURE;
}

const isText = (value) => typeof value === "string" && value !== "";

function derive(state) {
  const { status, permissionSnapshot } = state;
  const inDictation = status !== null && DICTATION_PHASES.has(status.phase);
  const dictationReady =
    status !== null &&
    status.connected === true &&
    status.shortcutAvailable === true &&
    permissionSnapshot !== null &&
    permissionSnapshot.microphone === "authorized" &&
    permissionSnapshot.accessibility === true;
  const shortcut = status !== null && isText(status.shortcut) ? shortcutLabel(status.shortcut) : "Set a shortcut";
  const statusLine =
    status !== null && Object.hasOwn(PHASE_LABELS, status.phase)
      ? PHASE_LABELS[status.phase]
      : dictationReady
        ? "Ready to dictate"
        : "Set up dictation";
  return {
    inDictation,
    controlsDisabled: status === null || state.busyCommand !== null || inDictation,
    dictationReady,
    shortcut,
    statusLine,
  };
}

// ---------------------------------------------------------------------------
// A small virtual DOM: the view returns a tree of these, and patchChildren
// brings the document in line with it, reusing elements by key so that focus,
// caret and what the user typed into uncontrolled fields survive every update.

function h(tag, props, ...children) {
  return { tag, props: props ?? {}, children: children.flat().filter((c) => c !== null && c !== false) };
}

const ELEMENT_KEY = Symbol("key");
const ELEMENT_HANDLERS = Symbol("handlers");

function keyOf(node, index) {
  if (typeof node === "string") return `#text${index}`;
  return node.props.key ?? `${node.tag}${index}`;
}

function create(node) {
  if (typeof node === "string") return document.createTextNode(node);
  const element = document.createElement(node.tag);
  update(element, node);
  return element;
}

function update(element, node) {
  const { key, on, value, ...attributes } = node.props;
  for (const name of element.getAttributeNames()) {
    if (!(name in attributes)) element.removeAttribute(name);
  }
  for (const [name, wanted] of Object.entries(attributes)) {
    if (wanted === false || wanted === null || wanted === undefined) {
      element.removeAttribute(name);
    } else {
      const text = wanted === true ? "" : String(wanted);
      if (element.getAttribute(name) !== text) element.setAttribute(name, text);
    }
  }
  // Only a field the page controls gets its value written, and only when it
  // differs, so the caret stays where the user put it.
  if (value !== undefined && element.value !== value) element.value = value;
  const handlers = (element[ELEMENT_HANDLERS] ??= {});
  for (const [type, handler] of Object.entries(on ?? {})) {
    if (!(type in handlers)) element.addEventListener(type, (event) => handlers[type]?.(event));
    handlers[type] = handler;
  }
  for (const type of Object.keys(handlers)) {
    if (!on || !(type in on)) handlers[type] = undefined;
  }
  patchChildren(element, node.children);
}

function patchChildren(parent, nodes) {
  const existing = new Map();
  for (const child of [...parent.childNodes]) {
    // Nodes the view did not make have no place in it.
    if (child[ELEMENT_KEY] === undefined) child.remove();
    else existing.set(child[ELEMENT_KEY], child);
  }
  let cursor = parent.firstChild;
  nodes.forEach((node, index) => {
    const key = keyOf(node, index);
    let child = existing.get(key);
    const reusable =
      child !== undefined &&
      (typeof node === "string" ? child.nodeType === Node.TEXT_NODE : child.localName === node.tag);
    if (reusable) {
      existing.delete(key);
      if (typeof node === "string") {
        if (child.data !== node) child.data = node;
      } else {
        update(child, node);
      }
    } else {
      child = create(node);
      child[ELEMENT_KEY] = key;
    }
    if (child !== cursor) parent.insertBefore(child, cursor);
    else cursor = cursor.nextSibling;
  });
  for (const stale of existing.values()) stale.remove();
}

// ---------------------------------------------------------------------------
// The view.

function section(id, heading, content) {
  return h(
    "section",
    { key: id, "aria-labelledby": `${id}-heading` },
    h("h2", { id: `${id}-heading` }, heading),
    content,
  );
}

// WebKitGTK leaves a plain span beside a block out of what it gives screen
// readers; a live region it gives them.
const allowed = () => h("span", { key: "allowed", class: "allowed", "aria-live": "polite" }, "Allowed");

function microphoneRow(permissions, disabled, actions) {
  const value = permissions?.microphone;
  let explanation = null;
  if (value === "denied") {
    explanation = h("p", {}, "Enable Tellarine in System Settings under Privacy & Security → Microphone.");
  } else if (value === "restricted") {
    explanation = h("p", {}, "Microphone access is restricted on this Mac.");
  }
  let side = null;
  if (value === "authorized") {
    side = allowed();
  } else if (value === "unknown" || value === "notDetermined") {
    side = h(
      "button",
      { key: "allow", type: "button", "aria-label": "Allow microphone access", disabled, on: { click: actions.requestMicrophone } },
      "Allow",
    );
  }
  return h("div", { key: "microphone", class: "row permission" }, h("div", {}, h("strong", {}, "Microphone"), explanation), side);
}

function accessibilityRow(permissions, disabled, actions) {
  const trusted = permissions !== null && permissions.accessibility === true;
  return h(
    "div",
    { key: "accessibility", class: "row permission" },
    h("div", {}, h("strong", {}, "Accessibility"), trusted ? null : h("p", {}, "Allows Tellarine to insert text into the active app.")),
    trusted
      ? allowed()
      : h(
          "button",
          {
            key: "allow",
            type: "button",
            "aria-label": "Allow Accessibility access",
            disabled: disabled || permissions === null,
            on: { click: actions.requestAccessibility },
          },
          "Allow",
        ),
  );
}

function connection(state, disabled, actions) {
  const status = state.status;
  if (status !== null && status.connected === true) {
    return h(
      "div",
      { key: "connected", class: "panel row" },
      h("div", { class: "connection-info" }, h("strong", {}, "Connected"), h("p", {}, status.backendUrl ?? "")),
      h("button", { type: "button", disabled, on: { click: actions.disconnect } }, "Disconnect"),
    );
  }
  const url = state.urlDraft ?? status?.backendUrl ?? "";
  return h(
    "form",
    { key: "connect", class: "panel connect-form", on: { submit: actions.connect } },
    h(
      "label",
      {},
      "Backend URL",
      h("input", { name: "server", type: "url", required: true, disabled, value: url, on: { input: actions.editUrl } }),
    ),
    h("label", {}, "Demo password", h("input", { name: "password", type: "password", autocomplete: "off", disabled })),
    h(
      "button",
      { type: "submit", class: "primary", disabled },
      state.busyCommand === "connect_backend" ? "Connecting…" : "Connect",
    ),
  );
}

function view(state, actions) {
  const derived = derive(state);
  const { status } = state;
  const disabled = derived.controlsDisabled;

  const header = h(
    "header",
    {},
    h("h1", {}, "Dictation"),
    h(
      "div",
      { class: "state", role: "status" },
      h("span", { class: "state-dot", "data-phase": status?.phase ?? null, "data-ready": String(derived.dictationReady) }),
      h("span", {}, derived.statusLine),
    ),
    derived.dictationReady
      ? h("p", { key: "hint" }, "Hold ", h("strong", {}, derived.shortcut), " to speak. Release to insert text.")
      : null,
    typeof status?.lastInsertionMs === "number"
      ? h("p", { key: "timing", class: "timing" }, `Last insertion ${Math.round(status.lastInsertionMs)} ms`)
      : null,
  );

  const failed = isText(state.actionError);
  const notice =
    failed || isText(status?.message)
      ? h(
          "p",
          {
            key: "notice",
            class: failed || status?.phase === "error" ? "notice error" : "notice",
            role: failed ? "alert" : "status",
          },
          failed ? state.actionError : status.message,
        )
      : null;

  const transcript = isText(status?.pendingText)
    ? section(
        "transcript",
        "Transcript",
        h(
          "div",
          { class: "panel transcript" },
          h("p", {}, status.pendingText),
          h("button", { type: "button", disabled, on: { click: actions.copy } }, "Copy text"),
        ),
      )
    : null;

  const shortcut = section(
    "shortcut",
    "Shortcut",
    h(
      "div",
      { class: "panel row" },
      h("kbd", {}, status?.shortcutAvailable === false ? `${derived.shortcut} (unavailable)` : derived.shortcut),
      h(
        "button",
        {
          type: "button",
          "aria-pressed": String(state.capturing),
          disabled,
          on: { click: actions.toggleCapture, blur: actions.endCapture, keydown: actions.captureKey },
        },
        state.capturing ? "Press shortcut…" : "Change",
      ),
    ),
  );

  const permissions = section(
    "permissions",
    "Permissions",
    h(
      "div",
      { class: "panel" },
      microphoneRow(state.permissionSnapshot, disabled, actions),
      accessibilityRow(state.permissionSnapshot, disabled, actions),
    ),
  );

  return h(
    "main",
    {},
    header,
    notice,
    transcript,
    shortcut,
    permissions,
    section("connection", "Connection", connection(state, disabled, actions)),
  );
}

// ---------------------------------------------------------------------------
// The bridge. A missing bridge or a call that throws becomes a rejection like
// any other failure, so it shows as the page's notice.

function invoke(command, args = {}) {
  return new Promise((resolve) => resolve(window.__TELLARINE__.invoke(command, args)));
}

function listen(event, handler) {
  return new Promise((resolve) => resolve(window.__TELLARINE__.listen(event, handler)));
}

function ignoreFailure(promise) {
  Promise.resolve(promise).catch(() => {});
}

// ---------------------------------------------------------------------------
// The page: state, start, actions and the shortcut capture.

function mountSettingsView(root) {
  const state = {
    status: null,
    permissionSnapshot: null,
    capturing: false,
    urlDraft: null,
    busyCommand: null,
    actionError: null,
  };
  let shown = true;
  let eventArrived = false;
  let unlisten = null;

  const setState = (changes) => {
    if (!shown) return;
    Object.assign(state, changes);
    patchChildren(root, [view(state, actions)]);
  };

  // Each answer replaces the previous one in the order the answers arrive.
  const refreshPermissions = () =>
    invoke("get_permissions", {}).then((permissionSnapshot) => setState({ permissionSnapshot }));
  const refreshPermissionsReporting = () => {
    refreshPermissions().catch((rejection) => setState({ actionError: errorText(rejection) }));
  };

  async function runAction(command, args = {}) {
    if (derive(state).controlsDisabled) return false;
    setState({ busyCommand: command, actionError: null });
    try {
      await invoke(command, args);
      if (command === "request_microphone" || command === "request_accessibility") {
        await refreshPermissions();
      } else {
        // Applied whatever events arrived meanwhile; the next event replaces it.
        setState({ status: await invoke("get_desktop_status", {}) });
      }
      return true;
    } catch (rejection) {
      setState({ actionError: errorText(rejection) });
      return false;
    } finally {
      setState({ busyCommand: null });
    }
  }

  // The Command keys down now, noted ahead of the page's own handlers; a key
  // released while the window had no focus is forgotten with the focus.
  const commandKeysDown = new Set();
  const noteKey = (event) => {
    if (!COMMAND_CODES.has(event.code)) return;
    if (event.type === "keydown") commandKeysDown.add(event.code);
    else commandKeysDown.delete(event.code);
  };
  const forgetKeys = () => commandKeysDown.clear();

  const actions = {
    copy: () => runAction("copy_pending_text"),
    requestMicrophone: () => runAction("request_microphone"),
    requestAccessibility: () => runAction("request_accessibility"),
    disconnect: () => runAction("disconnect_backend"),
    editUrl: (event) => setState({ urlDraft: event.target.value }),
    // Only a form that passed the document's own checks gets here.
    connect: async (event) => {
      event.preventDefault();
      const fields = event.target.elements;
      const url = fields.namedItem("server")?.value ?? "";
      const password = fields.namedItem("password")?.value ?? "";
      if (await runAction("connect_backend", { url, password })) setState({ urlDraft: null });
    },
    toggleCapture: () => setState({ capturing: !state.capturing }),
    endCapture: () => {
      if (state.capturing) setState({ capturing: false });
    },
    captureKey: (event) => {
      if (!state.capturing) return;
      const held = heldModifiers(event, commandKeysDown.size > 0);
      // Tab keeps moving the focus, and the lost focus ends the capture.
      if (isKey(event, "Tab") && !held.command && !held.control && !held.option) return;
      event.preventDefault();
      if (event.repeat) return;
      if (isKey(event, "Escape") && !held.command && !held.control && !held.option && !held.shift) {
        setState({ capturing: false });
        return;
      }
      const shortcut = shortcutFromKey(event, held);
      if (shortcut === null) return;
      setState({ capturing: false });
      runAction("set_shortcut", { shortcut });
    },
  };

  const onFocus = () => refreshPermissionsReporting();

  setState({});
  const subscription = listen("desktop-status", (payload) => {
    eventArrived = true;
    setState({ status: payload });
  });
  refreshPermissionsReporting();
  window.addEventListener("focus", onFocus);
  window.addEventListener("keydown", noteKey, true);
  window.addEventListener("keyup", noteKey, true);
  window.addEventListener("blur", forgetKeys);
  subscription
    .then(async (remove) => {
      if (!shown) {
        ignoreFailure(remove());
        return;
      }
      unlisten = remove;
      const status = await invoke("get_desktop_status", {});
      // The record of an event is newer than this answer may be.
      if (!eventArrived) setState({ status });
    })
    .catch((rejection) => setState({ actionError: errorText(rejection) }));

  return function unmount() {
    shown = false;
    if (unlisten !== null) ignoreFailure(unlisten());
    unlisten = null;
    window.removeEventListener("focus", onFocus);
    window.removeEventListener("keydown", noteKey, true);
    window.removeEventListener("keyup", noteKey, true);
    window.removeEventListener("blur", forgetKeys);
  };
}

const root = document.getElementById("root");
if (root !== null) {
  const unmount = mountSettingsView(root);
  // A reload or a navigation takes the view away: drop the subscription so
  // the native side holds no listener for a page that is gone.
  window.addEventListener("pagehide", unmount, { once: true });
}
