#!/usr/bin/env node
// Stands in for micwho where a test needs output that the real one never
// writes on its own: lines cut anywhere between writes, a last line without
// its line feed, a failure after some reports. FAKE_MICWHO_STEPS is a JSON
// array run in order:
//   {"out": TEXT}   TEXT's characters as bytes 0-255 (latin1), one write
//   {"err": TEXT}   the same on standard error
//   {"ownPid": 1}   a line with a report of its own process
//   {"sleep": MS}   a pause, so that the next write arrives as a chunk of its own
//   {"exit": N}     the exit status; {"kill": SIGNAL} ends it by a signal
// With no exit step, it waits until it is killed.
"use strict";

const fs = require("node:fs");

const steps = JSON.parse(process.env.FAKE_MICWHO_STEPS ?? "[]");
(async () => {
  for (const step of steps) {
    if ("out" in step) fs.writeSync(1, Buffer.from(step.out, "latin1"));
    if ("ownPid" in step) {
      fs.writeSync(1, `${JSON.stringify({ micActive: true, processes: [{ appName: "fake", pid: process.pid }] })}\n`);
    }
    if ("err" in step) fs.writeSync(2, Buffer.from(step.err, "latin1"));
    if ("sleep" in step) await new Promise((resolve) => setTimeout(resolve, step.sleep));
    if ("exit" in step) process.exit(step.exit);
    if ("kill" in step) process.kill(process.pid, step.kill);
  }
  setInterval(() => {}, 1 << 30);
})();
