// The node side of url_bench: the same loop over the same inputs with node's URL class.
// usage: node node_bench.js <cases.json> <rounds>   (cases: [[input, base-or-null], ...])
'use strict';
const fs = require('fs');

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const rounds = Number(process.argv[3]);

function loop(n) {
  let bytes = 0;
  for (let r = 0; r < n; r++) {
    for (const [input, base] of cases) {
      try {
        bytes += (base === null ? new URL(input) : new URL(input, base)).href.length;
      } catch (e) {
        bytes += 1;
      }
    }
  }
  return bytes;
}

loop(Math.max(1, rounds >> 3));  // warm-up for the JIT
const start = process.hrtime.bigint();
const bytes = loop(rounds);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
process.stdout.write(JSON.stringify({ urls_per_second: (rounds * cases.length) / seconds, bytes }) + '\n');
