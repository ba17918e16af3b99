'use strict';
// Settings panel: shows the native preferences and release info when the shell provides them.
(function () {
  const host = window.zelko;

  const FIELDS = [
    { id: 'pref-zoom', keys: ['zoom', 'zoomLevel', 'zoom_level'], format: formatZoom },
    { id: 'pref-close-to-tray', keys: ['closeToTray', 'close_to_tray'] },
    { id: 'pref-reduce-motion', keys: ['reduceMotion', 'reduce_motion'] },
    { id: 'pref-launch-at-login', keys: ['launchAtLogin', 'launch_at_login'] },
    { id: 'pref-automatic-updates', keys: ['automaticUpdates', 'automatic_updates', 'autoUpdate'] }
  ];

  function formatZoom(v) {
    if (typeof v !== 'number' || !isFinite(v)) return String(v);
    // Accept both a factor (1.25) and a percentage (125).
    const pct = v > 5 ? v : v * 100;
    return Math.round(pct) + '%';
  }

  function formatValue(v) {
    if (v === true) return 'On';
    if (v === false) return 'Off';
    if (v === null || v === undefined) return '—';
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
  }

  function pick(obj, keys) {
    for (const k of keys) if (Object.prototype.hasOwnProperty.call(obj, k)) return { found: true, value: obj[k] };
    return { found: false };
  }

  function applyPreferences(prefs) {
    if (!prefs || typeof prefs !== 'object') return;
    for (const f of FIELDS) {
      const hit = pick(prefs, f.keys);
      if (!hit.found) continue;
      const el = document.getElementById(f.id);
      if (el) el.textContent = (f.format || formatValue)(hit.value);
    }
    const rm = pick(prefs, FIELDS[2].keys);
    if (rm.found) document.documentElement.toggleAttribute('data-reduce-motion', rm.value === true);
    document.getElementById('prefs-unavailable').hidden = true;
    document.getElementById('prefs').hidden = false;
  }

  function showUnavailable() {
    document.getElementById('prefs').hidden = true;
    document.getElementById('prefs-unavailable').hidden = false;
  }

  function loadPreferences() {
    if (!host) { showUnavailable(); return Promise.resolve(); }
    return Promise.resolve()
      .then(() => host.invoke('get_native_preferences'))
      .then(applyPreferences, showUnavailable);
  }

  function loadReleaseInfo() {
    const about = document.getElementById('about');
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

  window.ZelkoSettings = { load, applyPreferences };
})();
