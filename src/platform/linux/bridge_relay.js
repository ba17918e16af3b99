// Run at document start in the bridge world of top frames of the allowed origins: carries
// calls from the page to the handler and replies back, as JSON texts in DOM events.
(() => {
  const handler = window.webkit?.messageHandlers?.zelko;
  if (!handler) return;
  const kMaxParts = 8;
  // A reply is its JSON text, or an array of that text and the strings sent beside it.
  const answer = (id, reply) => {
    let replyText = reply;
    if (Array.isArray(reply)) {
      replyText = reply[0];
      for (const part of reply.slice(1, 1 + kMaxParts))
        document.dispatchEvent(new CustomEvent('zelko-reply-part', { detail: String(part) }));
    }
    document.dispatchEvent(new CustomEvent('zelko-reply', {
      detail: '{"id":' + id + ',"reply":' + String(replyText) + '}' }));
  };
  // Large strings of the next call, sent just before it.
  let parts = [];
  document.addEventListener('zelko-call-part', (event) => {
    if (typeof event.detail === 'string' && parts.length < kMaxParts) parts.push(event.detail);
  });
  document.addEventListener('zelko-call', (event) => {
    const text = event.detail;
    const beside = parts;
    parts = [];
    if (typeof text !== 'string') return;
    // The page writes the id first; reading it off the front spares parsing big arguments.
    const match = /^\{"id":(\d{1,15}),/.exec(text);
    if (!match) return;
    const id = Number(match[1]);
    event.preventDefault();
    handler.postMessage(beside.length ? [text, ...beside] : text).then(
      (reply) => answer(id, reply),
      (error) => answer(id, JSON.stringify({ ok: false, error: String(error?.message ?? error) })));
  });
})();
