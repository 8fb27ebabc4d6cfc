// The installed package and the real micwho against a real sound server in
// MICWHO_LIVE_RUNTIME, with real recorders: parecord, and capture-stream
// (MICWHO_CAPTURE_STREAM), which says when its stream is connected.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync, spawn } = require("node:child_process");
const { once } = require("node:events");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { test } = require("node:test");
const { snapshot, watch, MicwhoError } = require("micwho");

const MICWHO = process.env.MICWHO_BINARY;
const env = { ...process.env, XDG_RUNTIME_DIR: process.env.MICWHO_LIVE_RUNTIME };
// The server may be another user's (a desktop user's, with the tests run as
// root), whose runtime folder libpulse would not use: it is named outright.
env.PULSE_SERVER = "unix:" + process.env.MICWHO_LIVE_RUNTIME + "/pulse/native";

function start(command, args) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  const exited = once(child, "exit");
  return {
    pid: child.pid,
    output: readline.createInterface({ input: child.stdout })[Symbol.asyncIterator](),
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

const parecord = () => start("parecord", ["--client-name=node-test", "-d", "testmic", "/dev/null"]);

// The processes whose parent is `parent`, by the kernel's account.
function childrenOf(parent, name) {
  return fs.readdirSync("/proc").filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      return false; // it ended while the list was read
    }
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    return comm === name && ppid === parent;
  }).map(Number);
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function until(condition, what, timeout = 5000) {
  const deadline = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`not within ${timeout} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const recorded = (report, pid) => report.processes.some((entry) => entry.pid === pid);

test("a snapshot is the report micwho writes, as an object and as its line", async (t) => {
  const recorder = start(process.env.MICWHO_CAPTURE_STREAM, ["record", "testmic"]);
  t.after(() => recorder.stop());
  assert.equal((await recorder.output.next()).value, "ready");

  const report = await snapshot({ env });
  const written = execFileSync(MICWHO, { env, encoding: "utf8" });
  assert.equal(`${report.raw}\n`, written);
  assert.deepEqual(report, JSON.parse(written));
  assert.ok(recorded(report, recorder.pid), report.raw);
  assert.deepEqual(childrenOf(process.pid, "micwho"), []);
});

test("a watch sees a recorder start and stop, and its micwho ends with the loop", async (t) => {
  let recorder;
  t.after(() => recorder?.stop());
  const seen = [];
  for await (const report of watch({ env })) {
    seen.push(report);
    if (seen.length === 1) {
      assert.equal(childrenOf(process.pid, "micwho").length, 1);
      recorder = parecord();
    } else if (seen.length === 2) {
      assert.equal(report.processes.find((entry) => entry.pid === recorder.pid)?.appName, "node-test");
      await recorder.stop();
    } else {
      break;
    }
  }
  assert.deepEqual(
    seen.map((report) => recorded(report, recorder.pid)),
    [false, true, false],
  );
  assert.notEqual(seen[0].raw, seen[1].raw);
  assert.deepEqual(childrenOf(process.pid, "micwho"), []);
});

test("an abort ends micwho and the waiting iteration with the signal's reason", async () => {
  const controller = new AbortController();
  const reason = new Error("the app quits");
  let micwho;
  const started = Date.now();
  await assert.rejects(async () => {
    for await (const report of watch({ env, signal: controller.signal })) {
      assert.equal(typeof report.micActive, "boolean");
      [micwho] = childrenOf(process.pid, "micwho");
      // No change comes: the loop is waiting for micwho when the abort does.
      setTimeout(() => controller.abort(reason), 200);
    }
  }, reason);
  assert.ok(Date.now() - started < 3000);
  assert.ok(micwho && !running(micwho), `micwho ${micwho} still runs`);
  // An aborted signal starts nothing.
  await assert.rejects(snapshot({ env, signal: controller.signal }), reason);
  assert.deepEqual(childrenOf(process.pid, "micwho"), []);
});

test("when the Node process is killed, its micwho ends by itself", async () => {
  const program = "require('micwho').watch().next().then(() => console.log('watching'))";
  const app = start(process.execPath, ["-e", program]);
  assert.equal((await app.output.next()).value, "watching");
  const [micwho] = childrenOf(app.pid, "micwho");
  assert.ok(micwho);
  process.kill(app.pid, "SIGKILL");
  await app.stop();
  await until(() => !running(micwho), `micwho ${micwho} ends`);
});

// micwho as a Flatpak app runs it (bubblewrap standing in): a pid namespace
// of its own (and a user namespace, where bubblewrap makes one for an
// ordinary user; root's would lose the server's runtime folder), the pulse
// socket bound in. A recorder outside is out of its sight: the error says
// so, in micwho's own line. The binary is bound in as an app's own is, since
// the sandbox's /tmp hides a build there.
const bwrap = ["/usr/bin/bwrap", "/bin/bwrap"].find((candidate) => fs.existsSync(candidate));
test("micwho in a sandbox that cannot tell who records: the error carries its line", { skip: !bwrap && "no bubblewrap" }, async (t) => {
  const recorder = start(process.env.MICWHO_CAPTURE_STREAM, ["record", "testmic"]);
  t.after(() => recorder.stop());
  assert.equal((await recorder.output.next()).value, "ready");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "micwho-sandbox-"));
  t.after(() => fs.rmSync(folder, { recursive: true }));
  const sandboxed = path.join(folder, "micwho");
  fs.writeFileSync(sandboxed, `#!/bin/sh
exec ${bwrap} --unshare-pid --die-with-parent --ro-bind / / --dev /dev \\
  --proc /proc --tmpfs /tmp --tmpfs /run --ro-bind "${MICWHO}" /run/app/micwho \\
  --bind "${process.env.MICWHO_LIVE_RUNTIME}/pulse" /run/flatpak/pulse \\
  --setenv PULSE_SERVER unix:/run/flatpak/pulse/native /run/app/micwho "$@"
`, { mode: 0o755 });
  const lineOf = /^tell who records failed: .*; run micwho outside it \(from a Flatpak app: flatpak-spawn --host micwho\)$/;
  const outOfSight = (error) => {
    assert.ok(error instanceof MicwhoError);
    assert.equal(error.code, "MICWHO_FAILED");
    assert.equal(error.status, 1);
    const last = error.stderr[error.stderr.length - 1];
    assert.match(last, lineOf);
    assert.equal(error.message, `micwho exited with status 1: ${last}`);
    return true;
  };
  await assert.rejects(snapshot({ binary: sandboxed, env }), (error) => {
    assert.equal(error.stderr?.length, 1);
    assert.deepEqual({ ...error.fallback }, { micActive: false, processes: [] });
    return outOfSight(error);
  });
  // A watch fails after five such scans, each told as it fails.
  await assert.rejects(async () => {
    for await (const report of watch({ binary: sandboxed, env })) assert.fail(`a report: ${report.raw}`);
  }, (error) => {
    assert.equal(error.stderr.length, 6);
    assert.match(error.stderr[0], /^sound server scan failed \(1\/5\): tell who records failed: /);
    return outOfSight(error);
  });
});

test("the README's Node program prints a line when a recorder starts and when it stops", async (t) => {
  const readme = fs.readFileSync(process.env.MICWHO_README, "utf8");
  const section = readme.split(/^### From Node$/m)[1].split(/^#/m)[0];
  const code = section
    .split("\n")
    .filter((line) => line.startsWith("    "))
    .map((line) => line.slice(4));
  assert.equal(code.length, 5, section);
  const file = path.join(__dirname, "readme-program.mjs");
  fs.writeFileSync(file, `${code.join("\n")}\n`);

  const program = start(process.execPath, [file]);
  t.after(() => program.stop());
  const line = async () => (await program.output.next()).value;
  assert.equal(await line(), "nobody records");
  const recorder = parecord();
  t.after(() => recorder.stop());
  assert.equal(await line(), `recording: node-test (pid ${recorder.pid})`);
  await recorder.stop();
  assert.equal(await line(), "nobody records");
});
