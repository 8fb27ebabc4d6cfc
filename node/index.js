"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const LINE_FEED = 0x0a;
// A watch that fails now and then for days must not grow without end.
const KEPT_DIAGNOSTICS = 100;

class MicwhoError extends Error {
  constructor(message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = "MicwhoError";
    this.code = details.code;
    this.status = details.status ?? null;
    this.signal = details.signal ?? null;
    this.stderr = details.stderr ?? [];
    if (details.fallback !== undefined) this.fallback = details.fallback;
  }
}

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function notFound(message) {
  return new MicwhoError(message, { code: "MICWHO_NOT_FOUND" });
}

// The platforms that micwho's npm packages hold a binary for, each in its
// optional dependency @micwho/<platform>-<arch>; npm installs the one whose
// os and cpu fit.
const PLATFORMS = ["linux-x64", "linux-arm64", "win32-x64"];

// Windows runs programs by their .exe name; PATH there is often spelt Path.
const onWindows = () => process.platform === "win32";
const programName = (name) => (onWindows() && !/\.exe$/i.test(name) ? `${name}.exe` : name);
const searchPath = (env) => (onWindows() ? (env.PATH ?? env.Path) : env.PATH);
// A name that holds a folder separator is a path, else a name to look up.
const isPath = (name) => name.includes("/") || (onWindows() && name.includes("\\"));

// A packaged Electron app keeps its modules in an asar archive, from which
// nothing can be run: the platform package is to be unpacked beside it
// (app.asar.unpacked), where the same path leads.
function outsideAsar(file) {
  return file.replace(/([\\/])app\.asar([\\/])/, "$1app.asar.unpacked$2");
}

// This platform's binary from its npm package, when that is installed.
function platformBinary() {
  const platform = `${process.platform}-${process.arch}`;
  if (!PLATFORMS.includes(platform)) return undefined;
  let manifest;
  try {
    manifest = require.resolve(`@micwho/${platform}/package.json`);
  } catch {
    return undefined;
  }
  const file = path.join(path.dirname(manifest), "bin", programName("micwho"));
  for (const candidate of [outsideAsar(file), file]) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return undefined;
}

function platformAdvice() {
  const platform = `${process.platform}-${process.arch}`;
  if (!PLATFORMS.includes(platform)) {
    return `micwho's npm packages hold it for ${PLATFORMS.join(", ")}, not for ${platform}`;
  }
  return `@micwho/${platform}, which holds it for this platform, is not installed (npm installs it unless optional dependencies are left out)`;
}

// What the caller names comes first: the option, then MICWHO_BINARY, each in
// the environment that micwho will run in; then the binary that this
// platform's npm package holds; then PATH. A name without a slash is looked
// up on that PATH, as a shell would (on Windows, with .exe added).
function findBinary(options, env) {
  const named = [
    [options.binary, "the binary option"],
    [env.MICWHO_BINARY, "MICWHO_BINARY"],
  ].find(([value]) => value);
  const wanted = named ? named[0] : "micwho";
  if (isPath(wanted)) {
    const file = path.resolve(wanted);
    if (isExecutableFile(file)) return file;
    throw notFound(`micwho not found: ${named[1]} names ${wanted}, which is not an executable file`);
  }
  if (!named) {
    const packaged = platformBinary();
    if (packaged) return packaged;
  }
  const searched = (searchPath(env) ?? "").split(path.delimiter).filter(Boolean);
  for (const folder of searched) {
    for (const name of new Set([wanted, programName(wanted)])) {
      const file = path.join(folder, name);
      if (isExecutableFile(file)) return path.resolve(file);
    }
  }
  const from = named ? `${named[1]} names ${wanted}, but it` : "micwho";
  throw notFound(
    `${from} is not on PATH (${searched.join(path.delimiter)}); ` +
      "install micwho, or name its path with the binary option or MICWHO_BINARY; " +
      platformAdvice(),
  );
}

