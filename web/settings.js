'use strict';
// Settings: the native preferences as controls, release info and updates, when the shell
// provides them.
// The shell owns the record: every change sends all five fields and the controls then show
// what the shell reports, never what was merely asked for.
(function () {
  const host = window.zelko;
  const ZOOMS = [80, 90, 100, 110, 120, 130, 140, 150];
  // The record's keys in the shell's order, with their controls.
  const SWITCHES = [
    ['closeToTray', 'pref-close-to-tray'],
    ['reduceMotion', 'pref-reduce-motion'],
    ['launchAtLogin', 'pref-launch-at-login'],
    ['automaticUpdates', 'pref-automatic-updates']
  ];
  const MESSAGES = {
    saveFailed: 'The desktop preferences could not be saved.'
  };

  // The record the shell last reported, or null before it has.
  let reported = null;
  let saving = false;

  const $ = (id) => document.getElementById(id);

  function controls() {
    return [$('pref-zoom'), ...SWITCHES.map(([, id]) => $(id))];
  }

  function showError(text) {
    const el = $('prefs-error');
    el.textContent = text || '';
    el.hidden = !text;
  }

  function errorText(e, fallback) {
    if (typeof e === 'string') return e || fallback;
    return (e && typeof e.message === 'string' && e.message) || fallback;
  }

  // A record as the shell sends it, or null: every field present with its type, the zoom one
  // of the choices.
  function recordOf(value) {
    if (!value || typeof value !== 'object') return null;
    if (!ZOOMS.includes(value.zoomPercent)) return null;
    const record = { zoomPercent: value.zoomPercent };
    for (const [key] of SWITCHES) {
      if (typeof value[key] !== 'boolean') return null;
      record[key] = value[key];
    }
    return record;
  }

  function render(record) {
    $('pref-zoom').value = String(record.zoomPercent);
    for (const [key, id] of SWITCHES) $(id).checked = record[key];
    document.documentElement.classList.toggle('reduce-motion', record.reduceMotion);
    $('prefs-unavailable').hidden = true;
    $('prefs').hidden = false;
  }

  // Shows a record the shell reported: a command's reply or "native-preferences-changed".
  function applyPreferences(value) {
    const record = recordOf(value);
    if (!record) {
      console.warn('desktop preferences not understood');
      return;
    }
    reported = record;
    render(record);
  }

  function showUnavailable() {
    if (reported) return; // keep showing what the shell last said
    $('prefs').hidden = true;
    $('prefs-unavailable').hidden = false;
  }

  function fromControls() {
    const record = { zoomPercent: parseInt($('pref-zoom').value, 10) };
    for (const [key, id] of SWITCHES) record[key] = $(id).checked;
    return record;
  }

  function loadPreferences() {
    if (!host) { showUnavailable(); return Promise.resolve(); }
    // A change on its way brings the shell's word when it ends.
    if (saving) return Promise.resolve();
    return Promise.resolve()
      .then(() => host.invoke('get_native_preferences'))
      .then((value) => { if (!saving) applyPreferences(value); }, showUnavailable);
  }

  function setSaving(on) {
    saving = on;
    for (const el of controls()) el.disabled = on;
    $('prefs').setAttribute('aria-busy', String(on));
  }

  function save(changed) {
    if (saving || !host) return;
    const preferences = fromControls();
    showError('');
    setSaving(true);
    Promise.resolve()
      .then(() => host.invoke('set_native_preferences', { preferences }))
      .then(applyPreferences, (e) => {
        showError(errorText(e, MESSAGES.saveFailed));
        // Some failures keep the new record in the shell: ask it what it holds now.
        return Promise.resolve()
          .then(() => host.invoke('get_native_preferences'))
          .then(applyPreferences, () => { if (reported) render(reported); });
      })
      .finally(() => {
        setSaving(false);
        // A disabled control loses the keyboard focus; give it back.
        if (document.activeElement === document.body || !document.activeElement) changed.focus();
      });
  }

  function loadReleaseInfo() {
    const about = $('about');
    if (!host) return Promise.resolve();
    return Promise.resolve()
      .then(() => host.invoke('get_release_info'))
      .then((info) => {
        if (!info || typeof info !== 'object') return;
        const version = info.currentVersion || info.current_version;
        const parts = ['Zelko Desktop'];
        if (version) parts.push(String(version));
        let text = parts.join(' ');
        if (info.channel) text += ' · ' + info.channel + ' channel';
        about.textContent = text;
      }, () => { /* keep the plain product name */ });
  }

  // Updates: the shell checks only when asked, and holds what the last check found; a failed
  // install drops it, so the page offers the install only after a check that found a release.
  const UPDATE_TEXTS = {
    checking: 'Checking for updates…',
    upToDate: (version) => 'Zelko Desktop ' + version + ' is up to date',
    available: (version) => 'Version ' + version + ' is available',
    downloading: 'Downloading…',
    verifying: 'Verifying and installing…',
    restarting: 'Restarting…',
    checkAgain: 'Check for updates to try again.',
    checkFailed: 'The update check failed.',
    installFailed: 'The update could not be installed.',
    notUnderstood: 'The update check gave an answer this page does not understand.'
  };
  // 'check' or 'install' while that call runs, else null.
  let updateCall = null;
  // Bytes of the current download received so far.
  let updateReceived = 0;

  const isCount = (n) => Number.isSafeInteger(n) && n >= 0;
  const isText = (v) => typeof v === 'string' && v.length > 0;

  // The reply of check_for_updates as the shell sends it, or null.
  function updateCheckOf(value) {
    if (!value || typeof value !== 'object' || !isText(value.currentVersion)) return null;
    const available = value.availableVersion;
    const notes = value.notes;
    if (available !== null && !isText(available)) return null;
    if (notes !== null && typeof notes !== 'string') return null;
    return { currentVersion: value.currentVersion, availableVersion: available, notes };
  }

  function formatBytes(n) {
    if (n < 1000) return n + (n === 1 ? ' byte' : ' bytes');
    if (n < 1e6) return (n / 1e3).toFixed(1) + ' kB';
    return (n / 1e6).toFixed(1) + ' MB';
  }

  function showUpdateError(text) {
    const el = $('update-error');
    el.textContent = text || '';
    el.hidden = !text;
  }

  function setUpdateStatus(text) {
    $('update-status').textContent = text;
  }

  function setUpdateCall(call) {
    updateCall = call;
    $('update-check').disabled = call !== null;
    $('update-install').disabled = call !== null;
    $('updates').setAttribute('aria-busy', String(call !== null));
  }

  // Shows a found release (notes as text) or none.
  function offerRelease(version, notes) {
    const notesEl = $('update-notes');
    notesEl.textContent = notes || '';
    notesEl.hidden = !(version && notes);
    $('update-install').hidden = !version;
  }

  function checkForUpdates() {
    if (updateCall || !host) return;
    showUpdateError('');
    setUpdateCall('check');
    const before = $('update-status').textContent;
    setUpdateStatus(UPDATE_TEXTS.checking);
    Promise.resolve()
      .then(() => host.invoke('check_for_updates'))
      .then((value) => {
        const check = updateCheckOf(value);
        if (!check) throw new Error(UPDATE_TEXTS.notUnderstood);
        setUpdateStatus(check.availableVersion
          ? UPDATE_TEXTS.available(check.availableVersion)
          : UPDATE_TEXTS.upToDate(check.currentVersion));
        offerRelease(check.availableVersion, check.notes);
      })
      .catch((e) => {
        // A failed check leaves what the shell holds, so the page keeps showing it.
        setUpdateStatus(before);
        showUpdateError(errorText(e, UPDATE_TEXTS.checkFailed));
      })
      .finally(() => setUpdateCall(null));
  }

  function showProgress(total) {
    const bar = $('update-progress');
    let text = formatBytes(updateReceived);
    if (total === null) {
      bar.removeAttribute('value'); // indeterminate: no total was announced
      bar.removeAttribute('max');
    } else {
      bar.max = Math.max(total, 1);
      bar.value = Math.min(updateReceived, bar.max);
      text += ' of ' + formatBytes(total);
    }
    bar.textContent = text;
    bar.setAttribute('aria-valuetext', text);
    setUpdateStatus(UPDATE_TEXTS.downloading + ' ' + text);
  }

  function installUpdate() {
    if (updateCall || !host) return;
    showUpdateError('');
    setUpdateCall('install');
    updateReceived = 0;
    const bar = $('update-progress');
    bar.removeAttribute('value');
    bar.textContent = '';
    bar.hidden = false;
    setUpdateStatus(UPDATE_TEXTS.downloading);
    Promise.resolve()
      .then(() => host.invoke('install_update'))
      .then(() => {
        // A successful install restarts the app before any reply; keep the controls still.
        setUpdateStatus(UPDATE_TEXTS.restarting);
      }, (e) => {
        bar.hidden = true;
        // The shell has dropped the release: a new check comes first.
        offerRelease(null, null);
        setUpdateStatus(UPDATE_TEXTS.checkAgain);
        showUpdateError(errorText(e, UPDATE_TEXTS.installFailed));
        setUpdateCall(null);
      });
  }

  function onUpdateProgress(payload) {
    if (updateCall !== 'install' || !payload || typeof payload !== 'object') return;
    const { chunkLength, contentLength } = payload;
    if (!isCount(chunkLength) || (contentLength !== null && !isCount(contentLength))) {
      console.warn('update progress not understood');
      return;
    }
    updateReceived += chunkLength;
    showProgress(contentLength);
  }

  function onUpdateDownloaded() {
    if (updateCall !== 'install') return;
    const bar = $('update-progress');
    if (bar.hasAttribute('value')) bar.value = bar.max;
    setUpdateStatus(UPDATE_TEXTS.verifying);
  }

  function startUpdates() {
    $('update-check').addEventListener('click', checkForUpdates);
    $('update-install').addEventListener('click', installUpdate);
    window.ZelkoEvents.listen('native-update-progress', onUpdateProgress);
    window.ZelkoEvents.listen('native-update-downloaded', onUpdateDownloaded);
    $('updates').hidden = false;
  }

  function load() {
    return Promise.all([loadPreferences(), loadReleaseInfo()]);
  }

  // Wires the controls and reads the preferences once, so reduced motion holds from the start.
  function start() {
    $('prefs').addEventListener('submit', (event) => event.preventDefault());
    for (const el of controls()) el.addEventListener('change', () => save(el));
    startUpdates();
    return loadPreferences();
  }

  window.ZelkoSettings = { start, load, applyPreferences };
})();
