#include "platform/linux/page_bridge.hpp"

namespace zelko::platform::gtk {

std::string_view page_bridge_script() {
  return R"js((() => {
  if (window.zelko) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  // Events arrive as a name and the payload's JSON text; each listener gets its own parse.
  const deliver = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      let payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      try { handler(payload); } catch (e) { console.error(e); }
    }
  };

  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      throw new TypeError('listen(event, handler) needs an event name and a function');
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };

  document.addEventListener('zelko-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    const reply = answer.reply || {};
    if (reply.ok) call.resolve(reply.value);
    // A failed call's reason is the shell's text itself.
    else call.reject(typeof reply.error === 'string' ? reply.error : 'The call failed');
  });

  const send = (kind, name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, kind, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      reject('The arguments cannot be sent: ' + String(e?.message ?? e));
      return;
    }
    pending.set(id, { resolve, reject });
    // The relay takes the call by cancelling the event; nobody taking it means this page
    // has no bridge, and the call fails at once rather than waiting forever.
    const taken = !document.dispatchEvent(
        new CustomEvent('zelko-call', { detail: text, cancelable: true }));
    if (!taken) {
      pending.delete(id);
      reject('The desktop bridge is not available on this page');
    }
  });

  const invoke = (command, args) => send('command', command, args);
  const setTitle = (title) => send('host', 'set_title', { title });
  const startDragging = () => send('host', 'start_dragging', {});

  Object.defineProperty(window, 'zelko', {
    value: Object.freeze({ invoke, listen, setTitle, startDragging }),
    writable: false, configurable: false });
  Object.defineProperty(window, '__zelkoDeliver', {
    value: deliver, writable: false, configurable: false });
})();)js";
}

std::string_view bridge_relay_script() {
  return R"js((() => {
  const handler = window.webkit?.messageHandlers?.zelko;
  if (!handler) return;
  const answer = (id, replyText) => document.dispatchEvent(new CustomEvent('zelko-reply', {
    detail: '{"id":' + id + ',"reply":' + replyText + '}' }));
  document.addEventListener('zelko-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    // The page writes the id first; reading it off the front spares parsing big arguments.
    const match = /^\{"id":(\d{1,15}),/.exec(text);
    if (!match) return;
    const id = Number(match[1]);
    event.preventDefault();
    handler.postMessage(text).then(
      (reply) => answer(id, String(reply)),
      (error) => answer(id, JSON.stringify({ ok: false, error: String(error?.message ?? error) })));
  });
})();)js";
}

}  // namespace zelko::platform::gtk