// Splits a byte stream on line feeds only; what follows the last line feed
// when the stream ends is no line.
async function* linesOf(stream) {
  let pending = Buffer.alloc(0);
  for await (const chunk of stream) {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    let start = 0;
    for (let end = pending.indexOf(LINE_FEED); end !== -1; end = pending.indexOf(LINE_FEED, start)) {
      yield pending.toString("utf8", start, end);
      start = end + 1;
    }
    pending = pending.subarray(start);
  }
}

function parseReport(line) {
  try {
    // A line that is JSON but no object (a number, null) cannot carry its line either.
    return Object.defineProperty(JSON.parse(line), "raw", { value: line, enumerable: false });
  } catch (error) {
    throw new MicwhoError(`micwho wrote a line that is not a report: ${line}`, {
      code: "MICWHO_BAD_OUTPUT",
      cause: error,
    });
  }
}

// One micwho child: its standard output as lines, its diagnostics as they
// come, and how it ended.
function start(args, options) {
  const env = options.env ?? process.env;
  const binary = findBinary(options, env);
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const diagnostics = [];
  const stderrDone = (async () => {
    for await (const line of linesOf(child.stderr)) {
      diagnostics.push(line);
      if (diagnostics.length > KEPT_DIAGNOSTICS) diagnostics.shift();
    }
  })();
  const ended = new Promise((resolve, reject) => {
    child.once("error", (error) =>
      reject(new MicwhoError(`micwho could not be started (${binary}): ${error.message}`, {
        code: "MICWHO_SPAWN_FAILED",
        cause: error,
      })),
    );
    child.once("close", (status, signal) => resolve({ status, signal }));
  }).then(async (outcome) => {
    await stderrDone;
    return outcome;
  });
  // A failure to start also ends the output; the error is reported when the
  // caller asks how micwho ended.
  ended.catch(() => {});
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  };
  return { lines: linesOf(child.stdout), ended, stop, diagnostics };
}

// The fallback only adds to a failure: no line, or one that is no report,
// leaves it out.
function fallbackFrom(line) {
  try {
    return parseReport(line);
  } catch {
    return undefined;
  }
}

function failure({ status, signal }, diagnostics, fallback) {
  const how = signal ? `was ended by ${signal}` : `exited with status ${status}`;
  const said = diagnostics.length ? `: ${diagnostics[diagnostics.length - 1]}` : "";
  return new MicwhoError(`micwho ${how}${said}`, {
    code: "MICWHO_FAILED",
    status,
    signal,
    stderr: [...diagnostics],
    fallback,
  });
}

function onAbort(signal, stop) {
  if (!signal) return () => {};
  signal.addEventListener("abort", stop, { once: true });
  return () => signal.removeEventListener("abort", stop);
}

async function snapshot(options = {}) {
  options.signal?.throwIfAborted();
  const micwho = start([], options);
  const forget = onAbort(options.signal, micwho.stop);
  try {
    let first;
    for await (const line of micwho.lines) first ??= line;
    const outcome = await micwho.ended;
    options.signal?.throwIfAborted();
    if (outcome.status !== 0) throw failure(outcome, micwho.diagnostics, fallbackFrom(first));
    if (first === undefined) {
      throw new MicwhoError("micwho ended without writing a report", { code: "MICWHO_BAD_OUTPUT", status: 0 });
    }
    return parseReport(first);
  } finally {
    forget();
    micwho.stop();
  }
}

async function* watch(options = {}) {
  options.signal?.throwIfAborted();
  const micwho = start(["--watch"], options);
  const forget = onAbort(options.signal, micwho.stop);
  try {
    for await (const line of micwho.lines) {
      if (options.signal?.aborted) break;
      yield parseReport(line);
    }
    const outcome = await micwho.ended;
    options.signal?.throwIfAborted();
    if (outcome.status !== 0) throw failure(outcome, micwho.diagnostics);
  } finally {
    forget();
    // Whoever stops iterating is done with micwho: it goes, and is waited
    // for, before the loop that ended moves on.
    micwho.stop();
    await micwho.ended.catch(() => {});
  }
}

module.exports = { snapshot, watch, MicwhoError };
