#include "platform/linux/page_bridge.hpp"

namespace zelko::platform::gtk {

std::string_view page_bridge_script() {
  return R"js((() => {
  if (window.zelko) return;
  const listeners = new Map();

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

  const invoke = (command, args) => Promise.reject(new Error(
      'The ' + String(command) + ' command is not available yet'));

  Object.defineProperty(window, 'zelko', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false });
  Object.defineProperty(window, '__zelkoDeliver', {
    value: deliver, writable: false, configurable: false });
})();)js";
}

}  // namespace zelko::platform::gtk
