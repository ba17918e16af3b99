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

// Best of five batches, as on the C++ side.
loop(Math.max(1, rounds >> 3));  // warm-up for the JIT
const perBatch = Math.max(1, Math.floor(rounds / 5));
let best = 0;
let bytes = 0;
for (let batch = 0; batch < 5; batch++) {
  const start = process.hrtime.bigint();
  bytes += loop(perBatch);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  best = Math.max(best, (perBatch * cases.length) / seconds);
}
process.stdout.write(JSON.stringify({ urls_per_second: best, bytes }) + '\n');
