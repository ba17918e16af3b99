// Reads JSON lines [input, base-or-null] and prints, per line, the URL class's getter
// values as JSON, or {"failure":true}. The reference side of the differential test.
'use strict';
const readline = require('readline');

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
lines.on('line', (line) => {
  const [input, base] = JSON.parse(line);
  let result;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    result = {
      href: url.href, protocol: url.protocol, username: url.username, password: url.password,
      host: url.host, hostname: url.hostname, port: url.port, pathname: url.pathname,
      search: url.search, hash: url.hash, origin: url.origin,
    };
  } catch (e) {
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
});
lines.on('close', () => { process.stdout.write(out.length ? out.join('\n') + '\n' : ''); });
