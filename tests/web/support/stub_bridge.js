// A stand-in for the shell's bridge, installed before any page script runs.
// It records every call, answers the commands that have a rule at once (in a
// later task, as the native side would) and leaves the others open for the
// test to answer or reject in any order. Events reach the handlers whose
// subscription has been answered and not removed, as the shell delivers them.
(() => {
  const calls = [];
  const open = new Map(); // call id -> { resolve, reject }
  const handlers = new Map(); // event name -> Set of handlers in place
  const rules = new Map(); // command -> { resolve: value } or { reject: value }
  let scheduled = 0;

  const rejectionValue = (value) => (value && value.errorMessage !== undefined ? new Error(value.errorMessage) : value);

  function settle(id, outcome, value) {
    const entry = open.get(id);
    if (entry === undefined) throw new Error(`call ${id} is not open`);
    open.delete(id);
    calls[id].outcome = outcome;
    if (outcome === "resolved") entry.resolve(value);
    else entry.reject(rejectionValue(value));
  }

  function call(command, args, whenResolved) {
    const id = calls.length;
    calls.push({ id, command, args: JSON.parse(JSON.stringify(args ?? null)), outcome: null });
    const answer = new Promise((resolve, reject) => open.set(id, { resolve, reject }));
    const rule = rules.get(command);
    if (rule !== undefined) {
      scheduled += 1;
      setTimeout(() => {
        scheduled -= 1;
        if ("reject" in rule) settle(id, "rejected", rule.reject);
        else settle(id, "resolved", rule.resolve);
      }, 0);
    }
    return whenResolved ? answer.then(whenResolved) : answer;
  }

  window.__TELLARINE__ = {
    invoke(command, args = {}) {
      return call(command, args);
    },
    listen(event, handler) {
      return call("plugin:event|listen", { event }, () => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event).add(handler);
        return () => {
          handlers.get(event).delete(handler);
          return call("plugin:event|unlisten", { event });
        };
      });
    },
  };

  window.__stub = {
    calls: () => calls.map((c) => ({ ...c })),
    rule(command, rule) {
      if (rule === null) rules.delete(command);
      else rules.set(command, rule);
    },
    resolve: (id, value) => settle(id, "resolved", value),
    reject: (id, value) => settle(id, "rejected", value),
    emit(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    // Resolves once every automatic answer has been given and what it set off
    // has run: timers of the same delay run in order, and each task's promise
    // reactions run before the next task.
    async idle() {
      do await new Promise((resolve) => setTimeout(resolve, 0));
      while (scheduled > 0);
    },
  };
})();
