// micwho's npm packages as an app gets them: `micwho` and its platform
// package, installed from their tarballs into an empty project on a machine
// where no other micwho is named or on PATH, against a real sound server in
// MICWHO_LIVE_RUNTIME with parecord recording.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const { once } = require("node:events");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { snapshot, watch, MicwhoError } = require("micwho");

// PATH as the machine has it, less any folder that holds a micwho (the
// Debian package's, if a test installed it), and no MICWHO_BINARY.
const PATH = (process.env.PATH ?? "")
  .split(path.delimiter)
  .filter((folder) => folder && !fs.existsSync(path.join(folder, "micwho")))
  .join(path.delimiter);
const env = { ...process.env, PATH, XDG_RUNTIME_DIR: process.env.MICWHO_LIVE_RUNTIME };
delete env.MICWHO_BINARY;
// The server may be another user's, whose runtime folder libpulse would not
// use: it is named outright.
env.PULSE_SERVER = "unix:" + process.env.MICWHO_LIVE_RUNTIME + "/pulse/native";

const platformPackage = `@micwho/${process.platform}-${process.arch}`;

function parecord(name) {
  const child = spawn("parecord", [`--client-name=${name}`, "-d", "testmic", "/dev/null"], {
    env,
    stdio: "ignore",
  });
  const exited = once(child, "exit");
  return {
    pid: child.pid,
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

const recorded = (report, pid) => report.processes.some((entry) => entry.pid === pid);

async function until(condition, what, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) assert.fail(`not within ${timeout} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("the platform package's micwho is installed, and nothing else names one", () => {
  const binary = path.join(path.dirname(require.resolve(`${platformPackage}/package.json`)), "bin", "micwho");
  fs.accessSync(binary, fs.constants.X_OK);
  assert.ok(!fs.existsSync(path.join(process.cwd(), "node_modules", ".bin", "micwho")));
  assert.equal(env.MICWHO_BINARY, undefined);
});

test("a binary that the caller names comes before the platform package's", async (t) => {
  const folder = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "micwho-named-"));
  t.after(() => fs.rmSync(folder, { recursive: true }));
  const named = path.join(folder, "micwho");
  const report = '{"micActive":true,"processes":[{"appName":"named","pid":1}]}';
  fs.writeFileSync(named, `#!/bin/sh\necho '${report}'\n`, { mode: 0o755 });
  assert.equal((await snapshot({ env, binary: named })).raw, report);
  assert.equal((await snapshot({ env: { ...env, MICWHO_BINARY: named } })).raw, report);
});

test("a snapshot reports a recorder as the server names it", async (t) => {
  const recorder = parecord("portable-test");
  t.after(() => recorder.stop());
  let report;
  await until(async () => recorded((report = await snapshot({ env })), recorder.pid), "the recorder reported");
  const entry = report.processes.find((process) => process.pid === recorder.pid);
  assert.equal(report.micActive, true);
  assert.equal(entry.appName, "portable-test");
  assert.equal(entry.executable, fs.realpathSync("/usr/bin/parecord"));
});

test("a watch reports the recorder, then its end", async () => {
  const recorder = parecord("portable-watch");
  let seen = false;
  for await (const report of watch({ env })) {
    if (!seen && recorded(report, recorder.pid)) {
      seen = true;
      await recorder.stop();
    } else if (seen && !recorded(report, recorder.pid)) {
      break;
    }
  }
  assert.ok(seen);
});

test("with no server, the failure and the fallback report", async () => {
  const nowhere = { ...env, PULSE_SERVER: `unix:${process.env.MICWHO_LIVE_RUNTIME}/none` };
  await assert.rejects(snapshot({ env: nowhere }), (error) => {
    assert.ok(error instanceof MicwhoError);
    assert.equal(error.code, "MICWHO_FAILED");
    assert.deepEqual(error.stderr, ["connect to the sound server failed: Connection refused"]);
    assert.deepEqual(error.fallback, { micActive: false, processes: [] });
    return true;
  });
});
