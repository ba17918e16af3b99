"""The website's passkey ceremony page, as the stand-in serves it at /passkey/desktop."""

import base64
import hashlib

# The website's ceremony page: the hand-off id travels in the fragment, so it never
# reaches a server log; the button asks for the one-time code and follows the link.
PASSKEY_SCRIPT = r"""'use strict';
(function () {
  var id = location.hash.slice(1);
  var button = document.getElementById('continue');
  var status = document.getElementById('status');
  var back = document.getElementById('back');
  if (!/^[A-Za-z0-9_-]{43}$/.test(id)) {
    status.textContent = 'This link is not complete. Start again from Zelko Desktop.';
    return;
  }
  button.disabled = false;
  button.addEventListener('click', function () {
    button.disabled = true;
    status.textContent = 'Checking your passkey…';
    fetch('/passkey/desktop/complete', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ handoffId: id })
    }).then(function (reply) {
      return reply.json().then(function (data) { return { ok: reply.ok, data: data }; });
    }).then(function (answer) {
      var link = answer.data && answer.data.link;
      if (!answer.ok || typeof link !== 'string' || link.indexOf('zelko://passkey?code=') !== 0)
        throw new Error((answer.data && answer.data.message) || 'The hand-off was refused.');
      status.textContent = 'Done. Returning to Zelko Desktop…';
      back.href = link;
      back.hidden = false;
      location.href = link;
    }).catch(function (e) {
      status.textContent = 'This hand-off could not be completed: ' + e.message;
    });
  });
})();
"""

PASSKEY_PAGE = ("""<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Zelko passkey</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="font: 16px system-ui, sans-serif; max-width: 30em; margin: 4em auto">
<h1>Continue in Zelko Desktop</h1>
<p>Use your passkey here, then return to the app.</p>
<p><button type="button" id="continue" disabled>Use my passkey</button></p>
<p id="status" role="status"></p>
<p><a id="back" hidden>Open Zelko Desktop</a></p>
<script>""" + PASSKEY_SCRIPT + """</script>
</body>
</html>
""").encode("utf-8")

PASSKEY_PAGE_CSP = (
    "default-src 'none'; script-src 'sha256-"
    + base64.b64encode(hashlib.sha256(PASSKEY_SCRIPT.encode("utf-8")).digest()).decode()
    + "'; style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'")
