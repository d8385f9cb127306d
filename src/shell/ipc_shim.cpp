#include "shell/ipc_shim.h"

#include "shell/bridge_message.h"

namespace lumarth::shell {
namespace {

// Runs in the bridge's own world. Everything it calls was taken when it was installed; the page's
// world has separate built-ins anyway, so nothing page script replaces reaches in here.
constexpr std::string_view kBridge = R"JS((() => {
  "use strict";
  const global = globalThis;
  if (global.top !== global || Object.getOwnPropertyDescriptor(global, "__lumarth_ipc_deliver")) return;
  const handlers = global.webkit && global.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const post = uncurry(handler.postMessage, handler);
  const then = uncurry(Promise.prototype.then);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const matches = uncurry(RegExp.prototype.test);
  const push = uncurry(Array.prototype.push);
  const concat = uncurry(Array.prototype.concat);
  const defineProperty = Object.defineProperty;
  const stringify = JSON.stringify;
  const toText = String;
  const toNumber = Number;
  const Custom = CustomEvent;
  const doc = document;
  const token = "@TOKEN@";
  // Calls longer than this are refused here, before the program copies a byte of them.
  const limit = @LIMIT@;
  const idPattern = /^(?:0|[1-9][0-9]{0,14})$/;
  const countPattern = /^(?:0|[1-9][0-9]{0,2})$/;

  // Answers go to the page as the program wrote them: "[<id>,true,<result>]" or
  // "[<id>,false,<refusal>]".
  const answer = (text) => dispatch(doc, new Custom("lumarth-ipc:answer", { detail: text }));
  const refuse = (id, reason) => answer("[" + id + ",false," + stringify(reason) + "]");

  // Goes to the program as it is: the token, the call, its long texts, each a text of its own.
  // Nothing is joined, so nothing is copied to be sent; the program checks the token first.
  const send = (call) => {
    let reply;
    try {
      reply = post(concat([token, call.text], call.texts));
    } catch (e) {
      refuse(call.id, "no answer");
      return;
    }
    const expected = "[" + call.id + ",";
    then(
      reply,
      (text) =>
        typeof text === "string" && slice(text, 0, expected.length) === expected
          ? answer(text)
          : refuse(call.id, "malformed reply"),
      () => refuse(call.id, "no answer"),
    );
  };

  // The call whose long texts are still to come. They follow it, as many as its front says, and
  // are taken for it alone: a text that comes while no call waits for one belongs to none.
  let open = null;
  const take = () => {
    const call = open;
    open = null;
    return call;
  };

  listen(doc, "lumarth-ipc:text", (event) => {
    const text = detailOf(event);
    if (open === null || typeof text !== "string") return;
    open.length += text.length;
    // Past the limit none of them is kept: the call is refused here.
    if (open.length > limit) {
      refuse(take().id, "message too large");
      return;
    }
    push(open.texts, text);
    if (open.texts.length === open.count) send(take());
  });

  // A call is the page's JSON text "[<id>,<texts>,<command>,<arguments>]". Only its front is read
  // here.
  listen(doc, "lumarth-ipc:call", (event) => {
    const call = detailOf(event);
    // A call still waiting when the next one comes never gets its texts.
    if (open !== null) refuse(take().id, "malformed message");
    if (typeof call !== "string") return;
    const front = slice(call, 0, 21);
    const first = indexOf(front, ",");
    if (slice(front, 0, 1) !== "[" || first < 2) return;
    const id = slice(front, 1, first);
    if (!matches(idPattern, id)) return;
    if (call.length > limit) {
      refuse(id, "message too large");
      return;
    }
    // A front without a count the bridge can read sends the call alone, for the program to
    // refuse.
    const second = indexOf(front, ",", first + 1);
    const count = second < 0 ? "" : slice(front, first + 1, second);
    open = {
      id,
      text: call,
      count: matches(countPattern, count) ? toNumber(count) : 0,
      texts: [],
      length: call.length,
    };
    if (open.count === 0) send(take());
  });

  // The program calls this in this world with its payloads as arguments, never as script text.
  defineProperty(global, "__lumarth_ipc_deliver", {
    value: (kind, target, payload) => {
      const detail = toText(kind) + "\n" + stringify(toText(target)) + "\n" + toText(payload);
      dispatch(doc, new Custom("lumarth-ipc:deliver", { detail }));
    },
  });
})();
)JS";

