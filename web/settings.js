'use strict';
// Settings: the native preferences as controls, and release info, when the shell provides them.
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
    document.documentElement.toggleAttribute('data-reduce-motion', record.reduceMotion);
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

  function load() {
    return Promise.all([loadPreferences(), loadReleaseInfo()]);
  }

  // Wires the controls and reads the preferences once, so reduced motion holds from the start.
  function start() {
    $('prefs').addEventListener('submit', (event) => event.preventDefault());
    for (const el of controls()) el.addEventListener('change', () => save(el));
    return loadPreferences();
  }

  window.ZelkoSettings = { start, load, applyPreferences };
})();
