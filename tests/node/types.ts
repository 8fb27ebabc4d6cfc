// Checked by tsc, never run: what a TypeScript caller writes compiles, what
// the reports cannot hold does not (each @ts-expect-error must meet an error),
// and the declarations name the same keys as the report's JSON Schema.
import { MicwhoError, snapshot, watch } from "micwho";
import type { CapturingProcess, MicwhoErrorCode, ReceivedReport, Report } from "micwho";
import schema from "./report.schema.json";

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type ReportKeys = Report extends infer R ? (R extends unknown ? keyof R : never) : never;
export const reportKeys: Same<ReportKeys, keyof typeof schema.properties> = true;
export const processKeys: Same<keyof CapturingProcess, keyof typeof schema.$defs.process.properties> = true;

export async function main(): Promise<void> {
  const report: ReceivedReport = await snapshot({
    binary: "/usr/bin/micwho",
    env: { ...process.env, LC_COLLATE: "sv_SE.UTF-8" },
    signal: AbortSignal.timeout(1000),
  });
  const line: string = report.raw;
  // @ts-expect-error the line is read-only
  report.raw = line;

  if (report.micActive) {
    const first: CapturingProcess = report.processes[0];
    const name: string = first.appName;
    console.log(name);
  } else {
    // @ts-expect-error an inactive report lists nobody
    console.log(report.processes[0].pid);
  }
  for (const { pid, bundleId, executable } of report.processes) {
    const id: number = pid;
    const where: string | undefined = executable;
    // @ts-expect-error a process need not have a bundle id
    const bundle: string = bundleId;
    console.log(id, where, bundle);
  }
  const names: string[] = report.processes.map((p) => p.appName);
  console.log(names);

  const controller = new AbortController();
  for await (const change of watch({ signal: controller.signal })) {
    const same: boolean = change.raw === report.raw;
    if (same) controller.abort();
  }

  try {
    await snapshot();
  } catch (error) {
    if (error instanceof MicwhoError) {
      const code: MicwhoErrorCode = error.code;
      const status: number | null = error.status;
      const signal: NodeJS.Signals | null = error.signal;
      const diagnostics: string[] = error.stderr;
      const fallback: ReceivedReport | undefined = error.fallback;
      console.log(code, status, signal, diagnostics, fallback?.raw);
      // @ts-expect-error a failure's code is one of the package's own
      if (error.code === "ENOENT") console.log("never");
    }
  }

  // A report parsed from a line read elsewhere.
  const parsed = JSON.parse(line) as Report;
  console.log(parsed.micActive);
  // @ts-expect-error an active report lists someone
  const empty: Report = { micActive: true, processes: [] };
  // @ts-expect-error a pid is a number
  const wrong: CapturingProcess = { appName: "x", pid: "42" };
  // @ts-expect-error unknown options are refused, not ignored
  await snapshot({ binaryPath: "/usr/bin/micwho" });
  console.log(empty, wrong);
}
