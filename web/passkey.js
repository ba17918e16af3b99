'use strict';
// Passkeys: the ceremony runs in the system browser; the shell keeps the secret, this page asks
// the API for a hand-off, waits for the outcome event and shows it.
(function () {
  const host = window.zelko;
  const HANDOFF_ID = /^[A-Za-z0-9_-]{43}$/;
  const MESSAGES = {
    waiting: 'Continue in your browser. Zelko will pick up from here once your passkey is checked.',
    preparing: 'Opening your browser…',
    signedIn: 'Signed in with your passkey.',
    refused: 'Your passkey wasn’t accepted. Try again, or sign in with your password.',
    expired: 'The passkey request timed out. Try again.',
    added: 'Passkey added.',
    addedLate: 'A passkey was added while you were away.',
    failed: 'Zelko couldn’t start the passkey request. Try again in a moment.',
    proved: (minutes) => 'Confirmed it’s you' + (Number.isFinite(minutes) ? ' for ' + minutes + ' minutes.' : '.')
  };
  const MAX_LATE = 10;

  // Bumped whenever a hand-off starts or ends, so answers of an abandoned one are ignored.
  let attempt = 0;
  let purpose = null;
  let expiryTimer = null;

  const $ = (id) => document.getElementById(id);
  const account = () => window.ZelkoAccount;

  function setState(state, text, isError) {
    document.body.dataset.passkey = state;
    const busy = state === 'preparing' || state === 'waiting';
    $('passkey-signin').disabled = busy;
    $('passkey-add').disabled = busy;
    $('passkey-cancel').hidden = !busy;
    const status = $('passkey-status');
    status.textContent = text || '';
    status.classList.toggle('form-error', !!isError);
    $('passkey-panel').hidden = !text && !busy && $('passkey-added').hidden;
  }

  function clearAdded() {
    $('passkey-added').hidden = true;
    $('passkey-added-name').textContent = '';
    $('passkey-recovery').replaceChildren();
  }

  function stopWaiting() {
    attempt += 1;
    purpose = null;
    if (expiryTimer !== null) clearTimeout(expiryTimer);
    expiryTimer = null;
  }

  // Step 2 of the hand-off: the API gives an id and an expiry for the shell's challenge.
  function createHandoff(challenge, kind) {
    const path = kind === 'sign-in' ? 'signin/handoff' : 'me/handoff';
    const body = kind === 'sign-in' ? { challenge } : { challenge, purpose: kind };
    return account().api(path, 'POST', body).then((reply) => {
      const data = account().parse(reply);
      if (reply.status < 200 || reply.status >= 300 || !data ||
          typeof data.handoffId !== 'string' || !HANDOFF_ID.test(data.handoffId) ||
          typeof data.expiresAt !== 'string') {
        throw new Error(MESSAGES.failed);
      }
      return data;
    });
  }

  function start(kind) {
    if (!host) return;
    stopWaiting();
    const mine = attempt;
    purpose = kind;
    clearAdded();
    setState('preparing', MESSAGES.preparing);
    Promise.resolve()
      .then(() => host.invoke('prepare_passkey_handoff', { purpose: kind, continuation: null }))
      .then((prepared) => {
        if (mine !== attempt) return null;
        if (!prepared || typeof prepared.challenge !== 'string') throw new Error(MESSAGES.failed);
        return createHandoff(prepared.challenge, kind);
      })
      .then((handoff) => {
        if (!handoff || mine !== attempt) return null;
        return host.invoke('open_passkey_handoff', { handoffId: handoff.handoffId, expiresAt: handoff.expiresAt });
      })
      .then((remaining) => {
        if (remaining === null || mine !== attempt) return;
        setState('waiting', MESSAGES.waiting);
        // The shell has no timer of its own: stop waiting when the hand-off can no longer finish.
        if (Number.isFinite(remaining) && remaining > 0) {
          expiryTimer = setTimeout(() => {
            if (mine !== attempt) return;
            cancel(MESSAGES.expired, true);
          }, Math.min(remaining, 600000));
        }
      })
      .catch((e) => {
        if (mine !== attempt) return;
        stopWaiting();
        // A prepared hand-off must not stay open for a link that will not come.
        Promise.resolve().then(() => host.invoke('cancel_passkey_handoff')).catch(() => {});
        setState('failed', account().errorText(e, MESSAGES.failed), true);
      });
  }

  function cancel(text, isError) {
    stopWaiting();
    setState('idle', text || '', isError);
    Promise.resolve()
      .then(() => host.invoke('cancel_passkey_handoff'))
      .catch((e) => console.warn('passkey hand-off not cancelled', e));
  }

  function showAdded(outcome) {
    if (!outcome || typeof outcome !== 'object' || outcome.kind !== 'added') return false;
    $('passkey-added-name').textContent = typeof outcome.name === 'string' ? outcome.name : 'a new passkey';
    const list = $('passkey-recovery');
    list.replaceChildren();
    for (const code of Array.isArray(outcome.recoveryCodes) ? outcome.recoveryCodes : []) {
      if (typeof code !== 'string') continue;
      const item = document.createElement('li');
      item.textContent = code;
      list.append(item);
    }
    $('passkey-added').hidden = false;
    return true;
  }

  // The full registration outcome (with its recovery codes) is only handed out on request.
  function takeAdded(ticket, text) {
    return Promise.resolve()
      .then(() => host.invoke('take_late_passkey_added', { ticket }))
      .then((outcome) => {
        if (showAdded(outcome)) setState('added', text);
        return outcome;
      });
  }

  function onOutcome(outcome) {
    if (!outcome || typeof outcome !== 'object') return;
    const waitedFor = purpose;
    stopWaiting();
    switch (outcome.kind) {
      case 'signed-in':
        setState('signed-in', MESSAGES.signedIn);
        account().reload();
        break;
      case 'proved':
        setState('proved', MESSAGES.proved(outcome.minutes));
        break;
      case 'added':
        setState('added', MESSAGES.added);
        if (Number.isSafeInteger(outcome.ticket)) {
          takeAdded(outcome.ticket, MESSAGES.added).catch((e) => console.warn('added passkey not collected', e));
        }
        break;
      case 'refused':
        setState('refused', MESSAGES.refused, true);
        break;
      case 'cancelled':
        // The session changed under the hand-off: back to where it started, nothing to report.
        setState('idle', '');
        break;
      default:
        if (waitedFor) setState('refused', MESSAGES.refused, true);
    }
  }

  // Registrations that finished after the page stopped waiting.
  function collectLate() {
    let left = MAX_LATE;
    const next = () => {
      if (left-- <= 0) return Promise.resolve();
      return takeAdded(null, MESSAGES.addedLate).then((outcome) => (outcome ? next() : undefined));
    };
    next().catch((e) => console.warn('late passkey not collected', e));
  }

  const listen = window.ZelkoEvents.listen;

  function startPage() {
    if (!host) return;
    setState('idle', '');
    $('passkey-signin').addEventListener('click', () => start('sign-in'));
    $('passkey-add').addEventListener('click', () => start('register'));
    $('passkey-cancel').addEventListener('click', () => cancel(''));
    document.addEventListener('zelko:signed-out', () => {
      stopWaiting();
      clearAdded();
      setState('idle', '');
    });
    listen('passkey-handoff', onOutcome);
    listen('passkey-handoff-late', collectLate);
  }

  window.ZelkoPasskey = { start: startPage };
})();
