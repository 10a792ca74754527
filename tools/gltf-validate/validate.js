// Validates .glb files with the Khronos glTF validator; exits 1 when any has errors.
// Usage: node validate.js file.glb...
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function main() {
  const files = process.argv.slice(2);
  let failed = 0;
  for (const file of files) {
    const data = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(data, {
      uri: path.basename(file),
      maxIssues: 20,
      externalResourceFunction: () => Promise.reject(new Error('models must be self-contained')),
    });
    const i = report.issues;
    const status = i.numErrors ? 'FAIL' : 'ok';
    console.log(`${status} ${file}: ${i.numErrors} errors, ${i.numWarnings} warnings`);
    for (const m of i.messages) {
      if (m.severity === 0) console.log(`  error ${m.code} at ${m.pointer || '-'}: ${m.message}`);
    }
    if (i.numErrors) failed++;
  }
  process.exit(failed ? 1 : 0);
}
main().catch((e) => {
  console.error('gltf-validate:', e.message);
  process.exit(2);
});
