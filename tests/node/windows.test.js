// micwho's npm packages as a Windows app's build installs them (npm told the
// machine is win32 on x64): `micwho` names @micwho/win32-x64, which holds
// micwho.exe. Node here is Linux's, so the wrapper is asked as on Windows
// (process.platform set to win32 while it chooses) and the micwho.exe it
// chose is run under Wine, in the prefix the Windows tests made.
"use strict";

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");

const packageFolder = path.join(__dirname, "node_modules", "@micwho", "win32-x64");
const exe = path.join(packageFolder, "bin", "micwho.exe");
const manifest = (folder) => JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));

// What `call` starts, with the wrapper asked as on `platform`: it chooses
// its micwho when called, and the platform is Node's again once the call has
// returned its promise.
function on(platform, call) {
  const real = Object.getOwnPropertyDescriptor(process, "platform");
  Object.defineProperty(process, "platform", { value: platform });
  try {
    return call(require("micwho"));
  } finally {
    Object.defineProperty(process, "platform", real);
  }
}

test("the main package names the Windows package, which npm installed for win32 on x64", () => {
  const main = manifest(path.join(__dirname, "node_modules", "micwho"));
  const windows = manifest(packageFolder);
  assert.equal(main.optionalDependencies["@micwho/win32-x64"], main.version);
  assert.equal(windows.version, main.version);
  assert.deepEqual([windows.os, windows.cpu], [["win32"], ["x64"]]);
  assert.deepEqual(fs.readdirSync(path.join(packageFolder, "bin")), ["micwho.exe"]);
  // Only the platform asked for: no Linux package beside it.
  assert.deepEqual(fs.readdirSync(path.join(__dirname, "node_modules", "@micwho")), ["win32-x64"]);
});

test("on win32 the wrapper runs the package's micwho.exe, before any on Path", async () => {
  const folder = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "micwho-windows-"));
  const onPath = '{"micActive":true,"processes":[{"appName":"on Path","pid":1}]}';
  fs.writeFileSync(path.join(folder, "micwho.exe"), `#!/bin/sh\necho '${onPath}'\n`, { mode: 0o755 });
  // This Linux cannot run a Windows program (the C library hands it to the
  // shell): the failure names the one the wrapper chose.
  await assert.rejects(on("win32", (micwho) => micwho.snapshot({ env: { Path: folder } })), (error) => {
    assert.equal(error.code, "MICWHO_FAILED");
    assert.ok(error.stderr[0].startsWith(`${exe}: `), error.stderr[0]);
    return true;
  });
  // A name the caller gives is looked up on Path, with .exe added.
  const named = await on("win32", (micwho) => micwho.snapshot({ env: { Path: folder, MICWHO_BINARY: "micwho" } }));
  assert.equal(named.raw, onPath);
  fs.rmSync(folder, { recursive: true });
});

test("on Linux the Windows package is not this platform's", async () => {
  await assert.rejects(on("linux", (micwho) => micwho.snapshot({ env: { PATH: "/nowhere" } })), (error) => {
    assert.equal(error.code, "MICWHO_NOT_FOUND");
    assert.ok(error.message.includes("@micwho/linux-x64, which holds it for this platform, is not installed"),
      error.message);
    return true;
  });
});

test("the package's micwho.exe, run under Wine, writes its report", () => {
  const folder = process.env.MICWHO_WINE_FOLDER;
  // Files, not pipes: the first Wine program of a session leaves Wine's own
  // services running with its standard streams.
  const output = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "micwho-wine-"));
  const out = fs.openSync(path.join(output, "out"), "w");
  const err = fs.openSync(path.join(output, "err"), "w");
  const ran = spawnSync("wine", [exe], {
    env: { ...process.env, WINEPREFIX: path.join(folder, "prefix"), WINEDEBUG: "-all",
           WINEDLLOVERRIDES: "mscoree,mshtml=", PULSE_SERVER: `unix:${path.join(folder, "no-server")}`,
           DISPLAY: "" },
    stdio: ["ignore", out, err],
    timeout: 30000,
  });
  fs.closeSync(out);
  fs.closeSync(err);
  const read = (name) => fs.readFileSync(path.join(output, name), "utf8");
  assert.equal(ran.status, 0, read("err"));
  assert.equal(read("out"), '{"micActive":false,"processes":[]}\n');
  fs.rmSync(output, { recursive: true });
});
