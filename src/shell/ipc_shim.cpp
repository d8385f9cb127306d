#include "shell/ipc_shim.h"

namespace lumarth::shell {
namespace {

constexpr std::string_view kShim = R"JS((() => {
  "use strict";
  if (window.top !== window || window.__lumarth_ipc) return;
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.lumarth;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  const listeners = new Map();
  let nextId = 1;

  const send = (cmd, args) =>
    post(JSON.stringify({ token, cmd, args: args === undefined ? {} : args })).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });

  const ipc = {
    invoke: (cmd, args) => send(String(cmd), args),
    channel(onMessage) {
      const id = nextId++;
      channels.set(id, onMessage);
      return Object.freeze({ id, toJSON: () => ({ __lumarthChannel: id }) });
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return send("plugin:event|listen", { event: String(event), handler: id }).then(() => id);
    },
    unlisten(id) {
      const entry = listeners.get(id);
      listeners.delete(id);
      if (!entry) return Promise.resolve();
      return send("plugin:event|unlisten", { event: entry.event, eventId: id }).then(() => undefined);
    },
  };

  // The program calls this with its payloads as arguments, never as script text.
  const deliver = (kind, target, payloadText) => {
    const payload = JSON.parse(payloadText);
    if (kind === "channel") {
      const onMessage = channels.get(Number(target));
      if (onMessage) onMessage(payload);
      return;
    }
    for (const { event, handler } of listeners.values()) {
      if (event === target) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  };

  Object.defineProperty(window, "__lumarth_ipc", { value: Object.freeze(ipc) });
  Object.defineProperty(window, "__lumarth_ipc_deliver", { value: deliver });
})();
)JS";

}  // namespace

std::string ipc_shim_script(std::string_view token) {
    std::string script(kShim);
    const std::string_view marker = "@TOKEN@";
    script.replace(script.find(marker), marker.size(), token);
    return script;
}

}  // namespace lumarth::shell
