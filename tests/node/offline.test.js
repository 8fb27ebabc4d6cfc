// The installed package without a sound server: finding micwho, its
// failures, and reading its lines. FAKE stands in for micwho where the real
// one cannot be made to write what a case needs; MICWHO_BINARY is the real one.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { describe, test } = require("node:test");
const micwho = require("micwho");
const { MicwhoError, snapshot, watch } = micwho;

const FAKE = path.join(__dirname, "fake-micwho.js");
const MICWHO = process.env.MICWHO_BINARY;
const EMPTY = '{"micActive":false,"processes":[]}';

function temporaryFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "micwho-node-"));
}

function fakeEnv(steps, extra = {}) {
  return { ...process.env, MICWHO_BINARY: FAKE, FAKE_MICWHO_STEPS: JSON.stringify(steps), ...extra };
}

async function collect(iterable) {
  const lines = [];
  for await (const report of iterable) lines.push(report.raw);
  return lines;
}

// A report whose process has the given name, as micwho writes it.
function reportNaming(appName) {
  return JSON.stringify({ micActive: true, processes: [{ appName, pid: 42 }] });
}

describe("finding micwho", () => {
  const folder = temporaryFolder();
  // Executables named micwho that say where they are: the report names the folder.
  const stubs = {};
  for (const name of ["option", "variable", "path"]) {
    fs.mkdirSync(path.join(folder, name));
    stubs[name] = path.join(folder, name, "micwho");
    fs.writeFileSync(stubs[name], `#!/bin/sh\necho '${reportNaming(name)}'\n`, { mode: 0o755 });
  }
  const notExecutable = path.join(folder, "plain-file");
  fs.writeFileSync(notExecutable, "", { mode: 0o644 });
  const onPath = `${path.join(folder, "path")}:/usr/bin:/bin`;

  test("the option, then MICWHO_BINARY, then PATH", async () => {
    const cases = [
      { options: { binary: stubs.option }, env: { MICWHO_BINARY: stubs.variable }, found: "option" },
      { options: {}, env: { MICWHO_BINARY: stubs.variable }, found: "variable" },
      { options: { binary: "" }, env: { MICWHO_BINARY: "" }, found: "path" },
      { options: {}, env: { MICWHO_BINARY: "micwho" }, found: "path" },
    ];
    for (const { options, env, found } of cases) {
      const report = await snapshot({ ...options, env: { PATH: onPath, ...env } });
      assert.equal(report.processes[0].appName, found, JSON.stringify({ options, env }));
    }
  });

  test("a clear error, for a snapshot and for a watch, when none is found", async () => {
    const missing = path.join(folder, "nowhere", "micwho");
    const cases = [
      { options: { binary: missing }, env: {}, message: `the binary option names ${missing}, which is not` },
      { options: {}, env: { MICWHO_BINARY: notExecutable }, message: `MICWHO_BINARY names ${notExecutable}` },
      { options: {}, env: { MICWHO_BINARY: "micwho-elsewhere" }, message: "MICWHO_BINARY names micwho-elsewhere" },
      { options: {}, env: {}, message: "micwho is not on PATH (/usr/bin:/bin); install micwho" },
    ];
    for (const { options, env, message } of cases) {
      const all = { ...options, env: { PATH: "/usr/bin:/bin", ...env } };
      for (const run of [() => snapshot(all), () => collect(watch(all))]) {
        await assert.rejects(run, (error) => {
          assert.ok(error instanceof MicwhoError);
          assert.equal(error.code, "MICWHO_NOT_FOUND");
          assert.ok(error.message.includes(message), error.message);
          return true;
        });
      }
    }
  });
});

describe("a server that cannot be reached", () => {
  // libpulse looks for the server's socket in XDG_RUNTIME_DIR; here there is none.
  const env = { ...process.env, XDG_RUNTIME_DIR: temporaryFolder(), MICWHO_BINARY: MICWHO };
  delete env.PULSE_SERVER;
  const refused = "connect to the sound server failed: Connection refused";

  test("a snapshot fails with micwho's status, its diagnostic and its fallback report", async () => {
    await assert.rejects(snapshot({ env }), (error) => {
      assert.ok(error instanceof MicwhoError);
      assert.deepEqual(
        { code: error.code, status: error.status, signal: error.signal, stderr: error.stderr },
        { code: "MICWHO_FAILED", status: 1, signal: null, stderr: [refused] },
      );
      assert.equal(error.message, `micwho exited with status 1: ${refused}`);
      assert.deepEqual(error.fallback, JSON.parse(EMPTY));
      assert.equal(error.fallback.raw, EMPTY);
      return true;
    });
  });

  test("a watch gives no report and fails once micwho gives up", async () => {
    const reports = [];
    await assert.rejects(
      async () => {
        for await (const report of watch({ env })) reports.push(report);
      },
      (error) => {
        assert.equal(error.status, 1);
        assert.deepEqual(error.stderr, [
          ...[1, 2, 3, 4, 5].map((n) => `sound server scan failed (${n}/5): ${refused}`),
          refused,
        ]);
        return true;
      },
    );
    assert.deepEqual(reports, []);
  });
});

