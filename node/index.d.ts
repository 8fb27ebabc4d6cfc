/** A process that is capturing audio input. */
export interface CapturingProcess {
  /** The process id: 1 to 2147483647. */
  pid: number;
  /** The application's display name; else its executable's last path component; else "Unknown". */
  appName: string;
  /** The bundle identifier (macOS) or application id (Linux), when there is one. */
  bundleId?: string;
  /** The executable's path, when it can be found. */
  executable?: string;
}

/** One line of micwho's output: `micActive` is true exactly when `processes` is not empty. */
export type Report =
  | { micActive: true; processes: [CapturingProcess, ...CapturingProcess[]] }
  | { micActive: false; processes: [] };

/** A report as micwho wrote it. */
export type ReceivedReport = Report & {
  /**
   * The line's text, without its line feed (not enumerable, so JSON.stringify
   * leaves it out). Equal reports are equal lines.
   */
  readonly raw: string;
};

export interface Options {
  /** micwho's path, or a name to look up on PATH; else MICWHO_BINARY, else "micwho" on PATH. */
  binary?: string;
  /** micwho's environment, where MICWHO_BINARY and PATH are also read; process.env by default. */
  env?: Record<string, string | undefined>;
  /** Ends micwho; the promise or the iteration then rejects with the signal's reason. */
  signal?: AbortSignal;
}

export type MicwhoErrorCode =
  /** No executable micwho where the option, MICWHO_BINARY or PATH points. */
  | "MICWHO_NOT_FOUND"
  /** The system refused to start it. */
  | "MICWHO_SPAWN_FAILED"
  /** It ended with a status other than 0, or by a signal it was not sent here. */
  | "MICWHO_FAILED"
  /** It wrote something that is not a report, or no report at all. */
  | "MICWHO_BAD_OUTPUT";

export class MicwhoError extends Error {
  readonly name: "MicwhoError";
  readonly code: MicwhoErrorCode;
  /** micwho's exit status, when it exited. */
  readonly status: number | null;
  /** The signal that ended micwho, when one did. */
  readonly signal: NodeJS.Signals | null;
  /** The lines micwho wrote on standard error (the last 100 of a watch). */
  readonly stderr: string[];
  /** A one-shot run's fallback report, written before it failed. */
  readonly fallback?: ReceivedReport;
}

/** Runs micwho once: its report, or a MicwhoError. */
export function snapshot(options?: Options): Promise<ReceivedReport>;

/**
 * Runs `micwho --watch`: a report now, then one at each change. The iteration
 * ends when micwho ends (with a MicwhoError when it failed), and micwho ends
 * when the iteration does (break, return, a throw, or the signal).
 */
export function watch(options?: Options): AsyncGenerator<ReceivedReport, void, undefined>;
