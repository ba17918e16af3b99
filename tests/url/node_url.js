// Reads JSON lines [input, base-or-null] or [href, null, setter, value] and prints, per
// line, the URL class's getter values as JSON (after the setter, with the href before it
// as "before"), or {"failure":true}. The reference side of the differential test.
'use strict';
const readline = require('readline');

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
lines.on('line', (line) => {
  const [input, base, setter, value] = JSON.parse(line);
  let result;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    const before = url.href;
    if (setter !== undefined) url[setter] = value;
    result = {
      href: url.href, protocol: url.protocol, username: url.username, password: url.password,
      host: url.host, hostname: url.hostname, port: url.port, pathname: url.pathname,
      search: url.search, hash: url.hash, origin: url.origin,
    };
    if (setter !== undefined) result.before = before;
  } catch (e) {
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
});
lines.on('close', () => { process.stdout.write(out.length ? out.join('\n') + '\n' : ''); });