// Runs in the page's world and holds nothing worth stealing. It takes its built-ins at install
// too, so later page script cannot disturb the interface's own calls.
constexpr std::string_view kPage = R"JS((() => {
  "use strict";
  if (window.top !== window || Object.getOwnPropertyDescriptor(window, "__lumarth_ipc")) return;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const listenOn = uncurry(EventTarget.prototype.addEventListener);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapForEach = uncurry(Map.prototype.forEach);
  const then = uncurry(Promise.prototype.then);
  const reportError = uncurry(console.error, console);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const defineProperty = Object.defineProperty;
  const mapSize = uncurry(Object.getOwnPropertyDescriptor(Map.prototype, "size").get);
  const mapClear = uncurry(Map.prototype.clear);
  const MapOf = Map;
  const field = (object, name, value) =>
    defineProperty(object, name, { value, writable: true, enumerable: true, configurable: true });
  const toText = String;
  const toNumber = Number;
  const isArray = Array.isArray;
  const Custom = CustomEvent;
  const PromiseOf = Promise;
  const doc = document;

  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextId = 1;

  // One JSON text per call, [id, texts, command, arguments], written once by stringify. A long
  // string among the arguments is not written into it: it crosses to the bridge as it is, right
  // after the call, and {"__lumarthText": n, "__lumarthLength": length} holds its place; `texts`
  // says how many follow.
  const longText = @LONG_TEXT@;
  const send = (cmd, args) =>
    new PromiseOf((resolve, reject) => {
      const id = nextCall++;
      const command = toText(cmd);
      let payload = args === undefined ? {} : args;
      const texts = new MapOf();
      if (payload !== null && typeof payload === "object" && getPrototypeOf(payload) === ObjectPrototype) {
        const names = keys(payload);
        let copy = null;
        for (let i = 0; i < names.length; i++) {
          const value = payload[names[i]];
          if (typeof value !== "string" || value.length < longText) continue;
          if (copy === null) {
            copy = {};
            for (let j = 0; j < names.length; j++) field(copy, names[j], payload[names[j]]);
          }
          field(copy, names[i], { __lumarthText: mapSize(texts), __lumarthLength: value.length });
          mapSet(texts, mapSize(texts), value);
        }
        if (copy !== null) payload = copy;
      }
      let call = stringify([id, mapSize(texts), command, payload]);
      if (typeof call !== "string") {
        call = stringify([id, 0, command, null]);
        mapClear(texts);
      }
      mapSet(calls, id, { resolve, reject });
      dispatch(doc, new Custom("lumarth-ipc:call", { detail: call }));
      for (let i = 0; i < mapSize(texts); i++) {
        dispatch(doc, new Custom("lumarth-ipc:text", { detail: mapGet(texts, i) }));
      }
    });

  // "[<id>,true,<result>]" or "[<id>,false,<refusal>]", parsed once.
  listenOn(doc, "lumarth-ipc:answer", (event) => {
    const text = detailOf(event);
    if (typeof text !== "string") return;
    const front = slice(text, 0, 17);
    const end = indexOf(front, ",");
    const id = end > 1 && slice(front, 0, 1) === "[" ? toNumber(slice(front, 1, end)) : NaN;
    const call = mapGet(calls, id);
    if (!call) return;
    mapDelete(calls, id);
    let reply;
    try {
      reply = parse(text);
    } catch (e) {
      call.reject("malformed reply");
      return;
    }
    if (!isArray(reply) || reply.length !== 3) {
      call.reject("malformed reply");
    } else if (reply[1] === true) {
      call.resolve(reply[2]);
    } else {
      call.reject(reply[2]);
    }
  });

  listenOn(doc, "lumarth-ipc:deliver", (event) => {
    const text = detailOf(event);
    if (typeof text !== "string") return;
    const first = indexOf(text, "\n");
    const second = first < 0 ? -1 : indexOf(text, "\n", first + 1);
    if (second < 0) return;
    const kind = slice(text, 0, first);
    let target;
    let payload;
    try {
      target = parse(slice(text, first + 1, second));
      payload = parse(slice(text, second + 1));
    } catch (e) {
      return;
    }
    if (kind === "channel") {
      const onMessage = mapGet(channels, toNumber(target));
      if (onMessage) onMessage(payload);
      return;
    }
    if (kind !== "event") return;
    mapForEach(listeners, (entry) => {
      if (entry.event !== target) return;
      try {
        entry.handler({ event: target, payload });
      } catch (e) {
        reportError(e);
      }
    });
  });

  const ipc = {
    invoke: (cmd, args) => send(cmd, args),
    channel(onMessage) {
      const id = nextId++;
      mapSet(channels, id, onMessage);
      return freeze({ id, toJSON: () => ({ __lumarthChannel: id }) });
    },
    listen(event, handler) {
      const id = nextId++;
      const name = toText(event);
      mapSet(listeners, id, { event: name, handler });
      return then(send("plugin:event|listen", { event: name, handler: id }), () => id);
    },
    unlisten(id) {
      const entry = mapGet(listeners, id);
      mapDelete(listeners, id);
      if (!entry) return PromiseOf.resolve();
      return then(send("plugin:event|unlisten", { event: entry.event, eventId: id }), () => undefined);
    },
  };

  defineProperty(window, "__lumarth_ipc", { value: freeze(ipc) });
})();
)JS";

void replace_marker(std::string& script, std::string_view marker, std::string_view value) {
    script.replace(script.find(marker), marker.size(), value);
}

}  // namespace

std::string ipc_bridge_script(std::string_view token) {
    std::string script(kBridge);
    replace_marker(script, "@HANDLER@", kMessageHandler);
    // The program's own limit on a call; the token travels in front of it.
    replace_marker(script, "@LIMIT@", std::to_string(kMaxMessageBytes));
    replace_marker(script, "@TOKEN@", token);
    return script;
}

std::string ipc_page_script() {
    std::string script(kPage);
    replace_marker(script, "@LONG_TEXT@", std::to_string(kMinLongText));
    return script;
}

}  // namespace lumarth::shell