describe("reading micwho's lines", () => {
  const first = reportNaming("Zoom ü");
  const second = reportNaming("Meet");
  // Each as micwho's UTF-8 bytes, which the fake writes as they are.
  const bytes = (text) => Buffer.from(text).toString("latin1");
  const cut = bytes(first).indexOf("\xbc"); // between the two bytes of ü

  test("reports are split on line feeds only, whatever the writes", async () => {
    const cases = [
      {
        name: "a character cut between two writes, two lines in one write",
        steps: [{ out: bytes(first).slice(0, cut) }, { sleep: 50 }, { out: `${bytes(first).slice(cut)}\n${second}\n` }],
        lines: [first, second],
      },
      {
        name: "a line feed in a write of its own",
        steps: [{ out: bytes(first) }, { sleep: 50 }, { out: "\n" }, { sleep: 50 }, { out: `${second}\n` }],
        lines: [first, second],
      },
      {
        name: "a last line without its line feed is no report",
        steps: [{ out: `${second}\n${first.slice(0, 10)}` }],
        lines: [second],
      },
    ];
    for (const { name, steps, lines } of cases) {
      const env = fakeEnv([...steps, { exit: 0 }]);
      assert.deepEqual(await collect(watch({ env })), lines, name);
      assert.equal((await snapshot({ env })).raw, lines[0], name);
    }
  });

  test("the report is a plain object, its line a property that JSON leaves out", async () => {
    const report = await snapshot({ env: fakeEnv([{ out: bytes(`${first}\n`) }, { exit: 0 }]) });
    assert.deepEqual(report, JSON.parse(first));
    assert.equal(report.raw, first);
    assert.equal(JSON.stringify(report), first);
    assert.deepEqual(Object.keys(report), ["micActive", "processes"]);
  });

  test("a watch that fails after reports gives them, then the failure", async () => {
    const env = fakeEnv([{ out: `${EMPTY}\n` }, { err: "first\nsecond\n" }, { exit: 1 }]);
    const seen = [];
    await assert.rejects(
      async () => {
        for await (const report of watch({ env })) seen.push(report.raw);
      },
      (error) =>
        error instanceof MicwhoError &&
        error.code === "MICWHO_FAILED" &&
        error.status === 1 &&
        error.message === "micwho exited with status 1: second" &&
        error.stderr.join() === "first,second" &&
        !("fallback" in error),
    );
    assert.deepEqual(seen, [EMPTY]);
  });

  // Only the pipe's closing would tell it otherwise, and that only at its next write.
  test("leaving a watch ends micwho, even one that writes nothing more", { timeout: 10000 }, async () => {
    let pid;
    for await (const report of watch({ env: fakeEnv([{ ownPid: 1 }]) })) {
      pid = report.processes[0].pid;
      break;
    }
    assert.throws(() => process.kill(pid, 0), { code: "ESRCH" });
  });

  test("output that is no report fails, and so does an end by a signal", async () => {
    const cases = [
      { steps: [{ out: "Segmentation fault\n" }, { exit: 0 }], code: "MICWHO_BAD_OUTPUT", message: /not a report: Segmentation fault$/ },
      { steps: [{ out: "null\n" }, { exit: 0 }], code: "MICWHO_BAD_OUTPUT", message: /not a report: null$/ },
      { steps: [{ exit: 0 }], code: "MICWHO_BAD_OUTPUT", message: /without writing a report/, watched: false },
      { steps: [{ kill: "SIGKILL" }], code: "MICWHO_FAILED", message: /ended by SIGKILL$/ },
      { steps: [{ out: "Aborted\n" }, { exit: 1 }], code: "MICWHO_FAILED", message: /status 1$/, watched: false },
    ];
    for (const { steps, code, message, watched = true } of cases) {
      const runs = [() => snapshot({ env: fakeEnv(steps) })];
      if (watched) runs.push(() => collect(watch({ env: fakeEnv(steps) })));
      for (const run of runs) {
        await assert.rejects(run, (error) => error.code === code && message.test(error.message) && !("fallback" in error));
      }
    }
  });
});

test("ES modules import the same functions by name", async () => {
  const imported = await import("micwho");
  assert.deepEqual(
    [imported.snapshot, imported.watch, imported.MicwhoError],
    [micwho.snapshot, micwho.watch, micwho.MicwhoError],
  );
});
